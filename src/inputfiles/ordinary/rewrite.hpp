// Rewriting an ordinary file with new parameter values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "inputfiles/write_request.hpp"

namespace utility::inputfiles::ordinary {

// The file's new contents: on each name's first matching line
// (write_matcher) the value is replaced by the base value changed by the
// trial value, in "%f" form (change_rule); every line is ended the
// platform's way. `size_hint` is the size of the old contents.
std::string rewrite_lines(const std::vector<std::string_view>& lines, const WriteRequest& request,
                          std::size_t size_hint);

}  // namespace utility::inputfiles::ordinary
