/*
 * Reads a whole file and turns its failures into the two exceptions its callers expect.
 */
#include "inputfiles/input_file.hpp"

#include <stdexcept>
#include <system_error>

#include "text/message.hpp"

namespace utility::inputfiles {

InputFile read_input_file(const std::string& path, bool any_failure_is_missing) {
    InputFile file;
    const std::error_code ec = files::read_whole_file(path, file);
    if (!ec) return file;
    // not_a_directory also counts as missing: it arises when a folder part of the path is an
    // ordinary file.
    if (any_failure_is_missing || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
        throw std::invalid_argument("The file does not exist");
    }
    throw std::system_error(ec, "cannot read " + text::quoted(path));
}

}  // namespace utility::inputfiles
