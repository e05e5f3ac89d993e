// Reading parameter values from an ordinary file.
#pragma once

#include <string_view>
#include <vector>

#include "inputfiles/read_request.hpp"

namespace utility::inputfiles::ordinary {

// For each name, the value in front of "| NAME" on its first matching line
// (read_matcher), converted with the standard decimal conversion, whose
// failures are thrown. A name without a matching line gets no entry.
void read_values(const std::vector<std::string_view>& lines, const ReadRequest& request, ValueMap& result);

}  // namespace utility::inputfiles::ordinary
