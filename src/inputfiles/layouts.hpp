// The three layouts' own code, found from a file's kind: the one place
// that maps a FileKind to the layout that reads and rewrites it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "inputfiles/file_kind.hpp"
#include "inputfiles/read_request.hpp"
#include "inputfiles/write_request.hpp"

namespace utility::inputfiles {

struct Layout {
    // Fields named by locators (with real_valued when writing) rather than
    // lines found by name (with change_methods): what the call's lists
    // must hold.
    bool takes_locators;
    void (*read_values)(const std::vector<std::string_view>& lines, const ReadRequest& request, ValueMap& result);
    std::string (*rewrite_lines)(const std::vector<std::string_view>& lines, const WriteRequest& request,
                                 std::size_t size_hint);
};

const Layout& layout_of(FileKind kind) noexcept;

}  // namespace utility::inputfiles
