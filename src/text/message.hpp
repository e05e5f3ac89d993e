// Caller-supplied texts (paths, parameter names, locators) inside error
// messages.
#pragma once

#include <string>
#include <string_view>

namespace utility::text {

// The text as it may stand in a message: its bytes where they form UTF-8,
// every other byte (and NUL, which would end the message) as \xNN. Messages reach the caller as text, so a name
// in another encoding must not make the error itself fail to convert.
std::string shown(std::string_view text);

// The text in double quotation marks, as shown().
std::string quoted(std::string_view text);

// Throws std::invalid_argument where a path text holds a NUL byte: the
// operating system would take only the part before it, a different file.
void check_path_text(std::string_view path, const char* argument);

}  // namespace utility::text
