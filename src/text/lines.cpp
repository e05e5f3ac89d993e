/*
 * Splits file contents into views into the caller's buffer without copying, so the views stay
 * valid only as long as that buffer does.
 */
#include "text/lines.hpp"

#include <cstring>

namespace utility::text {

std::vector<std::string_view> split_lines(std::string_view contents) {
    std::vector<std::string_view> lines;
    const char* p = contents.data();
    const char* const end = p + contents.size();
    while (p < end) {
        const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* eol = hit ? static_cast<const char*>(hit) : end;
        const char* line_end = eol;
        // "a\r\n" yields "a", while a carriage return in a last line with no line feed after it is
        // kept.
        if (hit && line_end > p && line_end[-1] == '\r') --line_end;
        lines.emplace_back(p, static_cast<std::size_t>(line_end - p));
        p = hit ? eol + 1 : end;
    }
    return lines;
}

}  // namespace utility::text
