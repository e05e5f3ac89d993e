#include "inputfiles/value_matcher.hpp"

#include "inputfiles/literal_scan.hpp"

namespace utility::inputfiles {

namespace {

// The start of the longest end part of line[t, e) that the value group can
// match: with an exponent where the text ends in one, otherwise
// -?digits(.digits)? (possibly empty, when the start is e).
std::size_t value_group_start(std::string_view line, std::size_t t, std::size_t e) {
    using namespace scan;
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

std::string ValueMatcher::pattern_for(const std::string& name) {
    // Each alternative splits a text into its parts in one way only, so the
    // engine does not try the same text many ways (an ambiguous form such
    // as -?\d*\.?\d*? takes time cubic in the length of a digit run).
    return R"(\s*(-?\d*(?:\.\d*)?|-?(?:\d+(?:\.\d*)?|\.\d+)[eE][-+]?\d+)\s*\|\s*)" + name;
}

ValueMatcher::ValueMatcher(std::string name)
    : name_(std::move(name)), sequence_(NameSequence::parse(name_)), literal_(sequence_.has_value()) {
    if (!literal_) pattern_ = SearchPattern(pattern_for(name_), name_);
}

std::optional<std::string_view> ValueMatcher::find(std::string_view line) const {
    return literal_ ? find_literal(line) : find_with_pattern(line);
}

std::optional<std::string_view> ValueMatcher::find_literal(std::string_view line) const {
    using namespace scan;
    // The first bar followed by the name is the one matched: the value
    // group and the white space around it hold no bar, and the group may
    // be empty, so every such bar has a match and the earliest wins.
    std::size_t segment = 0;
    for (std::size_t bar = line.find('|'); bar != npos; bar = line.find('|', bar + 1)) {
        if (name_after_bar(line, bar, *sequence_) != npos) {
            const std::size_t e = back_over(line, segment, bar, is_space);
            const std::size_t t = back_over(line, segment, e, is_not_space);
            const std::size_t g = value_group_start(line, t, e);
            return line.substr(g, e - g);
        }
        segment = bar + 1;
    }
    return std::nullopt;
}

std::optional<std::string_view> ValueMatcher::find_with_pattern(std::string_view line) const {
    pattern_.begin_line(line.size());
    std::vector<GroupSpan> m;
    if (!pattern_.search(line, 0, m)) return std::nullopt;
    return m[1].in(line);
}

}  // namespace utility::inputfiles
