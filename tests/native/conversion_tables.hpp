// Fixed tables of the module's number conversions: texts and the results
// the module defines for them. They hold on every platform and with every
// C++ library (tests/native/conversion_table.cpp checks them); on Linux
// with libstdc++ the results are also those of formatted stream input, of
// the C library's strtod in the "C" locale, of printf's "%.Nf" and of
// to_chars, which stream_words.cpp compares on many more texts.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace table {

// Words too long, or with bytes too odd, to stand in a row.
inline std::string built_word(int k) {
    // The digit string is built on every call, including for the cases that do not use it.
    std::string digits;
    // (i * 7 + 3) % 10 gives 3, 0, 7, 4, 1, 8, 5, 2, 9, 6 and then repeats, since 70 is a multiple
    // of 10. The result is 800 digits beginning 3074185296, with each digit used equally and no
    // digit twice in a row.
    for (int i = 0; i < 800; ++i) digits += static_cast<char>('0' + (i * 7 + 3) % 10);
    // k is the index that the word rows pass; any k above 12 gives the last word.
    switch (k) {
        // This word is 800 characters worth 10^799. The read takes all of them and, as in every
        // overflow row, gives DBL_MAX with ok false.
        case 0: return "1" + std::string(799, '0');                                    // about 1e799: overflow
        // The sign adds one character, so 801 are used; the value is -DBL_MAX and ok is false.
        case 1: return "-1" + std::string(799, '0');                                   // -1e799
        // This word is 802 characters worth 10^-800, which is below the smallest denormal. The
        // result is 0 and the read still succeeds, as in every underflow row.
        case 2: return "0." + std::string(799, '0') + "1";                             // 1e-800: underflow
        // 400 nines, a point and 400 nines, scaled by 10^-400, give 1 - 10^-800. This rounds to
        // 1.0, and all 806 characters are taken.
        case 3: return std::string(400, '9') + "." + std::string(400, '9') + "e-400";  // just below 1.0
        // The 784 zeros and the e-784 cancel, leaving exactly 9007199254740993, which is 2^53 + 1.
        // That lies midway between the doubles 2^53 and 2^53 + 2, and ties to even give 2^53.
        case 4: return "9007199254740993" + std::string(784, '0') + "e-784";           // exactly halfway: even
        // This is the same number plus 10^-784. The 1 in the 800th digit decides the rounding,
        // which goes up to 2^53 + 2.
        case 5: return "9007199254740993" + std::string(783, '0') + "1e-784";          // just above halfway
        // 9007199254740992 followed by 784 nines, scaled back, is 2^53 + 1 - 10^-784. That is a
        // hair below halfway, so it rounds down to 2^53; all 805 characters are taken.
        case 6: return "9007199254740992" + std::string(783, '9') + "9e-784";          // just below halfway
        // The 800 digits are worth about 3.07e799; scaled by 10^-700 they give about 3.07e99.
        case 7: return digits + "e-700";                                               // about 3e99
        // This number has no leading digits: the point and the 800 digits make 801 characters,
        // worth about 0.307.
        case 8: return "." + digits;                                                   // about 0.3
        // A capital E is read like e. The word is 1 + 800 + 6 = 807 characters, worth about
        // -3.07e-301.
        case 9: return "-" + digits + "E-1100";     // about -3e-301
        // Scaled by 10^-1120, the value is about 3e-321. That is below the smallest normal double
        // (about 2.2e-308), so the result is a denormal.
        case 10: return digits + "e-1120";          // in the denormal range
        // 20 digits, a point and 800 digits make 821 characters. The read stops at the x, leaving
        // xyz unread.
        case 11: return digits.substr(0, 20) + "." + digits + "xyz";
        // The (pointer, length) constructor keeps the NUL and the 5 after it, which a plain
        // literal would drop. The read stops at the NUL after one character, with value 1.
        case 12: return std::string("1\0" "5", 3);  // a NUL byte ends the number
        // This is k = 13 in the rows. With the NUL first, no character converts, so the read fails
        // having used none.
        default: return std::string("\0" "5", 2);   // a NUL byte first: nothing converts
    }
}

