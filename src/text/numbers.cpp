#include "text/numbers.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <locale.h>
#include <stdexcept>

#include "text/lines.hpp"

namespace utility::text {

namespace {

// The "C" locale handle for strtod_l. Created once and never changed: it is
// a constant of the process, not state of the module.
locale_t classic_locale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    if (c == locale_t{}) throw std::bad_alloc();
    return c;
}

// A NUL-terminated copy of a short text, on the stack where it fits.
class CText {
public:
    explicit CText(std::string_view text) {
        if (text.size() < sizeof(small_)) {
            if (!text.empty()) std::memcpy(small_, text.data(), text.size());
            small_[text.size()] = '\0';
            ptr_ = small_;
        } else {
            large_.assign(text.data(), text.size());
            ptr_ = large_.c_str();
        }
    }
    const char* c_str() const { return ptr_; }

private:
    char small_[96];
    std::string large_;
    const char* ptr_;
};

}  // namespace

double stod_classic(std::string_view text) {
    CText c(text);
    char* stop = nullptr;
    const int saved = errno;
    errno = 0;
    const double value = strtod_l(c.c_str(), &stop, classic_locale());
    const bool range = errno == ERANGE;
    errno = saved;
    if (stop == c.c_str()) throw std::invalid_argument("invalid stod argument");
    if (range) throw std::out_of_range("stod argument out of range");
    return value;
}

int stoi_classic(std::string_view text) {
    CText c(text);
    char* stop = nullptr;
    const int saved = errno;
    errno = 0;
    const long value = std::strtol(c.c_str(), &stop, 10);
    const bool range = errno == ERANGE;
    errno = saved;
    if (stop == c.c_str()) throw std::invalid_argument("invalid stoi argument");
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

    const char* first = (*p == '+') ? p + 1 : p;
    double value = 0.0;
    const auto [stop, ec] = std::from_chars(first, q, value, std::chars_format::general);
    if (ec == std::errc() && stop == q) return {q, true, value};

    // Out of range (or anything from_chars declines): the C library decides,
    // as the stream does. Overflow reads as the largest finite value and
    // fails; underflow keeps strtod's tiny or zero result.
    CText c(std::string_view(p, static_cast<std::size_t>(q - p)));
    value = strtod_l(c.c_str(), nullptr, classic_locale());
    if (value == std::numeric_limits<double>::infinity()) return {q, false, std::numeric_limits<double>::max()};
    if (value == -std::numeric_limits<double>::infinity()) return {q, false, -std::numeric_limits<double>::max()};
    return {q, true, value};
}

void append_fixed(std::string& out, double value, int decimals) {
    // Large enough for "%f" of the largest double: 309 digits, sign, point
    // and decimals.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
    out.append(buffer, result.ptr);
}

std::string format_fixed(double value, int decimals) {
    std::string out;
    append_fixed(out, value, decimals);
    return out;
}

}  // namespace utility::text
