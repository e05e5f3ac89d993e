// Putting new contents in a file's place so that the file is never lost
// and never half-written.
#pragma once

#include <string>
#include <string_view>

#include "files/files.hpp"

namespace utility::inputfiles {

// Writes `contents` to `temp_path` in one piece, gives it `permissions`,
// and puts it in the place of `path` in one step, so that a reader sees
// the old file or the new one, nothing between. On any failure the
// temporary file is removed, `path` is left exactly as it was, and
// std::system_error names the path that failed.
void replace_file(const std::string& path, const std::string& temp_path, std::string_view contents,
                  files::Permissions permissions);

}  // namespace utility::inputfiles
