// The writer's line matcher for ordinary parameter files.
//
// Pattern: (\s*)(-?\d+\.\d+(?:[eE][-+]?\d+)?)(\s*\|\s*NAME)
// Only a value with digits on both sides of its point is replaced: a whole
// number such as "0 | IEVENT" is an integer flag and must never receive a
// "%f" text that the model cannot read as an integer.
//
// Names that NameSequence can serve are matched by scanning, with the
// pattern's results; other names go through the pattern engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "inputfiles/name_sequence.hpp"
#include "inputfiles/pattern_text.hpp"

namespace utility::inputfiles {

struct ReplaceMatch {
    std::size_t start;        // the match, and group 1 (white space), begin here
    std::size_t value_start;  // group 2, the present value
    std::size_t value_end;    // group 3 (white space, bar, name) begins here
    std::size_t end;          // end of the match
};

class ReplaceMatcher {
public:
    explicit ReplaceMatcher(std::string name);

    // Whether the line matches at all.
    bool matches(std::string_view line) const;

    // Every match in `line` replaced by the replacement (group 1 of the
    // first match, the new value, group 3 of the first match), its text
    // taken as it stands, every byte of it. Returns false, leaving `out`
    // alone, where nothing matches.
    bool replace(std::string_view line, const std::string& new_value, std::string& out) const;

    static std::string pattern_for(const std::string& name);

private:
    std::optional<ReplaceMatch> find_literal(std::string_view line, std::size_t from) const;

    std::string name_;
    std::optional<NameSequence> sequence_;  // names the literal matcher serves
    bool literal_;
    SearchPattern pattern_;
};

}  // namespace utility::inputfiles
