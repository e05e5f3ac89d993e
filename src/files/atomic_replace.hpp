// Putting new contents in a file's place so that the file is never lost
// and never half-written: the portable step above posix.cpp and
// windows.cpp, made of the operations files.hpp names.
#pragma once

#include <string>
#include <string_view>

#include "files/files.hpp"

namespace utility::files {

// Writes `contents` to a new temporary file, gives it `permissions`, and
// puts it in the place of `path` in one step, so that a reader sees the
// old file or the new one, nothing between. The temporary file is named
// `temp_stem` followed by a suffix of this write's own (".", the process
// number, ".", 16 hexadecimal digits), so that neither a write running at
// the same time nor a file left by a killed one is in its way. On any
// failure the temporary file is removed, `path` is left exactly as it
// was, and std::system_error names the path that failed.
void atomic_replace(const std::string& path, const std::string& temp_stem, std::string_view contents,
                    Permissions permissions);

}  // namespace utility::files
