// Reading one simulated series out of a model output file.
#pragma once

#include <string>
#include <vector>

namespace utility::outputfiles {

// From lines first_line..last_line (counted from 1), every object_count-th
// line starting with the object_number-th line of the range; of each, the
// word in position `column` (counted from 1) read as a number (formatted
// stream input: 0.1234E+02 gives 12.34, a word without a number gives 0).
// A file that cannot be opened gives an empty list; a read error after
// that throws std::system_error naming the file. Reading stops at the line
// after last_line.
std::vector<double> read_simulation(const std::string& file_path, int column, int object_number,
                                    int object_count, int first_line, int last_line);

}  // namespace utility::outputfiles
