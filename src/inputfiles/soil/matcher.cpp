#include "inputfiles/soil/matcher.hpp"

#include "patterns/literal_scan.hpp"
#include "text/numbers.hpp"

namespace utility::inputfiles::soil {

std::string Matcher::line_pattern_for(const std::string& name) {
    return R"(\s*()" + name + ").*";
}

std::string Matcher::replace_pattern_for(const std::string& name) {
    return R"(\s*()" + name + R"()(.*:\s+)(.*))";
}

Matcher Matcher::for_reading(const std::string& name) { return Matcher(patterns::CompiledName(name, &line_pattern_for)); }

Matcher Matcher::for_writing(const std::string& name) {
    return Matcher(patterns::CompiledName(name, &replace_pattern_for));
}

bool Matcher::matches(std::string_view line) const {
    if (name_.literal()) return name_.sequence().find(line) != std::string_view::npos;
    name_.pattern().begin_line(line.size());
    return name_.may_match(line) && name_.pattern().search(line);
}

std::optional<Match> Matcher::find(std::string_view line) const {
    return name_.literal() ? find_literal(line) : find_with_pattern(line);
}

std::optional<Match> Matcher::find_literal(std::string_view line) const {
    using namespace patterns::scan;
    // Where the name ends at `after`, the ".*" behind it reaches up to the
    // first carriage return (the pattern's "." stops there, its \s does
    // not); being greedy, it makes the colon the last one in that stretch
    // that is followed by white space. Each stretch is scanned once.
    std::size_t stretch_from = npos, stretch_stop = 0, stretch_colon = npos;
    auto colon_after = [&](std::size_t after) -> std::size_t {
        if (stretch_from == npos || after < stretch_from || after > stretch_stop) {
            std::size_t stop = line.find('\r', after);
            if (stop == npos) stop = line.size();
            stretch_from = after;
            stretch_stop = stop;
            stretch_colon = npos;
            for (std::size_t i = stop; i-- > after;) {
                if (line[i] == ':' && i + 1 < line.size() && is_space(line[i + 1])) {
                    stretch_colon = i;
                    break;
                }
            }
        }
        return stretch_colon != npos && stretch_colon >= after ? stretch_colon : npos;
    };
    // The search takes the leftmost start: the white space in front of the
    // name belongs to the match, so occurrences count from the start of
    // that white space, and among those sharing it the greedy \s* tries
    // the later occurrence first.
    std::size_t scanned = 0, run_start = 0;  // the white space run before `scanned`
    auto start_of = [&](std::size_t q) {
        for (; scanned < q; ++scanned) {
            if (is_space(line[scanned]) && (scanned == 0 || !is_space(line[scanned - 1]))) run_start = scanned;
        }
        return q > 0 && is_space(line[q - 1]) ? run_start : q;
    };
    std::size_t best_start = npos;
    std::size_t colon = npos;
    for (std::size_t q = name_.sequence().find(line); q != npos; q = name_.sequence().find(line, q + 1)) {
        const std::size_t start = start_of(q);
        if (best_start != npos && start != best_start) break;
        const std::size_t c = colon_after(q + name_.sequence().size());
        if (c == npos) continue;
        best_start = start;
        colon = c;
    }
    if (colon == npos) return std::nullopt;
    std::size_t values = colon + 1;
    while (values < line.size() && is_space(line[values])) ++values;
    const std::size_t end = line.find('\r', values);
    return Match{colon, values, end == npos ? line.size() : end};
}

std::optional<Match> Matcher::find_with_pattern(std::string_view line) const {
    name_.pattern().begin_line(line.size());
    if (!name_.may_match(line)) return std::nullopt;
    std::vector<patterns::GroupSpan> m;
    if (!name_.pattern().search(line, 0, m)) return std::nullopt;
    // The last two groups are the pattern's own; groups inside the name
    // come before them.
    const std::size_t label = m.size() - 2;
    const std::size_t values = m.size() - 1;
    // A name holding ")|(" can leave the pattern's own groups out of a
    // match; there are no layer values to find then.
    if (m[label].start == std::string_view::npos || m[values].start == std::string_view::npos) return std::nullopt;
    const std::string_view label_text = m[label].in(line);
    const std::size_t colon = m[label].start + label_text.rfind(':');
    const std::size_t start = m[values].start;
    return Match{colon, start, start + m[values].length};
}

namespace {

// Calls `take` with each number of the line, left to right.
template <class Take>
void scan_numbers(std::string_view line, Take take) {
    using text::is_digit;
    const std::size_t n = line.size();
    std::size_t i = 0;
    while (i < n) {
        // [-+]?[0-9]*\.?[0-9]+ at i: a sign must be followed by the number.
        std::size_t j = (line[i] == '+' || line[i] == '-') ? i + 1 : i;
        std::size_t k = j;
        while (k < n && is_digit(line[k])) ++k;
        std::size_t end = std::string_view::npos;
        if (k < n && line[k] == '.' && k + 1 < n && is_digit(line[k + 1])) {
            end = k + 1;
            while (end < n && is_digit(line[end])) ++end;
        } else if (k > j) {
            end = k;
        }
        if (end == std::string_view::npos) {
            ++i;
            continue;
        }
        take(line.substr(i, end - i));
        i = end;
    }
}

}  // namespace

void append_numbers(std::string_view line, std::vector<double>& values) {
    scan_numbers(line, [&](std::string_view number) { values.push_back(text::stod_classic(number)); });
}

}  // namespace utility::inputfiles::soil
