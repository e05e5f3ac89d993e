// Checks the module's pattern engine against the one parameter names were
// written for: libstdc++'s std::regex in its ECMAScript grammar. Seeded
// random names, built from every construct the grammar has, are placed in
// each of the module's search patterns and searched on random lines; the
// two must agree on whether a line matches and on every group's position
// and length, also for a second search that starts where the first match
// ended (the writer's replacement of every match). A name the C++ library
// refuses is skipped; one it accepts must be accepted.
//
// Prints each mismatch and exits 1 when there is any; prints a summary line
// and exits 0 otherwise. Where the C++ library is not libstdc++ there is
// nothing to compare with, and it says so.
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#ifdef __GLIBCXX__
#include <regex>
#endif

#include "check_support.hpp"
#include "pattern_names.hpp"
#include "inputfiles/ordinary/read_matcher.hpp"
#include "inputfiles/ordinary/write_matcher.hpp"
#include "inputfiles/soil/matcher.hpp"
#include "patterns/search_pattern.hpp"

#ifndef __GLIBCXX__

int main() {
    std::cout << "skipped: the C++ library is not libstdc++\n";
    return 0;
}

#else

namespace {

using utility::patterns::GroupSpan;
using utility::patterns::SearchPattern;

// A small step budget, so that names that backtrack long are stopped
// quickly; the bound itself is the module's own.
constexpr std::ptrdiff_t check_base_steps = 1'000'000;

int mismatches = 0;
long compared = 0, refused_by_both = 0, bounded = 0;

std::string random_line(std::mt19937& r) {
    static const char chars[] = "ab1: |.-\r\t_b0x";
    const int n = std::uniform_int_distribution<int>(0, 14)(r);
    std::string s;
    for (int k = 0; k < n; ++k) s += chars[std::uniform_int_distribution<int>(0, 14)(r)];
    if (std::uniform_int_distribution<int>(0, 3)(r) == 0) s = " 0.5 | " + s;
    if (std::uniform_int_distribution<int>(0, 3)(r) == 0) s += ":  1.5 2";
    return s;
}

void report(const std::string& pattern, const std::string& line, const std::string& what) {
    if (++mismatches <= 40) std::cout << "MISMATCH pattern \"" << check::show(pattern) << "\" line \"" << check::show(line) << "\": " << what << "\n";
}

// The std::regex groups of a search of line[from, end) as absolute spans.
std::vector<GroupSpan> spans(const std::match_results<std::string::const_iterator>& m, const std::string& line) {
    std::vector<GroupSpan> out;
    for (std::size_t k = 0; k < m.size(); ++k) {
        if (m[k].matched) {
            out.push_back(GroupSpan{static_cast<std::size_t>(m[k].first - line.begin()), static_cast<std::size_t>(m[k].length())});
        } else {
            out.push_back(GroupSpan{std::string::npos, 0});
        }
    }
    return out;
}

bool same(const std::vector<GroupSpan>& a, const std::vector<GroupSpan>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k].start != b[k].start || (a[k].start != std::string::npos && a[k].length != b[k].length)) return false;
    }
    return true;
}

std::string shown(const std::vector<GroupSpan>& g) {
    std::string s;
    for (const auto& span : g) {
        s += span.start == std::string::npos ? std::string("-") : std::to_string(span.start) + "+" + std::to_string(span.length);
        s += ' ';
    }
    return s;
}

void compare(const std::string& pattern, const std::string& name, const std::vector<std::string>& lines) {
    std::regex reference;
    try {
        reference.assign(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        ++refused_by_both;  // whatever the module does with it, nothing to compare
        return;
    }
    SearchPattern engine;
    try {
        engine = SearchPattern(pattern, name, check_base_steps);
    } catch (const std::exception& e) {
        report(pattern, "", std::string("refused by the module: ") + e.what());
        return;
    }
    for (const auto& line : lines) {
        ++compared;
        // The module first: a search past its bound is one on which the
        // C++ library backtracks as long, and is not run there.
        std::vector<GroupSpan> got;
        engine.begin_line(line.size());
        bool found = false;
        try {
            found = engine.search(line, 0, got);
        } catch (const utility::patterns::SearchBoundExceeded&) {
            ++bounded;
            continue;
        }
        std::match_results<std::string::const_iterator> m;
        const bool want = std::regex_search(line.begin(), line.end(), m, reference);
        if (want != found || (want && !same(spans(m, line), got))) {
            report(pattern, line, "std::regex " + (want ? shown(spans(m, line)) : std::string("no match")) + "; module " +
                                      (found ? shown(got) : std::string("no match")));
            continue;
        }
        if (!want || m[0].length() == 0) continue;
        const std::size_t from = static_cast<std::size_t>(m[0].second - line.begin());
        bool found2 = false;
        try {
            found2 = engine.search(line, from, got);
        } catch (const utility::patterns::SearchBoundExceeded&) {
            ++bounded;
            continue;
        }
        std::match_results<std::string::const_iterator> m2;
        const bool want2 = std::regex_search(m[0].second, line.cend(), m2, reference, std::regex_constants::match_prev_avail);
        if (want2 != found2 || (want2 && !same(spans(m2, line), got))) {
            report(pattern, line, "second search: std::regex " + (want2 ? shown(spans(m2, line)) : std::string("no match")) +
                                      "; module " + (found2 ? shown(got) : std::string("no match")));
        }
    }
}

}  // namespace

int main() {
    using utility::inputfiles::ordinary::WriteMatcher;
    using SoilMatcher = utility::inputfiles::soil::Matcher;
    using utility::inputfiles::ordinary::ReadMatcher;
    check::Names names(20261216);
    std::mt19937 r(7);
    for (int k = 0; k < 3000; ++k) {
        const std::string name = names.name();
        std::vector<std::string> lines;
        for (int j = 0; j < 8; ++j) lines.push_back(random_line(r));
        compare(ReadMatcher::pattern_for(name), name, lines);
        compare(WriteMatcher::pattern_for(name), name, lines);
        compare(SoilMatcher::line_pattern_for(name), name, lines);
        compare(SoilMatcher::replace_pattern_for(name), name, lines);
    }
    // Every byte against the classes and "." one by one.
    std::vector<std::string> bytes;
    for (int c = 0; c < 256; ++c) bytes.push_back(std::string(1, static_cast<char>(c)) + "a");
    for (const char* p : {".", "\\s", "\\S", "\\d", "\\D", "\\w", "\\W", "\\b", "\\B", "[[:alpha:]]", "[[:punct:]]",
                          "[[:space:]]", "[[:print:]]", "[[:cntrl:]]", "[[:xdigit:]]", "[^a]", "[\\x80-\\xff]", "^", "$",
                          "[\\w]", "[\\W]", "[\\s\\d]"}) {
        compare(p, p, bytes);
    }
    std::cout << compared << " searches compared (" << refused_by_both << " names the C++ library refuses, "
              << bounded << " searches past the module's bound), "
              << mismatches << " mismatches\n";
    if (mismatches == 0) std::cout << "checks agree\n";
    return mismatches == 0 ? 0 : 1;
}

#endif
