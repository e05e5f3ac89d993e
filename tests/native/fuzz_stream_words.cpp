// Generated words and soil base texts: the module's stream-number reading
// against formatted stream input (operator>> of a std::istringstream into
// a double, classic locale), which it stands in for.
//
// - One read of a word, as the series reader converts the selected word:
//   the value (bit for bit), whether the read failed, and where it stopped.
// - A base text read number after number until a read fails, as the soil
//   writer takes its layer values: the real loop (changed_layer_values
//   with the relative method and a trial value of 0, which keeps every
//   number as read) against the stream.
//
// The stream is libstdc++'s (see stream_words.cpp): with another C++
// library the program only says so and exits 77.
//
// Usage: fuzz_stream_words SEED COUNT. The words come from a seeded
// generator, so a seed and a count name a fixed set of cases. Prints each
// mismatch and exits 1 when there is any; otherwise prints
// "compared COUNT words" and exits 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "inputfiles/change_rule.hpp"
#include "check_support.hpp"
#include "text/lines.hpp"
#include "text/numbers.hpp"

namespace {

int mismatches = 0;

using check::bits;
using check::show;

class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

    std::string digits(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
        return s;
    }

    // A word as it may stand in a model output column: mostly numbers in
    // the model's forms, with the damage real files show (asterisk runs,
    // glued words, cut exponents) and bytes no number holds.
    std::string word() {
        switch (pick(6)) {
            case 0: return noise(1 + pick(12));
            case 1: return number() + noise(pick(3));
            case 2: return number() + number();  // glued columns, e.g. 0.1E+02-0.5E-01
            case 3: return long_number();
            default: return number();
        }
    }

    std::string number() {
        std::string w;
        if (pick(3) == 0) w += "+-"[pick(2)];
        const int lead = pick(4) == 0 ? 0 : pick(6) + 1;
        w += digits(lead);
        if (pick(4) != 0) {
            w += '.';
            w += digits(pick(4) == 0 ? 0 : pick(9) + 1);
        }
        if (pick(2) == 0) {
            w += "eEdD"[pick(4) == 0 ? 2 + pick(2) : pick(2)];  // D: a Fortran double exponent
            if (pick(3) != 0) w += "+-"[pick(2)];
            const int e = pick(6);
            w += e == 0 ? std::string() : e == 1 ? digits(3 + pick(3)) : std::to_string(pick(330));
        }
        return w;
    }

    // Past the digits from_chars handles alone, and past the double range,
    // where the C library decides.
    std::string long_number() {
        std::string w = pick(2) == 0 ? "-" : "";
        w += digits(1 + pick(400));
        if (pick(2) == 0) w += "." + digits(pick(400));
        if (pick(2) == 0) w += "e" + std::string(pick(2) == 0 ? "-" : "") + std::to_string(pick(700));
        return w;
    }

    std::string noise(int n) {
        static const char alphabet[] = "0123456789+-.eE*xXpPiInNfFaAyY_,;()#\x01\x7f\x80\xff";
        std::string s;
        for (int i = 0; i < n; ++i) s += alphabet[pick(static_cast<int>(sizeof alphabet) - 1)];
        if (pick(20) == 0) s.insert(static_cast<std::size_t>(pick(static_cast<int>(s.size()) + 1)), 1, '\0');
        return s;
    }

    std::string blanks() {
        static const char space[] = " \t\v\f\r\n";
        std::string s;
        for (int i = 0, n = 1 + pick(3); i < n; ++i) s += space[pick(4) == 0 ? pick(6) : 0];
        return s;
    }

    // A soil base text: layer values separated by white space, sometimes
    // with a word that ends the list.
    std::string base_text() {
        std::string s = pick(3) == 0 ? blanks() : "";
        for (int i = 0, n = pick(8); i < n; ++i) {
            if (i) s += blanks();
            s += pick(8) == 0 ? word() : number();
        }
        if (pick(4) == 0) s += blanks();
        return s;
    }

private:
    std::mt19937_64 rng_;
};

void check_word(const std::string& word) {
    std::istringstream in(word);
    in.imbue(std::locale::classic());
    in >> std::noskipws;
    double stream_value = 12345.678;
    in >> stream_value;
    const bool stream_fail = in.fail();
    const long stream_used = static_cast<long>(in.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in));

    const char* p = word.data();
    const auto own = utility::text::read_stream_double(p, p + word.size());
    const long own_used = static_cast<long>(own.next - p);
    if (bits(stream_value) != bits(own.value) || stream_fail == own.ok || stream_used != own_used) {
        if (++mismatches <= 40) {
            std::printf("MISMATCH word \"%s\": stream %.17g fail %d used %ld; module %.17g fail %d used %ld\n",
                        show(word).c_str(), stream_value, stream_fail ? 1 : 0, stream_used, own.value,
                        own.ok ? 0 : 1, own_used);
        }
    }
}

void check_base_text(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::vector<double> stream_values;
    for (;;) {
        double v;
        if (!(in >> v)) break;
        stream_values.push_back(v);
    }
    // Method 1 with a trial value of 0: (0 + 1) * o, every number as read.
    const std::vector<double> own = utility::inputfiles::changed_layer_values(text, 1, 0.0);
    bool same = own.size() == stream_values.size();
    for (std::size_t i = 0; same && i < own.size(); ++i) same = bits(own[i]) == bits(stream_values[i]);
    if (!same && ++mismatches <= 40) {
        std::printf("MISMATCH base text \"%s\": stream reads %zu numbers, the soil writer %zu\n", show(text).c_str(),
                    stream_values.size(), own.size());
    }
}

}  // namespace

int main(int argc, char** argv) {
#ifndef __GLIBCXX__
    std::printf("skipped: the stream to compare with is libstdc++'s, and this C++ library is another\n");
    (void)argc;
    (void)argv;
    return 77;
#endif
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SEED COUNT\n", argv[0]);
        return 2;
    }
    const std::uint64_t seed = std::strtoull(argv[1], nullptr, 10);
    const long count = std::strtol(argv[2], nullptr, 10);
    Generator g(seed);
    for (long i = 0; i < count; ++i) {
        check_word(g.word());
        check_base_text(g.base_text());
    }
    if (mismatches != 0) {
        std::printf("%d mismatches (seed %llu, %ld words)\n", mismatches, static_cast<unsigned long long>(seed), count);
        return 1;
    }
    std::printf("compared %ld words and %ld base texts\n", count, count);
    return 0;
}
