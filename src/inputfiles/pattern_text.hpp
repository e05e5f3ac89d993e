// Parameter names inside search patterns: how the regular-expression
// engine is used for the names the literal matchers do not serve.
//
// The engine compiles and searches by recursion, per part of the pattern
// and per character of the text, so deep enough input exhausts a thread's
// stack and ends the process. The work therefore runs on a thread of the
// module's own with a large stack, and names and lines longer than that
// stack safely holds are refused with a clear error.
#pragma once

#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace utility::inputfiles {

// The longest text searched, and the longest name compiled, with the engine.
constexpr std::size_t max_pattern_line = 4096;
constexpr std::size_t max_pattern_name = 1024;

// The stack of the thread that runs pattern work: reserved address space,
// of which only the part used becomes memory.
constexpr std::size_t pattern_stack_size = std::size_t{64} << 20;

// Throws std::length_error where the name is too long for the engine, and
// std::runtime_error naming the parameter where it makes the pattern
// invalid.
std::regex compile_pattern(const std::string& pattern, std::string_view name);

// Throws std::length_error naming the parameter when `line` is too long to
// be searched with the pattern built from `name`.
void check_pattern_line(std::string_view line, std::string_view name);

// Runs `work` on this thread where no name needs the engine; otherwise on
// a thread with a stack of pattern_stack_size, waiting for it and passing
// on its exception.
void run_for_names(const std::vector<std::string>& names, const std::function<void()>& work);

}  // namespace utility::inputfiles
