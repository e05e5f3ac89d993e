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
    // O_EXCL: the temporary file is always a new file of this call. An
    // existing one may belong to a write that is running (of this file, or
    // of another whose temporary name is the same), or be a link leading
    // elsewhere; emptying or writing through it would spoil that file.
    int fd;
    do {
        fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST) {
            fail(error, "cannot create the temporary file " + text::quoted(temp_path) +
                            ": something of that name is in the way (another write of this file, or of one with "
                            "the same temporary name, is running, or an earlier one was killed; remove it)");
        }
        fail(error, "cannot create the temporary file " + text::quoted(temp_path));
    }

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
            const int error = errno;
            if (error == EINTR) continue;
            abandon(error, "cannot write the temporary file " + text::quoted(temp_path));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Keep the file's permission bits; where the file system cannot set
    // them the new file keeps the default ones.
    (void)::fchmod(fd, mode);
    const int closed = ::close(fd);
    const int close_error = errno;
    fd = -1;
    if (closed != 0 && close_error != EINTR) {
        abandon(close_error, "cannot write the temporary file " + text::quoted(temp_path));
    }

    if (std::rename(temp_path.c_str(), path.c_str()) != 0) {
        const int error = errno;
        abandon(error, "cannot rename " + text::quoted(temp_path) + " to " + text::quoted(path));
    }
}

}  // namespace utility::inputfiles
