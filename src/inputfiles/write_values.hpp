// Writing trial values of named parameters into one input file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "inputfiles/trial_values.hpp"

namespace utility::inputfiles {

// Ordinary and soil files: the first line matching each name gets the base
// value changed by the trial value (change rule). Operations files: each
// locator's field gets its trial value. The file is rewritten through a
// temporary file beside it (stem + extension + ".tmp" + a suffix of the
// call's own) that replaces it in one rename; on failure the file stays as
// it was.
void write_value_to_file(std::string folder, std::string file_name, std::vector<std::string> parameter_names,
                         std::map<std::string, std::string> base_values, std::vector<int> value_indices,
                         std::vector<int> change_methods, std::vector<std::string> locators,
                         std::vector<int> real_valued, const TrialValues& values);

}  // namespace utility::inputfiles