// One formatted stream read of a double at the first character of `word`
// (read_stream_double): the value, whether the read succeeds, and how many
// characters it takes. Values are compared bit for bit (-0 is not 0).
struct WordRow {
    // The word may hold NUL bytes and non-ASCII bytes; check_words reads it over its full size.
    std::string word;
    // Failed rows give a value too: the overflow rows, such as 1e309 and -1e999, expect the signed
    // largest double, and the rest expect 0.
    double value;
    // Also false for texts the read consumes in part, such as 1e and -inf.
    bool ok;
    // Counts characters consumed from the first one, even on failure: 2 for 1e, 1 for -inf, 0 for
    // a leading space.
    long used;
};

// These rows show how the stream read differs from stod_classic. No white space is skipped,
// hexadecimal stops after the 0 (0x1A takes 1 character, value 0), and inf and nan fail. An
// exponent marker with no digits fails after being consumed (1e+ takes 3). A second point or
// exponent ends the number, so 2.0.17853E+04 reads 2.0. Overflow fails with the signed largest
// double, while underflow to 0 or a denormal succeeds. Texts on the edge of DBL_MAX and of the
// denormals test rounding at exact halfway points.
inline std::vector<WordRow> word_rows() {
    return {
        {"0.1234E+02", 0x1.8ae147ae147aep+3, true, 10},
        {".45201E+04", 0x1.1a8199999999ap+12, true, 10},
        {"0.000E+00", 0.0, true, 9},
        {"-0.5E-03", -0x1.0624dd2f1a9fcp-11, true, 8},
        {"0.7422E+01", 0x1.db020c49ba5e3p+2, true, 10},
        {"0.100E+00", 0x1.999999999999ap-4, true, 9},
        {"0.458E-06", 0x1.ebc614d557be6p-22, true, 9},
        {".94283E-08", 0x1.43f4342ef13fp-27, true, 10},
        {"236.506", 0x1.d903126e978d5p+7, true, 7},
        {"1000.000", 0x1.f4p+9, true, 8},
        {"-0.013", -0x1.a9fbe76c8b439p-7, true, 6},
        {"-6.500", -0x1.ap+2, true, 6},
        {"0.7560", 0x1.83126e978d4fep-1, true, 6},
        {"1985.17853E+04", 0x1.2eea094cccccdp+24, true, 14},
        {"2.0.17853E+04", 0x1p+1, true, 3},
        {"1.17853E+04", 0x1.704a666666666p+13, true, 11},
        {"000010001", 0x1.3888p+13, true, 9},
        {"0.00", 0.0, true, 4},
        {"203.20", 0x1.9666666666666p+7, true, 6},
        {"1447.00000", 0x1.69cp+10, true, 10},
        {"0", 0.0, true, 1},
        {"1", 0x1p+0, true, 1},
        {"-1", -0x1p+0, true, 2},
        {"+1", 0x1p+0, true, 2},
        {"7", 0x1.cp+2, true, 1},
        {"42", 0x1.5p+5, true, 2},
        {"1985", 0x1.f04p+10, true, 4},
        {"2147483647", 0x1.fffffffcp+30, true, 10},
        {"-2147483648", -0x1p+31, true, 11},
        {"2147483648", 0x1p+31, true, 10},
        {"9223372036854775807", 0x1p+63, true, 19},
        {"9223372036854775808", 0x1p+63, true, 19},
        {"18446744073709551616", 0x1p+64, true, 20},
        {"-0", -0.0, true, 2},
        {"+0", 0.0, true, 2},
        {"00", 0.0, true, 2},
        {"-00", -0.0, true, 3},
        {"*", 0.0, false, 0},
        {"**", 0.0, false, 0},
        {"********", 0.0, false, 0},
        {"*1", 0.0, false, 0},
        {"1*", 0x1p+0, true, 1},
        {"1.5*", 0x1.8p+0, true, 3},
        {"REACH", 0.0, false, 0},
        {"BIGSUB", 0.0, false, 0},
        {"FRSD", 0.0, false, 0},
        {"LULC", 0.0, false, 0},
        {"FLOW_OUTcms", 0.0, false, 0},
        {"x", 0.0, false, 0},
        {"e5", 0.0, false, 0},
        {"E5", 0.0, false, 0},
        {"inf", 0.0, false, 0},
        {"INF", 0.0, false, 0},
        {"-inf", 0.0, false, 1},
        {"infinity", 0.0, false, 0},
        {"nan", 0.0, false, 0},
        {"NaN", 0.0, false, 0},
        {"-nan", 0.0, false, 1},
        {"0x1A", 0.0, true, 1},
        {"0X1p3", 0.0, true, 1},
        {"0x", 0.0, true, 1},
        {"1d3", 0x1p+0, true, 1},
        {"1D3", 0x1p+0, true, 1},
        {"1,5", 0x1p+0, true, 1},
        {"1_000", 0x1p+0, true, 1},
        {"", 0.0, false, 0},
        {"1e", 0.0, false, 2},
        {"1E", 0.0, false, 2},
        {"1e+", 0.0, false, 3},
        {"1e-", 0.0, false, 3},
        {"1E+", 0.0, false, 3},
        {"1e+x", 0.0, false, 3},
        {"1ex", 0.0, false, 2},
        {"1ee5", 0.0, false, 2},
        {"1e+-5", 0.0, false, 3},
        {"1e-+5", 0.0, false, 3},
        {"1e5e5", 0x1.86ap+16, true, 3},
        {"1e5.5", 0x1.86ap+16, true, 3},
        {"1.5e+02abc", 0x1.2cp+7, true, 7},
        {"-", 0.0, false, 1},
        {"+", 0.0, false, 1},
        {".", 0.0, false, 1},
        {"-.", 0.0, false, 2},
        {"+.", 0.0, false, 2},
        {"..", 0.0, false, 1},
        {".e5", 0.0, false, 1},
        {"-.e5", 0.0, false, 2},
        {".5", 0x1p-1, true, 2},
        {"-.5", -0x1p-1, true, 3},
        {"+.5", 0x1p-1, true, 3},
        {"5.", 0x1.4p+2, true, 2},
        {"-5.", -0x1.4p+2, true, 3},
        {"5.e3", 0x1.388p+12, true, 4},
        {"5.e", 0.0, false, 3},
        {"5.e+", 0.0, false, 4},
        {"1.2.3", 0x1.3333333333333p+0, true, 3},
        {"1..2", 0x1p+0, true, 2},
        {"+-5", 0.0, false, 1},
        {"-+5", 0.0, false, 1},
        {"--5", 0.0, false, 1},
        {"++5", 0.0, false, 1},
        {" 5", 0.0, false, 0},
        {"\0115", 0.0, false, 0},
        {"5 ", 0x1.4p+2, true, 1},
        {"5\012", 0x1.4p+2, true, 1},
        {"e", 0.0, false, 0},
        {"E", 0.0, false, 0},
        {"-e", 0.0, false, 1},
        {"+E5", 0.0, false, 1},
        {"007", 0x1.cp+2, true, 3},
        {"-007", -0x1.cp+2, true, 4},
        {"0000000000000000000000000001.5", 0x1.8p+0, true, 30},
        {"000.000", 0.0, true, 7},
        {"0.0000000000000000000000000001", 0x1.fb0f6be506019p-94, true, 30},
        {"00000000000000000000000000000000000000000001e-10", 0x1.b7cdfd9d7bdbbp-34, true, 48},
        {"1e0000000000000000000000000000000000001", 0x1.4p+3, true, 39},
        {"1e-0000000000000000000000000000000000001", 0x1.999999999999ap-4, true, 40},
        {"0e0", 0.0, true, 3},
        {"0e-0", 0.0, true, 4},
        {"0e+0", 0.0, true, 4},
        {"1e308", 0x1.1ccf385ebc8ap+1023, true, 5},
        {"1.7976931348623157e308", 0x1.fffffffffffffp+1023, true, 22},
        {"1.7976931348623158e308", 0x1.fffffffffffffp+1023, true, 22},
        {"1.7976931348623159e308", 0x1.fffffffffffffp+1023, false, 22},
        {"1.79769313486231570814527423731704356798070e308", 0x1.fffffffffffffp+1023, true, 47},
        {"1.7976931348623158079372897140530341507993e308", 0x1.fffffffffffffp+1023, true, 46},
        {"1.7976931348623158079372897140530341507994e308", 0x1.fffffffffffffp+1023, false, 46},
        {"1.7976931348623158079372897140530341507992e308", 0x1.fffffffffffffp+1023, true, 46},
        {"1e309", 0x1.fffffffffffffp+1023, false, 5},
        {"1e999", 0x1.fffffffffffffp+1023, false, 5},
        {"-1e999", -0x1.fffffffffffffp+1023, false, 6},
        {"1E999", 0x1.fffffffffffffp+1023, false, 5},
        {"9e9999999999999999999", 0x1.fffffffffffffp+1023, false, 21},
        {"-9e9999999999999999999", -0x1.fffffffffffffp+1023, false, 22},
        {"1e2147483647", 0x1.fffffffffffffp+1023, false, 12},
        {"1e2147483648", 0x1.fffffffffffffp+1023, false, 12},
        {"1e-2147483648", 0.0, true, 13},
        {"1e-2147483649", 0.0, true, 13},
        {"0e99999999999999999999", 0.0, true, 22},
        {"0.0e99999", 0.0, true, 9},
        {"-0e999", -0.0, true, 6},
        {"1e-300", 0x1.56e1fc2f8f359p-997, true, 6},
        {"1e-307", 0x1.1fa182c40c60dp-1020, true, 6},
        {"2.2250738585072014e-308", 0x1p-1022, true, 23},
        {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022, true, 23},
        {"2.2250738585072012e-308", 0x1p-1022, true, 23},
        {"2e-308", 0x0.e61acf033d1a4p-1022, true, 6},
        {"1e-310", 0x0.012688b70e62bp-1022, true, 6},
        {"4.9e-324", 0x0.0000000000001p-1022, true, 8},
        {"4.9406564584124654e-324", 0x0.0000000000001p-1022, true, 23},
        {"5e-324", 0x0.0000000000001p-1022, true, 6},
        {"3e-324", 0x0.0000000000001p-1022, true, 6},
        {"2.5e-324", 0x0.0000000000001p-1022, true, 8},
        {"2.4703282292062328e-324", 0x0.0000000000001p-1022, true, 23},
        {"2.4703282292062327e-324", 0.0, true, 23},
        {"2e-324", 0.0, true, 6},
        {"1e-324", 0.0, true, 6},
        {"1e-400", 0.0, true, 6},
        {"-1e-400", -0.0, true, 7},
        {"1e-99999999999999999999", 0.0, true, 23},
        {"-1e-99999999999999999999", -0.0, true, 24},
        {"0.1", 0x1.999999999999ap-4, true, 3},
        {"0.2", 0x1.999999999999ap-3, true, 3},
        {"0.3", 0x1.3333333333333p-2, true, 3},
        {"1.1", 0x1.199999999999ap+0, true, 3},
        {"2.675", 0x1.5666666666666p+1, true, 5},
        {"0.30000000000000004", 0x1.3333333333334p-2, true, 19},
        {"9007199254740992", 0x1p+53, true, 16},
        {"9007199254740993", 0x1p+53, true, 16},
        {"9007199254740994", 0x1.0000000000001p+53, true, 16},
        {"9007199254740995", 0x1.0000000000002p+53, true, 16},
        {"9007199254740993.0000000000000000001", 0x1.0000000000001p+53, true, 36},
        {"9007199254740992.9999999999999999999", 0x1p+53, true, 36},
        {"1.00000000000000011102230246251565404236316680908203125", 0x1p+0, true, 55},
        {"1.00000000000000011102230246251565404236316680908203124", 0x1p+0, true, 55},
        {"1.00000000000000011102230246251565404236316680908203126", 0x1.0000000000001p+0, true, 55},
        {"123456789012345678901234567890", 0x1.8ee90ff6c373ep+96, true, 30},
        {"0.000000000000000000000000000000000000000000000000000000001234567890123456789", 0x1.eff7f16ead202p-190, true, 77},
        {"8.98846567431158e307", 0x1p+1023, true, 20},
        {"4.35table", 0x1.1666666666666p+2, true, 4},
        {"-4.35e+2table", -0x1.b3p+8, true, 8},
        {built_word(0), 0x1.fffffffffffffp+1023, false, 800},
        {built_word(1), -0x1.fffffffffffffp+1023, false, 801},
        {built_word(2), 0.0, true, 802},
        {built_word(3), 0x1p+0, true, 806},
        {built_word(4), 0x1p+53, true, 805},
        {built_word(5), 0x1.0000000000001p+53, true, 805},
        {built_word(6), 0x1p+53, true, 805},
        {built_word(7), 0x1.67cefadbafd4dp+330, true, 805},
        {built_word(8), 0x1.3acbec4bcb34bp-2, true, 801},
        {built_word(9), -0x1.a5a25103283acp-999, true, 807},
        {built_word(10), 0x0.000000000026ep-1022, true, 806},
        {built_word(11), 0x1.aaa100648153ap+64, true, 821},
        {built_word(12), 0x1p+0, true, 1},
        {built_word(13), 0.0, false, 0},
        {"1\302\260", 0x1p+0, true, 1},
        {"\3771", 0.0, false, 0},
    };
}

