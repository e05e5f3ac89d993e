#include "workspace/copy_tree.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/message.hpp"

namespace utility::workspace {

namespace {

std::error_code error_of(int e) { return std::error_code(e, std::generic_category()); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void release() { fd_ = -1; }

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

enum class Kind { Absent, File, Folder, Other };

Kind kind_of(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return Kind::File;
    if (S_ISDIR(st.st_mode)) return Kind::Folder;
    return Kind::Other;
}

// Copies the bytes of `in` to `out` in the kernel where it can.
std::error_code copy_bytes(int in, int out, off_t size) {
    off_t left = size;
    bool kernel_copy = true;
    while (kernel_copy && left > 0) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
        if (n > 0) { left -= n; continue; }
        if (n == 0) break;  // the file shrank; copy what is left the plain way
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM) {
            kernel_copy = false;
            break;
        }
        return error_of(errno);
    }
    // Files whose size the kernel does not know (or that grew), and file
    // systems without in-kernel copy: plain reads and writes to the end.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return error_of(errno);
        }
        if (n == 0) return {};
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return error_of(errno);
            }
            done += w;
        }
    }
}

// Fills the new file `out` (at `to`) from `in`; a file that could not be
// copied whole is removed rather than left half-written.
std::error_code fill_file(const std::string& to, Fd& out, int in, const struct stat& st) {
    std::error_code ec = copy_bytes(in, out.get(), st.st_size);
    // The permission bits of the origin file, whatever the process's umask.
    if (!ec && ::fchmod(out.get(), st.st_mode & 07777) != 0) ec = error_of(errno);
    const int fd = out.get();
    out.release();
    if (::close(fd) != 0 && !ec && errno != EINTR) ec = error_of(errno);
    if (ec) ::unlink(to.c_str());
    return ec;
}

std::string join(const std::string& folder, const char* name) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

// The checks made when the target exists: it must not be the origin
// itself, and neither may be a device, pipe or socket.
std::error_code check_existing(const struct stat& from_st, const struct stat& to_st) {
    if (from_st.st_dev == to_st.st_dev && from_st.st_ino == to_st.st_ino) return error_of(EEXIST);
    if (kind_of(from_st) == Kind::Other || kind_of(to_st) == Kind::Other) return error_of(EOPNOTSUPP);
    if (kind_of(from_st) == Kind::Folder && kind_of(to_st) == Kind::File) return error_of(EEXIST);
    return {};
}

std::error_code copy_object(const std::string& from, const std::string& to, Kind hint);

std::error_code copy_file(const std::string& from, const std::string& to) {
    Fd in(open_retry(from.c_str(), O_RDONLY));
    if (in.get() < 0) return error_of(errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return error_of(errno);
    if (!S_ISREG(st.st_mode)) return copy_object(from, to, Kind::Absent);  // changed under us
    // Most targets are new: create the file, and look at what stands there
    // only when that fails. O_EXCL: an existing file is never replaced.
    const mode_t mode = st.st_mode & 07777;
    Fd out(open_retry(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode));
    if (out.get() >= 0) return fill_file(to, out, in.get(), st);
    if (errno != EEXIST) return error_of(errno);
    struct stat to_st;
    // Something stands at the target; a link to nothing is such a thing
    // too, and is never written through.
    if (::stat(to.c_str(), &to_st) != 0) return error_of(errno == ENOENT ? EEXIST : errno);
    if (auto ec = check_existing(st, to_st)) return ec;
    if (kind_of(to_st) != Kind::Folder) return error_of(EEXIST);
    // A folder at the target receives the file under its own name.
    const std::string inside = join(to, std::filesystem::path(from).filename().c_str());
    Fd into(open_retry(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode));
    if (into.get() < 0) return error_of(errno);
    return fill_file(inside, into, in.get(), st);
}

std::error_code copy_folder(const std::string& from, const std::string& to, const struct stat* from_st) {
    if (::mkdir(to.c_str(), 0777) != 0) {
        if (errno != EEXIST) return error_of(errno);
        struct stat own, to_st;
        if (!from_st) {
            if (::stat(from.c_str(), &own) != 0) return error_of(errno);
            from_st = &own;
        }
        if (::stat(to.c_str(), &to_st) != 0) return error_of(errno == ENOENT ? EEXIST : errno);
        if (auto ec = check_existing(*from_st, to_st)) return ec;
        if (kind_of(to_st) != Kind::Folder) return error_of(EEXIST);
    }
    DIR* dir = ::opendir(from.c_str());
    if (!dir) return error_of(errno);
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{dir};
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) return errno != 0 ? error_of(errno) : std::error_code();
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        // The listing tells plain files and folders apart without a status
        // call; links and unknown kinds are looked at through their target.
        const Kind hint = entry->d_type == DT_REG ? Kind::File : entry->d_type == DT_DIR ? Kind::Folder : Kind::Absent;
        if (auto ec = copy_object(join(from, name), join(to, name), hint)) return ec;
    }
}

