/*
 * Rebuilds an operations line from its twelve numbers so that each field ends in the column the
 * model reads it from, rejecting values that cannot be written there. Whole-number fields are
 * truncated toward zero; decimal fields keep as many decimals as fit. Text of the old line past
 * the rebuilt width follows the new fields.
 */
#include "inputfiles/operations/layout.hpp"

#include <cmath>
#include <stdexcept>

#include "text/message.hpp"
#include "text/numbers.hpp"

namespace utility::inputfiles::operations {

namespace {

struct OpsOutput {
    // Field 3 is read from columns 11 to 14 and field 2 ends at column 5, so width 9 covers 6 gap
    // columns and 4 field columns, ending at 14.
    int width;     // written width: the gap before the field and the field
    int decimals;  // -1 for a whole number
};

// Each field ends in the last column the reader takes it from.
constexpr std::array<OpsOutput, ops_field_count> ops_output{{
    {3, -1}, {3, -1}, {9, -1}, {3, -1}, {5, -1}, {4, -1},
    {7, 2}, {13, 5}, {7, 2}, {12, 5}, {9, 2}, {7, 2},
}};

// The twelfth field is read from columns 76 to 81, so the rebuilt fields fill 82 characters.
constexpr std::size_t rebuilt_width = 82;

std::string describe(double value) { return text::format_shortest(value); }

[[noreturn]] void does_not_fit(const std::string& locator, int field, double value, int columns) {
    throw std::invalid_argument("locator " + text::shown(locator) + ": the value " + describe(value) + " of field " +
                                std::to_string(field) + " does not fit the " + std::to_string(columns) +
                                " columns the model reads it from");
}

std::string fixed_text(double value, int decimals, std::size_t columns, const std::string& locator, int field) {
    if (!std::isfinite(value)) does_not_fit(locator, field, value, static_cast<int>(columns));
    // Decimals drop one at a time: 1234.567 with 2 decimals in 6 columns gives "1234.57", too
    // long, then "1234.6", which fits.
    for (int d = decimals; d >= 0; --d) {
        std::string text = text::format_fixed(value, d);
        // The point keeps a zero-decimal value real; without it, an f6.2 read would take "123" as
        // 1.23.
        if (d == 0) text += '.';
        if (text.size() <= columns) return text;
    }
    does_not_fit(locator, field, value, static_cast<int>(columns));
}

}  // namespace

int cut_to_whole(double value, const std::string& locator) {
    const double whole = std::trunc(value);
    // The negated test also rejects NaN, which fails every comparison.
    if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) {
        throw std::invalid_argument("locator " + text::shown(locator) + ": the value " + describe(value) +
                                    " cannot be cut to a 32-bit whole number");
    }
    return static_cast<int>(whole);
}

std::string format_ops_line(const OpsRecord& record, std::string_view old_line, const std::string& locator) {
    std::string line;
    line.reserve(rebuilt_width + (old_line.size() > rebuilt_width ? old_line.size() - rebuilt_width : 0));
    for (std::size_t i = 0; i < ops_field_count; ++i) {
        const auto columns = static_cast<std::size_t>(ops_columns[i].width);
        const int field = static_cast<int>(i) + 1;
        std::string text;
        if (ops_output[i].decimals < 0) {
            const double whole_value = std::trunc(record[i]);
            if (!(whole_value >= -2147483648.0 && whole_value <= 2147483647.0)) {
                throw std::invalid_argument("locator " + text::shown(locator) + ": field " + std::to_string(field) +
                                            " of the line holds " + describe(record[i]) +
                                            ", which cannot be cut to a 32-bit whole number");
            }
            const int whole = static_cast<int>(whole_value);
            text = std::to_string(whole);
            // The sign counts too: -10 in a 2-column field is 3 characters and is rejected.
            if (text.size() > columns) does_not_fit(locator, field, record[i], static_cast<int>(columns));
        } else {
            text = fixed_text(record[i], ops_output[i].decimals, columns, locator, field);
        }
        // Left padding puts the text's end at the field's last read column; every width exceeds
        // its columns, so the subtraction never wraps.
        line.append(static_cast<std::size_t>(ops_output[i].width) - text.size(), ' ');
        line += text;
    }
    // Only an old line longer than 82 characters adds a tail, copied unchanged.
    if (old_line.size() > rebuilt_width) line.append(old_line.substr(rebuilt_width));
    return line;
}

}  // namespace utility::inputfiles::operations
