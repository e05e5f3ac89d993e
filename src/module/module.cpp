// The module `utility`: its four functions, their signatures and
// docstrings. Arguments are converted while the interpreter lock is held;
// the native work runs with it released.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "inputfiles/read_values.hpp"
#include "inputfiles/write_values.hpp"
#include "module/trial_array_caster.hpp"
#include "outputfiles/read_series.hpp"
#include "workspace/copy_tree.hpp"

namespace py = pybind11;

PYBIND11_MODULE(utility, m) {
    m.doc() = "Swat utility plugin";

    m.def("read_value_swat", &utility::inputfiles::read_value_swat,
          "A function that reads and processes file data based on regex patterns.",
          py::call_guard<py::gil_scoped_release>());

    m.def("read_simulation", &utility::outputfiles::read_simulation,
          "A function that reads the 6th column from a file and returns as a numpy array",
          py::call_guard<py::gil_scoped_release>());

    m.def("copy_origin_to_tmp", &utility::workspace::copy_origin_to_tmp,
          "A function that copies the origin folder to the tmp folder",
          py::call_guard<py::gil_scoped_release>());

    m.def(
        "write_value_to_file",
        [](std::string folder, std::string file_name, std::vector<std::string> parameter_names,
           std::map<std::string, std::string> base_values, std::vector<int> value_indices,
           std::vector<int> change_methods, std::vector<std::string> locators, std::vector<int> real_valued,
           const utility::binding::TrialArray& values) {
            utility::inputfiles::write_value_to_file(std::move(folder), std::move(file_name),
                                                     std::move(parameter_names), std::move(base_values),
                                                     std::move(value_indices), std::move(change_methods),
                                                     std::move(locators), std::move(real_valued), values.view);
        },
        "A function that writes the value to the file", py::call_guard<py::gil_scoped_release>());
}
