/*
 * Lays out and checks the layer values of a soil line found by the writer's matcher.
 * layer_value_count and touching_layer_values both split the text from match.values_start to the
 * end of the line into blank-separated words. The first counts the words that are whole numbers,
 * and the second returns the first word made of numbers run together. layer_line keeps the line
 * through its colon and appends each new value, right-aligned in its field through append_field.
 */
#include "inputfiles/soil/layout.hpp"

#include "text/lines.hpp"
#include "text/numbers.hpp"

namespace utility::inputfiles::soil {

namespace {

constexpr std::size_t layer_width = 12;
constexpr int layer_decimals = 4;

// Decimals are dropped one at a time until the text plus one blank fits. With width 12,
// 1234567.891 gives "1234567.8910" (13 with its blank), then "1234567.891", which is written after
// one blank.
void append_field(std::string& out, double value, std::size_t width) {
    const std::string full = text::format_fixed(value, layer_decimals);
    std::string text = full;
    // A text without a point is scaled by the model's read format, so the
    // shortest form kept is the whole number with its point.
    for (int decimals = layer_decimals - 1; text.size() + 1 > width && decimals >= 0; --decimals) {
        text = text::format_fixed(value, decimals);
        if (decimals == 0) text += '.';
    }
    // Here even the whole number with its point leaves no blank, as with 123456789012
    // ("123456789012." is 13 long). The full four-decimal text then goes after a single blank and
    // makes the field wider than `width`.
    if (text.size() + 1 > width) {
        out += ' ';
        out += full;
        return;
    }
    out.append(width - text.size(), ' ');
    out += text;
}

// The whole word must be one number: "-5", "3." and "1.5e-3" pass, while "." (no digit), "1e" (no
// exponent digit) and "2-5" (text left over) do not.
bool is_number_word(std::string_view w) {
    using text::is_digit;
    std::size_t i = 0;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < w.size() && is_digit(w[i])) ++i, ++digits;
    if (i < w.size() && w[i] == '.') {
        ++i;
        while (i < w.size() && is_digit(w[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
        ++i;
        if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < w.size() && is_digit(w[i])) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == w.size();
}

// Two or more of [-+]?digits.digits (digits on at least one side), one
// after the other.
bool is_touching_numbers(std::string_view w) {
    using text::is_digit;
    // Every number needs its own point, so "300.00123456789.00" splits as "300.00123456789" and
    // ".00" and counts 2. "300.00" counts only 1, and "1.5-3" fails because "-3" has no point.
    std::size_t i = 0, numbers = 0;
    while (i < w.size()) {
        if (w[i] == '+' || w[i] == '-') ++i;
        std::size_t digits = 0;
        while (i < w.size() && is_digit(w[i])) ++i, ++digits;
        if (i >= w.size() || w[i] != '.') return false;
        ++i;
        while (i < w.size() && is_digit(w[i])) ++i, ++digits;
        if (digits == 0) return false;
        ++numbers;
    }
    return numbers >= 2;
}

}  // namespace

std::string_view touching_layer_values(std::string_view line, const Match& match) {
    const std::string_view values = line.substr(match.values_start);
    for (std::size_t i = 0; i < values.size();) {
        while (i < values.size() && text::is_space(values[i])) ++i;
        std::size_t j = i;
        while (j < values.size() && !text::is_space(values[j])) ++j;
        // The word returned is a view into `line`, so it stays valid only as long as the line
        // does.
        if (j > i && is_touching_numbers(values.substr(i, j - i))) return values.substr(i, j - i);
        i = j;
    }
    return {};
}

std::size_t layer_value_count(std::string_view line, const Match& match) {
    // To the end of the line: a carriage return inside the values (where
    // the pattern's "." stops) separates them like a blank.
    const std::string_view values = line.substr(match.values_start);
    std::size_t count = 0;
    for (std::size_t i = 0; i < values.size();) {
        while (i < values.size() && text::is_space(values[i])) ++i;
        std::size_t j = i;
        while (j < values.size() && !text::is_space(values[j])) ++j;
        // Words that are not numbers are skipped rather than ending the count, so a label word
        // between numbers does not stop it.
        if (j > i && is_number_word(values.substr(i, j - i))) ++count;
        i = j;
    }
    return count;
}

std::string layer_line(std::string_view line, const Match& match, const std::vector<double>& values) {
    // Everything after the colon is rebuilt from `values`, so any text that followed the old
    // values is not carried over.
    std::string out(line.substr(0, match.colon + 1));
    const std::string_view old_values = line.substr(match.values_start, match.values_end - match.values_start);
    std::size_t first_width = layer_width;
    if (!old_values.empty()) {
        std::size_t token_end = 0;
        while (token_end < old_values.size() && !text::is_space(old_values[token_end])) ++token_end;
        // The first field spans from just after the colon to the end of the first old word. Colon
        // at 26, values at 32 and old "0.50" give 32 + 4 - 27 = 9 columns.
        first_width = match.values_start + token_end - (match.colon + 1);
    }
    for (std::size_t k = 0; k < values.size(); ++k) append_field(out, values[k], k == 0 ? first_width : layer_width);
    return out;
}

}  // namespace utility::inputfiles::soil
