// The conversion of write_value_to_file's last argument, straight to the
// trial values the native body takes.
//
// pybind11's stock caster for array_t creates an (empty) NumPy array as
// soon as a call is dispatched, before the first argument is examined, so
// NumPy would load, or a missing NumPy would raise ImportError, even for a
// call refused at an earlier argument. This caster holds nothing until its
// own argument's turn comes and then converts as the stock one does: any
// object NumPy can turn into a float64 array under forced casting; a
// float64 array itself is used in place, without a copy. The caster keeps
// the array alive until the call has returned.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "inputfiles/trial_values.hpp"

namespace utility::module {

using TrialArray = pybind11::array_t<double, pybind11::array::forcecast>;

// Where the elements of the array's single axis lie.
inline inputfiles::TrialValues trial_values_of(const TrialArray& array) {
    inputfiles::TrialValues values;
    values.data = reinterpret_cast<const char*>(array.data());
    values.ndim = static_cast<std::ptrdiff_t>(array.ndim());
    values.size = array.ndim() >= 1 ? static_cast<std::ptrdiff_t>(array.shape(0)) : 0;
    values.stride = array.ndim() >= 1 ? static_cast<std::ptrdiff_t>(array.strides(0)) : 0;
    return values;
}

}  // namespace utility::module

namespace pybind11::detail {

template <>
struct type_caster<utility::inputfiles::TrialValues> {
    PYBIND11_TYPE_CASTER(utility::inputfiles::TrialValues, const_name("numpy.ndarray[numpy.float64]"));

    bool load(handle src, bool convert) {
        using utility::module::TrialArray;
        // NumPy imported here first, so that a missing NumPy fails before
        // pybind11's one-time load of its interface: that load runs under
        // std::call_once, and where the C++ library cannot run a call_once
        // again after a throw (libstdc++ on Windows), the next call would
        // wait forever instead of failing again.
        module_::import("numpy");
        if (!convert && !TrialArray::check_(src)) return false;
        TrialArray array = TrialArray::ensure(src);
        if (!array) return false;
        value = utility::module::trial_values_of(array);
        array_ = std::move(array);
        return true;
    }

    static handle cast(const utility::inputfiles::TrialValues&, return_value_policy, handle) = delete;

private:
    object array_;  // the memory `value` points into
};

}  // namespace pybind11::detail
