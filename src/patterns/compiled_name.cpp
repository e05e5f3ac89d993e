#include "patterns/compiled_name.hpp"

namespace utility::patterns {

CompiledName::CompiledName(const std::string& name, std::string (*pattern_for)(const std::string&))
    : sequence_(NameSequence::parse(name)) {
    if (!sequence_) pattern_ = SearchPattern(pattern_for(name), name);
}

}  // namespace utility::patterns
