// What one read of parameter values works with, whatever the file's
// layout, and what it gives back.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace utility::inputfiles {

using ValueMap = std::unordered_map<std::string, std::vector<double>>;

// The call's lists, checked: keys[i] is where the values of names[i] go,
// and locators[i] names its field where the layout takes locators.
struct ReadRequest {
    const std::vector<std::string>& names;
    const std::vector<std::string>& keys;
    const std::vector<std::string>& locators;
    const std::string& file_name;
};

}  // namespace utility::inputfiles
