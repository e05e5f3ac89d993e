// The conversion of write_value_to_file's last argument.
//
// pybind11's stock caster for array_t creates an (empty) NumPy array as
// soon as a call is dispatched, before the first argument is examined, so
// NumPy would load, or a missing NumPy would raise ImportError, even for a
// call refused at an earlier argument. This caster holds nothing until its
// own argument's turn comes and then converts as the stock one does: any
// object NumPy can turn into a float64 array under forced casting; a
// float64 array itself is used in place, without a copy.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "inputfiles/trial_values.hpp"

namespace utility::binding {

struct TrialArray {
    pybind11::object array;  // keeps the array alive for the call
    inputfiles::TrialValues view;
};

}  // namespace utility::binding

namespace pybind11::detail {

template <>
struct type_caster<utility::binding::TrialArray> {
    PYBIND11_TYPE_CASTER(utility::binding::TrialArray, const_name("numpy.ndarray[numpy.float64]"));

    bool load(handle src, bool convert) {
        using array_type = array_t<double, array::forcecast>;
        // NumPy imported here first, so that a missing NumPy fails before
        // pybind11's one-time load of its interface: that load runs under
        // std::call_once, and where the C++ library cannot run a call_once
        // again after a throw (libstdc++ on Windows), the next call would
        // wait forever instead of failing again.
        module_::import("numpy");
        if (!convert && !array_type::check_(src)) return false;
        array_type array = array_type::ensure(src);
        if (!array) return false;
        value.view.data = reinterpret_cast<const char*>(array.data());
        value.view.ndim = static_cast<std::ptrdiff_t>(array.ndim());
        value.view.size = array.ndim() >= 1 ? static_cast<std::ptrdiff_t>(array.shape(0)) : 0;
        value.view.stride = array.ndim() >= 1 ? static_cast<std::ptrdiff_t>(array.strides(0)) : 0;
        value.array = std::move(array);
        return true;
    }

    static handle cast(const utility::binding::TrialArray&, return_value_policy, handle) = delete;
};

}  // namespace pybind11::detail
