#include "text/numbers.hpp"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "text/lines.hpp"

// Every conversion here is done by the module itself, with exact integer
// arithmetic where a double cannot give the exact result. The C and C++
// libraries are not asked: their decimal conversions follow the locale the
// host process has set (a host may set one whose decimal point is a comma),
// the locale-free ones (from_chars and to_chars for double) are missing from
// several C++ libraries the module is built with, and the C libraries differ
// in how they round long numbers and in when they report a range error. Done
// here, a text gives the same double, and a double the same text, on every
// platform.

namespace utility::text {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// An unsigned integer of up to 7168 bits, held on the stack. The largest
// the conversions need is about 4000 bits: 800 decimal digits times a
// power of five for the exponent, or a double's 53 bits times 5^1074.
class Big {
public:
    static constexpr int capacity = 224;

    Big() = default;
    explicit Big(u64 v) { set(v); }

    void set(u64 v) {
        n_ = 0;
        if (v != 0) limb_[n_++] = static_cast<u32>(v);
        if ((v >> 32) != 0) limb_[n_++] = static_cast<u32>(v >> 32);
    }

    bool is_zero() const { return n_ == 0; }

    int bit_length() const {
        if (n_ == 0) return 0;
        u32 top = limb_[n_ - 1];
        int bits = 0;
        while (top != 0) { ++bits; top >>= 1; }
        return (n_ - 1) * 32 + bits;
    }

    bool bit(int i) const {
        const int k = i / 32;
        return k < n_ && ((limb_[k] >> (i % 32)) & 1u) != 0;
    }

    // Whether any bit below position i is set.
    bool any_below(int i) const {
        const int whole = i / 32;
        for (int k = 0; k < whole && k < n_; ++k) {
            if (limb_[k] != 0) return true;
        }
        if (whole < n_ && i % 32 != 0) return (limb_[whole] & ((u32{1} << (i % 32)) - 1)) != 0;
        return false;
    }

    // The value as a u64; only for values below 2^64.
    u64 low64() const {
        u64 v = 0;
        if (n_ > 0) v = limb_[0];
        if (n_ > 1) v |= u64{limb_[1]} << 32;
        return v;
    }

    void mul_add(u32 factor, u32 addend) {
        u64 carry = addend;
        for (int k = 0; k < n_; ++k) {
            const u64 t = u64{limb_[k]} * factor + carry;
            limb_[k] = static_cast<u32>(t);
            carry = t >> 32;
        }
        if (carry != 0) push(static_cast<u32>(carry));
    }

    void mul_pow5(int k) {
        // 5^13 is the largest power of five below 2^32.
        while (k >= 13) { mul_add(1220703125u, 0); k -= 13; }
        u32 f = 1;
        while (k-- > 0) f *= 5;
        if (f != 1) mul_add(f, 0);
    }

    void shift_left(int bits) {
        if (n_ == 0 || bits == 0) return;
        const int whole = bits / 32;
        const int part = bits % 32;
        if (n_ + whole + 1 > capacity) too_large();
        limb_[n_ + whole] = 0;
        if (part == 0) {
            for (int k = n_ - 1; k >= 0; --k) limb_[k + whole] = limb_[k];
        } else {
            for (int k = n_ - 1; k >= 0; --k) {
                limb_[k + whole + 1] |= limb_[k] >> (32 - part);
                limb_[k + whole] = limb_[k] << part;
            }
        }
        for (int k = 0; k < whole; ++k) limb_[k] = 0;
        n_ += whole + 1;
        trim();
    }

    void shift_right(int bits) {
        const int whole = bits / 32;
        const int part = bits % 32;
        if (whole >= n_) { n_ = 0; return; }
        for (int k = 0; k + whole < n_; ++k) {
            u32 v = limb_[k + whole] >> part;
            if (part != 0 && k + whole + 1 < n_) v |= limb_[k + whole + 1] << (32 - part);
            limb_[k] = v;
        }
        n_ -= whole;
        trim();
    }

