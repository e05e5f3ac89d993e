// Splitting model text files into lines, and the white space the model's
// files and the pattern grammar agree on.
#pragma once

#include <string_view>
#include <vector>

namespace utility::text {

// White space as the classic "C" locale classifies it: blank, tab, line
// feed, vertical tab, form feed and carriage return. The pattern class \s
// and formatted stream input both use this set.
constexpr bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Splits a file's contents into lines at line feeds. A carriage return
// directly before a line feed is not part of its line (files written on
// Windows read like the others); a last line without a line feed is a line,
// and nothing after a final line feed is.
std::vector<std::string_view> split_lines(std::string_view contents);

}  // namespace utility::text
