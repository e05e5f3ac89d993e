#include "inputfiles/soil_matcher.hpp"

#include "inputfiles/literal_scan.hpp"
#include "inputfiles/pattern_text.hpp"
#include "text/numbers.hpp"

namespace utility::inputfiles {

std::string SoilMatcher::line_pattern_for(const std::string& name) {
    return R"(\s*()" + name + ").*";
}

std::string SoilMatcher::replace_pattern_for(const std::string& name) {
    return R"(\s*()" + name + R"()(.*:\s+)(.*))";
}

SoilMatcher::SoilMatcher(std::string name, bool for_writing)
    : name_(std::move(name)), sequence_(NameSequence::parse(name_)), literal_(sequence_.has_value()) {
    if (!literal_) pattern_ = compile_pattern(for_writing ? replace_pattern_for(name_) : line_pattern_for(name_), name_);
}

bool SoilMatcher::matches(std::string_view line) const {
    if (literal_) return sequence_->find(line) != std::string_view::npos;
    check_pattern_line(line, name_);
    return std::regex_search(line.begin(), line.end(), pattern_);
}

std::optional<SoilMatch> SoilMatcher::find(std::string_view line) const {
    if (!literal_) return find_with_pattern(line, pattern_);
    // In the pattern "." stops at a carriage return while \s does not; such
    // rare lines go through the engine rather than a second literal rule.
    if (line.find('\r') != std::string_view::npos) {
        return find_with_pattern(line, compile_pattern(replace_pattern_for(name_), name_));
    }
    return find_literal(line);
}

std::optional<SoilMatch> SoilMatcher::find_literal(std::string_view line) const {
    using namespace scan;
    const std::size_t name = sequence_->find(line);
    if (name == npos) return std::nullopt;
    const std::size_t after_name = name + sequence_->size();
    // The greedy ".*" before the colon makes it the last colon of the line
    // that is followed by white space (and lies after the name).
    for (std::size_t i = line.size(); i-- > after_name;) {
        if (line[i] == ':' && i + 1 < line.size() && is_space(line[i + 1])) {
            std::size_t values = i + 1;
            while (values < line.size() && is_space(line[values])) ++values;
            return SoilMatch{i, values, line.size()};
        }
    }
    return std::nullopt;
}

std::optional<SoilMatch> SoilMatcher::find_with_pattern(std::string_view line, const std::regex& re) const {
    check_pattern_line(line, name_);
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(line.begin(), line.end(), m, re)) return std::nullopt;
    // The last two groups are the pattern's own; groups inside the name
    // come before them.
    const std::size_t label = m.size() - 2;
    const std::size_t values = m.size() - 1;
    const std::string_view label_text = line.substr(static_cast<std::size_t>(m.position(label)),
                                                    static_cast<std::size_t>(m.length(label)));
    const std::size_t colon = static_cast<std::size_t>(m.position(label)) + label_text.rfind(':');
    const std::size_t start = static_cast<std::size_t>(m.position(values));
    return SoilMatch{colon, start, start + static_cast<std::size_t>(m.length(values))};
}

void append_numbers(std::string_view line, std::vector<double>& values) {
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
        values.push_back(text::stod_classic(line.substr(i, end - i)));
        i = end;
    }
}

}  // namespace utility::inputfiles
