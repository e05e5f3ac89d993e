// The file layer on Windows. Texts arrive as UTF-8 and go to the wide
// (UTF-16) system calls; a path too long for the classic limit is made
// absolute and given the \\?\ prefix; files are read and written in
// binary, with 64-bit sizes; readers share their files for reading,
// writing and deleting, so that a replace is never refused because the
// module itself holds the file.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include "files/files.hpp"

namespace utility::files {

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The classic limit leaves 12 characters to the names inside a folder
// (a folder path must fit with an 8.3 name behind it).
constexpr std::size_t classic_limit = MAX_PATH - 12;

// Largest piece handed to one ReadFile or WriteFile call (their counts are
// 32-bit).
constexpr DWORD largest_piece = 1u << 30;

std::error_code system_error_of(DWORD e) { return std::error_code(static_cast<int>(e), os_category()); }
std::error_code last_error() { return system_error_of(::GetLastError()); }
std::error_code generic(std::errc e) { return std::make_error_code(e); }

std::string to_utf8(const wchar_t* text, std::size_t size) {
    if (size == 0) return std::string();
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), &out[0], length, nullptr, nullptr);
    return out;
}

// ERROR_NO_UNICODE_TRANSLATION for a text that is not UTF-8.
std::error_code to_utf16(std::string_view text, std::wstring& out) {
    out.clear();
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) return last_error();
    out.resize(static_cast<std::size_t>(length));
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, &out[0], length);
    return {};
}

bool has_long_prefix(const std::wstring& path) {
    return path.size() >= 4 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/') &&
           (path[2] == L'?' || path[2] == L'.') && (path[3] == L'\\' || path[3] == L'/');
}

// The path as the wide calls take it. Under the \\?\ prefix the system
// takes a path as it stands (no "/", no "." or ".."), so a long path is
// made absolute first, which resolves those. A relative path that is
// short may still lie in a deep working folder: only its absolute form
// tells.
std::error_code wide_path(const std::string& path, std::wstring& wide) {
    if (auto ec = to_utf16(path, wide)) return ec;
    if (wide.empty() || has_long_prefix(wide)) return {};
    wchar_t buffer[MAX_PATH];
    const DWORD n = ::GetFullPathNameW(wide.c_str(), MAX_PATH, buffer, nullptr);
    if (n == 0) return last_error();
    if (n < classic_limit) return {};
    std::wstring full;
    if (n < MAX_PATH) {
        full.assign(buffer, n);
    } else {
        // n is the room needed, its closing NUL included.
        full.resize(n);
        const DWORD m = ::GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
        if (m == 0 || m >= n) return last_error();
        full.resize(m);
    }
    if (full.size() > 2 && full[0] == L'\\' && full[1] == L'\\') {
        wide = L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
    } else {
        wide = L"\\\\?\\" + full;
    }
    return {};
}

class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle() { if (valid()) ::CloseHandle(h_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }
    std::error_code close() {
        const HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        if (!::CloseHandle(h)) return last_error();
        return {};
    }

private:
    HANDLE h_;
};

HANDLE open_for_reading(const std::wstring& path, DWORD flags) {
    return ::CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, flags, nullptr);
}

// Opening a folder as a file is refused as access denied; callers are
// told that it is a folder.
std::error_code open_failure(const std::wstring& path) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_ACCESS_DENIED) {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return generic(std::errc::is_a_directory);
        }
    }
    return system_error_of(e);
}

Permissions permissions_of(DWORD attributes) {
    return Permissions{static_cast<std::uint32_t>(attributes & FILE_ATTRIBUTE_READONLY)};
}

DWORD attributes_for(Permissions permissions) {
    return (permissions.bits & FILE_ATTRIBUTE_READONLY) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

std::error_code write_all(HANDLE h, const char* p, std::size_t left) {
    while (left > 0) {
        const DWORD piece = left > largest_piece ? largest_piece : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(h, p, piece, &written, nullptr)) return last_error();
        if (written == 0) return system_error_of(ERROR_WRITE_FAULT);
        p += written;
        left -= written;
    }
    return {};
}

// A file of this layer's own (a temporary or half-copied file) removed,
// read-only or not.
void discard(const std::wstring& path) {
    if (!::DeleteFileW(path.c_str())) {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
    }
}

Kind kind_of(HANDLE h, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::folder;
    return ::GetFileType(h) == FILE_TYPE_DISK ? Kind::file : Kind::other;
}