    // Shifts right by `bits`, rounding half to even.
    void shift_right_rounded(int bits) {
        if (bits <= 0) return;
        const bool half = bit(bits - 1);
        const bool rest = any_below(bits - 1);
        shift_right(bits);
        if (half && (rest || bit(0))) mul_add(1, 1);
    }

    void subtract(const Big& b) {  // *this >= b
        u64 borrow = 0;
        for (int k = 0; k < n_; ++k) {
            const u64 sub = (k < b.n_ ? b.limb_[k] : 0u) + borrow;
            const u64 cur = limb_[k];
            limb_[k] = static_cast<u32>(cur - sub);
            borrow = cur < sub ? 1 : 0;
        }
        trim();
    }

    friend int compare(const Big& a, const Big& b) {
        if (a.n_ != b.n_) return a.n_ < b.n_ ? -1 : 1;
        for (int k = a.n_ - 1; k >= 0; --k) {
            if (a.limb_[k] != b.limb_[k]) return a.limb_[k] < b.limb_[k] ? -1 : 1;
        }
        return 0;
    }

    // Divides by a small divisor and returns the remainder.
    u32 divide_small(u32 divisor) {
        u64 rem = 0;
        for (int k = n_ - 1; k >= 0; --k) {
            const u64 cur = (rem << 32) | limb_[k];
            limb_[k] = static_cast<u32>(cur / divisor);
            rem = cur % divisor;
        }
        trim();
        return static_cast<u32>(rem);
    }

    // Writes the value in decimal; the value is used up.
    void take_decimal(std::string& out) {
        if (n_ == 0) { out += '0'; return; }
        // Groups of nine digits, least significant first.
        u32 groups[Big::capacity * 32 / 29 + 2];
        int count = 0;
        while (!is_zero()) groups[count++] = divide_small(1000000000u);
        char buffer[16];
        for (int g = count - 1; g >= 0; --g) {
            int len = 0;
            u32 v = groups[g];
            do { buffer[len++] = static_cast<char>('0' + v % 10); v /= 10; } while (v != 0);
            if (g != count - 1) while (len < 9) buffer[len++] = '0';
            while (len > 0) out += buffer[--len];
        }
    }

private:
    [[noreturn]] static void too_large() { throw std::length_error("number conversion: intermediate value too large"); }

    void push(u32 v) {
        if (n_ == capacity) too_large();
        limb_[n_++] = v;
    }
    void trim() {
        while (n_ > 0 && limb_[n_ - 1] == 0) --n_;
    }

