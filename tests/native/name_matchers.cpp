// Checks the module's matchers for parameter names that need the pattern
// engine against the engine running each whole search pattern, as every
// name was searched before the matchers learnt to skip lines and to match
// the name after each bar: seeded random names from every construct of the
// grammar, on seeded random lines, must give the same value text (read),
// the same rewritten line (write), the same soil lines and layer values,
// and the same refusals of names. A search that passes the engine's bound
// on either side is not compared (the matchers search on the module's own
// budget, the whole patterns on a small one).
//
// Prints each mismatch and exits 1 when there is any; prints a summary line
// and exits 0 otherwise.
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "check_support.hpp"
#include "inputfiles/ordinary/read_matcher.hpp"
#include "inputfiles/ordinary/write_matcher.hpp"
#include "inputfiles/soil/matcher.hpp"
#include "pattern_names.hpp"
#include "patterns/bar_name.hpp"
#include "patterns/search_pattern.hpp"

namespace {

using utility::inputfiles::ordinary::ReadMatcher;
using utility::inputfiles::ordinary::WriteMatcher;
using utility::inputfiles::soil::Matcher;
using utility::patterns::GroupSpan;
using utility::patterns::SearchBoundExceeded;
using utility::patterns::SearchPattern;

// A small step budget for the whole patterns, which backtrack the most.
constexpr std::ptrdiff_t check_base_steps = 1'000'000;

int mismatches = 0;
long compared = 0, bounded = 0, refused = 0;

void report(const std::string& kind, const std::string& name, const std::string& line, const std::string& what) {
    if (++mismatches <= 40) {
        std::cout << "MISMATCH " << kind << " name \"" << check::show(name) << "\" line \"" << check::show(line)
                  << "\": " << what << "\n";
    }
}

std::string random_line(std::mt19937& r) {
    static const char* const pieces[] = {" 0.5 | ", "|", " ", "  ", "a", "b", "1", ":", ": ", "-", "_", "]", "}",
                                         ".", "\r", "\t", "0", "x", "12.5", "1e5", "-.5", "ab", "b1", " | ab"};
    const int n = std::uniform_int_distribution<int>(0, 12)(r);
    std::string s;
    for (int k = 0; k < n; ++k) s += pieces[std::uniform_int_distribution<int>(0, 23)(r)];
    return s;
}

// What a matcher and the whole pattern give for one line, as text.
template <class F>
std::optional<std::string> outcome(F f) {
    try {
        return f();
    } catch (const SearchBoundExceeded&) {
        return std::nullopt;
    }
}

// The value text read; where it lies does not matter (an empty one lies
// anywhere in the white space before the bar).
std::string value_text(std::string_view part) { return "\"" + std::string(part) + "\""; }

// The writer's replacement by the whole pattern, as the module did it.
std::string replaced_by_pattern(const SearchPattern& p, const std::string& line) {
    p.begin_line(line.size());
    std::vector<GroupSpan> m;
    if (!p.search(line, 0, m)) return "(no match)";
    const std::string replacement = std::string(m[1].in(line)) + "NEW" + std::string(m[3].in(line));
    std::string out;
    std::size_t copied = 0;
    for (bool found = true; found; found = p.search(line, copied, m)) {
        out.append(line.substr(copied, m[0].start - copied));
        out.append(replacement);
        copied = m[0].start + m[0].length;
    }
    return out + line.substr(copied);
}

template <class Matcher, class Pattern, class Compare>
void compare(const char* kind, const std::string& name, Matcher make, Pattern whole, const std::vector<std::string>& lines,
             Compare each) {
    std::string matcher_error, pattern_error;
    std::optional<decltype(make())> matcher;
    std::optional<SearchPattern> pattern;
    try {
        matcher.emplace(make());
    } catch (const std::exception& e) {
        matcher_error = e.what();
    }
    try {
        pattern.emplace(whole());
    } catch (const std::exception& e) {
        pattern_error = e.what();
    }
    if (matcher_error != pattern_error) {
        report(kind, name, "", "refused: matcher \"" + matcher_error + "\", pattern \"" + pattern_error + "\"");
        return;
    }
    if (!matcher) {
        ++refused;
        return;
    }
    for (const auto& line : lines) {
        const auto got = outcome([&] { return each.first(*matcher, line); });
        const auto want = outcome([&] { return each.second(*pattern, line); });
        if (!got || !want) {
            ++bounded;
            continue;
        }
        ++compared;
        if (*got != *want) report(kind, name, line, "matcher " + check::show(*got) + ", pattern " + check::show(*want));
    }
}

}  // namespace

