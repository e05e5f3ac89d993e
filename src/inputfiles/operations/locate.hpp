// Applying a caller's locator to the lines of an operations file, with
// errors that name the locator and the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inputfiles/operations/fields.hpp"

namespace utility::inputfiles::operations {

// Parses `locator` and checks it against the file: its line must be one of
// the file's lines and its field one of the twelve. Throws std::out_of_range
// naming the locator and `file_name` otherwise.
Locator locate(const std::string& locator, std::size_t line_count, std::string_view file_name);

// Throws std::out_of_range where `locators` holds fewer entries than
// `names`, naming the first parameter without one, `file_name` and both
// counts: the same message for reading and for writing.
void check_locator_count(const std::vector<std::string>& locators, const std::vector<std::string>& names,
                         std::string_view file_name);

}  // namespace utility::inputfiles::operations
