// The file layer on POSIX systems (Linux, macOS, the BSDs).
#include "files/files.hpp"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace utility::files {

namespace {

std::error_code error_of(int e) { return std::error_code(e, std::generic_category()); }
std::error_code last_error() { return error_of(errno); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now; a failing close is a failed write on file systems that
    // report errors late (NFS, full disks).
    std::error_code close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) return last_error();
        return {};
    }

private:
    int fd_;
};

int open_retry(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

Kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return Kind::file;
    if (S_ISDIR(mode)) return Kind::folder;
    return Kind::other;
}

Permissions permissions_of(const struct stat& st) { return Permissions{static_cast<std::uint32_t>(st.st_mode & 07777)}; }

std::error_code write_all(int fd, const char* p, std::size_t left) {
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

// Copies the bytes of `in` to `out`, in the kernel where it can.
std::error_code copy_bytes(int in, int out, off_t size) {
#ifdef __linux__
    off_t left = size;
    while (left > 0) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
        if (n > 0) { left -= n; continue; }
        if (n == 0) break;  // the file shrank; copy what is left the plain way
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM) break;
        return last_error();
    }
#else
    (void)size;
#endif
    // Files whose size the kernel does not know (or that grew), and file
    // systems without in-kernel copy: plain reads and writes to the end.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) return {};
        if (auto ec = write_all(out, buffer, static_cast<std::size_t>(n))) return ec;
    }
}

}  // namespace

const std::error_category& os_category() noexcept { return std::generic_category(); }

std::string join(const std::string& folder, std::string_view name) {
    return (std::filesystem::path(folder) / std::filesystem::path(name)).string();
}

std::string_view last_component(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string parent_text(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::error_code read_whole_file(const std::string& path, WholeFile& file) {
    Fd fd(open_retry(path.c_str(), O_RDONLY));
    if (fd.get() < 0) return last_error();
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return last_error();
    if (S_ISDIR(st.st_mode)) return error_of(EISDIR);
    file.permissions = permissions_of(st);
    // Regular files are read in one call of their size; other kinds (and
    // files that grow while read) are read on to their end.
    const std::size_t capacity =
        S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
    file.contents.resize(capacity);
    std::size_t used = 0;
    for (;;) {
        if (used == file.contents.size()) file.contents.resize(file.contents.size() * 2);
        const ssize_t n = ::read(fd.get(), &file.contents[used], file.contents.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    file.contents.resize(used);
    return {};
}

std::error_code write_new_file(const std::string& path, std::string_view contents, Permissions permissions,
                               WriteStep& failed_at) {
    failed_at = WriteStep::create;
    // O_EXCL: never a file that exists, and never through a link there.
    Fd fd(open_retry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
    if (fd.get() < 0) return last_error();
    failed_at = WriteStep::write;
    std::error_code ec = write_all(fd.get(), contents.data(), contents.size());
    // Where the file system cannot set permission bits the new file keeps
    // the default ones.
    if (!ec) (void)::fchmod(fd.get(), static_cast<mode_t>(permissions.bits));
    const std::error_code closed = fd.close();
    if (!ec) ec = closed;
    if (ec) ::unlink(path.c_str());
    return ec;
}

std::error_code replace_file(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

std::error_code remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
}

std::uint64_t process_number() noexcept { return static_cast<std::uint64_t>(::getpid()); }

SequentialReader::SequentialReader(const std::string& path) {
    const int fd = open_retry(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    handle_ = fd;
}

SequentialReader::~SequentialReader() {
    if (is_open()) ::close(static_cast<int>(handle_));
}

std::size_t SequentialReader::read(char* into, std::size_t size, std::error_code& error) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), into, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) {
            error = last_error();
            return 0;
        }
    }
}

std::error_code status(const std::string& path, Status& status) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return last_error();
    status.kind = kind_of(st.st_mode);
    status.identity = Identity{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
    status.permissions = permissions_of(st);
    return {};
}

std::error_code make_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) != 0) return last_error();
    return {};
}

std::error_code list_folder(const std::string& path, const Visit& visit) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return last_error();
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) return errno != 0 ? last_error() : std::error_code();
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
#ifdef DT_DIR
        // The listing tells plain files and folders apart without a status
        // call; links and unknown kinds are looked at through their target.
        const Kind kind = entry->d_type == DT_REG ? Kind::file : entry->d_type == DT_DIR ? Kind::folder : Kind::absent;
#else
        const Kind kind = Kind::absent;
#endif
        if (auto ec = visit(name, kind)) return ec;
    }
}

std::error_code copy_new_file(const std::string& from, const std::string& to, bool& not_a_file) {
    not_a_file = false;
    Fd in(open_retry(from.c_str(), O_RDONLY));
    if (in.get() < 0) return last_error();
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) {
        not_a_file = true;
        return {};
    }
    // O_EXCL: an existing file is never replaced, a link never followed.
    const mode_t mode = st.st_mode & 07777;
    Fd out(open_retry(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode));
    if (out.get() < 0) return last_error();
    std::error_code ec = copy_bytes(in.get(), out.get(), st.st_size);
    // The permission bits of the origin file, whatever the process's umask.
    if (!ec && ::fchmod(out.get(), mode) != 0) ec = last_error();
    const std::error_code closed = out.close();
    if (!ec) ec = closed;
    if (ec) ::unlink(to.c_str());
    return ec;
}

}  // namespace utility::files
