// Checks utility::text::read_stream_double against the conversion it stands
// in for: operator>> of a std::istringstream into a double, classic locale.
// For every word of a large table the two must agree on the value (bit for
// bit, so -0 and +0 differ), on whether the read failed, and on how many
// characters were consumed. A second check reads whole blank-separated texts
// number after number, the way the soil-layer values are taken.
//
// The stream is libstdc++'s: other C++ libraries read some words otherwise
// (libc++ gathers hexadecimal digits and the letters x and p into the
// number, so it reads "0x1A" as 26 and fails on "1.5e+02abc", of which
// libstdc++ reads 150), and the module keeps one behaviour everywhere, the
// table's. With another library the program only says so and exits 77.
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
#include "conversion_tables.hpp"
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

// The words of the fixed table, which the module's results are also
// checked against everywhere (conversion_table.cpp).
std::vector<std::string> fixed_words() {
    std::vector<std::string> w;
    for (const table::WordRow& row : table::word_rows()) w.push_back(row.word);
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
#ifndef __GLIBCXX__
    std::printf("skipped: the stream to compare with is libstdc++'s, and this C++ library is another\n");
    return 77;
#endif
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
