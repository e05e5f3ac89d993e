#include "inputfiles/ordinary/read.hpp"

#include "inputfiles/ordinary/read_matcher.hpp"
#include "patterns/search_pattern.hpp"
#include "text/numbers.hpp"

namespace utility::inputfiles::ordinary {

namespace {

void read_lines(const std::vector<std::string_view>& lines, const ReadRequest& r, ValueMap& result) {
    std::vector<ReadMatcher> matchers;
    matchers.reserve(r.names.size());
    for (const auto& name : r.names) matchers.emplace_back(name);
    std::vector<char> pending(r.names.size(), 1);
    // Only a name's first matching line counts, and only a matching line
    // can fail, so the lines after the last name's match change nothing.
    std::size_t left = r.names.size();
    for (auto line = lines.begin(); left > 0 && line != lines.end(); ++line) {
        for (std::size_t i = 0; i < r.names.size(); ++i) {
            if (!pending[i]) continue;
            const auto value = matchers[i].find(*line);
            if (!value) continue;
            result[r.keys[i]].push_back(text::stod_classic(*value));
            pending[i] = 0;
            --left;
        }
    }
}

}  // namespace

void read_values(const std::vector<std::string_view>& lines, const ReadRequest& request, ValueMap& result) {
    patterns::run_searches(request.file_name, [&] { read_lines(lines, request, result); });
}

}  // namespace utility::inputfiles::ordinary
