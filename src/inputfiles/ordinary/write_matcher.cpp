#include "inputfiles/ordinary/write_matcher.hpp"

#include "patterns/literal_scan.hpp"

namespace utility::inputfiles::ordinary {

namespace {

// The start of the longest end part of line[t, e) of the form
// -?\d+\.\d+([eE][-+]?\d+)?, or npos where there is none.
std::size_t replace_value_start(std::string_view line, std::size_t t, std::size_t e) {
    using namespace patterns::scan;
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

std::string WriteMatcher::pattern_for(const std::string& name) {
    return R"((\s*)(-?\d+\.\d+(?:[eE][-+]?\d+)?)(\s*\|\s*)" + name + ")";
}

WriteMatcher::WriteMatcher(const std::string& name) : name_(name, &pattern_for, /*after_bar=*/true) {}

std::optional<WriteMatch> WriteMatcher::find_by_bars(std::string_view line, std::size_t from) const {
    using namespace patterns::scan;
    // The match can use only the first bar after its start, so the bars
    // are tried in order: the first one followed by the name whose text in
    // front ends in a value gives the leftmost match.
    std::size_t segment = from;
    const patterns::BarName* bar_name = name_.bar_name();
    for (std::size_t bar = line.find('|', from); bar != npos; bar = line.find('|', bar + 1)) {
        // The value in front first: scanning it costs less than the name.
        const std::size_t e = back_over(line, segment, bar, is_space);
        const std::size_t t = back_over(line, segment, e, is_not_space);
        const std::size_t g = replace_value_start(line, t, e);
        if (g != npos) {
            const std::size_t name_end =
                bar_name ? bar_name->end_after_bar(line, bar) : name_after_bar(line, bar, name_.sequence());
            if (name_end != npos) {
                const std::size_t start = (g == t) ? back_over(line, segment, t, is_space) : g;
                return WriteMatch{{start, name_end - start}, {start, g - start}, {e, name_end - e}};
            }
        }
        segment = bar + 1;
    }
    return std::nullopt;
}

std::optional<WriteMatch> WriteMatcher::find_with_pattern(std::string_view line, std::size_t from) const {
    std::vector<patterns::GroupSpan> m;
    if (!name_.pattern().search(line, from, m)) return std::nullopt;
    return WriteMatch{m[0], m[1], m[3]};
}

std::optional<WriteMatch> WriteMatcher::find(std::string_view line) const {
    if (name_.literal()) return find_by_bars(line, 0);
    if (const patterns::BarName* bar_name = name_.bar_name()) {
        bar_name->begin_line(line.size());
        if (!name_.may_match(line)) return std::nullopt;
        return find_by_bars(line, 0);
    }
    name_.pattern().begin_line(line.size());
    if (!name_.may_match(line)) return std::nullopt;
    return find_with_pattern(line, 0);
}

void WriteMatcher::replace(std::string_view line, const WriteMatch& first, const std::string& new_value,
                           std::string& out) const {
    // The searches after the first one count as the same line.
    const bool by_bars = name_.literal() || name_.bar_name();
    if (name_.bar_name()) name_.bar_name()->begin_line(line.size(), /*again=*/true);
    if (!by_bars) name_.pattern().begin_line(line.size(), /*again=*/true);
    // The replacement is built here rather than applied as a format, so
    // that no byte of the line ("$", NUL) is read as part of one.
    const std::string_view lead = first.lead.in(line);
    const std::string_view tail = first.tail.in(line);
    std::string replacement;
    replacement.reserve(lead.size() + new_value.size() + tail.size());
    replacement.append(lead).append(new_value).append(tail);
    out.clear();
    std::size_t copied = 0;
    for (std::optional<WriteMatch> m = first; m;
         m = by_bars ? find_by_bars(line, copied) : find_with_pattern(line, copied)) {
        out.append(line.substr(copied, m->match.start - copied));
        out.append(replacement);
        copied = m->match.start + m->match.length;
    }
    out.append(line.substr(copied));
}

}  // namespace utility::inputfiles::ordinary