    u32 limb_[capacity];
    int n_ = 0;
};

// floor(a / b) for a quotient below 2^64; `a` is left holding the remainder.
u64 divide(Big& a, const Big& b) {
    Big shifted = b;
    shifted.shift_left(63);
    u64 q = 0;
    for (int bit = 63; bit >= 0; --bit) {
        if (compare(a, shifted) >= 0) {
            a.subtract(shifted);
            q |= u64{1} << bit;
        }
        shifted.shift_right(1);
    }
    return q;
}

int bit_length(u64 v) {
    int bits = 0;
    while (v != 0) { ++bits; v >>= 1; }
    return bits;
}

// A positive value q * 2^exp2 (plus a little more when `sticky`: bits
// below q's lowest that are not all zero), rounded to a double, half to
// even, with the IEEE flags: inexact, overflow, and tiny (the result,
// rounded as if the exponent range were unbounded, lies below the smallest
// normal double).
struct Rounded {
    double value;
    bool inexact;
    bool overflow;
    bool tiny;
};

Rounded round_binary(u64 q, int exp2, bool sticky) {
    if (q == 0) return {0.0, sticky, false, sticky};
    int b = bit_length(q);
    if (sticky && b < 64) {
        // The sticky bits lie below every bit the rounding looks at.
        q <<= 64 - b;
        exp2 -= 64 - b;
        b = 64;
    }
    const int top = exp2 + b - 1;  // exponent of the leading bit
    auto round_at = [&](int drop, u64& mant, bool& inexact) {
        if (drop <= 0) { mant = q; inexact = sticky; return; }
        if (drop > 64) { mant = 0; inexact = true; return; }
        const u64 rem = drop == 64 ? q : (q & ((u64{1} << drop) - 1));
        mant = drop == 64 ? 0 : (q >> drop);
        const u64 half = u64{1} << (drop - 1);
        inexact = rem != 0 || sticky;
        if (rem > half || (rem == half && (sticky || (mant & 1) != 0))) ++mant;
    };

    // Tiny, judged after rounding to 53 bits with an unbounded exponent.
    u64 mant_u = 0;
    bool inexact_u = false;
    round_at(b - 53, mant_u, inexact_u);
    const int top_u = top + (b > 53 && mant_u == (u64{1} << 53) ? 1 : 0);
    const bool tiny = top_u < -1022;

    // The real rounding: 53 bits, none below 2^-1074.
    const int drop = std::max(b - 53, -1074 - exp2);
    u64 mant = 0;
    bool inexact = false;
    round_at(drop, mant, inexact);
    const int scale = exp2 + std::max(drop, 0);
    const double value = mant == 0 ? 0.0 : std::ldexp(static_cast<double>(mant), scale);
    const bool overflow = std::isinf(value);
    return {value, inexact || overflow, overflow, tiny};
}

// The significant digits of a decimal number and its power of ten:
// value = digits * 10^exponent. At most `kept` digits are held; past them
// only whether another digit is non-zero matters (`sticky`), as a double
// halfway between two neighbours has at most 767 significant digits.
struct Decimal {
    static constexpr int kept = 800;
    char digits[kept];
    int count = 0;
    long exponent = 0;
    bool sticky = false;
    bool negative = false;
};

// Exponent magnitudes past this lie far outside the double range whatever
// the digits; the bound only keeps the arithmetic from overflowing.
constexpr long exponent_bound = 100000;

Rounded decimal_to_double(const Decimal& d) {
    int count = d.count;
    long exponent = d.exponent;
    if (!d.sticky) {
        while (count > 0 && d.digits[count - 1] == '0') { --count; ++exponent; }
    }
    if (count == 0) return {0.0, false, false, false};
    // 10^309 and more overflow; below 10^-325 every value rounds to zero.
    if (count + exponent > 310) return {std::numeric_limits<double>::infinity(), true, true, false};
    if (count + exponent < -330) return {0.0, true, false, true};

#if FLT_EVAL_METHOD == 0
    static constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Both the digits and the power of ten are exact doubles, so one
    // correctly rounded operation gives the correctly rounded result.
    if (!d.sticky && count <= 15 && exponent >= -22 && exponent <= 22) {
        u64 m = 0;
        for (int i = 0; i < count; ++i) m = m * 10 + static_cast<u64>(d.digits[i] - '0');
        const double x = static_cast<double>(m);
        const double value = exponent >= 0 ? x * exact_powers[exponent] : x / exact_powers[-exponent];
        return {value, false, false, false};
    }
#endif

    Big n;
    {
        int i = 0;
        while (i < count) {
            u32 group = 0;
            u32 scale = 1;
            for (int k = 0; k < 9 && i < count; ++k, ++i) {
                group = group * 10 + static_cast<u32>(d.digits[i] - '0');
                scale *= 10;
            }
            n.mul_add(scale, group);
        }
    }
    const int e = static_cast<int>(exponent);
    if (e >= 0) {
        // digits * 5^e * 2^e: keep the top 64 bits.
        n.mul_pow5(e);
        const int bits = n.bit_length();
        const int cut = std::max(bits - 64, 0);
        const bool lost = n.any_below(cut);
        n.shift_right(cut);
        return round_binary(n.low64(), e + cut, lost || d.sticky);
    }
    // digits / (5^-e * 2^-e): a 63- or 64-bit quotient and its remainder.
    Big p(1);
    p.mul_pow5(-e);
    const int s = 63 + p.bit_length() - n.bit_length();
    if (s >= 0) n.shift_left(s); else p.shift_left(-s);
    const u64 q = divide(n, p);
    return round_binary(q, e - std::max(s, 0) + std::max(-s, 0), !n.is_zero() || d.sticky);
}

bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether [p, end) starts with `word`, in any case.
bool starts_with_word(const char* p, const char* end, const char* word) {
    for (; *word != '\0'; ++word, ++p) {
        if (p == end || lower(*p) != *word) return false;
    }
    return true;
}

// An optional exponent: a mark, an optional sign and at least one digit.
// Returns where it ends (p itself when there is none) and adds its value.
const char* scan_exponent(const char* p, const char* end, char mark, long& exponent) {
    if (p == end || lower(*p) != mark) return p;
    const char* q = p + 1;
    bool negative = false;
    if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
    if (q == end || !is_digit(*q)) return p;
    long value = 0;
    for (; q < end && is_digit(*q); ++q) {
        if (value < exponent_bound) value = value * 10 + (*q - '0');
    }
    exponent += negative ? -value : value;
    return q;
}

// Decimal digits with at most one point, then an optional exponent.
// Returns where the number ends, or p where no digit stands before the
// exponent.
const char* scan_decimal(const char* p, const char* end, Decimal& d) {
    const char* q = p;
    bool any = false;
    bool point = false;
    long dropped = 0;  // digits before the point that were not kept
    long fraction = 0;  // kept digits after the point
    for (; q < end; ++q) {
        const char c = *q;
        if (is_digit(c)) {
            any = true;
            if (d.count == 0 && c == '0') {
                if (point) ++fraction;
                continue;
            }
            if (d.count < Decimal::kept) {
                d.digits[d.count++] = c;
                if (point) ++fraction;
            } else {
                if (c != '0') d.sticky = true;
                if (!point) ++dropped;
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
        if (fraction > exponent_bound) fraction = exponent_bound;
        if (dropped > exponent_bound) dropped = exponent_bound;
    }
    if (!any) return p;
    d.exponent = dropped - fraction;
    q = scan_exponent(q, end, 'e', d.exponent);
    return q;
}

// Hexadecimal digits with at most one point after "0x", then an optional
// binary exponent. Returns where the number ends, or p where no hex digit
// follows the prefix.
const char* scan_hex(const char* p, const char* end, Rounded& r) {
    const char* q = p;
    bool any = false;
    bool point = false;
    u64 mant = 0;
    int kept = 0;
    bool sticky = false;
    long exp2 = 0;
    for (; q < end; ++q) {
        const char c = *q;
        if (is_hex_digit(c)) {
            any = true;
            const int v = hex_value(c);
            if (kept == 0 && v == 0) {
                if (point) exp2 -= 4;
            } else if (kept < 16) {
                mant = (mant << 4) | static_cast<u64>(v);
                ++kept;
                if (point) exp2 -= 4;
            } else {
                if (v != 0) sticky = true;
                if (!point) exp2 += 4;
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
        if (exp2 > exponent_bound) exp2 = exponent_bound;
        if (exp2 < -exponent_bound) exp2 = -exponent_bound;
    }
    if (!any) return p;
    q = scan_exponent(q, end, 'p', exp2);
    if (mant == 0) {
        r = {0.0, false, false, false};
    } else if (exp2 > 2000) {
        r = {std::numeric_limits<double>::infinity(), true, true, false};
    } else if (exp2 < -2000) {
        r = {0.0, true, false, true};
    } else {
        r = round_binary(mant, static_cast<int>(exp2), sticky);
    }
    return q;
}

// The payload of "nan(...)": the sequence read as an unsigned number in
// C's notation (0x for hexadecimal, a leading 0 for octal), or none when
// it is not one.
u64 nan_payload(const char* p, const char* end) {
    int base = 10;
    if (end - p >= 2 && p[0] == '0' && lower(p[1]) == 'x') {
        base = 16;
        p += 2;
    } else if (p < end && *p == '0') {
        base = 8;
    }
    if (p == end) return 0;
    u64 value = 0;
    for (; p < end; ++p) {
        const int v = is_hex_digit(*p) ? hex_value(*p) : 99;
        if (v >= base) return 0;
        if (value > (UINT64_MAX - static_cast<u64>(v)) / static_cast<u64>(base)) {
            value = UINT64_MAX;
        } else {
            value = value * static_cast<u64>(base) + static_cast<u64>(v);
        }
    }
    return value;
}

double make_nan(bool negative, u64 payload) {
    u64 bits = 0x7ff8000000000000ull | (payload & 0x0007ffffffffffffull);
    if (negative) bits |= 0x8000000000000000ull;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

struct Parsed {
    const char* next;  // where the number ends; the start when none
    double value;
    bool range_error;
};

// The C library's decimal conversion of a double (strtod) in the "C"
// locale: white space, a sign, then a decimal or hexadecimal number,
// "inf", "infinity" or "nan" with an optional "(...)". A range error is
// an overflow, or a result that is tiny and inexact.
Parsed parse_c_double(const char* start, const char* end) {
    const char* p = start;
    while (p < end && is_space(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    const double sign = negative ? -1.0 : 1.0;

    if (starts_with_word(p, end, "inf")) {
        p += starts_with_word(p, end, "infinity") ? 8 : 3;
        return {p, sign * std::numeric_limits<double>::infinity(), false};
    }
    if (starts_with_word(p, end, "nan")) {
        p += 3;
        u64 payload = 0;
        if (p < end && *p == '(') {
            const char* q = p + 1;
            while (q < end && (is_digit(*q) || (lower(*q) >= 'a' && lower(*q) <= 'z') || *q == '_')) ++q;
            if (q < end && *q == ')') {
                payload = nan_payload(p + 1, q);
                p = q + 1;
            }
        }
        return {p, make_nan(negative, payload), false};
    }

    Rounded r{};
    const char* q = p;
    if (end - p >= 2 && p[0] == '0' && lower(p[1]) == 'x') q = scan_hex(p + 2, end, r);
    if (q == p || q == p + 2) {
        // Not hexadecimal ("0x" with no digit reads as the 0 alone).
        Decimal d;
        q = scan_decimal(p, end, d);
        if (q == p) return {start, 0.0, false};
        r = decimal_to_double(d);
    }
    return {q, sign * r.value, r.overflow || (r.tiny && r.inexact)};
}

// |value| = m * 2^e with m a whole number below 2^53.
void split_double(double value, u64& m, int& e) {
    int exp2 = 0;
    const double fraction = std::frexp(std::fabs(value), &exp2);  // in [0.5, 1)
    m = static_cast<u64>(std::ldexp(fraction, 53));
    e = exp2 - 53;
    if (e < -1074) {
        m >>= -1074 - e;  // subnormal: the low bits are zero
        e = -1074;
    }
}

void append_special(std::string& out, double value) {
    if (std::signbit(value)) out += '-';
    out += std::isnan(value) ? "nan" : "inf";
}

// The digits of round(|value| * 10^k), half to even, for a result below
// 2^64.
u64 scaled_digits(u64 m, int e, int k) {
    if (k >= 0) {
        Big n(m);
        n.mul_pow5(k);
        const int t = e + k;
        if (t >= 0) n.shift_left(t); else n.shift_right_rounded(-t);
        return n.low64();
    }
    Big n(m);
    Big p(1);
    p.mul_pow5(-k);
    const int t = e + k;
    if (t >= 0) n.shift_left(t); else p.shift_left(-t);
    u64 q = divide(n, p);
    n.shift_left(1);
    const int c = compare(n, p);
    if (c > 0 || (c == 0 && (q & 1) != 0)) ++q;
    return q;
}

}  // namespace

double stod_classic(std::string_view text) {
    const char* p = text.data();
    const Parsed r = parse_c_double(p, p + text.size());
    if (r.next == p) throw std::invalid_argument("invalid stod argument");
    if (r.range_error) throw std::out_of_range("stod argument out of range");
    return r.value;
}

int stoi_classic(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end && is_space(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end || !is_digit(*p)) throw std::invalid_argument("invalid stoi argument");
    long long value = 0;
    bool range = false;
    for (; p < end && is_digit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > 2147483648LL) {
            range = true;
            value = 2147483648LL;
        }
    }
    if (negative) value = -value;
    if (range || value < INT_MIN || value > INT_MAX) throw std::out_of_range("stoi argument out of range");
    return static_cast<int>(value);
}

StreamNumber read_stream_double(const char* p, const char* end) {
    // The characters that formatted input accepts, in its order: an
    // optional sign, digits with at most one point, then an exponent mark
    // (only after a digit) with an optional sign and digits.
    const char* q = p;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    bool mantissa = false;
    bool point = false;
    bool exponent = false;
    bool exponent_digits = false;
    while (q < end) {
        const char c = *q;
        if (is_digit(c)) {
            if (exponent) exponent_digits = true; else mantissa = true;
        } else if (c == '.' && !point && !exponent) {
            point = true;
        } else if ((c == 'e' || c == 'E') && !exponent && mantissa) {
            exponent = true;
            if (q + 1 < end && (q[1] == '+' || q[1] == '-')) ++q;
        } else {
            break;
        }
        ++q;
    }
    // The stream converts the gathered text and fails unless all of it is
    // a number: no digit, or an exponent mark without digits, reads as 0.
    if (!mantissa || (exponent && !exponent_digits)) return {q, false, 0.0};

    const bool negative = *p == '-';
    const char* first = (*p == '+' || *p == '-') ? p + 1 : p;
#if FLT_EVAL_METHOD == 0
    // The model's words are short: up to 15 significant digits and a small
    // exponent convert exactly with one double operation.
    {
        static constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        u64 m = 0;
        int digits = 0;
        int scale = 0;
        bool after_point = false;
        const char* c = first;
        for (; c < q && digits <= 15; ++c) {
            if (is_digit(*c)) {
                if (m != 0 || *c != '0') {
                    m = m * 10 + static_cast<u64>(*c - '0');
                    ++digits;
                }
                if (after_point) --scale;
            } else if (*c == '.') {
                after_point = true;
            } else {
                break;
            }
        }
        if (digits <= 15) {
            int e10 = 0;
            bool small = true;
            if (c < q) {  // the exponent
                ++c;
                const bool minus = *c == '-';
                if (*c == '+' || *c == '-') ++c;
                for (; c < q && small; ++c) {
                    e10 = e10 * 10 + (*c - '0');
                    small = e10 <= 100;
                }
                if (minus) e10 = -e10;
            }
            const int e = e10 + scale;
            if (small && scale >= -100 && e >= -22 && e <= 22) {
                const double x = static_cast<double>(m);
                const double value = e >= 0 ? x * exact_powers[e] : x / exact_powers[-e];
                return {q, true, negative ? -value : value};
            }
        }
    }
#endif
    Decimal d;
    scan_decimal(first, q, d);
    const Rounded r = decimal_to_double(d);
    // Overflow reads as the largest finite value and fails; underflow keeps
    // the tiny or zero result, as the stream does.
    if (r.overflow) {
        return {q, false, negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max()};
    }
    return {q, true, negative ? -r.value : r.value};
}

void append_fixed(std::string& out, double value, int decimals) {
    if (!std::isfinite(value)) {
        append_special(out, value);
        return;
    }
    if (decimals < 0) decimals = 6;  // as printf takes a negative precision
    if (std::signbit(value)) out += '-';
    u64 m = 0;
    int e = 0;
    split_double(value, m, e);
    // m * 2^e has at most -e non-zero decimals; past them, zeros.
    const int exact = std::min(decimals, std::max(0, -e));
    Big n(m);
    n.mul_pow5(exact);
    const int t = e + exact;
    if (t >= 0) n.shift_left(t); else n.shift_right_rounded(-t);
    std::string digits;
    n.take_decimal(digits);
    if (exact > 0 && digits.size() < static_cast<std::size_t>(exact) + 1) {
        digits.insert(0, static_cast<std::size_t>(exact) + 1 - digits.size(), '0');
    }
    const std::size_t whole = digits.size() - static_cast<std::size_t>(exact);
    out.append(digits, 0, whole);
    if (decimals > 0) {
        out += '.';
        out.append(digits, whole, std::string::npos);
        out.append(static_cast<std::size_t>(decimals - exact), '0');
    }
}

std::string format_fixed(double value, int decimals) {
    std::string out;
    append_fixed(out, value, decimals);
    return out;
}

std::string format_shortest(double value) {
    std::string out;
    if (!std::isfinite(value)) {
        append_special(out, value);
        return out;
    }
    if (std::signbit(value)) out += '-';
    if (value == 0.0) {
        out += '0';
        return out;
    }
    u64 m = 0;
    int e = 0;
    split_double(value, m, e);
    const double magnitude = std::fabs(value);
    // The fewest significant digits that read back as the same double; the
    // correctly rounded digits of each length are tried in turn.
    int x = static_cast<int>(std::floor(std::log10(magnitude)));  // power of ten of the first digit
    u64 digits = 0;
    int count = 1;
    for (; count <= 17; ++count) {
        digits = scaled_digits(m, e, count - 1 - x);
        u64 low = 1;
        for (int i = 1; i < count; ++i) low *= 10;
        if (digits >= low * 10) {  // the estimate of x was one too small
            ++x;
            digits = scaled_digits(m, e, count - 1 - x);
        } else if (digits < low) {  // one too large
            --x;
            digits = scaled_digits(m, e, count - 1 - x);
        }
        if (digits == low * 10) {  // rounded up to the next power of ten
            digits = low;
            ++x;
        }
        Decimal d;
        const std::string text = std::to_string(digits);
        std::memcpy(d.digits, text.data(), text.size());
        d.count = static_cast<int>(text.size());
        d.exponent = x - (count - 1);
        if (decimal_to_double(d).value == magnitude) break;
    }
    std::string text = std::to_string(digits);
    while (text.size() > 1 && text.back() == '0') text.pop_back();
    const int n = static_cast<int>(text.size());

    // Fixed or scientific notation, whichever is shorter; fixed on a tie.
    std::string exponent_text = std::to_string(x < 0 ? -x : x);
    if (exponent_text.size() < 2) exponent_text.insert(0, 1, '0');
    const int scientific = n + (n > 1 ? 1 : 0) + 2 + static_cast<int>(exponent_text.size());
    const int fixed = x >= n - 1 ? x + 1 : x >= 0 ? n + 1 : n + 1 - x;
    if (fixed <= scientific) {
        if (x >= n - 1) {
            // A whole number is written with all its digits, not the
            // shortest ones padded with zeros.
            append_fixed(out, magnitude, 0);
        } else if (x >= 0) {
            out.append(text, 0, static_cast<std::size_t>(x) + 1);
            out += '.';
            out.append(text, static_cast<std::size_t>(x) + 1, std::string::npos);
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-x - 1), '0');
            out += text;
        }
    } else {
        out += text[0];
        if (n > 1) {
            out += '.';
            out.append(text, 1, std::string::npos);
        }
        out += x < 0 ? "e-" : "e+";
        out += exponent_text;
    }
    return out;
}

}  // namespace utility::text
