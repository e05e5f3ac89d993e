// Parameter names inside search patterns: how the regular-expression
// engine is used for the names the literal matchers do not serve.
#pragma once

#include <regex>
#include <string>
#include <string_view>

namespace utility::inputfiles {

// The engine recurses per character of the searched text; a text longer
// than this could exhaust a thread's stack, so it is refused instead.
constexpr std::size_t max_pattern_line = 4096;

// Throws std::runtime_error naming the parameter where its name makes the
// pattern invalid.
std::regex compile_pattern(const std::string& pattern, std::string_view name);

// Throws std::length_error naming the parameter when `line` is too long to
// be searched with the pattern built from `name`.
void check_pattern_line(std::string_view line, std::string_view name);

}  // namespace utility::inputfiles
