#include "patterns/compiled_name.hpp"

namespace utility::patterns {

CompiledName::CompiledName(const std::string& name, std::string (*pattern_for)(const std::string&), bool after_bar)
    : sequence_(NameSequence::parse(name)) {
    if (sequence_) return;
    // A name the grammar refuses alone is left to the whole pattern, which
    // refuses it or takes it (as one that begins with a repeat).
    const auto shape = name_shape_if_valid(name);
    if (shape) required_ = shape->required;
    if (after_bar && shape && BarName::serves(*shape)) {
        bar_name_.emplace(*shape, name);
    } else {
        pattern_ = SearchPattern(pattern_for(name), name);
    }
}

}  // namespace utility::patterns
