/*
 * Combines a trial value with a parameter's base value by a numeric method code. A single base
 * given as text comes back as six-decimal text; every number of a soil line comes back as a
 * double, in order.
 */
#include "inputfiles/change_rule.hpp"

#include <cmath>
#include <stdexcept>

#include "text/lines.hpp"
#include "text/message.hpp"
#include "text/numbers.hpp"

namespace utility::inputfiles {

double apply_change(int method, double trial, double base) noexcept {
    switch (method) {
        // Example: trial 0.1 and base 20 give 1.1 * 20 = 22; trial -1 gives 0 whatever the base.
        case 1: return (trial + 1.0) * base;
        case 2: return trial + base;
        default: return trial;
    }
}

std::string format_changed_value(std::string_view base_text, int method, double trial, std::string_view parameter) {
    const double base = text::stod_classic(base_text);
    const double value = apply_change(method, trial, base);
    // Checked after combining, because finite inputs can still overflow, as with base 1e308,
    // method 1 and trial 9.
    if (!std::isfinite(value)) {
        throw std::domain_error("parameter " + text::quoted(parameter) + ": the new value " +
                                text::format_fixed(value, 6) + " is not a finite number and cannot be written");
    }
    return text::format_fixed(value, 6);
}

std::vector<double> changed_layer_values(std::string_view base_text, int method, double trial) {
    std::vector<double> values;
    const char* p = base_text.data();
    const char* const end = p + base_text.size();
    for (;;) {
        while (p < end && text::is_space(*p)) ++p;
        if (p == end) break;
        // Reading stops at the first text the stream reader rejects, so any numbers after it are
        // dropped, not changed.
        const auto read = text::read_stream_double(p, end);
        if (!read.ok) break;
        values.push_back(apply_change(method, trial, read.value));
        p = read.next;
    }
    return values;
}

}  // namespace utility::inputfiles
