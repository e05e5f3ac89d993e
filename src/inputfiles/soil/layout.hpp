// Writing new layer values into a soil line so that the model reads them
// back: its soil reader takes 27 label columns, then one 12-column field
// per layer, and ignores blanks inside a field (so a digit that strays
// into the next field becomes part of the next number).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inputfiles/soil/matcher.hpp"

namespace utility::inputfiles::soil {

// The line up to and including its colon, then the values: the first
// right-aligned in the columns from just after the colon to where the
// first old value ended (12 columns where there was none), each later one
// in 12 columns. Every value keeps at least one blank in front: four
// decimals where they fit, fewer where not (down to "1234."), and where
// even that does not fit, the four-decimal text after one blank.
std::string layer_line(std::string_view line, const Match& match, const std::vector<double>& values);

// The layer values the line holds: the words from the start of its values
// to the end of the line that are whole decimal numbers ("300.00", "-5", "1.5e-3"). A part holding other
// words only ("2-5 03/02/2021" in a title) holds none.
std::size_t layer_value_count(std::string_view line, const Match& match);

}  // namespace utility::inputfiles::soil
