/*
 * Checks a caller's locator against an operations file before any field is read or written, and
 * checks that each parameter has a locator. Both throw std::out_of_range with a message that names
 * the locator or parameter and the file. The reader and the rewriter both call locate for each
 * name, so a bad locator gives the same error either way.
 */
#include "inputfiles/operations/locate.hpp"

#include <stdexcept>
#include "text/message.hpp"

namespace utility::inputfiles::operations {

Locator locate(const std::string& locator, std::size_t line_count, std::string_view file_name) {
    const Locator at = parse_locator(locator);
    // Lines are numbered from 1. The || stops at at.line < 1, so a negative line is never cast to
    // size_t and cannot wrap to a huge value.
    if (at.line < 1 || static_cast<std::size_t>(at.line) > line_count) {
        throw std::out_of_range("locator " + text::shown(locator) + " names line " + std::to_string(at.line) + ", but " +
                                text::shown(file_name) + " has " + std::to_string(line_count) +
                                (line_count == 1 ? " line" : " lines"));
    }
    // Once this passes, callers can index record[at.field - 1] with no further bounds check.
    if (at.field < 1 || at.field > ops_field_count) {
        throw std::out_of_range("locator " + text::shown(locator) + " names field " + std::to_string(at.field) + " of " +
                                text::shown(file_name) + ", but operations lines have fields 1 to " +
                                std::to_string(ops_field_count));
    }
    return at;
}

void check_locator_count(const std::vector<std::string>& locators, const std::vector<std::string>& names,
                         std::string_view file_name) {
    // Extra locators are let through; only too few throws. With 3 names and 2 locators, i is 2, so
    // names[2] is reported as entry 2.
    if (locators.size() >= names.size()) return;
    const std::size_t i = locators.size();
    throw std::out_of_range("no locator for parameter " + text::quoted(names[i]) + " (entry " + std::to_string(i) +
                            ") of " + text::shown(file_name) + ": locators has " + std::to_string(locators.size()) +
                            " entries, parameter_names has " + std::to_string(names.size()));
}

}  // namespace utility::inputfiles::operations
