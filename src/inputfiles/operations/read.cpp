/*
 * Reads each requested value from an operations file. For each name it locates the line and field,
 * parses that whole line into its fixed-column record, and appends the field to the name's key in
 * result.
 */
#include "inputfiles/operations/read.hpp"

#include "inputfiles/operations/fields.hpp"
#include "inputfiles/operations/locate.hpp"

namespace utility::inputfiles::operations {

void read_values(const std::vector<std::string_view>& lines, const ReadRequest& request, ValueMap& result) {
    for (std::size_t i = 0; i < request.names.size(); ++i) {
        const Locator at = locate(request.locators[i], lines.size(), request.file_name);
        // The line is parsed anew for every name, even when names share a line. Both numbers are
        // 1-based and already checked by locate.
        const OpsRecord record = parse_ops_line(lines[static_cast<std::size_t>(at.line - 1)]);
        // push_back lets names that share a key gather their values in request order.
        result[request.keys[i]].push_back(record[static_cast<std::size_t>(at.field - 1)]);
    }
}

}  // namespace utility::inputfiles::operations
