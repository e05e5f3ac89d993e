// Writing an operations line anew from its twelve numbers, in the columns
// the model's operations reader takes them from.
#pragma once

#include <string>
#include <string_view>

#include "inputfiles/operations/fields.hpp"

namespace utility::inputfiles::operations {

// The twelve fields right-aligned in their columns (82 in all), then the
// old line's text from column 82 on, unchanged (the model reads two more
// fields there). A fixed field keeps fewer decimals where its text would
// not fit the columns the reader takes, always with its point; a field
// that cannot fit, or a whole-number field outside the 32-bit range,
// throws std::invalid_argument naming `locator`.
std::string format_ops_line(const OpsRecord& record, std::string_view old_line, const std::string& locator);

// The value cut toward zero to a 32-bit integer; std::invalid_argument
// naming `locator` where it lies outside that range (or is not finite).
int cut_to_whole(double value, const std::string& locator);

}  // namespace utility::inputfiles::operations