// `hint` is the kind already known (Absent: not known yet).
std::error_code copy_object(const std::string& from, const std::string& to, Kind hint) {
    if (hint == Kind::File) return copy_file(from, to);
    if (hint == Kind::Folder) return copy_folder(from, to, nullptr);
    struct stat from_st;
    if (::stat(from.c_str(), &from_st) != 0) return error_of(errno);
    switch (kind_of(from_st)) {
        case Kind::File: return copy_file(from, to);
        case Kind::Folder: {
            // The target is checked before anything is created.
            struct stat to_st;
            if (::stat(to.c_str(), &to_st) == 0) {
                if (auto ec = check_existing(from_st, to_st)) return ec;
            } else if (errno != ENOENT) {
                return error_of(errno);
            }
            return copy_folder(from, to, &from_st);
        }
        default: {
            struct stat to_st;
            if (::stat(to.c_str(), &to_st) == 0) {
                if (auto ec = check_existing(from_st, to_st)) return ec;
            } else if (errno != ENOENT) {
                return error_of(errno);
            }
            return error_of(EOPNOTSUPP);
        }
    }
}

// Whether `destination` (or its nearest existing folder) lies strictly
// inside the folder `origin`: the folders above it are compared with the
// origin by identity, so other names for the same folders are seen too.
bool lies_inside(const std::string& origin, const std::string& destination) {
    struct stat origin_st;
    if (::stat(origin.c_str(), &origin_st) != 0 || !S_ISDIR(origin_st.st_mode)) return false;
    std::string folder = destination;
    struct stat st;
    bool itself = true;  // the destination itself being the origin is another failure
    while (::stat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        const auto slash = folder.find_last_of('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
        itself = false;
    }
    for (int depth = 0; depth < 4096; ++depth) {
        if (!itself && st.st_dev == origin_st.st_dev && st.st_ino == origin_st.st_ino) return true;
        itself = false;
        struct stat parent;
        folder += "/..";
        if (::stat(folder.c_str(), &parent) != 0) return false;
        if (parent.st_dev == st.st_dev && parent.st_ino == st.st_ino) return false;  // the root
        st = parent;
    }
    return false;
}

}  // namespace

CopyError::CopyError(const std::string& origin, const std::string& destination, std::error_code code)
    : CopyError(origin, destination, code, code.message()) {}

CopyError::CopyError(const std::string& origin, const std::string& destination, std::error_code code,
                     const std::string& description)
    : std::filesystem::filesystem_error("copy", origin, destination, code) {
    message_ = "copy: " + description + ": \"" + text::shown(origin) + "\"";
    if (!destination.empty()) message_ += ", \"" + text::shown(destination) + "\"";
}

const char* CopyError::what() const noexcept { return message_.c_str(); }

void copy_origin_to_tmp(const std::string& origin_folder, const std::string& tmp_folder) {
    text::check_path_text(origin_folder, "origin_folder");
    text::check_path_text(tmp_folder, "tmp_folder");
    if (lies_inside(origin_folder, tmp_folder)) {
        throw CopyError(origin_folder, tmp_folder, std::make_error_code(std::errc::invalid_argument),
                        "the destination lies inside the origin folder");
    }
    if (const auto ec = copy_object(origin_folder, tmp_folder, Kind::Absent)) {
        throw CopyError(origin_folder, tmp_folder, ec);
    }
}

}  // namespace utility::workspace
