#include "inputfiles/replace_matcher.hpp"

#include "inputfiles/literal_scan.hpp"

namespace utility::inputfiles {

namespace {

// The start of the longest end part of line[t, e) of the form
// -?\d+\.\d+([eE][-+]?\d+)?, or npos where there is none.
std::size_t replace_value_start(std::string_view line, std::size_t t, std::size_t e) {
    using namespace scan;
    auto mantissa_start = [&](std::size_t end) -> std::size_t {
        // -?\d+\.\d+ ending at `end`
        const std::size_t decimals = back_over(line, t, end, is_digit);
        if (decimals == end || decimals == t || line[decimals - 1] != '.') return npos;
        const std::size_t integer = back_over(line, t, decimals - 1, is_digit);
        if (integer == decimals - 1) return npos;
        return (integer > t && line[integer - 1] == '-') ? integer - 1 : integer;
    };
    const std::size_t exponent_digits = back_over(line, t, e, is_digit);
    if (exponent_digits < e) {
        std::size_t j = exponent_digits;
        if (j > t && (line[j - 1] == '+' || line[j - 1] == '-')) --j;
        if (j > t && (line[j - 1] == 'e' || line[j - 1] == 'E')) {
            const std::size_t start = mantissa_start(j - 1);
            if (start != npos) return start;
        }
    }
    return mantissa_start(e);
}

}  // namespace

std::string ReplaceMatcher::pattern_for(const std::string& name) {
    return R"((\s*)(-?\d+\.\d+(?:[eE][-+]?\d+)?)(\s*\|\s*)" + name + ")";
}

ReplaceMatcher::ReplaceMatcher(std::string name)
    : name_(std::move(name)), sequence_(NameSequence::parse(name_)), literal_(sequence_.has_value()) {
    if (!literal_) pattern_ = SearchPattern(pattern_for(name_), name_);
}

std::optional<ReplaceMatch> ReplaceMatcher::find_literal(std::string_view line, std::size_t from) const {
    using namespace scan;
    // The match can use only the first bar after its start, so the bars
    // are tried in order: the first one followed by the name whose text in
    // front ends in a value gives the leftmost match.
    std::size_t segment = from;
    for (std::size_t bar = line.find('|', from); bar != npos; bar = line.find('|', bar + 1)) {
        const std::size_t name_end = name_after_bar(line, bar, *sequence_);
        if (name_end != npos) {
            const std::size_t e = back_over(line, segment, bar, is_space);
            const std::size_t t = back_over(line, segment, e, is_not_space);
            const std::size_t g = replace_value_start(line, t, e);
            if (g != npos) {
                const std::size_t start = (g == t) ? back_over(line, segment, t, is_space) : g;
                return ReplaceMatch{start, g, e, name_end};
            }
        }
        segment = bar + 1;
    }
    return std::nullopt;
}

bool ReplaceMatcher::matches(std::string_view line) const {
    if (literal_) return find_literal(line, 0).has_value();
    pattern_.begin_line(line.size());
    return pattern_.search(line);
}

bool ReplaceMatcher::replace(std::string_view line, const std::string& new_value, std::string& out) const {
    if (!literal_) {
        pattern_.begin_line(line.size());
        std::vector<GroupSpan> m;
        if (!pattern_.search(line, 0, m)) return false;
        // The replacement is built here rather than applied as a format, so
        // that no byte of the line ("$", NUL) is read as part of one.
        std::string replacement;
        replacement.append(m[1].in(line)).append(new_value).append(m[3].in(line));
        out.clear();
        std::size_t copied = 0;
        for (bool found = true; found; found = pattern_.search(line, copied, m)) {
            out.append(line.substr(copied, m[0].start - copied));
            out.append(replacement);
            copied = m[0].start + m[0].length;
        }
        out.append(line.substr(copied));
        return true;
    }
    auto m = find_literal(line, 0);
    if (!m) return false;
    const std::string_view lead = line.substr(m->start, m->value_start - m->start);
    const std::string_view tail = line.substr(m->value_end, m->end - m->value_end);
    std::string replacement;
    replacement.reserve(lead.size() + new_value.size() + tail.size());
    replacement.append(lead).append(new_value).append(tail);
    out.clear();
    std::size_t copied = 0;
    while (m) {
        out.append(line.substr(copied, m->start - copied));
        out.append(replacement);
        copied = m->end;
        m = find_literal(line, copied);
    }
    out.append(line.substr(copied));
    return true;
}

}  // namespace utility::inputfiles