// The C library's decimal conversion of the whole text (stod_classic):
// white space skipped, decimal and hexadecimal numbers, inf and nan; a range
// error for overflow and for a result that is tiny and inexact.
enum class Conversion { ok, invalid, range };

struct TextRow {
    // The text is a C string, so no row can hold a NUL byte; the conversion sees it up to its
    // terminating NUL.
    const char* text;
    Conversion outcome;
    // For the other outcomes this is 0.0, which check_texts does not compare.
    double value;  // for Conversion::ok
};

// NaNs are written by their bits, since their sign and payload cannot be given as a literal and
// the rows are compared bit for bit. For example, nan(123) expects a payload of 123 (0x7b) in the
// low bits, -nan expects the sign bit set, and nan(1a) expects the plain quiet NaN.
inline double nan_bits(std::uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Infinity is a valid result in these rows, unlike in the word rows.
constexpr double inf = std::numeric_limits<double>::infinity();

// Unlike the stream read, this conversion skips white space and accepts hexadecimal, inf, infinity
// and nan forms. It takes 1e as 1 by leaving the e unread, and the prefix infinit still gives inf.
// Tininess is judged before rounding: 2.2250738585072012e-308 rounds to the smallest normal double
// yet is a range error, since its exact value lies below it, while 2.2250738585072014e-308 is not.
// An exact zero such as 0e-999 is no range error, and -0 keeps its sign.
inline std::vector<TextRow> text_rows() {
    return {
        {"0.5", Conversion::ok, 0x1p-1},
        {"  \t1.5abc", Conversion::ok, 0x1.8p+0},
        {"-0.25", Conversion::ok, -0x1p-2},
        {"3.7E2", Conversion::ok, 0x1.72p+8},
        {"+.5", Conversion::ok, 0x1p-1},
        {"5.", Conversion::ok, 0x1.4p+2},
        {"1e", Conversion::ok, 0x1p+0},
        {"1e+", Conversion::ok, 0x1p+0},
        {"0x1A", Conversion::ok, 0x1.ap+4},
        {"0x", Conversion::ok, 0.0},
        {"0x1.8p3", Conversion::ok, 0x1.8p+3},
        {"-0x1P-2", Conversion::ok, -0x1p-2},
        {"0x.8", Conversion::ok, 0x1p-1},
        {"inf", Conversion::ok, inf},
        {"-Infinity", Conversion::ok, -inf},
        {"infinit", Conversion::ok, inf},
        {"nan", Conversion::ok, nan_bits(0x7ff8000000000000ull)},
        {"-nan", Conversion::ok, nan_bits(0xfff8000000000000ull)},
        {"nan(123)", Conversion::ok, nan_bits(0x7ff800000000007bull)},
        {"nan(0x10)", Conversion::ok, nan_bits(0x7ff8000000000010ull)},
        {"nan(1a)", Conversion::ok, nan_bits(0x7ff8000000000000ull)},
        {"1e308", Conversion::ok, 0x1.1ccf385ebc8ap+1023},
        {"1.7976931348623158e308", Conversion::ok, 0x1.fffffffffffffp+1023},
        {"1e309", Conversion::range, 0.0},
        {"-1e999", Conversion::range, 0.0},
        {"1e-300", Conversion::ok, 0x1.56e1fc2f8f359p-997},
        {"2.2250738585072014e-308", Conversion::ok, 0x1p-1022},
        {"2.2250738585072012e-308", Conversion::range, 0.0},
        {"1e-310", Conversion::range, 0.0},
        {"4.9406564584124654e-324", Conversion::range, 0.0},
        {"2e-324", Conversion::range, 0.0},
        {"1e-400", Conversion::range, 0.0},
        {"0e-999", Conversion::ok, 0.0},
        {"-0", Conversion::ok, -0.0},
        {"9007199254740993", Conversion::ok, 0x1p+53},
        {"9007199254740993.0000000000000000001", Conversion::ok, 0x1.0000000000001p+53},
        {"0.30000000000000004", Conversion::ok, 0x1.3333333333334p-2},
        {"1,5", Conversion::ok, 0x1p+0},
        {"", Conversion::invalid, 0.0},
        {".", Conversion::invalid, 0.0},
        {"-", Conversion::invalid, 0.0},
        {"e5", Conversion::invalid, 0.0},
        {"abc", Conversion::invalid, 0.0},
        {" ", Conversion::invalid, 0.0},
    };
}

// Fixed notation, "%.Nf" (format_fixed): exact digits, ties to even.
struct FixedRow {
    double value;
    int decimals;
    const char* text;
};

// Ties go to even on the exact binary value. 0x1p-3 is exactly 0.125 and gives 0.12, and 0x1.8p-2
// is exactly 0.375 and gives 0.38. With no decimals, 0.5, 1.5 and 2.5 give 0, 2 and 2. 2.675 gives
// 2.67 because its nearest double lies just below it. A negative value that rounds to zero keeps
// its minus sign.
inline std::vector<FixedRow> fixed_rows() {
    return {
        {0x1.199999999999ap-1, 6, "0.550000"},
        {0x1.3333333333333p-2, 6, "0.300000"},
        {-0x0p+0, 6, "-0.000000"},
        {0x1.4p+1, 0, "2"},
        {0x1p-3, 2, "0.12"},
        {0x1.8p-2, 2, "0.38"},
        {-0x1.0624dd2f1a9fcp-10, 2, "-0.00"},
        {0x1.7e43c8800759cp+996, 0,  // 1e300: every digit of the double
         "1000000000000000052504760255204420248704468581108159154915854115511802457988"
         "9081957863713750804478640437044438328838781769425232353604305756447921847867"
         "0698284838720092657580373783023379478809005936895323497079994508111903896764"
         "0880074652742780142494579258788820056842838115669472196386865459400540160"},
        {0x0.0000000000001p-1022, 6, "0.000000"},
        {0x1.5666666666666p+1, 2, "2.67"},
        {0x1.5555555555555p-2, 6, "0.333333"},
        {0x1.2d687e4189375p+20, 4, "1234567.8910"},
        {-0x1.ad7f29abcaf48p-24, 6, "-0.000000"},
        {0x1.b69b4ba630f35p+56, 5, "123456789012345680.00000"},
        {0x1p-1, 0, "0"},
        {0x1.8p+0, 0, "2"},
    };
}

// The shortest text that reads back as the same double (format_shortest),
// fixed or scientific, whichever is shorter.
struct ShortestRow {
    double value;
    // Exponents have a sign and at least two digits (1e-05, 1e+99), and three when needed
    // (5e-324).
    const char* text;
};

// Length decides the form, with fixed winning ties. 1e+20 (5 characters) beats 21 digits, and
// 1e-05 beats 0.00001. But 123456 beats 1.23456e+05, and 100 beats 1e+02. 1e+16 is shorter than
// its 17 digits, while 9007199254740992 stays fixed because its scientific form,
// 9.007199254740992e+15, needs 21 characters.
inline std::vector<ShortestRow> shortest_rows() {
    return {
        {0x1.999999999999ap-4, "0.1"},
        {0x1.5af1d78b58c4p+66, "1e+20"},
        {0x1.b1ae4d6e2ef5p+69, "1e+21"},
        {0x1.e24p+16, "123456"},
        {0x1.4f8b588e368f1p-17, "1e-05"},
        {0x1.a36e2eb1c432dp-14, "1e-04"},
        {-0x1.421f5f40d8376p-23, "-1.5e-07"},
        {0x1.d42aea2879f2ep+328, "1e+99"},
        {0x0.0000000000001p-1022, "5e-324"},
        {0x1.fffffffffffffp+1023, "1.7976931348623157e+308"},
        {0x1.3333333333334p-2, "0.30000000000000004"},
        {0x1.bdc5974003de2p+57, "250947236081941568"},
        {0x1.9p+6, "100"},
        {0x1.1c37937e08p+53, "1e+16"},
        {0x1p+53, "9007199254740992"},
    };
}

}  // namespace table