// The portable condition a system code stands for, where there is one.
bool condition_of(int code, std::errc& e) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
            e = std::errc::no_such_file_or_directory;
            return true;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            e = std::errc::file_exists;
            return true;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            e = std::errc::permission_denied;
            return true;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            e = std::errc::device_or_resource_busy;
            return true;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            e = std::errc::no_space_on_device;
            return true;
        case ERROR_DIRECTORY:
            e = std::errc::not_a_directory;
            return true;
        case ERROR_DIR_NOT_EMPTY:
            e = std::errc::directory_not_empty;
            return true;
        case ERROR_FILENAME_EXCED_RANGE:
            e = std::errc::filename_too_long;
            return true;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            e = std::errc::not_enough_memory;
            return true;
        case ERROR_NOT_SUPPORTED:
            e = std::errc::not_supported;
            return true;
        case ERROR_NOT_SAME_DEVICE:
            e = std::errc::cross_device_link;
            return true;
        default:
            return false;
    }
}

class WindowsCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }

    // The system's own text, in UTF-8, without its closing point and line end.
    std::string message(int code) const override {
        wchar_t buffer[1024];
        DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(code), 0, buffer, static_cast<DWORD>(sizeof buffer / sizeof buffer[0]), nullptr);
        while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ' ||
                         buffer[n - 1] == L'.')) {
            --n;
        }
        if (n == 0) return "system error " + std::to_string(code);
        return to_utf8(buffer, n);
    }

    std::error_condition default_error_condition(int code) const noexcept override {
        std::errc e;
        if (code != 0 && condition_of(code, e)) return std::make_error_condition(e);
        return std::error_condition(code, *this);
    }
};

// FILE_RENAME_INFO as Windows 10 1607 and later define it (its first
// member holds flags), and the class FileRenameInfoEx (22); headers for
// earlier systems have neither.
struct RenameInfoEx {
    DWORD Flags;
    HANDLE RootDirectory;
    DWORD FileNameLength;
    WCHAR FileName[1];
};
constexpr auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// The rename with POSIX semantics: the name passes to the new file at
// once, even while readers that share deletion (the module's own) hold
// the old one, which they go on reading. The name is given in the
// system's own form (\??\C:\... or \??\UNC\server\...), which this
// call takes as it stands.
DWORD rename_posix(const std::wstring& from, const std::wstring& to) {
    std::wstring target;
    if (has_long_prefix(to)) {
        target = L"\\??\\" + to.substr(4);
    } else {
        const DWORD needed = ::GetFullPathNameW(to.c_str(), 0, nullptr, nullptr);
        if (needed == 0) return ::GetLastError();
        std::wstring full(needed, L'\0');
        const DWORD n = ::GetFullPathNameW(to.c_str(), needed, &full[0], nullptr);
        if (n == 0 || n >= needed) return ::GetLastError();
        full.resize(n);
        target = full.size() > 2 && full[0] == L'\\' && full[1] == L'\\' ? L"\\??\\UNC\\" + full.substr(2)
                                                                           : L"\\??\\" + full;
    }
    Handle h(::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, share_all, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h.valid()) return ::GetLastError();
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(RenameInfoEx) + name_bytes);
    auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, target.data(), name_bytes);
    if (!::SetFileInformationByHandle(h.get(), rename_info_ex, info, static_cast<DWORD>(buffer.size()))) {
        return ::GetLastError();
    }
    return ERROR_SUCCESS;
}

}  // namespace

const std::error_category& os_category() noexcept {
    static const WindowsCategory category;
    return category;
}

std::string join(const std::string& folder, std::string_view name) {
    // As the standard path join: a name with a drive ("D:x") or a network
    // root ("\\server") replaces the folder; one that starts at the root
    // keeps only the folder's drive.
    const bool has_drive = name.size() >= 2 && name[1] == ':';
    const bool network = name.size() >= 2 && is_separator(name[0]) && is_separator(name[1]);
    if (has_drive || network) return std::string(name);
    if (!name.empty() && is_separator(name[0])) {
        if (folder.size() >= 2 && folder[1] == ':') return folder.substr(0, 2) + std::string(name);
        return std::string(name);
    }
    std::string path = folder;
    if (!path.empty() && !is_separator(path.back()) && !(path.size() == 2 && path[1] == ':')) path += '\\';
    path.append(name);
    return path;
}

