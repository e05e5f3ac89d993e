/*
 * Escapes every byte that does not belong to a well-formed UTF-8 sequence, so any text can be
 * placed in an error message; quoted() wraps the result in quotation marks, and check_path_text()
 * uses it to refuse a path containing NUL.
 */
#include "text/message.hpp"

#include <stdexcept>

namespace utility::text {

std::string shown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t length = 0;
        if (c != 0 && c < 0x80) length = 1;  // a NUL would end the message text
        else if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c >= 0xE0 && c <= 0xEF) length = 3;
        else if (c >= 0xF0 && c <= 0xF4) length = 4;
        // Lead bytes 0x80 through 0xC1, 0xF5 through 0xFF and NUL get length zero and are escaped,
        // and so is a sequence cut short by the end of the text.
        bool valid = length != 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k) valid = (s[i + k] & 0xC0) == 0x80;
        // No overlong forms, no surrogates, nothing above U+10FFFF.
        if (valid && c == 0xE0 && s[i + 1] < 0xA0) valid = false;
        if (valid && c == 0xED && s[i + 1] >= 0xA0) valid = false;
        if (valid && c == 0xF0 && s[i + 1] < 0x90) valid = false;
        if (valid && c == 0xF4 && s[i + 1] >= 0x90) valid = false;
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
            // Only the offending byte is escaped and the scan resumes at the next one, so the
            // bytes C3 41 become "\xc3A".
            ++i;
        }
    }
    return out;
}

std::string quoted(std::string_view text) { return "\"" + shown(text) + "\""; }

void check_path_text(std::string_view path, const char* argument) {
    if (path.find('\0') != std::string_view::npos) {
        throw std::invalid_argument(std::string(argument) + " " + quoted(path) + " holds a NUL byte");
    }
}

}  // namespace utility::text
