// Rewriting an operations (.ops) file with new field values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "inputfiles/write_request.hpp"

namespace utility::inputfiles::operations {

// The file's new contents: each locator's field gets its trial value, cut
// to a whole number where the name is not real-valued, and each line so
// changed is written anew (layout); every line is ended the platform's
// way. The request holds a locator and a real_valued entry for every name.
// `size_hint` is the size of the old contents.
std::string rewrite_lines(const std::vector<std::string_view>& lines, const WriteRequest& request,
                          std::size_t size_hint);

}  // namespace utility::inputfiles::operations
