/*
 * Builds an operations file's new contents. For each name, the line its locator names is parsed,
 * one field is set to the trial value, and the line is written out again in fixed columns. Lines
 * no locator names are copied as they were.
 */
#include "inputfiles/operations/rewrite.hpp"

#include <cmath>

#include "inputfiles/operations/fields.hpp"
#include "inputfiles/operations/layout.hpp"
#include "inputfiles/operations/locate.hpp"
#include "inputfiles/rewritten_lines.hpp"

namespace utility::inputfiles::operations {

std::string rewrite_lines(const std::vector<std::string_view>& lines, const WriteRequest& r, std::size_t size_hint) {
    // rebuilt holds the latest text of each changed line, and is_rebuilt marks which entries are
    // live. A second name on the same line therefore edits the first name's result rather than the
    // original line.
    std::vector<std::string> rebuilt(lines.size());
    std::vector<char> is_rebuilt(lines.size(), 0);
    for (std::size_t i = 0; i < r.names.size(); ++i) {
        const std::string& locator = r.locators[i];
        const Locator at = locate(locator, lines.size(), r.file_name);
        const auto l = static_cast<std::size_t>(at.line - 1);
        const std::string_view old_line = is_rebuilt[l] ? std::string_view(rebuilt[l]) : lines[l];
        OpsRecord record = parse_ops_line(old_line);
        double value = r.trial(i);
        // A whole-number field is cut toward zero: 2.7 gives 2, and -2.7 gives -2.
        if (r.real_valued[i] == 0) value = cut_to_whole(value, locator);
        if (!std::isfinite(value)) not_finite(r.names[i], value, locator);
        record[static_cast<std::size_t>(at.field - 1)] = value;
        rebuilt[l] = format_ops_line(record, old_line, locator);
        is_rebuilt[l] = 1;
    }
    std::string out;
    // Only a reserve beyond the old size, to leave room for line endings and lengthened fields. A
    // low guess costs a reallocation, not a wrong result.
    out.reserve(size_hint + 64 + lines.size());
    for (std::size_t l = 0; l < lines.size(); ++l) append_line(out, is_rebuilt[l] ? std::string_view(rebuilt[l]) : lines[l]);
    return out;
}

}  // namespace utility::inputfiles::operations
