// A parameter name ready to search with: its literal form where
// NameSequence serves it (scanned, with the pattern's results, at a
// fraction of the engine's cost), the name compiled on its own where the
// search pattern is an ordinary one and BarName serves it, the compiled
// search pattern otherwise. For the last two, what every match of the name
// holds is known where its parse proves it, and a line without it is not
// searched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "patterns/bar_name.hpp"
#include "patterns/name_sequence.hpp"
#include "patterns/search_pattern.hpp"

namespace utility::patterns {

class CompiledName {
public:
    // `pattern_for` builds the search pattern around the name; it is
    // called, and the pattern compiled, only where the name is neither
    // literal nor matched after the bar. `after_bar`: the search pattern
    // is an ordinary one, "VALUE PART \s*\|\s*NAME" (see BarName).
    // Throws as SearchPattern does.
    CompiledName(const std::string& name, std::string (*pattern_for)(const std::string&), bool after_bar = false);

    bool literal() const noexcept { return sequence_.has_value(); }
    const NameSequence& sequence() const noexcept { return *sequence_; }  // where literal()
    const BarName* bar_name() const noexcept { return bar_name_ ? &*bar_name_ : nullptr; }
    const SearchPattern& pattern() const noexcept { return pattern_; }  // where neither

    // False only where no match of the name can lie in `line`: it lacks
    // the bytes every match holds.
    bool may_match(std::string_view line) const noexcept {
        return required_.empty() || line.find(required_) != std::string_view::npos;
    }

private:
    std::optional<NameSequence> sequence_;
    std::optional<BarName> bar_name_;
    SearchPattern pattern_;
    std::string required_;
};

}  // namespace utility::patterns
