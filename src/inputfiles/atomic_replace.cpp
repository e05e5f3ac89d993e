#include "inputfiles/atomic_replace.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include "text/message.hpp"

namespace utility::inputfiles {

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

void replace_file(const std::string& path, const std::string& temp_path, std::string_view contents, mode_t mode) {
    int fd;
    do {
        fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(errno, "cannot create the temporary file " + text::quoted(temp_path));

    auto abandon = [&](int error, const std::string& what) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp_path.c_str());
        fail(error, what);
    };

    const char* p = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon(errno, "cannot write the temporary file " + text::quoted(temp_path));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Keep the file's permission bits; where the file system cannot set
    // them the new file keeps the default ones.
    (void)::fchmod(fd, mode);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0 && errno != EINTR) abandon(errno, "cannot write the temporary file " + text::quoted(temp_path));

    if (std::rename(temp_path.c_str(), path.c_str()) != 0) {
        abandon(errno, "cannot rename " + text::quoted(temp_path) + " to " + text::quoted(path));
    }
}

}  // namespace utility::inputfiles
