#include "inputfiles/read_values.hpp"

#include "files/files.hpp"
#include "inputfiles/file_kind.hpp"
#include "inputfiles/input_file.hpp"
#include "inputfiles/operations/locate.hpp"
#include "inputfiles/ordinary/read_matcher.hpp"
#include "inputfiles/soil/matcher.hpp"
#include "patterns/search_pattern.hpp"
#include "text/lines.hpp"
#include "text/message.hpp"
#include "text/numbers.hpp"

namespace utility::inputfiles {

namespace {

std::string key_for(const std::string& name, const std::string& file_name, int key_with_file) {
    return key_with_file != 0 ? name + "|" + file_name : name;
}

void read_ordinary(const std::vector<std::string_view>& lines, const std::vector<std::string>& names,
                   const std::vector<std::string>& keys, ValueMap& result) {
    std::vector<ordinary::ReadMatcher> matchers;
    matchers.reserve(names.size());
    for (const auto& name : names) matchers.emplace_back(name);
    std::vector<char> pending(names.size(), 1);
    // Only a name's first matching line counts, and only a matching line
    // can fail, so the lines after the last name's match change nothing.
    std::size_t left = names.size();
    for (auto line = lines.begin(); left > 0 && line != lines.end(); ++line) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!pending[i]) continue;
            const auto value = matchers[i].find(*line);
            if (!value) continue;
            result[keys[i]].push_back(text::stod_classic(*value));
            pending[i] = 0;
            --left;
        }
    }
}

void read_soil(const std::vector<std::string_view>& lines, const std::vector<std::string>& names,
               const std::vector<std::string>& keys, ValueMap& result) {
    std::vector<soil::Matcher> matchers;
    matchers.reserve(names.size());
    for (const auto& name : names) matchers.push_back(soil::Matcher::for_reading(name));
    std::vector<char> pending(names.size(), 1);
    std::size_t left = names.size();
    for (auto line = lines.begin(); left > 0 && line != lines.end(); ++line) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!pending[i] || !matchers[i].matches(*line)) continue;
            soil::append_numbers(*line, result[keys[i]]);
            pending[i] = 0;
            --left;
        }
    }
}

void read_operations(const std::vector<std::string_view>& lines, const std::vector<std::string>& names,
                     const std::vector<std::string>& locators, const std::vector<std::string>& keys,
                     const std::string& file_name, ValueMap& result) {
    operations::check_locator_count(locators, names, file_name);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& locator = locators[i];
        const operations::Locator at = operations::locate(locator, lines.size(), file_name);
        const operations::OpsRecord record = operations::parse_ops_line(lines[static_cast<std::size_t>(at.line - 1)]);
        result[keys[i]].push_back(record[static_cast<std::size_t>(at.field - 1)]);
    }
}

}  // namespace

ValueMap read_value_swat(const std::string& folder, const std::string& file_name,
                         const std::vector<std::string>& parameter_names,
                         const std::vector<std::string>& locators, const int& key_with_file) {
    text::check_path_text(folder, "folder");
    text::check_path_text(file_name, "file_name");
    const std::string path = files::join(folder, file_name);
    const InputFile file = read_input_file(path, /*any_failure_is_missing=*/true);
    const FileKind kind = file_kind(extension_of(file_name));

    std::vector<std::string> keys;
    keys.reserve(parameter_names.size());
    for (const auto& name : parameter_names) keys.push_back(key_for(name, file_name, key_with_file));

    const auto lines = text::split_lines(file.contents);
    ValueMap result;
    switch (kind) {
        case FileKind::Ordinary:
            patterns::run_searches(file_name, [&] { read_ordinary(lines, parameter_names, keys, result); });
            break;
        case FileKind::Soil:
            patterns::run_searches(file_name, [&] { read_soil(lines, parameter_names, keys, result); });
            break;
        case FileKind::Operations:
            read_operations(lines, parameter_names, locators, keys, file_name, result);
            break;
    }
    return result;
}

}  // namespace utility::inputfiles
