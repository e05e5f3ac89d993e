/*
 * Reads soil layer values. A reading matcher is built for each name, the lines are scanned in
 * order, and the first line matching a name has all its numbers appended under that name's key.
 * The scan runs inside patterns::run_searches, which is given the file name.
 */
#include "inputfiles/soil/read.hpp"

#include "inputfiles/soil/matcher.hpp"
#include "patterns/search_pattern.hpp"

namespace utility::inputfiles::soil {

namespace {

void read_lines(const std::vector<std::string_view>& lines, const ReadRequest& r, ValueMap& result) {
    std::vector<Matcher> matchers;
    matchers.reserve(r.names.size());
    for (const auto& name : r.names) matchers.push_back(Matcher::for_reading(name));
    // One line can serve several names. The scan stops once every name has found its line.
    std::vector<char> pending(r.names.size(), 1);
    std::size_t left = r.names.size();
    for (auto line = lines.begin(); left > 0 && line != lines.end(); ++line) {
        for (std::size_t i = 0; i < r.names.size(); ++i) {
            if (!pending[i] || !matchers[i].matches(*line)) continue;
            // The entry is created only on a match. If two names share a key, both lines' numbers
            // go into the same vector.
            append_numbers(*line, result[r.keys[i]]);
            pending[i] = 0;
            --left;
        }
    }
}

}  // namespace

void read_values(const std::vector<std::string_view>& lines, const ReadRequest& request, ValueMap& result) {
    patterns::run_searches(request.file_name, [&] { read_lines(lines, request, result); });
}

}  // namespace utility::inputfiles::soil
