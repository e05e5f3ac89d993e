#include "inputfiles/pattern_text.hpp"

#include <exception>
#include <pthread.h>
#include <stdexcept>
#include <system_error>

#include "inputfiles/name_sequence.hpp"
#include "text/message.hpp"

namespace utility::inputfiles {

std::regex compile_pattern(const std::string& pattern, std::string_view name) {
    if (name.size() > max_pattern_name) {
        throw std::length_error("parameter " + text::quoted(name.substr(0, 40)) + "... is a search pattern of " +
                                std::to_string(name.size()) + " characters, more than the " +
                                std::to_string(max_pattern_name) + " that can be searched safely");
    }
    try {
        return std::regex(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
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

struct PatternJob {
    const std::function<void()>* work;
    std::exception_ptr error;
};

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
    PatternJob job{&work, nullptr};
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, run_pattern_job, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start the pattern search");
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace utility::inputfiles
