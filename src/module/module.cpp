// The module `utility`: its four functions, their signatures and
// docstrings. Arguments are converted while the interpreter lock is held;
// the native work runs with it released.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "inputfiles/read_values.hpp"
#include "inputfiles/write_values.hpp"
#include "module/trial_values_caster.hpp"
#include "outputfiles/read_series.hpp"
#include "workspace/copy_tree.hpp"

namespace py = pybind11;

PYBIND11_MODULE(utility, m) {
    // The module's docstring and the functions' docstrings are kept as
    // callers know them, word for word, short as they are.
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

    m.def("write_value_to_file", &utility::inputfiles::write_value_to_file,
          "A function that writes the value to the file",
          py::call_guard<py::gil_scoped_release>());
}
