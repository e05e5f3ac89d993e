// The change rule: how a trial value and a parameter's base value combine
// into the value written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace utility::inputfiles {

// 1: relative, (v + 1) * base; 2: additive, v + base; any other code: v.
double apply_change(int method, double trial, double base) noexcept;

// Ordinary files: the base text read with the standard decimal conversion
// (its failures thrown), changed, and written in "%f" form. A result that
// is not finite throws std::domain_error naming `parameter`: "nan" or
// "inf" in the file would no longer match the parameter's line.
std::string format_changed_value(std::string_view base_text, int method, double trial, std::string_view parameter);

// Soil files: every number of the base text that formatted stream input
// reads, in order, up to the first that it cannot; each changed. No
// failure: a text without numbers gives no values.
std::vector<double> changed_layer_values(std::string_view base_text, int method, double trial);

}  // namespace utility::inputfiles
