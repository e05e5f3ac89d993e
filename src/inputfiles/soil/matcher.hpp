// The line matchers for soil (.sol) files.
//
// Reading:  \s*(NAME).*             a line that holds the name
// Writing:  \s*(NAME)(.*:\s+)(.*)   the name, then the last colon followed
//                                   by white space, then the layer values
// Numbers:  ([-+]?[0-9]*\.?[0-9]+)  every number of a matched line
//
// Names that NameSequence can serve are matched by scanning, with the
// pattern's results; other names go through the pattern engine, on the
// lines that hold what every match of the name holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patterns/compiled_name.hpp"

namespace utility::inputfiles::soil {

struct Match {
    std::size_t colon;         // the last colon followed by white space
    std::size_t values_start;  // the present values begin after that white space
    std::size_t values_end;    // and end here
};

class Matcher {
public:
    // The reader's matcher (the line pattern) and the writer's (the
    // replace pattern); each asks only what its side needs.
    static Matcher for_reading(const std::string& name);
    static Matcher for_writing(const std::string& name);

    bool matches(std::string_view line) const;               // for_reading
    std::optional<Match> find(std::string_view line) const;  // for_writing

    static std::string line_pattern_for(const std::string& name);
    static std::string replace_pattern_for(const std::string& name);

private:
    explicit Matcher(patterns::CompiledName name) : name_(std::move(name)) {}

    std::optional<Match> find_literal(std::string_view line) const;
    std::optional<Match> find_with_pattern(std::string_view line) const;

    patterns::CompiledName name_;
};

// Every number of the line, left to right, converted with the standard
// decimal conversion (only "stod argument out of range" can fail).
void append_numbers(std::string_view line, std::vector<double>& values);

}  // namespace utility::inputfiles::soil
