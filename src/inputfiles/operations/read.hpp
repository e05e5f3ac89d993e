// Reading parameter values from an operations (.ops) file.
#pragma once

#include <string_view>
#include <vector>

#include "inputfiles/read_request.hpp"

namespace utility::inputfiles::operations {

// For each name, the field its locator names (locate), read from the fixed
// columns of that line (fields). The request holds a locator for every
// name (check_locator_count); a locator outside the file is thrown.
void read_values(const std::vector<std::string_view>& lines, const ReadRequest& request, ValueMap& result);

}  // namespace utility::inputfiles::operations
