#include "files/atomic_replace.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>

#include "text/message.hpp"

namespace utility::files {

namespace {

// Tries before giving up on finding a free temporary name; with 64 bits
// of suffix a second try is already next to never needed.
constexpr int name_tries = 16;

std::uint64_t mixed(std::uint64_t x) {
    // splitmix64's finaliser: every input bit moves every output bit.
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A suffix no other write uses at the same time: the process number tells
// processes apart (also from a killed process whose files remain), and the
// clock, the thread and a stack address tell this call apart from the
// others of the process, without any state kept between calls.
std::string unique_suffix(int attempt) {
    const std::uint64_t clock =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::uint64_t thread = std::hash<std::thread::id>()(std::this_thread::get_id());
    const std::uint64_t stack = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&attempt));
    const std::uint64_t value =
        mixed(clock ^ mixed(thread ^ mixed(stack + static_cast<std::uint64_t>(attempt))));
    static const char hex[] = "0123456789abcdef";
    std::string suffix = "." + std::to_string(process_number()) + ".";
    for (int shift = 60; shift >= 0; shift -= 4) suffix += hex[(value >> shift) & 0xF];
    return suffix;
}

}  // namespace

void atomic_replace(const std::string& path, const std::string& temp_stem, std::string_view contents,
                    Permissions permissions) {
    // The temporary file is always a new file of this call: never one that
    // exists, which may belong to another write, and never a link there,
    // which may lead elsewhere.
    std::string temp_path;
    for (int attempt = 0;; ++attempt) {
        temp_path = temp_stem + unique_suffix(attempt);
        WriteStep step;
        const auto ec = write_new_file(temp_path, contents, permissions, step);
        if (!ec) break;
        if (step == WriteStep::write) {
            throw std::system_error(ec, "cannot write the temporary file " + text::quoted(temp_path));
        }
        if (ec == std::errc::file_exists) {
            if (attempt + 1 < name_tries) continue;
            throw std::system_error(ec, "cannot create the temporary file " + text::quoted(temp_path) +
                                            ": something of that name is in the way");
        }
        throw std::system_error(ec, "cannot create the temporary file " + text::quoted(temp_path));
    }
    if (const auto ec = replace_file(temp_path, path)) {
        (void)remove_file(temp_path);
        throw std::system_error(ec, "cannot rename " + text::quoted(temp_path) + " to " + text::quoted(path));
    }
}

}  // namespace utility::files
