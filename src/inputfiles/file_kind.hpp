// Which of the three SWAT input layouts a file has, told from its name.
#pragma once

#include <string_view>

namespace utility::inputfiles {

enum class FileKind {
    Ordinary,    // value | NAME : description, one parameter a line
    Soil,        // .sol: label, colon, one value per soil layer
    Operations,  // .ops: twelve numbers in fixed columns
};

// The text after the last "." of the whole file name (a folder part
// included), or empty where the name has no ".".
std::string_view extension_of(std::string_view file_name) noexcept;

// The stem: everything before the last "." (empty where there is none).
std::string_view stem_of(std::string_view file_name) noexcept;

// Exactly "sol" is a soil file and exactly "ops" an operations file; any
// other extension, other letter cases included, is an ordinary file.
FileKind file_kind(std::string_view extension) noexcept;

}  // namespace utility::inputfiles
