/*
 * Reads one element of the caller's single-axis array through its byte stride, after checking that
 * there is exactly one dimension and that k lies in [0, size).
 */
#include "inputfiles/trial_values.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

namespace utility::inputfiles {

double value_at(const TrialValues& values, std::ptrdiff_t k) {
    if (values.ndim != 1) {
        throw std::out_of_range("index dimension mismatch: 1 (ndim = " + std::to_string(values.ndim) + ")");
    }
    if (k < 0 || k >= values.size) {
        throw std::out_of_range("index " + std::to_string(k) + " is out of bounds for axis 0 with size " +
                                std::to_string(values.size));
    }
    // The offset is k times stride bytes, with either sign: with stride -8 and k = 2, the element
    // lies 16 bytes before data.
    double value;
    // The array may be unaligned (a view into a byte buffer).
    std::memcpy(&value, values.data + k * values.stride, sizeof value);
    return value;
}

}  // namespace utility::inputfiles
