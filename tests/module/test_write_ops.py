"""write_value_to_file on operations files (.ops): twelve numbers in fixed columns.

Each entry's locator names one field of one line; the line is written anew
in the model's read format and must read back, through that format, as the
numbers meant, the two fields after column 82 included.
"""

import numpy as np
import pytest

from support.fortran_read import ops_fields
from support.swat_layouts import file_bytes, ops_line, written_bytes
from support.writer_support import write

ROWS = [
    [1, 15, 2001, 1, 0, 0, 0.5, 100.0, 0.25, 50.0, 1.0, 0.0],
    [6, 1, 2001, 3, 2, 0, 12.34, 1234.56789, 1.5, 25.0, 0.0, 0.0],
    [7, 4, 2002, 2, 15, 3, 5.0, 2.5, 0.1, 0.5, 0.3, 0.6],
    [9, 30, 2003, 4, 1, 1, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0],
    [10, 2, 2003, 5, 0, 0, 3.25],  # fields 8 to 12 blank
]
# Line 5 (the fourth row) carries the model's fields 13 and 14 in columns
# 83-92, and a note after them.
TAIL = "  1.50 2.25   grassed waterway"
TITLE = "Operation Schedule: HRU 1 Subbasin 1  (test)"


def fourteen(row, tail=False):
    """What the model reads from a line holding ``row`` (and ``TAIL``)."""
    values = [float(v) if i >= 6 else int(v) for i, v in enumerate(row)] + [0.0] * (12 - len(row))
    return values + ([1.5, 2.25] if tail else [0.0, 0.0])


@pytest.fixture
def ops(tmp_path):
    lines = [TITLE] + [ops_line(r) for r in ROWS]
    lines[4] = lines[4].ljust(82) + TAIL
    (tmp_path / "000010001.ops").write_bytes(file_bytes(lines))
    return tmp_path, lines


def read_lines(folder):
    return (folder / "000010001.ops").read_text().split("\n")


def expected_line(row, tail=False):
    """The line in the model's own write layout, all 82 columns."""
    return ops_line(row).ljust(82) + (TAIL if tail else "")


# (locator, real_valued, trial value, the number the field then holds)
FIELD_CASES = [
    ("3_7", 1, 12.5, 12.5),          # taken as it is, two decimals, in columns 28-33
    ("3_7", 0, 12.5, 12.0),          # cut to a whole number, still written with its decimals
    ("2_1", 1, 7.9, 7),              # fields 1 to 6 are whole numbers whatever real_valued says
    ("2_1", 0, 7.9, 7),
    ("4_6", 1, -3.7, -3),            # cut toward zero
    ("4_3", 1, 1999.99, 1999),       # the year field, four columns
    ("2_8", 1, 1234567.123456, 1234567.1235),  # five decimals do not fit twelve columns: four
    ("4_10", 1, -0.000004, -0.0),    # rounds to -0.00000, which the model reads as 0
    ("4_12", 1, 99.999, 100.0),      # rounding that carries still fits
    ("4_9", 0, -2.9, -2.0),
    ("5_11", 1, 12345.678, 12345.68),  # the line with fields 13 and 14
    ("6_9", 1, 0.75, 0.75),          # a line with blank fields 8 to 12
]


@pytest.mark.parametrize("locator, real, trial, value", FIELD_CASES)
def test_the_named_field_reads_back_and_the_rest_of_the_line_is_kept(ops, locator, real, trial, value):
    folder, lines = ops
    write(folder, "000010001.ops", ["P"], locators=[locator], real=[real], values=[trial])
    line_number, field = (int(x) for x in locator.split("_"))
    got = read_lines(folder)
    row = list(ROWS[line_number - 2]) + [0.0] * (12 - len(ROWS[line_number - 2]))
    row[field - 1] = value
    assert ops_fields(got[line_number - 1]) == fourteen(row, tail=line_number == 5)
    if len(f"{value:.5f}") <= 12:
        # Every field right-aligned in the columns the model's format gives it.
        assert got[line_number - 1] == expected_line(row, tail=line_number == 5)
    assert got[:line_number - 1] + got[line_number:] == lines[:line_number - 1] + lines[line_number:] + [""]


# (field, trial value, text in the field's columns, value read back)
TOO_WIDE = [
    (7, 1234.5, "1234.5", 1234.5),    # one decimal instead of two, not "234.50"
    (7, 12345.6, "12346.", 12346.0),  # no decimals, the point kept
    (7, 9999.96, "10000.", 10000.0),  # rounding adds a digit
    (7, -999.996, "-1000.", -1000.0),
    (9, -123.456, "-123.5", -123.5),
    (12, 99999.4, "99999.", 99999.0),
    (8, 12345678901.2, "12345678901.", 12345678901.0),  # twelve columns
    (10, 123456.123456, "123456.1235", 123456.1235),      # eleven columns, four of five decimals
    (11, 1234567.891, "1234568.", 1234568.0),             # eight columns
]
COLUMNS = {7: (28, 6), 8: (35, 12), 9: (48, 6), 10: (55, 11), 11: (67, 8), 12: (76, 6)}


