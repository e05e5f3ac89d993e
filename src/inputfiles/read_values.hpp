// Reading the present values of named parameters from one input file.
#pragma once

#include <string>
#include <vector>

#include "inputfiles/read_request.hpp"

namespace utility::inputfiles {

// Ordinary files: the value in front of "| NAME" on the first matching
// line. Soil files: every number on the first line holding the name.
// Operations files: the field each locator names. Keys are the names, or
// "NAME|file_name" where `key_with_file` is non-zero.
ValueMap read_value_swat(const std::string& folder, const std::string& file_name,
                         const std::vector<std::string>& parameter_names,
                         const std::vector<std::string>& locators, const int& key_with_file);

}  // namespace utility::inputfiles
