// The file layer: every operating-system call the core makes goes through
// the few operations below, implemented once for POSIX (posix.cpp) and
// once for Windows (windows.cpp). Paths cross this boundary as texts in
// UTF-8 (on POSIX, bytes used as they are); only the Windows side knows
// that its system takes UTF-16.
//
// Failures come back as std::error_code. On POSIX the codes are errno
// values in std::generic_category(), so messages read as strerror() does;
// on Windows they are system error codes in os_category(), whose messages
// are the system's own texts and which compare equal to the portable
// std::errc conditions (std::errc::no_such_file_or_directory and so on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace utility::files {

// The end the writer puts after every line: Windows' text files end their
// lines with CR LF; POSIX ones with LF. Lines are read with either.
#ifdef _WIN32
inline constexpr std::string_view line_end = "\r\n";
#else
inline constexpr std::string_view line_end = "\n";
#endif

// Windows takes "\" and "/" alike as separators; POSIX only "/".
constexpr bool is_separator(char c) noexcept {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// The category of the codes this layer returns (see above).
const std::error_category& os_category() noexcept;

// `name` joined to `folder` as the standard path join does: a separator
// between them unless `folder` is empty or already ends with one; a
// `name` that is an absolute path replaces `folder`.
std::string join(const std::string& folder, std::string_view name);

// The last component of `path` (after its last separator).
std::string_view last_component(std::string_view path);

// The folder that holds `path`, by its text: the part before its last
// separator ("." where it has none, the root where that is all).
std::string parent_text(const std::string& path);

// What a file keeps when it is rewritten or copied: its permission bits on
// POSIX, its read-only attribute on Windows.
struct Permissions {
    std::uint32_t bits = 0;
};

struct WholeFile {
    std::string contents;
    Permissions permissions;
};

// Reads the file at `path` whole, in binary. A folder gives
// std::errc::is_a_directory.
std::error_code read_whole_file(const std::string& path, WholeFile& file);

// Where write_new_file failed.
enum class WriteStep { create, write };

// Creates `path` as a new file (never one that exists, never through a
// link standing there: that gives std::errc::file_exists), writes
// `contents` to it, gives it `permissions` and closes it. On a failure
// after its creation the file is removed again; `failed_at` tells which
// step failed.
std::error_code write_new_file(const std::string& path, std::string_view contents, Permissions permissions,
                               WriteStep& failed_at);

// Puts the file `from` in the place of `to` in one step, so that a reader
// sees the old file or the new one, nothing between; a read-only `to` is
// replaced too. On Windows, while another process holds `to` open, the
// step is retried with a bounded back-off before it fails.
std::error_code replace_file(const std::string& from, const std::string& to);

// Removes the file at `path`.
std::error_code remove_file(const std::string& path);

// The number of this process, for names no other process uses at once.
std::uint64_t process_number() noexcept;

// A file read from start to end in blocks, open for shared reading (other
// readers and writers, and a replace of the file, are not excluded).
class SequentialReader {
public:
    // A path that cannot be opened, or that names a folder, leaves the
    // reader closed.
    explicit SequentialReader(const std::string& path);
    ~SequentialReader();
    SequentialReader(const SequentialReader&) = delete;
    SequentialReader& operator=(const SequentialReader&) = delete;

    bool is_open() const noexcept { return handle_ != closed; }

    // Up to `size` bytes into `into`; 0 at the end of the file, or on a
    // read error, which `error` then holds.
    std::size_t read(char* into, std::size_t size, std::error_code& error);

private:
    static constexpr std::intptr_t closed = -1;
    std::intptr_t handle_ = closed;
};

// Kinds of file-system object, seen through symbolic links.
enum class Kind { absent, file, folder, other };

// The volume and the file number that the system gives every object.
struct Identity {
    std::uint64_t volume = 0;
    std::uint64_t file_high = 0;  // the upper half of a 128-bit file number (Windows ReFS)
    std::uint64_t file = 0;
};

struct Status {
    Kind kind = Kind::absent;
    Identity identity;
    Permissions permissions;
};

// Kind, identity and permissions of what `path` names, links followed.
// Nothing there: std::errc::no_such_file_or_directory.
std::error_code status(const std::string& path, Status& status);

// Whether two statuses are of one object (the same file or folder, under
// the same or another name).
inline bool same_object(const Status& a, const Status& b) noexcept {
    return a.identity.volume == b.identity.volume && a.identity.file_high == b.identity.file_high &&
           a.identity.file == b.identity.file;
}

// Creates `path` as one new plain folder with default permissions (its
// parent must exist). Something there already: std::errc::file_exists.
std::error_code make_folder(const std::string& path);

// Calls `visit` with the name of each entry of the folder `path` ("." and
// ".." left out, hidden and system entries listed too), in the system's
// order, and with the entry's kind where the listing tells it without a
// status call (Kind::absent where it does not: links, unknown kinds). A
// code `visit` returns ends the listing and is returned.
using Visit = std::function<std::error_code(const std::string& name, Kind kind)>;
std::error_code list_folder(const std::string& path, const Visit& visit);

// Copies the regular file `from` to `to` as a new file (never replacing
// one: something at `to` gives std::errc::file_exists, or on POSIX
// std::errc::is_a_directory for a path ending in a separator), contents
// and permissions. A file that could not be copied whole is removed.
// Where `from` turns out not to be a regular file, nothing is created and
// `not_a_file` is set.
std::error_code copy_new_file(const std::string& from, const std::string& to, bool& not_a_file);

}  // namespace utility::files
