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

// The first word of the line's values that is layer values run together,
// as the model's 12-column fields leave them where a value fills its field
// (" 300.00123456789.00") or a wide one overflows ("-1234567.00-1234567.00"):
// two or more numbers with a decimal point and no blank between. Empty
// where there is none. The model reads such a word as more than one layer,
// which the count above does not see and a value rewritten in its place
// would lose.
std::string_view touching_layer_values(std::string_view line, const Match& match);

}  // namespace utility::inputfiles::soil
