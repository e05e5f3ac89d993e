#include "patterns/bar_name.hpp"

#include "text/lines.hpp"

namespace utility::patterns {

BarName::BarName(const NameShape& shape, std::string_view name)
    // Where every match begins with a byte that is not white space, the
    // greedy \s* in front gives back no blank that could help: the name
    // can only begin after all of them.
    : prefix_(shape.prefix), after_blanks_(!prefix_.empty() && !text::is_space(prefix_[0])) {
    if (after_blanks_) {
        pattern_ = SearchPattern::compiled(shape.pattern, name);
    } else {
        const EnginePattern blanks_then_name{to_engine_syntax(R"(\s*)").text + "(?:" + shape.pattern.text + ")",
                                             shape.pattern.groups};
        pattern_ = SearchPattern::compiled(blanks_then_name, name);
    }
}

std::size_t BarName::end_after_bar(std::string_view line, std::size_t bar) const {
    std::size_t at = bar + 1;
    if (after_blanks_) {
        while (at < line.size() && text::is_space(line[at])) ++at;
        if (line.compare(at, prefix_.size(), prefix_) != 0) return std::string_view::npos;
    }
    std::size_t end = 0;
    return pattern_.match_at(line, at, end) ? end : std::string_view::npos;
}

}  // namespace utility::patterns
