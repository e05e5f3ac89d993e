#include "inputfiles/pattern_text.hpp"

#include <stdexcept>

namespace utility::inputfiles {

bool has_pattern_characters(std::string_view name) noexcept {
    for (const char c : name) {
        switch (c) {
            case '^': case '$': case '\\': case '.': case '*': case '+': case '?':
            case '(': case ')': case '[': case ']': case '{': case '}': case '|':
                return true;
            default:
                break;
        }
    }
    return false;
}

std::regex compile_pattern(const std::string& pattern) {
    return std::regex(pattern, std::regex::ECMAScript);
}

void check_pattern_line(std::string_view line, std::string_view name) {
    if (line.size() > max_pattern_line) {
        throw std::length_error("a line of " + std::to_string(line.size()) +
                                " characters is too long to search with the pattern of parameter \"" +
                                std::string(name) + "\" (at most " + std::to_string(max_pattern_line) + ")");
    }
}

}  // namespace utility::inputfiles
