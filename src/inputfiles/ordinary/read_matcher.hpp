// The reader's line matcher for ordinary parameter files: the value written
// in front of "| NAME".
//
// Pattern: \s*(G)\s*\|\s*NAME, where the value group G is
//   -?\d*(?:\.\d*)?                              (sign, digits, point, digits)
//   | -?(?:\d+(?:\.\d*)?|\.\d+)[eE][-+]?\d+       (the same with an exponent)
// The exponent alternative lets "1.5e-3 | NAME" read as 0.0015 rather than
// as its last digits.
//
// Names that NameSequence can serve are matched by scanning, with the
// pattern's results. The pattern engine matches the others after each bar
// where it can (patterns::BarName), the value in front still scanned, and
// the whole pattern otherwise; either way only on lines that hold what
// every match of the name holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "patterns/compiled_name.hpp"

namespace utility::inputfiles::ordinary {

class ReadMatcher {
public:
    explicit ReadMatcher(const std::string& name);

    // Group G of the first match in `line`, or nothing where the line does
    // not match. The group may be empty (nothing numeric before the bar).
    std::optional<std::string_view> find(std::string_view line) const;

    static std::string pattern_for(const std::string& name);

private:
    std::optional<std::string_view> find_with_pattern(std::string_view line) const;
    template <class NameEnd>
    std::optional<std::string_view> find_by_bars(std::string_view line, NameEnd name_end) const;

    patterns::CompiledName name_;
};

}  // namespace utility::inputfiles::ordinary
