// Rewriting a soil (.sol) file with new layer values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "inputfiles/write_request.hpp"

namespace utility::inputfiles::soil {

// The file's new contents: on each name's first matching line (matcher)
// the layer values are replaced by every number of the base text, each
// changed by the trial value (change_rule), in the model's 12-column
// fields (layout); every line is ended the platform's way. A base text
// without a number, or with another count of numbers than the line has
// layers, a line whose layer values run together, and a value that is not
// finite are refused. `size_hint` is the size of the old contents.
std::string rewrite_lines(const std::vector<std::string_view>& lines, const WriteRequest& request,
                          std::size_t size_hint);

}  // namespace utility::inputfiles::soil
