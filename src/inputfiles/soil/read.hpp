// Reading parameter values from a soil (.sol) file.
#pragma once

#include <string_view>
#include <vector>

#include "inputfiles/read_request.hpp"

namespace utility::inputfiles::soil {

// For each name, every number on the first line that holds it (matcher),
// one per layer. A name on no line gets no entry.
void read_values(const std::vector<std::string_view>& lines, const ReadRequest& request, ValueMap& result);

}  // namespace utility::inputfiles::soil