@pytest.mark.parametrize("field, trial, text, value", TOO_WIDE)
def test_a_fixed_field_too_wide_gives_up_decimals(ops, field, trial, text, value):
    folder, _ = ops
    write(folder, "000010001.ops", ["P"], locators=[f"5_{field}"], values=[trial])
    line = read_lines(folder)[4]
    first, width = COLUMNS[field]
    assert line[first:first + width] == text.rjust(width)
    assert line[first - 1] == " "  # nothing spills into the gap before the field
    row = list(ROWS[3])
    row[field - 1] = value
    assert ops_fields(line) == fourteen(row, tail=True)


def test_the_tail_after_column_82_is_kept(ops):
    folder, lines = ops
    write(folder, "000010001.ops", ["P", "Q"], locators=["5_1", "5_12"], values=[11.0, 3.5], indices=[0, 1])
    line = read_lines(folder)[4]
    assert line[82:] == TAIL
    assert ops_fields(line)[12:] == [1.5, 2.25]
    assert ops_fields(line)[:12] == [11, 30, 2003, 4, 1, 1, 1.0, 2.0, 3.0, 4.0, 5.0, 3.5]


def test_text_between_fields_is_dropped_but_a_short_line_is_laid_out_whole(tmp_path):
    # Column 3 and columns 6 to 10 belong to no field; a 50-column line reads
    # field 9 from its first two columns only and fields 10 to 12 as blank.
    line = ops_line(ROWS[0])[:50]
    line = line[:3] + "x" + line[4:6] + "abcde" + line[11:]
    (tmp_path / "a.ops").write_bytes(file_bytes([TITLE, line]))
    write(tmp_path, "a.ops", ["P"], locators=["2_7"], values=[2.0])
    got = (tmp_path / "a.ops").read_text().split("\n")[1]
    assert got == expected_line([1, 15, 2001, 1, 0, 0, 2.0, 100.0, 0.0, 0.0, 0.0, 0.0])


def test_blank_fields_are_written_as_zeros(ops):
    folder, _ = ops
    write(folder, "000010001.ops", ["P"], locators=["6_7"], values=[4.0])
    line = read_lines(folder)[5]
    assert line == expected_line([10, 2, 2003, 5, 0, 0, 4.0, 0.0, 0.0, 0.0, 0.0, 0.0])
    assert line.endswith("0.00000   0.00     0.00000     0.00   0.00")
    assert ops_fields(line) == fourteen([10, 2, 2003, 5, 0, 0, 4.0])


def test_several_entries_on_one_line_apply_in_order(ops):
    folder, _ = ops
    write(folder, "000010001.ops", ["a", "b", "c", "d"], locators=["4_8", "4_7", "4_8", "2_2"],
          real=[1, 1, 1, 1], indices=[0, 1, 2, 3], values=[1.0, 2.0, 3.0, 4.0])
    got = read_lines(folder)
    assert ops_fields(got[3])[6:8] == [2.0, 3.0]  # the later entry for 4_8 remains
    assert ops_fields(got[1])[1] == 4


@pytest.mark.parametrize("locator", [
    "3_7",
    " 3_ 7",   # blanks before each number
    "3_7_9",   # the field part is read up to its first non-digit
    "3_7\n5",  # and up to its first line feed
    "+3_+7",   # signs
])
def test_locator_forms(ops, locator):
    folder, _ = ops
    write(folder, "000010001.ops", ["P"], locators=[locator], values=[0.126])
    assert ops_fields(read_lines(folder)[2])[6] == 0.13


def test_names_base_values_and_change_methods_are_not_used(ops):
    folder, _ = ops
    # An invalid pattern as a name, no base values and no change methods at all.
    utility_args = dict(base={}, methods=[])
    write(folder, "000010001.ops", ["((", "(("], locators=["3_7", "3_8"], indices=[1, 0],
          values=np.array([5.0, 6.0]), **utility_args)
    assert ops_fields(read_lines(folder)[2])[6:8] == [6.0, 5.0]


def test_no_entries_writes_every_line_back(ops):
    folder, lines = ops
    (folder / "000010001.ops").write_bytes(file_bytes(lines, line_end="\r\n", final_line_end=False))
    write(folder, "000010001.ops", [], values=[])
    assert written_bytes(folder / "000010001.ops") == file_bytes(lines)


def test_extra_entries_of_the_lists_are_ignored(ops):
    folder, _ = ops
    write(folder, "000010001.ops", ["P"], locators=["3_7", "99_99", "x"], real=[1, 0, 0], indices=[0, 5, 7],
          values=[8.5])
    assert ops_fields(read_lines(folder)[2])[6] == 8.5


def test_a_field_of_the_file_that_cannot_be_rewritten_is_named(tmp_path):
    # The caller's value for field 7 is fine; field 5 of the line holds a
    # number that no whole-number field can take, and the error says so.
    line = ops_line(ROWS[0])
    line = line[:19] + "1e99" + line[23:]
    (tmp_path / "a.ops").write_bytes(file_bytes([TITLE, line]))
    before = (tmp_path / "a.ops").read_bytes()
    with pytest.raises(ValueError, match=r"^locator 2_7: field 5 of the line holds 1e\+99, which cannot be cut"):
        write(tmp_path, "a.ops", ["P"], locators=["2_7"], values=[2.0])
    assert (tmp_path / "a.ops").read_bytes() == before
