// The line matchers for soil (.sol) files.
//
// Reading:  \s*(NAME).*             a line that holds the name
// Writing:  \s*(NAME)(.*:\s+)(.*)   the name, then the last colon followed
//                                   by white space, then the layer values
// Numbers:  ([-+]?[0-9]*\.?[0-9]+)  every number of a matched line
//
// Names that NameSequence can serve are matched by scanning, with the
// pattern's results; other names go through the pattern engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inputfiles/name_sequence.hpp"
#include "inputfiles/pattern_text.hpp"

namespace utility::inputfiles {

struct SoilMatch {
    std::size_t colon;         // the last colon followed by white space
    std::size_t values_start;  // the present values begin after that white space
    std::size_t values_end;    // and end here
};

class SoilMatcher {
public:
    // `for_writing` compiles the replace pattern, otherwise the line pattern.
    SoilMatcher(std::string name, bool for_writing);

    bool matches(std::string_view line) const;               // reading
    std::optional<SoilMatch> find(std::string_view line) const;  // writing

    static std::string line_pattern_for(const std::string& name);
    static std::string replace_pattern_for(const std::string& name);

private:
    std::optional<SoilMatch> find_literal(std::string_view line) const;
    std::optional<SoilMatch> find_with_pattern(std::string_view line) const;

    std::string name_;
    std::optional<NameSequence> sequence_;  // names the literal matcher serves
    bool literal_;
    SearchPattern pattern_;
};

// Every number of the line, left to right, converted with the standard
// decimal conversion (only "stod argument out of range" can fail).
void append_numbers(std::string_view line, std::vector<double>& values);

}  // namespace utility::inputfiles
