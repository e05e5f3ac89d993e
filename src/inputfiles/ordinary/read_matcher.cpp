#include "inputfiles/ordinary/read_matcher.hpp"

#include "patterns/literal_scan.hpp"

namespace utility::inputfiles::ordinary {

namespace {

// The start of the longest end part of line[t, e) that the value group can
// match: with an exponent where the text ends in one, otherwise
// -?digits(.digits)? (possibly empty, when the start is e).
std::size_t value_group_start(std::string_view line, std::size_t t, std::size_t e) {
    using namespace patterns::scan;
    // -?(?:\d+\.?\d*|\.\d+)[eE][-+]?\d+
    std::size_t i = back_over(line, t, e, is_digit);
    if (i < e) {
        std::size_t j = i;
        if (j > t && (line[j - 1] == '+' || line[j - 1] == '-')) --j;
        if (j > t && (line[j - 1] == 'e' || line[j - 1] == 'E')) {
            const std::size_t mark = j - 1;
            std::size_t k = back_over(line, t, mark, is_digit);
            std::size_t digits = mark - k;
            if (k > t && line[k - 1] == '.') {
                const std::size_t before_point = back_over(line, t, k - 1, is_digit);
                digits += (k - 1) - before_point;
                k = before_point;
            }
            if (digits > 0) {
                if (k > t && line[k - 1] == '-') --k;
                return k;
            }
        }
    }
    // -?\d*\.?\d*?
    std::size_t k = i;
    if (k > t && line[k - 1] == '.') k = back_over(line, t, k - 1, is_digit);
    if (k > t && line[k - 1] == '-') --k;
    return k;
}

}  // namespace

std::string ReadMatcher::pattern_for(const std::string& name) {
    // Each alternative splits a text into its parts in one way only, so the
    // engine does not try the same text many ways (an ambiguous form such
    // as -?\d*\.?\d*? takes time cubic in the length of a digit run).
    return R"(\s*(-?\d*(?:\.\d*)?|-?(?:\d+(?:\.\d*)?|\.\d+)[eE][-+]?\d+)\s*\|\s*)" + name;
}

ReadMatcher::ReadMatcher(const std::string& name) : name_(name, &pattern_for, /*after_bar=*/true) {}

std::optional<std::string_view> ReadMatcher::find(std::string_view line) const {
    if (name_.literal()) {
        const patterns::NameSequence& sequence = name_.sequence();
        return find_by_bars(line, [&](std::size_t bar) { return patterns::scan::name_after_bar(line, bar, sequence); });
    }
    const patterns::BarName* bar_name = name_.bar_name();
    if (!bar_name) return find_with_pattern(line);
    bar_name->begin_line(line.size());
    if (!name_.may_match(line)) return std::nullopt;
    return find_by_bars(line, [&](std::size_t bar) { return bar_name->end_after_bar(line, bar); });
}

template <class NameEnd>
std::optional<std::string_view> ReadMatcher::find_by_bars(std::string_view line, NameEnd name_end) const {
    using namespace patterns::scan;
    // The first bar followed by the name is the one matched: the value
    // group and the white space around it hold no bar, and the group may
    // be empty, so every such bar has a match and the earliest wins.
    std::size_t segment = 0;
    for (std::size_t bar = line.find('|'); bar != npos; bar = line.find('|', bar + 1)) {
        if (name_end(bar) != npos) {
            const std::size_t e = back_over(line, segment, bar, is_space);
            const std::size_t t = back_over(line, segment, e, is_not_space);
            const std::size_t g = value_group_start(line, t, e);
            return line.substr(g, e - g);
        }
        segment = bar + 1;
    }
    return std::nullopt;
}

std::optional<std::string_view> ReadMatcher::find_with_pattern(std::string_view line) const {
    const patterns::SearchPattern& pattern = name_.pattern();
    pattern.begin_line(line.size());
    if (!name_.may_match(line)) return std::nullopt;
    std::vector<patterns::GroupSpan> m;
    if (!pattern.search(line, 0, m)) return std::nullopt;
    return m[1].in(line);
}

}  // namespace utility::inputfiles::ordinary
