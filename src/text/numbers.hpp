// Text-to-number and number-to-text conversions with fixed, platform-
// independent results: the decimal point is always ".", whatever locale the
// host process has set, and failures carry the same messages everywhere.
#pragma once

#include <string>
#include <string_view>

namespace utility::text {

// The standard decimal conversion to double: leading white space skipped,
// the longest prefix that forms a number read, the rest ignored. Throws
// std::invalid_argument("invalid stod argument") when no character converts
// and std::out_of_range("stod argument out of range") when the number is too
// large, or too small in magnitude, for a double.
double stod_classic(std::string_view text);

// The standard decimal conversion to a 32-bit integer: white space skipped,
// optional sign, digits, the rest ignored. Throws
// std::invalid_argument("invalid stoi argument") or
// std::out_of_range("stoi argument out of range").
int stoi_classic(std::string_view text);

// One formatted stream read of a double (operator>> of an input stream in
// the classic locale) starting exactly at `p`, without skipping white space.
struct StreamNumber {
    const char* next;  // first character the read did not consume
    bool ok;           // false where the stream would set its fail bit
    double value;      // 0 when nothing converts, +-DBL_MAX on overflow
};
StreamNumber read_stream_double(const char* p, const char* end);

// Fixed notation with `decimals` decimals, correctly rounded, like printf's
// "%.Nf" in the "C" locale ("%f" is decimals = 6).
std::string format_fixed(double value, int decimals);
void append_fixed(std::string& out, double value, int decimals);

// The shortest text that reads back as the same double, in fixed or
// scientific notation, whichever is shorter (fixed on a tie), as C++'s
// to_chars without a format writes it: "0.1", "1e+20", "-1.5e-07", "inf".
std::string format_shortest(double value);

}  // namespace utility::text
