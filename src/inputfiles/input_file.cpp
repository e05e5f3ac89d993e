#include "inputfiles/input_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include "text/message.hpp"

namespace utility::inputfiles {

namespace {

[[noreturn]] void fail(int error, const std::string& path, bool any_failure_is_missing) {
    if (any_failure_is_missing || error == ENOENT || error == ENOTDIR) {
        throw std::invalid_argument("The file does not exist");
    }
    throw std::system_error(error, std::generic_category(), "cannot read " + text::quoted(path));
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

InputFile read_input_file(const std::string& path, bool any_failure_is_missing) {
    int raw;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) fail(errno, path, any_failure_is_missing);
    Fd fd(raw);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) fail(errno, path, any_failure_is_missing);
    if (S_ISDIR(st.st_mode)) fail(EISDIR, path, any_failure_is_missing);

    InputFile file;
    file.mode = st.st_mode & 07777;
    // Regular files are read in one call of their size; other kinds (and
    // files that grow while read) are read on to their end.
    std::size_t capacity = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
    file.contents.resize(capacity);
    std::size_t used = 0;
    for (;;) {
        if (used == file.contents.size()) file.contents.resize(file.contents.size() * 2);
        const ssize_t n = ::read(fd.get(), &file.contents[used], file.contents.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, path, any_failure_is_missing);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    file.contents.resize(used);
    return file;
}

}  // namespace utility::inputfiles
