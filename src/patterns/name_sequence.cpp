/*
 * Turns a parameter name into a flat run of characters to match, refusing any syntax beyond plain
 * characters, escaped syntax characters, "." and plain groups. parse fills chars_ and, only when a
 * "." occurs, a parallel any_ mask. matches_at and find read both, and use a plain string compare
 * when any_ is empty.
 */
#include "patterns/name_sequence.hpp"

namespace utility::patterns {

namespace {

constexpr bool is_syntax_character(char c) {
    switch (c) {
        case '^': case '$': case '\\': case '.': case '*': case '+': case '?':
        case '(': case ')': case '[': case ']': case '{': case '}': case '|': case '/':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<NameSequence> NameSequence::parse(std::string_view name) {
    NameSequence sequence;
    std::string any;
    bool wildcard = false;
    int depth = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        switch (c) {
            case '(':
                // "(?" opens a group that means more than grouping, so the name is refused.
                if (i + 1 < name.size() && name[i + 1] == '?') return std::nullopt;
                ++depth;
                break;
            case ')':
                if (depth == 0) return std::nullopt;  // the engine reports it
                --depth;
                break;
            case '.':
                sequence.chars_ += c;
                any += '\1';
                wildcard = true;
                break;
            case '\\':
                // A backslash before a syntax character (or "/") makes it
                // itself; every other escape has a meaning of its own.
                if (i + 1 < name.size() && is_syntax_character(name[i + 1])) {
                    sequence.chars_ += name[++i];
                    any += '\0';
                    break;
                }
                return std::nullopt;
            case '^': case '$': case '*': case '+': case '?':
            case '[': case ']': case '{': case '}': case '|':
                return std::nullopt;
            default:
                sequence.chars_ += c;
                any += '\0';
                break;
        }
    }
    // An unclosed group, as in "a(b", is refused.
    if (depth != 0) return std::nullopt;
    // Without a "." any_ stays empty, which selects the plain compare path in matches_at and find.
    if (wildcard) sequence.any_ = std::move(any);
    return sequence;
}

bool NameSequence::matches_at(std::string_view line, std::size_t pos) const noexcept {
    // Checked before any read, so line[pos + k] stays in range; a pos past the end gives false.
    if (pos > line.size() || line.size() - pos < chars_.size()) return false;
    if (any_.empty()) return line.compare(pos, chars_.size(), chars_) == 0;
    for (std::size_t k = 0; k < chars_.size(); ++k) {
        const char c = line[pos + k];
        // A "." position takes any byte but line feed or carriage return; every other position
        // must equal chars_.
        if (any_[k] ? (c == '\n' || c == '\r') : c != chars_[k]) return false;
    }
    return true;
}

std::size_t NameSequence::find(std::string_view line, std::size_t from) const noexcept {
    if (any_.empty()) return line.find(chars_, from);
    if (line.size() < chars_.size()) return std::string_view::npos;
    // With a three-character sequence and a five-byte line, this tries pos 0, 1 and 2.
    for (std::size_t pos = from; pos + chars_.size() <= line.size(); ++pos) {
        if (matches_at(line, pos)) return pos;
    }
    return std::string_view::npos;
}

}  // namespace utility::patterns
