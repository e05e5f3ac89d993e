// Parameter names inside search patterns: the pattern engine, used for the
// names the literal matchers do not serve.
//
// The engine backtracks, so a careless name (a repeat of alternatives that
// overlap, a repeat inside a repeat) could otherwise try a line in
// exponentially many ways. Each pattern therefore works on a budget of
// steps: the engine's states visited and characters examined. The budget
// starts at search_base_steps and grows by search_steps_per_byte for each
// byte of each line searched, so every call ends in time bounded by the size
// of its input; a search that exhausts it fails with SearchBoundExceeded.
// The engine keeps its backtracking state on the heap, never on the
// thread's stack, and refuses a search that would need more of it than its
// own bound (4 MiB).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "patterns/engine_syntax.hpp"

namespace utility::patterns {

constexpr std::ptrdiff_t search_base_steps = 20'000'000;
// A search of a real SWAT file takes a few steps per byte; what lies beyond
// is backtracking, stopped within about a second on a short line.
constexpr std::ptrdiff_t search_steps_per_byte = 20;

// A search passed the engine's bound. Caught by run_searches, which names
// the file.
class SearchBoundExceeded : public std::exception {
public:
    SearchBoundExceeded(std::string name, std::size_t line_number, std::string why)
        : name_(std::move(name)), line_number_(line_number), why_(std::move(why)) {}
    const char* what() const noexcept override { return why_.c_str(); }
    const std::string& name() const noexcept { return name_; }
    std::size_t line_number() const noexcept { return line_number_; }

private:
    std::string name_;
    std::size_t line_number_;
    std::string why_;
};

// Where a group matched: offsets into the searched line; start is npos for
// a group that took no part in the match.
struct GroupSpan {
    std::size_t start;
    std::size_t length;

    // The group's text; empty for a group that took no part.
    std::string_view in(std::string_view line) const {
        return start == std::string_view::npos ? std::string_view() : line.substr(start, length);
    }
};

class SearchPattern {
public:
    SearchPattern() = default;

    // Compiles `pattern`, an ECMAScript pattern built from the parameter
    // `name`. Throws std::runtime_error naming the parameter where the
    // pattern breaks the grammar or the engine refuses it. `base_steps`
    // other than search_base_steps only for the native checks, which stop
    // long backtracking sooner.
    SearchPattern(const std::string& pattern, std::string_view name,
                  std::ptrdiff_t base_steps = search_base_steps);

    // Compiles `part`, already in the engine's grammar, for the parameter
    // `name`.
    static SearchPattern compiled(const EnginePattern& part, std::string_view name,
                                  std::ptrdiff_t base_steps = search_base_steps);

    // Adds the steps for a line of `size` bytes to the budget; the searches
    // of that line follow. `again` for a line already begun (it is not
    // counted as the next line, which errors name).
    void begin_line(std::size_t size, bool again = false) const;

    // Searches line[from, end) (what lies before `from` counts as the text
    // before the search, for \b); fills `groups` with group 0 (the match)
    // and each capture group. Throws SearchBoundExceeded.
    bool search(std::string_view line, std::size_t from, std::vector<GroupSpan>& groups) const;
    bool search(std::string_view line) const;

    // Whether a match begins at line[pos] (pos > 0: what lies before it
    // counts as the text before, for \b, and "^" does not match there);
    // `end` is where the first such match ends. Throws SearchBoundExceeded.
    bool match_at(std::string_view line, std::size_t pos, std::size_t& end) const;

    // Capture groups, the whole match not counted.
    std::size_t groups() const;

    struct Engine;  // the compiled pattern and its budget

private:
    std::shared_ptr<const Engine> engine_;
};

// Runs `work`, which searches the lines of `file_name`, turning a search
// that passed the bound into std::invalid_argument naming the parameter,
// the file and the line.
void run_searches(const std::string& file_name, const std::function<void()>& work);

}  // namespace utility::patterns
