// The search-pattern grammar that parameter names are written in, and its
// faithful rewriting for the pattern engine.
//
// Names have always been ECMAScript patterns as the C++ library reads them
// (case-sensitive, "." stopping at line feed and carriage return, "^" and
// "$" only at the ends of the searched text, \s \d \w as the classic "C"
// locale classifies them). The engine reads a richer Perl grammar in which
// many of the same texts mean something else ("\u" a class, "\Q" a quote,
// "(?i)" a mode, "$" also before a final carriage return). Every pattern is
// therefore parsed here by the ECMAScript rules and written out in a small,
// unambiguous subset of the engine's grammar: characters as escapes,
// classes as explicit byte sets, anchors as buffer anchors. What the C++
// library read in a way no name can have meant, and what would change
// meaning, is refused as a syntax error.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace utility::patterns {

// A pattern that breaks the grammar; the message says where and why.
class PatternSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct EnginePattern {
    std::string text;      // in the engine's grammar
    std::size_t groups;    // capture groups, the whole match not counted
};

// Throws PatternSyntaxError.
EnginePattern to_engine_syntax(std::string_view pattern);

// A parameter name on its own, and what every text it matches is known to
// hold. Only what the name's parse proves is claimed: nothing is derived
// from alternatives, optional or repeated parts, sets of more than one
// byte or back-references, so an empty text claims nothing.
struct NameShape {
    EnginePattern pattern;      // the name alone, in the engine's grammar
    std::string required;       // bytes every match holds in a row
    std::string prefix;         // bytes every match begins with
    bool alternatives = false;  // a "|" outside every group
    bool back_references = false;
    std::size_t depth = 0;      // groups nested inside each other, at most
};

// Throws PatternSyntaxError where the name alone breaks the grammar (as
// one that begins with a repeat does).
NameShape name_shape(std::string_view name);

// The same, or nothing where the name alone breaks the grammar.
std::optional<NameShape> name_shape_if_valid(std::string_view name);

// The largest count a counted repeat ("{n}", "{n,m}") may give.
constexpr unsigned long max_repeat_count = 2147483647UL;

// Groups may nest at most this deep: the engine's compiler recurses per
// level, and a name must not exhaust a small thread stack.
constexpr std::size_t max_group_depth = 100;

}  // namespace utility::patterns
