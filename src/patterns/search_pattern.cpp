// The only file that sees the pattern engine (Boost.Regex, header-only and
// without the rest of Boost).
#include "patterns/search_pattern.hpp"

#include <cstdint>
#include <limits>
#include <locale>

#define BOOST_REGEX_STANDALONE
#include <boost/regex.hpp>

#include "patterns/engine_syntax.hpp"
#include "text/message.hpp"

namespace utility::patterns {

namespace {

// An empty marker thrown by spend() when the budget runs out; bounded() turns it into
// SearchBoundExceeded with the reason "steps".
struct StepsExhausted {};

// A name as it stands in a message: a very long one cut.
std::string named(std::string_view name) {
    constexpr std::size_t shown = 200;
    // A name longer than 200 bytes is cut, so a 250-byte name shows its first 200 bytes, then "...
    // (250 characters)"; a cut inside a UTF-8 sequence leaves bytes that shown() writes as \xNN.
    if (name.size() <= shown) return text::quoted(name);
    return text::quoted(name.substr(0, shown)) + "... (" + std::to_string(name.size()) + " characters)";
}

// The engine's character traits in the classic locale, whatever global
// locale a host has set, and the budget's meter: the engine passes every
// character it examines (literals, sets, repeats, back-references) through
// translate(), and each pass is a step.
class MeteredTraits : public boost::regex_traits<char> {
public:
    // Fixing the classic locale keeps character classes and translation the same whatever locale
    // the host process has set.
    MeteredTraits() { imbue(std::locale::classic()); }

    char translate(char c) const {
        spend();
        return c;
    }
    char translate(char c, bool) const {
        spend();
        return c;
    }

    void spend() const {
        // The decrement comes before the test, so with 3 steps left the fourth call throws,
        // leaving steps_left at -1.
        if (--steps_left < 0) throw StepsExhausted{};
    }

    // Unlimited while the pattern is compiled; the searches set it.
    mutable std::ptrdiff_t steps_left = std::numeric_limits<std::ptrdiff_t>::max() / 2;
    // The number of lines begun, which errors report as the current line; zero means no line has
    // begun yet, and begin_line() then loads the base budget.
    mutable std::size_t lines = 0;
};

}  // namespace

}  // namespace utility::patterns

// The engine's own bound on the states one search visits grows with the
// square of the pattern's size, so a long name could make it practically
// unbounded. For this traits type (used by nothing else) it is the budget's
// remainder instead, and the states a search visited are taken from it.
namespace boost {
namespace BOOST_REGEX_DETAIL_NS {

using MeteredMatcher = perl_matcher<const char*, std::allocator<sub_match<const char*>>,
                                    utility::patterns::MeteredTraits>;

// The engine's cap on states is the remaining budget, clamped at zero because steps_left can
// already be negative.
template <>
inline void MeteredMatcher::estimate_max_state_count(std::random_access_iterator_tag*) {
    max_state_count = traits_inst.steps_left > 0 ? traits_inst.steps_left : 0;
}

template <>
inline bool MeteredMatcher::find() {
    // The destructor runs on every exit from find_imp(), including a throw, so the states a search
    // visited are always taken from the budget, whether it matched, failed or exceeded a bound.
    struct Charge {
        const MeteredMatcher& m;
        ~Charge() { m.traits_inst.steps_left -= m.state_count; }
    };
    state_count = 0;
    const Charge charge{*this};
    return find_imp();
}

}  // namespace BOOST_REGEX_DETAIL_NS
}  // namespace boost

namespace utility::patterns {

using Regex = boost::basic_regex<char, MeteredTraits>;

// Copies of a SearchPattern share one Engine, so they also share one budget and one line count
// through the regex's traits.
struct SearchPattern::Engine {
    Regex regex;
    std::size_t groups;
    std::string name;
    std::ptrdiff_t base_steps;
};

namespace {

// A grammar error from the translation is rethrown as std::runtime_error naming the parameter, the
// same way a refusal from the engine is.
EnginePattern translated_or_refused(const std::string& pattern, std::string_view name) {
    try {
        return to_engine_syntax(pattern);
    } catch (const PatternSyntaxError& e) {
        throw std::runtime_error("parameter " + named(name) + " is not a valid search pattern: " + e.what());
    }
}

}  // namespace

SearchPattern::SearchPattern(const std::string& pattern, std::string_view name, std::ptrdiff_t base_steps)
    : SearchPattern(compiled(translated_or_refused(pattern, name), name, base_steps)) {}

SearchPattern SearchPattern::compiled(const EnginePattern& part, std::string_view name, std::ptrdiff_t base_steps) {
    auto engine = std::make_shared<Engine>();
    try {
        // Compiling runs with the traits' initial, nearly unlimited budget, so translate() calls
        // made while parsing cannot throw; begin_line() replaces that budget on the first line.
        engine->regex.assign(part.text, boost::regex_constants::perl);
    } catch (const boost::regex_error& e) {
        throw std::runtime_error("parameter " + named(name) + " is not a valid search pattern: " + e.what());
    }
    engine->groups = part.groups;
    engine->name = std::string(name);
    engine->base_steps = base_steps;
    SearchPattern p;
    p.engine_ = std::move(engine);
    return p;
}

void SearchPattern::begin_line(std::size_t size, bool again) const {
    const MeteredTraits& traits = engine_->regex.get_traits();
    // The grant is 20 steps per byte, so a 100-byte line adds 2000; sizes so large that the
    // product could overflow get max/4 instead.
    const std::ptrdiff_t grant =
        size > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max() / 4 / search_steps_per_byte)
            ? std::numeric_limits<std::ptrdiff_t>::max() / 4
            : static_cast<std::ptrdiff_t>(size) * search_steps_per_byte;
    // Only the first line loads base_steps, and steps left unspent carry over, so the budget
    // builds up over every line searched with this pattern.
    if (traits.lines == 0) traits.steps_left = engine_->base_steps;
    // With `again` on a line already begun, the grant is still added but the line number stays;
    // the first call counts a line even with `again`.
    if (!again || traits.lines == 0) ++traits.lines;
    // The grant is added only while steps_left is below max/2, and the grant is at most max/4, so
    // the sum cannot overflow.
    if (traits.steps_left < std::numeric_limits<std::ptrdiff_t>::max() / 2) traits.steps_left += grant;
}