std::string_view last_component(std::string_view path) {
    const auto at = path.find_last_of("\\/:");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::string parent_text(const std::string& path) {
    const auto at = path.find_last_of("\\/");
    if (at == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    // The root of a drive ("C:\") or of the current drive ("\").
    if (at == 0 || (at == 2 && path[1] == ':')) return path.substr(0, at + 1);
    return path.substr(0, at);
}

std::error_code read_whole_file(const std::string& path, WholeFile& file) {
    std::wstring wide;
    if (auto ec = wide_path(path, wide)) return ec;
    Handle h(open_for_reading(wide, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN));
    if (!h.valid()) return open_failure(wide);
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h.get(), &info)) return last_error();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return generic(std::errc::is_a_directory);
    file.permissions = permissions_of(info.dwFileAttributes);
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size >= file.contents.max_size()) return generic(std::errc::file_too_large);
    // One read of the file's size, and on to the end for a file that grows.
    file.contents.resize(size > 0 ? static_cast<std::size_t>(size) + 1 : 65536);
    std::size_t used = 0;
    for (;;) {
        if (used == file.contents.size()) file.contents.resize(file.contents.size() * 2);
        const std::size_t room = file.contents.size() - used;
        DWORD n = 0;
        if (!::ReadFile(h.get(), &file.contents[used], room > largest_piece ? largest_piece : static_cast<DWORD>(room),
                        &n, nullptr)) {
            return last_error();
        }
        if (n == 0) break;
        used += n;
    }
    file.contents.resize(used);
    return {};
}

std::error_code write_new_file(const std::string& path, std::string_view contents, Permissions permissions,
                               WriteStep& failed_at) {
    failed_at = WriteStep::create;
    std::wstring wide;
    if (auto ec = wide_path(path, wide)) return ec;
    // CREATE_NEW: never a file that exists, and never through a link
    // there. A read-only file may be created and still written through
    // the handle that created it.
    Handle h(::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes_for(permissions), nullptr));
    if (!h.valid()) return last_error();
    failed_at = WriteStep::write;
    std::error_code ec = write_all(h.get(), contents.data(), contents.size());
    const std::error_code closed = h.close();
    if (!ec) ec = closed;
    if (ec) discard(wide);
    return ec;
}

std::error_code replace_file(const std::string& from, const std::string& to) {
    std::wstring wide_from, wide_to;
    if (auto ec = wide_path(from, wide_from)) return ec;
    if (auto ec = wide_path(to, wide_to)) return ec;
    // A read-only file is not replaced by the system: its attribute is
    // cleared for the step (the new file already carries it) and put back
    // if the step fails.
    const DWORD attributes = ::GetFileAttributesW(wide_to.c_str());
    const bool is_folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    const bool read_only = attributes != INVALID_FILE_ATTRIBUTES && !is_folder && (attributes & FILE_ATTRIBUTE_READONLY);
    if (read_only) {
        const DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (!::SetFileAttributesW(wide_to.c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL)) return last_error();
    }
    // Another process holding the file (a virus scanner, an indexer, the
    // model) keeps it from being replaced for a while: retried with a
    // growing pause, about two seconds in all.
    bool posix_rename = true;
    DWORD error = ERROR_SUCCESS;
    DWORD pause = 1, waited = 0;
    for (;;) {
        if (posix_rename) {
            error = rename_posix(wide_from, wide_to);
            if (error == ERROR_SUCCESS) return {};
            // Systems before Windows 10 1809 and file systems such as FAT
            // do not know the step; the classic one still replaces.
            if (error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
                error == ERROR_CALL_NOT_IMPLEMENTED) {
                posix_rename = false;
            }
        }
        if (!posix_rename) {
            if (::MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
            error = ::GetLastError();
        }
        const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                          (error == ERROR_ACCESS_DENIED && !is_folder);
        if (!held || waited >= 2000) break;
        ::Sleep(pause);
        waited += pause;
        pause = pause * 2 > 500 ? 500 : pause * 2;
    }
    if (read_only) ::SetFileAttributesW(wide_to.c_str(), attributes);
    return system_error_of(error);
}

std::error_code remove_file(const std::string& path) {
    std::wstring wide;
    if (auto ec = wide_path(path, wide)) return ec;
    if (::DeleteFileW(wide.c_str())) return {};
    const DWORD error = ::GetLastError();
    // The module's temporary files may carry the read-only state of the
    // file they were to replace.
    if (error == ERROR_ACCESS_DENIED && ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL) &&
        ::DeleteFileW(wide.c_str())) {
        return {};
    }
    return system_error_of(error);
}

std::uint64_t process_number() noexcept { return ::GetCurrentProcessId(); }

SequentialReader::SequentialReader(const std::string& path) {
    std::wstring wide;
    if (wide_path(path, wide)) return;
    const HANDLE h = open_for_reading(wide, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    if (h == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(h);
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

SequentialReader::~SequentialReader() {
    if (is_open()) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::size_t SequentialReader::read(char* into, std::size_t size, std::error_code& error) {
    DWORD n = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), into, size > largest_piece ? largest_piece : static_cast<DWORD>(size),
                    &n, nullptr)) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return 0;
        error = system_error_of(e);
        return 0;
    }
    return n;
}