int main() {
    check::Names names(20261217);
    std::mt19937 r(11);
    for (int k = 0; k < 4000; ++k) {
        const std::string name = names.name();
        std::vector<std::string> lines;
        for (int j = 0; j < 10; ++j) lines.push_back(random_line(r));
        compare(
            "read", name, [&] { return ReadMatcher(name); },
            [&] { return SearchPattern(ReadMatcher::pattern_for(name), name, check_base_steps); }, lines,
            std::make_pair(
                [](const ReadMatcher& m, const std::string& line) {
                    const auto v = m.find(line);
                    return v ? value_text(*v) : std::string("(no match)");
                },
                [](const SearchPattern& p, const std::string& line) {
                    p.begin_line(line.size());
                    std::vector<GroupSpan> g;
                    if (!p.search(line, 0, g)) return std::string("(no match)");
                    return value_text(g[1].in(line));
                }));
        compare(
            "write", name, [&] { return WriteMatcher(name); },
            [&] { return SearchPattern(WriteMatcher::pattern_for(name), name, check_base_steps); }, lines,
            std::make_pair(
                [](const WriteMatcher& m, const std::string& line) {
                    const auto first = m.find(line);
                    if (!first) return std::string("(no match)");
                    std::string out;
                    m.replace(line, *first, "NEW", out);
                    return out;
                },
                [](const SearchPattern& p, const std::string& line) { return replaced_by_pattern(p, line); }));
        compare(
            "soil-read", name, [&] { return Matcher::for_reading(name); },
            [&] { return SearchPattern(Matcher::line_pattern_for(name), name, check_base_steps); }, lines,
            std::make_pair([](const Matcher& m, const std::string& line) { return std::to_string(m.matches(line)); },
                           [](const SearchPattern& p, const std::string& line) {
                               p.begin_line(line.size());
                               return std::to_string(p.search(line));
                           }));
        compare(
            "soil-write", name, [&] { return Matcher::for_writing(name); },
            [&] { return SearchPattern(Matcher::replace_pattern_for(name), name, check_base_steps); }, lines,
            std::make_pair(
                [](const Matcher& m, const std::string& line) {
                    const auto f = m.find(line);
                    if (!f) return std::string("(no match)");
                    return std::to_string(f->colon) + " " + std::to_string(f->values_start) + " " +
                           std::to_string(f->values_end);
                },
                [](const SearchPattern& p, const std::string& line) {
                    p.begin_line(line.size());
                    std::vector<GroupSpan> m;
                    if (!p.search(line, 0, m)) return std::string("(no match)");
                    const std::size_t label = m.size() - 2, values = m.size() - 1;
                    if (m[label].start == std::string::npos || m[values].start == std::string::npos) {
                        return std::string("(no match)");
                    }
                    const std::size_t colon = m[label].start + m[label].in(line).rfind(':');
                    return std::to_string(colon) + " " + std::to_string(m[values].start) + " " +
                           std::to_string(m[values].start + m[values].length);
                }));
    }
    std::cout << compared << " lines compared (" << refused << " names refused by both, " << bounded
              << " searches past the bound), " << mismatches << " mismatches\n";
    if (mismatches == 0) std::cout << "checks agree\n";
    return mismatches == 0 ? 0 : 1;
}
