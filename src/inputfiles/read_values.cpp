/*
 * Reads the present values of named parameters from one input file. The file is read whole and
 * split into lines. Those lines go, with the names, their result keys and any locators, to the
 * layout chosen by the file name's extension, and that layout fills the returned map.
 */
#include "inputfiles/read_values.hpp"

#include "files/files.hpp"
#include "inputfiles/file_kind.hpp"
#include "inputfiles/input_file.hpp"
#include "inputfiles/layouts.hpp"
#include "inputfiles/operations/locate.hpp"
#include "text/lines.hpp"
#include "text/message.hpp"

namespace utility::inputfiles {

namespace {

// With key_with_file non-zero, name "CN2" and file "a.mgt" give the key "CN2|a.mgt"; with zero the
// key is "CN2".
std::string key_for(const std::string& name, const std::string& file_name, int key_with_file) {
    return key_with_file != 0 ? name + "|" + file_name : name;
}

}  // namespace

ValueMap read_value_swat(const std::string& folder, const std::string& file_name,
                         const std::vector<std::string>& parameter_names,
                         const std::vector<std::string>& locators, const int& key_with_file) {
    text::check_path_text(folder, "folder");
    text::check_path_text(file_name, "file_name");
    const std::string path = files::join(folder, file_name);
    const InputFile file = read_input_file(path, /*any_failure_is_missing=*/true);
    const Layout& layout = layout_of(file_kind(extension_of(file_name)));
    // Only layouts that take locators check the locator count against the names, and they do it
    // before any line is read.
    if (layout.takes_locators) operations::check_locator_count(locators, parameter_names, file_name);

    std::vector<std::string> keys;
    keys.reserve(parameter_names.size());
    // keys stays index-aligned with parameter_names, so entry i of one pairs with entry i of the
    // other in the request.
    for (const auto& name : parameter_names) keys.push_back(key_for(name, file_name, key_with_file));

    const auto lines = text::split_lines(file.contents);
    ValueMap result;
    layout.read_values(lines, ReadRequest{parameter_names, keys, locators, file_name}, result);
    return result;
}

}  // namespace utility::inputfiles