std::error_code status(const std::string& path, Status& status) {
    std::wstring wide;
    if (auto ec = wide_path(path, wide)) return ec;
    // No access is asked: the attributes and the identity can be had of
    // any file, even one that another process holds exclusively.
    // FILE_FLAG_BACKUP_SEMANTICS opens folders too; links are followed.
    Handle h(::CreateFileW(wide.c_str(), 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return last_error();
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h.get(), &info)) return last_error();
    status.kind = kind_of(h.get(), info.dwFileAttributes);
    status.permissions = permissions_of(info.dwFileAttributes);
    // The 128-bit identity where the file system gives one (ReFS numbers
    // do not fit 64 bits); the classic one otherwise.
    FILE_ID_INFO id;
    if (::GetFileInformationByHandleEx(h.get(), FileIdInfo, &id, sizeof id)) {
        std::uint64_t low = 0, high = 0;
        std::memcpy(&low, id.FileId.Identifier, 8);
        std::memcpy(&high, id.FileId.Identifier + 8, 8);
        status.identity = Identity{id.VolumeSerialNumber, high, low};
    } else {
        status.identity = Identity{info.dwVolumeSerialNumber, 0,
                                   (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    }
    return {};
}

std::error_code make_folder(const std::string& path) {
    std::wstring wide;
    if (auto ec = wide_path(path, wide)) return ec;
    if (!::CreateDirectoryW(wide.c_str(), nullptr)) return last_error();
    return {};
}

std::error_code list_folder(const std::string& path, const Visit& visit) {
    std::wstring wide;
    if (auto ec = wide_path(join(path, "*"), wide)) return ec;
    WIN32_FIND_DATAW entry;
    const HANDLE find =
        ::FindFirstFileExW(wide.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return last_error();
    const std::unique_ptr<void, BOOL(WINAPI*)(HANDLE)> closer(find, ::FindClose);
    for (;;) {
        const wchar_t* name = entry.cFileName;
        if (!(name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0')))) {
            // Links (reparse points) are looked at through their target.
            const DWORD a = entry.dwFileAttributes;
            const Kind kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? Kind::absent
                              : (a & FILE_ATTRIBUTE_DIRECTORY)  ? Kind::folder
                                                                : Kind::file;
            if (auto ec = visit(to_utf8(name, std::wcslen(name)), kind)) return ec;
        }
        if (!::FindNextFileW(find, &entry)) {
            const DWORD e = ::GetLastError();
            return e == ERROR_NO_MORE_FILES ? std::error_code() : system_error_of(e);
        }
    }
}

std::error_code copy_new_file(const std::string& from, const std::string& to, bool& not_a_file) {
    not_a_file = false;
    std::wstring wide_from, wide_to;
    if (auto ec = wide_path(from, wide_from)) return ec;
    if (auto ec = wide_path(to, wide_to)) return ec;
    Handle in(open_for_reading(wide_from, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN));
    if (!in.valid()) {
        const std::error_code ec = open_failure(wide_from);
        if (ec == std::errc::is_a_directory) not_a_file = true;
        return not_a_file ? std::error_code() : ec;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(in.get(), &info)) return last_error();
    if (kind_of(in.get(), info.dwFileAttributes) != Kind::file) {
        not_a_file = true;
        return {};
    }
    // CREATE_NEW: an existing file is never replaced, a link never
    // followed. The read-only state of the origin goes with the copy.
    Handle out(::CreateFileW(wide_to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             attributes_for(permissions_of(info.dwFileAttributes)) | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!out.valid()) {
        const DWORD e = ::GetLastError();
        // A path ending in a separator names a folder, never a new file.
        if (e == ERROR_ACCESS_DENIED || e == ERROR_INVALID_NAME || e == ERROR_PATH_NOT_FOUND) {
            const DWORD a = ::GetFileAttributesW(wide_to.c_str());
            if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return generic(std::errc::file_exists);
        }
        return system_error_of(e);
    }
    std::error_code ec;
    const std::unique_ptr<char[]> buffer(new char[1u << 20]);
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in.get(), buffer.get(), 1u << 20, &n, nullptr)) {
            ec = last_error();
            break;
        }
        if (n == 0) break;
        if ((ec = write_all(out.get(), buffer.get(), n))) break;
    }
    const std::error_code closed = out.close();
    if (!ec) ec = closed;
    if (ec) discard(wide_to);
    return ec;
}

}  // namespace utility::files
