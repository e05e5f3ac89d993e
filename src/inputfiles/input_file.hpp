// Reading a whole model input file in one go.
#pragma once

#include <string>

#include "files/files.hpp"

namespace utility::inputfiles {

using InputFile = files::WholeFile;

// Reads the file at `path` whole. A missing path throws
// std::invalid_argument("The file does not exist"). A path that exists but
// cannot be read (no access, a folder) throws std::system_error naming the
// path, unless `any_failure_is_missing`: then it too is "The file does not
// exist", the one message of the parameter reader.
InputFile read_input_file(const std::string& path, bool any_failure_is_missing);

}  // namespace utility::inputfiles
