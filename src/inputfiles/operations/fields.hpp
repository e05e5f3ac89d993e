// The fixed columns of an operations (.ops) line and the locator text that
// names one field of one line.
#pragma once

#include <array>
#include <string_view>

namespace utility::inputfiles::operations {

constexpr int ops_field_count = 12;

struct OpsColumn {
    int first;  // first column, counting from 0
    int width;  // characters read
};

// Where the model's operations reader takes each field (its format
// 1x,i2,1x,i2,5x,i4,1x,i2,1x,i4,1x,i3,1x,f6.2,1x,f12.5,1x,f6.2,1x,f11.5,1x,f8.2,1x,f6.2).
constexpr std::array<OpsColumn, ops_field_count> ops_columns{{
    {1, 2}, {4, 2}, {11, 4}, {16, 2}, {19, 4}, {24, 3},
    {28, 6}, {35, 12}, {48, 6}, {55, 11}, {67, 8}, {76, 6},
}};

using OpsRecord = std::array<double, ops_field_count>;

// The decimal conversion, except that a text without a number reads as 0
// (a blank field). A number out of the double range still throws
// std::out_of_range("stod argument out of range").
double stod_or_zero(std::string_view text);

// The twelve fields of one line (without its line end); missing columns of
// a short line read as 0.
OpsRecord parse_ops_line(std::string_view line);

struct Locator {
    int line;   // counted from 1
    int field;  // counted from 1
};

// "L_F": the line part before the first "_", the field part after it up to
// the first line feed; each read as a decimal 32-bit integer. Throws the
// conversion failures of stoi_classic; the numbers are not range-checked.
Locator parse_locator(std::string_view text);

}  // namespace utility::inputfiles::operations
