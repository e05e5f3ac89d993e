/*
 * Splits a file name at its last dot and maps the extension to one of three layouts by exact
 * comparison.
 */
#include "inputfiles/file_kind.hpp"

namespace utility::inputfiles {

std::string_view extension_of(std::string_view file_name) noexcept {
    // rfind makes "a.b.sol" give "sol"; a name ending in a dot gives an empty extension, which
    // file_kind treats as ordinary.
    const auto dot = file_name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : file_name.substr(dot + 1);
}

std::string_view stem_of(std::string_view file_name) noexcept {
    const auto dot = file_name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : file_name.substr(0, dot);
}

FileKind file_kind(std::string_view extension) noexcept {
    if (extension == "sol") return FileKind::Soil;
    if (extension == "ops") return FileKind::Operations;
    return FileKind::Ordinary;
}

}  // namespace utility::inputfiles
