/*
 * Refuses a new value that is not finite by throwing std::domain_error naming the parameter.
 */
#include "inputfiles/write_request.hpp"

#include "text/numbers.hpp"

namespace utility::inputfiles {

void not_finite(const std::string& name, double value, const std::string& locator) {
    // An empty locator leaves the message without a locator part.
    const std::string where = locator.empty() ? std::string() : " (locator " + text::shown(locator) + ")";
    throw std::domain_error("parameter " + text::quoted(name) + where + ": the new value " +
                            text::format_fixed(value, 6) + " is not a finite number and cannot be written");
}

}  // namespace utility::inputfiles
