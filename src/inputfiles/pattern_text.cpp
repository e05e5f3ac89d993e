#include "inputfiles/pattern_text.hpp"

#include <stdexcept>
#include "text/message.hpp"

namespace utility::inputfiles {

std::regex compile_pattern(const std::string& pattern, std::string_view name) {
    try {
        return std::regex(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
        throw std::runtime_error("parameter " + text::quoted(name) + " is not a valid search pattern: " + e.what());
    }
}

void check_pattern_line(std::string_view line, std::string_view name) {
    if (line.size() > max_pattern_line) {
        throw std::length_error("a line of " + std::to_string(line.size()) +
                                " characters is too long to search with the pattern of parameter " +
                                text::quoted(name) + " (at most " + std::to_string(max_pattern_line) + ")");
    }
}

}  // namespace utility::inputfiles
