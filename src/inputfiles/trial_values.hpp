// The caller's array of trial values, seen as plain memory: the binding
// layer keeps the array alive and hands down where its elements lie.
#pragma once

#include <cstddef>
#include <cstdint>

namespace utility::inputfiles {

struct TrialValues {
    const char* data = nullptr;  // first element
    std::ptrdiff_t ndim = 1;
    std::ptrdiff_t size = 0;     // length of the single axis
    std::ptrdiff_t stride = 0;   // bytes between elements (any sign)
};

// Element k of the single axis. Throws std::out_of_range with
// "index dimension mismatch: 1 (ndim = N)" where the array has not exactly
// one dimension, and "index K is out of bounds for axis 0 with size S"
// where k is at or beyond its length.
double value_at(const TrialValues& values, std::ptrdiff_t k);

}  // namespace utility::inputfiles
