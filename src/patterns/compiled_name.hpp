// A parameter name ready to search with: its literal form where
// NameSequence serves it (scanned, with the pattern's results, at a
// fraction of the engine's cost), the compiled search pattern otherwise.
#pragma once

#include <optional>
#include <string>

#include "patterns/name_sequence.hpp"
#include "patterns/search_pattern.hpp"

namespace utility::patterns {

class CompiledName {
public:
    // `pattern_for` builds the search pattern around the name; it is
    // called, and the pattern compiled, only where there is no literal form.
    // Throws as SearchPattern does.
    CompiledName(const std::string& name, std::string (*pattern_for)(const std::string&));

    bool literal() const noexcept { return sequence_.has_value(); }
    const NameSequence& sequence() const noexcept { return *sequence_; }  // where literal()
    const SearchPattern& pattern() const noexcept { return pattern_; }    // where !literal()

private:
    std::optional<NameSequence> sequence_;
    SearchPattern pattern_;
};

}  // namespace utility::patterns
