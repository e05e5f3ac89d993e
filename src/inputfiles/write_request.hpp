// What one rewrite of an input file works with, whatever its layout: the
// call's lists, checked against the names, and the refusal of a new value
// that is not finite.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "inputfiles/trial_values.hpp"
#include "text/message.hpp"

namespace utility::inputfiles {

struct WriteRequest {
    const std::vector<std::string>& names;
    const std::map<std::string, std::string>& base_values;
    const std::vector<int>& value_indices;
    const std::vector<int>& change_methods;
    const std::vector<std::string>& locators;
    const std::vector<int>& real_valued;
    const TrialValues& values;
    const std::string& file_name;

    // The base value text of names[i]; empty where the caller gave none.
    std::string_view base_text(std::size_t i) const {
        const auto it = base_values.find(names[i]);
        return it == base_values.end() ? std::string_view() : std::string_view(it->second);
    }

    // The trial value of names[i]; a negative position gets a message of
    // its own, where an array would count it from the end.
    double trial(std::size_t i) const {
        const int k = value_indices[i];
        if (k < 0 && values.ndim == 1) {
            throw std::out_of_range("value_indices entry " + std::to_string(i) + " (parameter " + text::quoted(names[i]) +
                                    ") is " + std::to_string(k) +
                                    "; positions in the values array count from 0");
        }
        return value_at(values, k);
    }
};

// Throws std::domain_error naming the parameter (and the locator, where
// there is one): "nan" or "inf" in the file would no longer read back.
[[noreturn]] void not_finite(const std::string& name, double value, const std::string& locator = std::string());

}  // namespace utility::inputfiles
