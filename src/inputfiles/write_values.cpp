/*
 * Rewrites one input file with trial values. It checks both path texts, reads the file and picks
 * the layout by the file name's extension. It then checks the lists that layout reads, has the
 * layout rewrite the split lines, and replaces the file through a temporary file beside it.
 * Nothing touches the file before that final replace, so a call refused earlier leaves it as it
 * was.
 */
#include "inputfiles/write_values.hpp"

#include <stdexcept>

#include "files/atomic_replace.hpp"
#include "files/files.hpp"
#include "inputfiles/file_kind.hpp"
#include "inputfiles/input_file.hpp"
#include "inputfiles/layouts.hpp"
#include "inputfiles/operations/locate.hpp"
#include "text/lines.hpp"
#include "text/message.hpp"

namespace utility::inputfiles {

namespace {

// Refuses a list shorter than parameter_names and names the first parameter left without an entry:
// with 3 names and 2 entries, entry 2 is reported. A longer list passes.
void check_length(const char* list_name, std::size_t size, const std::vector<std::string>& names) {
    if (size >= names.size()) return;
    throw std::out_of_range(std::string(list_name) + " has " + std::to_string(size) + " entries, but parameter_names has " +
                            std::to_string(names.size()) + ": parameter " + text::quoted(names[size]) + " (entry " +
                            std::to_string(size) + ") has none");
}

}  // namespace

void write_value_to_file(std::string folder, std::string file_name, std::vector<std::string> parameter_names,
                         std::map<std::string, std::string> base_values, std::vector<int> value_indices,
                         std::vector<int> change_methods, std::vector<std::string> locators,
                         std::vector<int> real_valued, const TrialValues& values) {
    text::check_path_text(folder, "folder");
    text::check_path_text(file_name, "file_name");
    const std::string path = files::join(folder, file_name);
    const std::string temp_name = std::string(stem_of(file_name)) + std::string(extension_of(file_name)) + ".tmp";
    const std::string temp_stem = files::join(folder, temp_name);

    const InputFile file = read_input_file(path, /*any_failure_is_missing=*/false);
    const Layout& layout = layout_of(file_kind(extension_of(file_name)));

    check_length("value_indices", value_indices.size(), parameter_names);
    // Layouts that take locators read locators and real_valued instead of change_methods, so each
    // call checks only the lists its layout reads.
    if (layout.takes_locators) {
        operations::check_locator_count(locators, parameter_names, file_name);
        check_length("real_valued", real_valued.size(), parameter_names);
    } else {
        check_length("change_methods", change_methods.size(), parameter_names);
    }

    const WriteRequest request{parameter_names, base_values, value_indices, change_methods,
                               locators, real_valued, values, file_name};
    // The lines come from the contents read once above, so the layout rewrites exactly the text
    // that was checked.
    const auto lines = text::split_lines(file.contents);
    const std::string contents = layout.rewrite_lines(lines, request, file.contents.size());
    files::atomic_replace(path, temp_stem, contents, file.permissions);
}

}  // namespace utility::inputfiles