namespace {

[[noreturn]] void bound_exceeded(const std::string& name, std::size_t line, const char* why) {
    throw SearchBoundExceeded(name, line, why);
}

// Exhausting the step meter and passing the engine's state cap both end as "steps", and a stack
// refusal ends as "memory"; any other engine error becomes std::runtime_error. The line reported
// is the count of lines begun.
template <class Search>
bool bounded(const SearchPattern::Engine& engine, Search search) {
    try {
        return search();
    } catch (const StepsExhausted&) {
        bound_exceeded(engine.name, engine.regex.get_traits().lines, "steps");
    } catch (const boost::regex_error& e) {
        if (e.code() == boost::regex_constants::error_complexity) bound_exceeded(engine.name, engine.regex.get_traits().lines, "steps");
        if (e.code() == boost::regex_constants::error_stack) bound_exceeded(engine.name, engine.regex.get_traits().lines, "memory");
        throw std::runtime_error("parameter " + named(engine.name) + ": the search failed: " + e.what());
    }
}

}  // namespace

bool SearchPattern::search(std::string_view line, std::size_t from, std::vector<GroupSpan>& groups) const {
    const char* begin = line.data();
    const char* end = begin + line.size();
    boost::match_results<const char*> m;
    // When `from` is greater than zero, the engine may look at the text before it for \b and
    // lookbehind, and the start of text does not match at `from`.
    const auto flags = from == 0 ? boost::regex_constants::match_default
                                 : boost::regex_constants::match_prev_avail | boost::regex_constants::match_not_bob;
    const bool found =
        bounded(*engine_, [&] { return boost::regex_search(begin + from, end, m, engine_->regex, flags, begin); });
    // `groups` is cleared only after the search returns, so a throw leaves it as it was, and a
    // failed search leaves it empty.
    groups.clear();
    if (!found) return false;
    for (std::size_t k = 0; k < m.size(); ++k) {
        if (m[static_cast<int>(k)].matched) {
            groups.push_back(GroupSpan{static_cast<std::size_t>(m[static_cast<int>(k)].first - begin),
                                       static_cast<std::size_t>(m[static_cast<int>(k)].second - m[static_cast<int>(k)].first)});
        } else {
            // An unmatched group is recorded as {npos, 0}; for example, a(b)?c on "xac" gives {1,
            // 2} for the match and {npos, 0} for the group.
            groups.push_back(GroupSpan{std::string_view::npos, 0});
        }
    }
    return true;
}

bool SearchPattern::search(std::string_view line) const {
    const char* begin = line.data();
    return bounded(*engine_, [&] { return boost::regex_search(begin, begin + line.size(), engine_->regex); });
}

bool SearchPattern::match_at(std::string_view line, std::size_t pos, std::size_t& end) const {
    const char* begin = line.data();
    boost::match_results<const char*> m;
    // match_continuous requires the match to start exactly at pos; `end` is an offset from the
    // start of the line and is not changed when nothing matches.
    const auto flags = boost::regex_constants::match_continuous |
                       (pos == 0 ? boost::regex_constants::match_default
                                 : boost::regex_constants::match_prev_avail | boost::regex_constants::match_not_bob);
    const bool found = bounded(*engine_, [&] {
        return boost::regex_search(begin + pos, begin + line.size(), m, engine_->regex, flags, begin);
    });
    if (found) end = static_cast<std::size_t>(m[0].second - begin);
    return found;
}

// This is the count the syntax translation reported, not one read back from the compiled regex.
std::size_t SearchPattern::groups() const { return engine_->groups; }

void run_searches(const std::string& file_name, const std::function<void()>& work) {
    try {
        work();
    } catch (const SearchBoundExceeded& e) {
        // what() carries the reason passed to bound_exceeded, "memory" or "steps", which selects
        // the explanation.
        const std::string what = std::string(e.what()) == "memory"
                                     ? "needs more backtracking memory than the pattern engine allows (4 MiB)"
                                     : "takes more steps than the pattern engine allows (" +
                                           std::to_string(search_base_steps) + ", and " +
                                           std::to_string(search_steps_per_byte) + " more per byte searched)";
        throw std::invalid_argument("parameter " + named(e.name()) + ": searching line " +
                                    std::to_string(e.line_number()) + " of " + text::quoted(file_name) +
                                    " with this search pattern " + what +
                                    "; a pattern that can match a text in many ways, such as a repeated group "
                                    "of overlapping alternatives or a repeat inside a repeat, can take exponential "
                                    "time, so it is stopped");
    }
}

}  // namespace utility::patterns
