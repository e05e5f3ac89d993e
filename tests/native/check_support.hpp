// Helpers shared by the native checks: exact comparison of doubles and a
// printable form of the words they report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace check {

// The bits of a double, so that -0 and +0 (and every NaN) compare apart.
inline std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Printable form of a word: long words are cut, control bytes, quotes and
// backslashes escaped.
inline std::string show(const std::string& word) {
    std::string out;
    const std::size_t limit = 160;
    for (std::size_t i = 0; i < word.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(word[i]);
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (word.size() > limit) out += "...(" + std::to_string(word.size()) + " chars)";
    return out;
}

}  // namespace check
