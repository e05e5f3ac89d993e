// Checks utility::text::read_stream_double against the conversion it stands
// in for: operator>> of a std::istringstream into a double, classic locale.
// For every word of a large table the two must agree on the value (bit for
// bit, so -0 and +0 differ), on whether the read failed, and on how many
// characters were consumed. A second check reads whole blank-separated texts
// number after number, the way the soil-layer values are taken.
//
// Prints each mismatch and exits 1 when there is any; prints a summary line
// and exits 0 otherwise.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "check_support.hpp"
#include "text/lines.hpp"
#include "text/numbers.hpp"

namespace {

int mismatches = 0;
long checked = 0;

using check::bits;
using check::show;

void report(const char* what, const std::string& word, double stream_value, bool stream_fail, long stream_used,
            double own_value, bool own_fail, long own_used) {
    ++mismatches;
    if (mismatches > 60) return;
    std::printf("MISMATCH (%s) word \"%s\": stream value %.17g fail %d used %ld; read_stream_double value %.17g "
                "fail %d used %ld\n",
                what, show(word).c_str(), stream_value, stream_fail ? 1 : 0, stream_used, own_value, own_fail ? 1 : 0,
                own_used);
}

// One read at the very first character (no white space skipped).
void check_word(const std::string& word) {
    ++checked;
    std::istringstream in(word);
    in.imbue(std::locale::classic());
    in >> std::noskipws;
    double stream_value = 12345.678;  // any value: the read always stores one
    in >> stream_value;
    const bool stream_fail = in.fail();
    const long stream_used = static_cast<long>(in.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in));

    const char* p = word.data();
    const auto own = utility::text::read_stream_double(p, p + word.size());
    const long own_used = static_cast<long>(own.next - p);

    if (bits(stream_value) != bits(own.value) || stream_fail != !own.ok || stream_used != own_used) {
        report("one read", word, stream_value, stream_fail, stream_used, own.value, !own.ok, own_used);
    }
}

// Numbers read one after another, white space skipped before each, until a
// read fails or the text ends.
void check_sequence(const std::string& text) {
    ++checked;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::vector<double> stream_values;
    double stream_last = 0.0;
    bool stream_failed = false;
    for (;;) {
        in >> std::ws;
        if (in.eof()) break;
        double v = 0.0;
        in >> v;
        if (in.fail()) {
            stream_failed = true;
            stream_last = v;
            break;
        }
        stream_values.push_back(v);
    }

    std::vector<double> own_values;
    double own_last = 0.0;
    bool own_failed = false;
    const char* p = text.data();
    const char* const end = p + text.size();
    for (;;) {
        while (p < end && utility::text::is_space(*p)) ++p;
        if (p == end) break;
        const auto r = utility::text::read_stream_double(p, end);
        if (!r.ok) {
            own_failed = true;
            own_last = r.value;
            break;
        }
        own_values.push_back(r.value);
        p = r.next;
    }

    bool same = stream_values.size() == own_values.size() && stream_failed == own_failed &&
                bits(stream_last) == bits(own_last);
    for (std::size_t i = 0; same && i < own_values.size(); ++i) same = bits(stream_values[i]) == bits(own_values[i]);
    if (!same) {
        report("sequence", text, stream_values.empty() ? stream_last : stream_values.back(), stream_failed,
               static_cast<long>(stream_values.size()), own_values.empty() ? own_last : own_values.back(), own_failed,
               static_cast<long>(own_values.size()));
    }
}

