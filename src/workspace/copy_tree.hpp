// Making the working copy: the origin project folder copied, with
// everything below it, into the temporary folder.
#pragma once

#include <filesystem>
#include <string>

namespace utility::workspace {

// The failure of a copy. It names the two paths of the call, not the file
// at which the copy stopped: copy: <description>: "<origin>", "<destination>"
// (bytes of a path that are not UTF-8 shown as \xNN).
class CopyError : public std::filesystem::filesystem_error {
public:
    CopyError(const std::string& origin, const std::string& destination, std::error_code code);
    // With a description of the module's own in place of the code's.
    CopyError(const std::string& origin, const std::string& destination, std::error_code code,
              const std::string& description);
    const char* what() const noexcept override;

private:
    std::string message_;
};

// Copies recursively, following symbolic links, and never replaces an
// existing file: a file that already exists at its target stops the copy
// with EEXIST (what was copied before it stays). A destination folder that
// exists is used with what it holds. Folders are created plain (the
// origin's folder permissions are not carried over, so a read-only origin
// still gives a writable working copy); files keep their permission bits.
// A destination inside the origin folder is refused before anything is
// created: the copy would copy itself into the origin without end.
void copy_origin_to_tmp(const std::string& origin_folder, const std::string& tmp_folder);

}  // namespace utility::workspace
