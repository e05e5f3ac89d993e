#include "inputfiles/operations/locate.hpp"

#include <stdexcept>
#include "text/message.hpp"

namespace utility::inputfiles::operations {

Locator locate(const std::string& locator, std::size_t line_count, std::string_view file_name) {
    const Locator at = parse_locator(locator);
    if (at.line < 1 || static_cast<std::size_t>(at.line) > line_count) {
        throw std::out_of_range("locator " + text::shown(locator) + " names line " + std::to_string(at.line) + ", but " +
                                text::shown(file_name) + " has " + std::to_string(line_count) +
                                (line_count == 1 ? " line" : " lines"));
    }
    if (at.field < 1 || at.field > ops_field_count) {
        throw std::out_of_range("locator " + text::shown(locator) + " names field " + std::to_string(at.field) + " of " +
                                text::shown(file_name) + ", but operations lines have fields 1 to " +
                                std::to_string(ops_field_count));
    }
    return at;
}

void throw_missing_entry(std::size_t entry, const char* list_name, std::size_t list_size,
                         const std::vector<std::string>& names) {
    throw std::out_of_range(std::string(list_name) + " has " + std::to_string(list_size) +
                            " entries, but parameter_names has " + std::to_string(names.size()) +
                            ": parameter " + text::quoted(names[entry]) + " (entry " + std::to_string(entry) +
                            ") has none");
}

}  // namespace utility::inputfiles::operations
