// The writer's line matcher for ordinary parameter files.
//
// Pattern: (\s*)(-?\d+\.\d+(?:[eE][-+]?\d+)?)(\s*\|\s*NAME)
// Only a value with digits on both sides of its point is replaced: a whole
// number such as "0 | IEVENT" is an integer flag and must never receive a
// "%f" text that the model cannot read as an integer.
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

// The first match of a line, and the parts of it that every replacement
// keeps. A part takes no part in the match (start npos) only where the
// name holds an alternative of its own.
struct WriteMatch {
    patterns::GroupSpan match;
    patterns::GroupSpan lead;  // group 1, the white space in front of the value
    patterns::GroupSpan tail;  // group 3, the white space, the bar and the name
};

class WriteMatcher {
public:
    explicit WriteMatcher(const std::string& name);

    // The first match in `line`, or nothing where the line does not match.
    std::optional<WriteMatch> find(std::string_view line) const;

    // `out` is `line` with every match replaced by the replacement (the
    // lead of `first`, the new value, the tail of `first`), its text taken
    // as it stands, every byte of it. `first` is what find() gave for this
    // line; the search goes on after it.
    void replace(std::string_view line, const WriteMatch& first, const std::string& new_value,
                 std::string& out) const;

    static std::string pattern_for(const std::string& name);

private:
    std::optional<WriteMatch> find_by_bars(std::string_view line, std::size_t from) const;
    std::optional<WriteMatch> find_with_pattern(std::string_view line, std::size_t from) const;

    patterns::CompiledName name_;
};

}  // namespace utility::inputfiles::ordinary
