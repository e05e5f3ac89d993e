// The lines of a rewritten input file, each ended the platform's way.
#pragma once

#include <string>
#include <string_view>

#include "files/files.hpp"

namespace utility::inputfiles {

inline void append_line(std::string& out, std::string_view line) {
    out.append(line);
    if constexpr (files::line_end.size() == 1) {
        out += files::line_end[0];
    } else {
        out.append(files::line_end);
    }
}

}  // namespace utility::inputfiles
