// Reading a whole model input file in one go.
#pragma once

#include <string>
#include <sys/types.h>

namespace utility::inputfiles {

struct InputFile {
    std::string contents;
    mode_t mode = 0;  // permission bits, kept when the file is rewritten
};

// Reads the file at `path` whole. A missing path, or one that names a
// folder, throws std::invalid_argument("The file does not exist"); a file
// that exists but cannot be read throws std::system_error naming the path.
InputFile read_input_file(const std::string& path);

}  // namespace utility::inputfiles
