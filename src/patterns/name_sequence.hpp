// Parameter names that the literal matchers can serve: a fixed run of
// characters, each either itself, an escaped syntax character ("\." "\("
// "\[" ...) or "." (any character but a line feed or carriage return), with
// plain groups "(...)" that only group. Such names are common in soil files
// ("Ave. AW", "Ksat\. \(est\.\)") and match with the same results as
// through the pattern engine, at a fraction of its cost.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utility::patterns {

class NameSequence {
public:
    // The sequence a name stands for, or nothing where the name uses any
    // other pattern syntax (repeats, classes, anchors, escapes,
    // alternatives, other escapes, "(?") or is not a valid pattern.
    static std::optional<NameSequence> parse(std::string_view name);

    std::size_t size() const noexcept { return chars_.size(); }

    // Whether the sequence matches line[pos, pos + size()).
    bool matches_at(std::string_view line, std::size_t pos) const noexcept;

    // The first position at or after `from` where it matches, or npos.
    std::size_t find(std::string_view line, std::size_t from = 0) const noexcept;

private:
    std::string chars_;  // the characters to match, groups left out
    std::string any_;    // per character: 1 where it is ".", empty when none is
};

}  // namespace utility::patterns
