/*
 * Guards and hosts the regular-expression engine for parameter names. compile_pattern refuses
 * names that nest unbounded repeats or exceed max_pattern_name, then compiles with ECMAScript
 * syntax. check_pattern_line refuses lines longer than max_pattern_line. run_for_names moves work
 * onto a pthread with a large stack when any name does not parse as a NameSequence. Any exception
 * thrown by that work is caught on the thread and rethrown on the caller's thread after the join,
 * so callers see the same errors either way.
 */
#include "inputfiles/pattern_text.hpp"

#include <exception>
#include <pthread.h>
#include <stdexcept>
#include <system_error>

#include "inputfiles/name_sequence.hpp"
#include "text/message.hpp"

namespace utility::inputfiles {

namespace {

// The length of the repeat written at name[i] ("*", "+", "?", "{n}",
// "{n,}", "{n,m}", each perhaps followed by "?"), 0 where there is none;
// `unbounded` tells whether it repeats without limit.
std::size_t repeat_at(std::string_view name, std::size_t i, bool& unbounded) {
    unbounded = false;
    // i can be one past the end when a ')' closes the name.
    if (i >= name.size()) return 0;
    std::size_t end = i;
    if (name[i] == '*' || name[i] == '+') {
        unbounded = true;
        end = i + 1;
    } else if (name[i] == '?') {
        end = i + 1;
    } else if (name[i] == '{') {
        // A '{' with no '}' after it counts as no repeat.
        const std::size_t close = name.find('}', i);
        if (close == std::string_view::npos) return 0;
        const std::string_view inside = name.substr(i + 1, close - i - 1);
        const std::size_t comma = inside.find(',');
        // Only "{n,}" is unbounded: the comma must be the last character inside the braces. In
        // "{2,}" the inside is "2,", the comma is at 1 and the size is 2, so it is unbounded. In
        // "{2,5}" the size is 3, so it is bounded.
        unbounded = comma != std::string_view::npos && comma + 1 == inside.size();
        end = close + 1;
    } else {
        return 0;
    }
    // A trailing '?' makes the repeat lazy and belongs to it, so "+?" has length 2.
    if (end < name.size() && name[end] == '?') ++end;
    return end - i;
}

// A group repeated without limit that itself holds such a repeat, as in
// "(a+)+": the engine tries exponentially many ways to split a text among
// the repeats before it gives up on a line.
bool nests_unbounded_repeats(std::string_view name) {
    // The bottom entry stands for text outside any group, so back() is always valid. An entry is
    // true once a repeat has appeared inside that group.
    std::vector<bool> repeats_inside{false};  // per open group
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        bool unbounded = false;
        if (c == '\\') {
            // Skipping the escaped character keeps "\(" and "\+" from counting as a group or a
            // repeat.
            ++i;
        } else if (c == '[') {
            // A bracket class is skipped whole. A ']' right after '[' or "[^" is literal, and
            // escapes inside step over two characters. i ends on the closing ']'.
            std::size_t j = i + 1;
            if (j < name.size() && name[j] == '^') ++j;
            if (j < name.size() && name[j] == ']') ++j;
            while (j < name.size() && name[j] != ']') j += name[j] == '\\' ? 2 : 1;
            i = j;
        } else if (c == '(') {
            repeats_inside.push_back(false);
        } else if (c == ')' && repeats_inside.size() > 1) {
            const bool inner = repeats_inside.back();
            repeats_inside.pop_back();
            const std::size_t length = repeat_at(name, i + 1, unbounded);
            // For "(a+)+", the inner '+' marks the group, and the '+' after ')' is unbounded, so
            // the name is refused.
            if (unbounded && inner) return true;
            // Marking the enclosing group carries the mark outward: in "((a+))+" the inner group
            // passes it to the outer one, whose '+' then refuses the name.
            if (inner || unbounded) repeats_inside.back() = true;
            // Steps over the repeat after ')' so its characters are not read again as a bare
            // repeat.
            i += length;
        } else if (const std::size_t length = repeat_at(name, i, unbounded); length > 0) {
            if (unbounded) repeats_inside.back() = true;
            // One less, because the loop's ++i moves past the last character.
            i += length - 1;
        }
    }
    return false;
}

}  // namespace

std::regex compile_pattern(const std::string& pattern, std::string_view name) {
    // Only the name is checked: the value group around it in the full pattern has a fixed form.
    if (nests_unbounded_repeats(name)) {
        throw std::invalid_argument("parameter " + text::quoted(name) +
                                    " repeats a group that itself repeats; such a search pattern can take "
                                    "exponential time on a line, so it is refused");
    }
    if (name.size() > max_pattern_name) {
        // Only the first 40 characters are quoted, so the message stays short for a very long
        // name.
        throw std::length_error("parameter " + text::quoted(name.substr(0, 40)) + "... is a search pattern of " +
                                std::to_string(name.size()) + " characters, more than the " +
                                std::to_string(max_pattern_name) + " that can be searched safely");
    }
    try {
        return std::regex(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
        // The engine's regex_error is rethrown as std::runtime_error naming the parameter.
        throw std::runtime_error("parameter " + text::quoted(name) + " is not a valid search pattern: " + e.what());
    }
}

void check_pattern_line(std::string_view line, std::string_view name) {
    if (line.size() > max_pattern_line) {
        throw std::length_error("a line of " + std::to_string(line.size()) +
                                " characters is too long to search with the pattern of parameter " +
                                text::quoted(name) + " (at most " + std::to_string(max_pattern_line) + ")");
    }
}

namespace {

// work points to the caller's function. error stays null unless that function throws.
struct PatternJob {
    const std::function<void()>* work;
    std::exception_ptr error;
};

// No exception is let out of the thread's start routine. It is stored in the job for the caller to
// rethrow.
extern "C" void* run_pattern_job(void* arg) {
    auto* job = static_cast<PatternJob*>(arg);
    try {
        (*job->work)();
    } catch (...) {
        job->error = std::current_exception();
    }
    return nullptr;
}

}  // namespace

void run_for_names(const std::vector<std::string>& names, const std::function<void()>& work) {
    bool engine = false;
    // The engine is needed only when some name fails to parse as a NameSequence. If every name
    // parses, work runs here with no new thread.
    for (const auto& name : names) engine = engine || !NameSequence::parse(name).has_value();
    if (!engine) {
        work();
        return;
    }
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) {
        throw std::system_error(rc, std::generic_category(), "cannot start the pattern search");
    }
    pthread_attr_setstacksize(&attr, pattern_stack_size);
    // job lives in this frame, and pthread_join below keeps it alive until the thread has finished
    // with it.
    PatternJob job{&work, nullptr};
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, run_pattern_job, &job);
    // attr is destroyed before rc is checked, so it is released whether or not the thread started.
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start the pattern search");
    pthread_join(thread, nullptr);
    // The worker's exception reaches the caller as if work had run on this thread.
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace utility::inputfiles
