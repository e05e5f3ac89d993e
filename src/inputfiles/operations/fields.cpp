/*
 * Reads the twelve fixed-width numeric fields of an operations line and splits a locator text into
 * a line number and a field number.
 */
#include "inputfiles/operations/fields.hpp"

#include <stdexcept>

#include "text/numbers.hpp"

namespace utility::inputfiles::operations {

double stod_or_zero(std::string_view text) {
    try {
        return text::stod_classic(text);
    } catch (const std::invalid_argument&) {
        return 0.0;
    }
}

OpsRecord parse_ops_line(std::string_view line) {
    OpsRecord record{};
    for (int i = 0; i < ops_field_count; ++i) {
        const auto first = static_cast<std::size_t>(ops_columns[i].first);
        const auto width = static_cast<std::size_t>(ops_columns[i].width);
        // A field that starts past the line's end reads as 0; one cut short reads what is there,
        // since substr stops at the end.
        record[i] = first < line.size() ? stod_or_zero(line.substr(first, width)) : 0.0;
    }
    return record;
}

Locator parse_locator(std::string_view text) {
    const auto bar = text.find('_');
    // With no "_", substr with npos takes the whole text as the line part, and the field part
    // stays empty.
    const std::string_view line_part = text.substr(0, bar);
    std::string_view field_part;
    if (bar != std::string_view::npos) {
        field_part = text.substr(bar + 1);
        field_part = field_part.substr(0, field_part.find('\n'));
    }
    const int line = text::stoi_classic(line_part);
    const int field = text::stoi_classic(field_part);
    return {line, field};
}

}  // namespace utility::inputfiles::operations
