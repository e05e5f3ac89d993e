#include "inputfiles/atomic_replace.hpp"

#include <system_error>

#include "text/message.hpp"

namespace utility::inputfiles {

void replace_file(const std::string& path, const std::string& temp_path, std::string_view contents,
                  files::Permissions permissions) {
    // The temporary file is always a new file of this call. An existing
    // one may belong to a write that is running (of this file, or of
    // another whose temporary name is the same), or be a link leading
    // elsewhere; emptying or writing through it would spoil that file.
    files::WriteStep step;
    if (const auto ec = files::write_new_file(temp_path, contents, permissions, step)) {
        if (step == files::WriteStep::write) {
            throw std::system_error(ec, "cannot write the temporary file " + text::quoted(temp_path));
        }
        if (ec == std::errc::file_exists) {
            throw std::system_error(ec, "cannot create the temporary file " + text::quoted(temp_path) +
                                            ": something of that name is in the way (another write of this file, "
                                            "or of one with the same temporary name, is running, or an earlier one "
                                            "was killed; remove it)");
        }
        throw std::system_error(ec, "cannot create the temporary file " + text::quoted(temp_path));
    }
    if (const auto ec = files::replace_file(temp_path, path)) {
        (void)files::remove_file(temp_path);
        throw std::system_error(ec, "cannot rename " + text::quoted(temp_path) + " to " + text::quoted(path));
    }
}

}  // namespace utility::inputfiles
