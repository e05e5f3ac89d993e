#include "workspace/copy_tree.hpp"

#include "files/files.hpp"
#include "text/message.hpp"

namespace utility::workspace {

namespace {

using files::Kind;

std::error_code generic(std::errc e) { return std::make_error_code(e); }

bool is_missing(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

// The checks made when the target exists: it must not be the origin
// itself, and neither may be a device, pipe or socket.
std::error_code check_existing(const files::Status& from_st, const files::Status& to_st) {
    if (files::same_object(from_st, to_st)) return generic(std::errc::file_exists);
    if (from_st.kind == Kind::other || to_st.kind == Kind::other) return generic(std::errc::operation_not_supported);
    if (from_st.kind == Kind::folder && to_st.kind == Kind::file) return generic(std::errc::file_exists);
    return {};
}

std::error_code copy_object(const std::string& from, const std::string& to, Kind hint);

std::error_code copy_file(const std::string& from, const std::string& to) {
    // Most targets are new: create the file, and look at what stands there
    // only when that fails. An existing file is never replaced.
    bool not_a_file = false;
    const std::error_code created = files::copy_new_file(from, to, not_a_file);
    if (not_a_file) return copy_object(from, to, Kind::absent);  // changed under us
    // A target naming a folder with a separator at its end ("dest/") is
    // refused by POSIX systems as a folder, not as an existing object.
    if (created != std::errc::file_exists && created != std::errc::is_a_directory) return created;
    files::Status from_st, to_st;
    if (auto ec = files::status(from, from_st)) return ec;
    // Something stands at the target; a link to nothing is such a thing
    // too, and is never written through.
    if (auto ec = files::status(to, to_st)) {
        if (!is_missing(ec)) return ec;
        return created == std::errc::is_a_directory ? created : generic(std::errc::file_exists);
    }
    if (auto ec = check_existing(from_st, to_st)) return ec;
    if (to_st.kind != Kind::folder) return generic(std::errc::file_exists);
    // A folder at the target receives the file under its own name.
    const std::string inside = files::join(to, files::last_component(from));
    const std::error_code copied = files::copy_new_file(from, inside, not_a_file);
    if (not_a_file) return copy_object(from, to, Kind::absent);
    return copied;
}

std::error_code copy_folder(const std::string& from, const std::string& to, const files::Status* from_st) {
    if (auto made = files::make_folder(to)) {
        if (made != std::errc::file_exists) return made;
        files::Status own, to_st;
        if (!from_st) {
            if (auto ec = files::status(from, own)) return ec;
            from_st = &own;
        }
        if (auto ec = files::status(to, to_st)) return is_missing(ec) ? generic(std::errc::file_exists) : ec;
        if (auto ec = check_existing(*from_st, to_st)) return ec;
        if (to_st.kind != Kind::folder) return generic(std::errc::file_exists);
    }
    return files::list_folder(from, [&](const std::string& name, Kind kind) {
        return copy_object(files::join(from, name), files::join(to, name), kind);
    });
}

// `hint` is the kind already known (absent: not known yet).
std::error_code copy_object(const std::string& from, const std::string& to, Kind hint) {
    if (hint == Kind::file) return copy_file(from, to);
    if (hint == Kind::folder) return copy_folder(from, to, nullptr);
    files::Status from_st;
    if (auto ec = files::status(from, from_st)) return ec;
    if (from_st.kind == Kind::file) return copy_file(from, to);
    // The target is checked before anything is created.
    files::Status to_st;
    if (auto ec = files::status(to, to_st)) {
        if (!is_missing(ec)) return ec;
    } else if (auto bad = check_existing(from_st, to_st)) {
        return bad;
    }
    if (from_st.kind == Kind::folder) return copy_folder(from, to, &from_st);
    return generic(std::errc::operation_not_supported);
}

// Whether `destination` (or its nearest existing folder) lies strictly
// inside the folder `origin`: the folders above it are compared with the
// origin by identity, so other names for the same folders are seen too.
bool lies_inside(const std::string& origin, const std::string& destination) {
    files::Status origin_st;
    if (files::status(origin, origin_st) || origin_st.kind != Kind::folder) return false;
    std::string folder = destination;
    files::Status st;
    bool itself = true;  // the destination itself being the origin is another failure
    while (auto ec = files::status(folder, st)) {
        if (!is_missing(ec)) return false;
        folder = files::parent_text(folder);
        itself = false;
    }
    for (int depth = 0; depth < 4096; ++depth) {
        if (!itself && files::same_object(st, origin_st)) return true;
        itself = false;
        files::Status parent;
        folder = files::join(folder, "..");
        if (files::status(folder, parent)) return false;
        if (files::same_object(parent, st)) return false;  // the root
        st = parent;
    }
    return false;
}

}  // namespace

CopyError::CopyError(const std::string& origin, const std::string& destination, std::error_code code)
    : CopyError(origin, destination, code, code.message()) {}

CopyError::CopyError(const std::string& origin, const std::string& destination, std::error_code code,
                     const std::string& description)
    // The paths are kept in the message only: a path object made from a
    // narrow text would take it in the ANSI code page on Windows.
    : std::filesystem::filesystem_error("copy", code) {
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
    if (const auto ec = copy_object(origin_folder, tmp_folder, Kind::absent)) {
        throw CopyError(origin_folder, tmp_folder, ec);
    }
}

}  // namespace utility::workspace
