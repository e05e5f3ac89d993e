// The module's pattern engine against the C++ library's std::regex (the
// engine names went through before), on the same patterns and the lines
// of real SWAT files: every line of each file is searched with each
// pattern, as a read or a write that finds its name late does.
//
//   engine_bench REPEAT FILE...
//
// Prints one line per file kind and pattern: "kind pattern std_seconds
// engine_seconds matches". Exits 1 where the two find different numbers
// of matching lines.
#include <chrono>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "inputfiles/ordinary/read_matcher.hpp"
#include "inputfiles/ordinary/write_matcher.hpp"
#include "inputfiles/soil/matcher.hpp"
#include "patterns/search_pattern.hpp"

namespace {

using utility::patterns::SearchPattern;

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

template <class F>
double seconds(int repeat, F f) {
    double best = 1e300;
    for (int r = 0; r < repeat; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        if (d.count() < best) best = d.count();
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    using utility::inputfiles::ordinary::WriteMatcher;
    using SoilMatcher = utility::inputfiles::soil::Matcher;
    using utility::inputfiles::ordinary::ReadMatcher;
    if (argc < 3) {
        std::cerr << "usage: engine_bench REPEAT FILE...\n";
        return 2;
    }
    const int repeat = std::stoi(argv[1]);
    int status = 0;
    for (int a = 2; a < argc; ++a) {
        const std::string path = argv[a];
        const bool soil = path.size() > 4 && path.compare(path.size() - 4, 4, ".sol") == 0;
        const auto lines = lines_of(path);
        // Names as a host gives them, in the forms that need an engine.
        const std::vector<std::string> names =
            soil ? std::vector<std::string>{"(?:Ave. AW)", "Ksat\\. \\(est\\.\\)[ ]", "Bulk Density Moist \\[g/cc\\]$",
                                            "[D]epth"}
                 : std::vector<std::string>{"(?:CN2)", "SOL_AWC|CN2", "ESCO[ ]", "NOWHERE\\b"};
        struct Kind {
            const char* label;
            std::string (*pattern)(const std::string&);
        };
        const std::vector<Kind> kinds =
            soil ? std::vector<Kind>{{"soil-read", &SoilMatcher::line_pattern_for},
                                     {"soil-write", &SoilMatcher::replace_pattern_for}}
                 : std::vector<Kind>{{"ordinary-read", &ReadMatcher::pattern_for},
                                     {"ordinary-write", &WriteMatcher::pattern_for}};
        for (const auto& kind : kinds) {
            std::vector<std::regex> old_engine;
            std::vector<SearchPattern> new_engine;
            for (const auto& name : names) {
                old_engine.emplace_back(kind.pattern(name), std::regex::ECMAScript);
                new_engine.emplace_back(kind.pattern(name), name);
            }
            long old_matches = 0, new_matches = 0;
            const double t_old = seconds(repeat, [&] {
                old_matches = 0;
                for (const auto& re : old_engine) {
                    for (const auto& line : lines) {
                        std::smatch m;
                        old_matches += std::regex_search(line, m, re);
                    }
                }
            });
            std::vector<utility::patterns::GroupSpan> groups;
            const double t_new = seconds(repeat, [&] {
                new_matches = 0;
                for (const auto& re : new_engine) {
                    for (const auto& line : lines) {
                        re.begin_line(line.size());
                        new_matches += re.search(line, 0, groups);
                    }
                }
            });
            const std::string file = path.substr(path.find_last_of("/\\") + 1);
            std::cout << file << ' ' << kind.label << ' ' << t_old << ' ' << t_new << ' ' << new_matches << '\n';
            if (old_matches != new_matches) {
                std::cout << "MISMATCH " << file << ' ' << kind.label << ": std::regex " << old_matches << ", engine "
                          << new_matches << '\n';
                status = 1;
            }
        }
    }
    return status;
}