std::vector<std::string> fixed_words() {
    std::vector<std::string> w = {
        // SWAT output and input words
        "0.1234E+02", ".45201E+04", "0.000E+00", "-0.5E-03", "0.7422E+01", "0.100E+00", "0.458E-06",
        ".94283E-08", "236.506", "1000.000", "-0.013", "-6.500", "0.7560", "1985.17853E+04", "2.0.17853E+04",
        "1.17853E+04", "000010001", "0.00", "203.20", "1447.00000",
        // integers
        "0", "1", "-1", "+1", "7", "42", "1985", "2147483647", "-2147483648", "2147483648", "9223372036854775807",
        "9223372036854775808", "18446744073709551616", "-0", "+0", "00", "-00",
        // asterisk runs and names (Fortran overflow fields, labels)
        "*", "**", "********", "*1", "1*", "1.5*", "REACH", "BIGSUB", "FRSD", "LULC", "FLOW_OUTcms", "x", "e5",
        "E5", "inf", "INF", "-inf", "infinity", "nan", "NaN", "-nan", "0x1A", "0X1p3", "0x", "1d3", "1D3",
        "1,5", "1_000",
        // incomplete and malformed numbers
        "", "1e", "1E", "1e+", "1e-", "1E+", "1e+x", "1ex", "1ee5", "1e+-5", "1e-+5", "1e5e5", "1e5.5", "1.5e+02abc",
        "-", "+", ".", "-.", "+.", "..", ".e5", "-.e5", ".5", "-.5", "+.5", "5.", "-5.", "5.e3", "5.e", "5.e+",
        "1.2.3", "1..2", "+-5", "-+5", "--5", "++5", " 5", "\t5", "5 ", "5\n", "e", "E", "-e", "+E5",
        // leading zeros
        "007", "-007", "0000000000000000000000000001.5", "000.000", "0.0000000000000000000000000001",
        "00000000000000000000000000000000000000000001e-10", "1e0000000000000000000000000000000000001",
        "1e-0000000000000000000000000000000000001", "0e0", "0e-0", "0e+0",
        // huge and tiny magnitudes
        "1e308", "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308",
        "1.79769313486231570814527423731704356798070e308", "1.7976931348623158079372897140530341507993e308",
        "1.7976931348623158079372897140530341507994e308", "1.7976931348623158079372897140530341507992e308",
        "1e309", "1e999", "-1e999", "1E999", "9e9999999999999999999", "-9e9999999999999999999",
        "1e2147483647", "1e2147483648", "1e-2147483648", "1e-2147483649", "0e99999999999999999999",
        "0.0e99999", "-0e999", "1e-300", "1e-307", "2.2250738585072014e-308", "2.2250738585072011e-308",
        "2.2250738585072012e-308", "2e-308", "1e-310", "4.9e-324", "4.9406564584124654e-324", "5e-324",
        "3e-324", "2.5e-324", "2.4703282292062328e-324", "2.4703282292062327e-324", "2e-324", "1e-324",
        "1e-400", "-1e-400", "1e-99999999999999999999", "-1e-99999999999999999999",
        // rounding: halfway and near-halfway cases
        "0.1", "0.2", "0.3", "1.1", "2.675", "0.30000000000000004", "9007199254740992", "9007199254740993",
        "9007199254740994", "9007199254740995", "9007199254740993.0000000000000000001",
        "9007199254740992.9999999999999999999", "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203124",
        "1.00000000000000011102230246251565404236316680908203126", "123456789012345678901234567890",
        "0.000000000000000000000000000000000000000000000000000000001234567890123456789", "8.98846567431158e307",
        "4.35table", "-4.35e+2table",
    };
    // 800-digit numbers
    w.push_back("1" + std::string(799, '0'));                                  // about 1e799: overflow
    w.push_back("-1" + std::string(799, '0'));                                 // -1e799
    w.push_back("0." + std::string(799, '0') + "1");                           // 1e-800: underflow
    w.push_back(std::string(400, '9') + "." + std::string(400, '9') + "e-400");  // just below 1.0
    w.push_back("9007199254740993" + std::string(784, '0') + "e-784");          // exactly halfway: even
    w.push_back("9007199254740993" + std::string(783, '0') + "1e-784");         // just above halfway
    w.push_back("9007199254740992" + std::string(783, '9') + "9e-784");         // just below halfway
    {
        std::string digits;
        for (int i = 0; i < 800; ++i) digits += static_cast<char>('0' + (i * 7 + 3) % 10);
        w.push_back(digits + "e-700");           // about 3e99
        w.push_back("." + digits);               // about 0.3
        w.push_back("-" + digits + "E-1100");    // below the smallest denormal: -0
        w.push_back(digits + "e-1120");          // in the denormal range
        w.push_back(digits.substr(0, 20) + "." + digits + "xyz");
    }
    // bytes the stream treats as plain non-number characters
    w.push_back(std::string("1\0" "5", 3));
    w.push_back(std::string("\0" "5", 2));
    w.push_back("1\xc2\xb0");
    w.push_back("\xff" "1");
    return w;
}

// Words that are numbers by construction: sign, digits, point, digits,
// exponent; each part present or not, exponents spread over the whole range.
std::string structured_word(std::mt19937_64& rng) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
    std::string w;
    switch (pick(4)) {
        case 0: w += '-'; break;
        case 1: w += '+'; break;
        default: break;
    }
    const int lead = pick(3) == 0 ? pick(30) : pick(8);
    for (int i = 0; i < lead; ++i) w += static_cast<char>('0' + pick(10));
    if (pick(3) != 0) {
        w += '.';
        const int frac = pick(3) == 0 ? pick(30) : pick(8);
        for (int i = 0; i < frac; ++i) w += static_cast<char>('0' + pick(10));
    }
    if (pick(2) == 0) {
        w += pick(2) == 0 ? 'e' : 'E';
        switch (pick(3)) {
            case 0: w += '-'; break;
            case 1: w += '+'; break;
            default: break;
        }
        const int exponent = pick(5) == 0 ? pick(1000) : pick(330);
        if (pick(10) != 0) w += std::to_string(exponent);
    }
    if (pick(6) == 0) w += "xE.+-5"[pick(6)];
    return w;
}

}  // namespace

int main() {
    for (const std::string& w : fixed_words()) {
        check_word(w);
        check_sequence(w);
        check_sequence(w + " " + w);
    }

    std::mt19937_64 rng(20240611);
    const std::string alphabet = "0123456789+-.eE x";
    for (int i = 0; i < 200000; ++i) {
        const int length = static_cast<int>(rng() % 14);
        std::string w;
        for (int k = 0; k < length; ++k) w += alphabet[rng() % alphabet.size()];
        check_word(w);
        check_sequence(w);
    }
    for (int i = 0; i < 100000; ++i) {
        const std::string w = structured_word(rng);
        check_word(w);
        if (i % 4 == 0) check_sequence(w + " " + structured_word(rng) + "\t" + structured_word(rng));
    }

    if (mismatches != 0) {
        std::printf("%d mismatches in %ld checks\n", mismatches, checked);
        return 1;
    }
    std::printf("all %ld checks agree\n", checked);
    return 0;
}
