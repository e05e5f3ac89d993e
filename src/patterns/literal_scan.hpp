// Building blocks of the literal matchers: each answers, by scanning,
// exactly what a piece of the search patterns would match.
#pragma once

#include <cstddef>
#include <string_view>

#include "patterns/name_sequence.hpp"
#include "text/lines.hpp"

namespace utility::patterns::scan {

constexpr std::size_t npos = std::string_view::npos;

// After the bar at `bar`: \s* then the name, with \s* giving back blanks
// where the name itself begins with white space. Returns the end of the
// name, or npos.
inline std::size_t name_after_bar(std::string_view line, std::size_t bar, const NameSequence& name) {
    const std::size_t after = bar + 1;
    std::size_t blanks = 0;
    while (after + blanks < line.size() && text::is_space(line[after + blanks])) ++blanks;
    for (std::size_t k = blanks + 1; k-- > 0;) {
        if (name.matches_at(line, after + k)) return after + k + name.size();
    }
    return npos;
}

// Moves `i` back over the characters in [lo, i) that satisfy `pred`.
template <class Pred>
inline std::size_t back_over(std::string_view line, std::size_t lo, std::size_t i, Pred pred) {
    while (i > lo && pred(line[i - 1])) --i;
    return i;
}

inline bool is_digit(char c) { return text::is_digit(c); }
inline bool is_space(char c) { return text::is_space(c); }
inline bool is_not_space(char c) { return !text::is_space(c); }

}  // namespace utility::patterns::scan
