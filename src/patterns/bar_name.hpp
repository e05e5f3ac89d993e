// A parameter name that the pattern engine matches on its own, right after
// the bar of an ordinary line, rather than as the end of the whole search
// pattern.
//
// Both ordinary patterns are "VALUE PART \s*\|\s*NAME", and neither the
// value part nor the white space around it holds a bar, so a match uses
// the first bar after its start, and whether the name matches after that
// bar does not depend on how the value part matched in front of it. The
// value part is then found by scanning, as for literal names, and the
// engine only tries the name at a bar: it never runs over a run of digits
// or blanks once for each position the match could start at. That holds
// for a name that is a pattern of its own: one without a "|" outside its
// groups (which would split the whole pattern) and without
// back-references (which could name the value part's groups); one that
// begins with a repeat (which would repeat the \s* in front) is no pattern
// of its own.
#pragma once

#include <cstddef>
#include <string_view>

#include "patterns/engine_syntax.hpp"
#include "patterns/search_pattern.hpp"

namespace utility::patterns {

class BarName {
public:
    // Whether the name can be matched on its own. A name that the grammar
    // takes alone, without back-references and nested less deep than the
    // limit, is taken the same at the end of either ordinary pattern (only
    // a repeat at its start, the numbers of groups and their depth read
    // differently there), so the whole pattern need not be compiled, nor
    // checked.
    static bool serves(const NameShape& shape) {
        return !shape.alternatives && !shape.back_references && shape.depth < max_group_depth;
    }

    BarName(const NameShape& shape, std::string_view name);

    // Adds the steps for a line to the engine's budget (see SearchPattern).
    void begin_line(std::size_t size, bool again = false) const { pattern_.begin_line(size, again); }

    // Where "\s*NAME" ends when matched right after the bar at `bar`, or
    // npos. Throws SearchBoundExceeded.
    std::size_t end_after_bar(std::string_view line, std::size_t bar) const;

private:
    SearchPattern pattern_;  // NAME, or \s*(?:NAME) where the name may begin with white space
    std::string prefix_;     // what every match of the name begins with
    bool after_blanks_;      // the pattern is NAME, tried after all the blanks
};

}  // namespace utility::patterns
