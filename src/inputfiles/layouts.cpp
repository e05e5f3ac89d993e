/*
 * Keeps one constant Layout per file kind, pairing that kind's reader and rewriter with whether
 * locators drive it, and hands them out by kind.
 */
#include "inputfiles/layouts.hpp"

#include "inputfiles/operations/read.hpp"
#include "inputfiles/operations/rewrite.hpp"
#include "inputfiles/ordinary/read.hpp"
#include "inputfiles/ordinary/rewrite.hpp"
#include "inputfiles/soil/read.hpp"
#include "inputfiles/soil/rewrite.hpp"

namespace utility::inputfiles {

namespace {

constexpr Layout ordinary_layout{false, &ordinary::read_values, &ordinary::rewrite_lines};
constexpr Layout soil_layout{false, &soil::read_values, &soil::rewrite_lines};
constexpr Layout operations_layout{true, &operations::read_values, &operations::rewrite_lines};

}  // namespace

const Layout& layout_of(FileKind kind) noexcept {
    switch (kind) {
        case FileKind::Soil: return soil_layout;
        case FileKind::Operations: return operations_layout;
        // Ordinary, and any value outside the enum, falls through to the ordinary layout, so a
        // valid reference is always returned.
        case FileKind::Ordinary: break;
    }
    return ordinary_layout;
}

}  // namespace utility::inputfiles
