"""read_simulation: one column of a SWAT output file, for one object.

The function takes, from lines first_line..last_line, every object_count-th
line starting with the object_number-th line of the range, and from each the
word in position `column` as a number. Most tests use a file whose line n
carries n as its second word, so a result names the lines that were
selected.
"""

import math
import os
import random
import subprocess
import sys
import textwrap

import pytest

import utility

BLOCK = 256 * 1024  # the reader's block size: long lines below cross it (4 * BLOCK too)


def write(path, text):
    """Writes `text` (str or bytes) byte for byte, no newline translation."""
    data = text.encode("latin-1") if isinstance(text, str) else text
    with open(path, "wb") as f:
        f.write(data)
    return str(path)


def numbered_file(path, count=30):
    """Lines "LINE <n> <n>.25", n = 1..count."""
    return write(path, "".join(f"LINE {n:5d} {n}.25\n" for n in range(1, count + 1)))


def read(path, column, object_number, object_count, first_line, last_line):
    return utility.read_simulation(str(path), column, object_number, object_count, first_line, last_line)


# --- the selection rule ------------------------------------------------------

INT_MAX = 2**31 - 1
INT_MIN = -(2**31)


@pytest.mark.parametrize(
    "first_line, last_line, object_number, object_count, lines",
    [
        # three objects per time step, lines 10..21: each object its own lines
        (10, 21, 1, 3, [10, 13, 16, 19]),
        (10, 21, 2, 3, [11, 14, 17, 20]),
        (10, 21, 3, 3, [12, 15, 18, 21]),
        # object_number 0 is the last object of the cycle
        (10, 21, 0, 3, [12, 15, 18, 21]),
        # an object_number beyond the cycle, or negative, selects nothing
        (10, 21, 4, 3, []),
        (10, 21, -1, 3, []),
        (10, 21, INT_MIN, 3, []),
        # a cycle of one line takes every line of the range
        (10, 21, 1, 1, list(range(10, 22))),
        (10, 21, 0, 1, list(range(10, 22))),
        # a one-line range
        (7, 7, 1, 1, [7]),
        (7, 7, 1, 5, [7]),
        (7, 7, 2, 5, []),
        # an empty range
        (21, 10, 1, 1, []),
        (21, 10, 1, 3, []),
        # first_line 0 or negative counts from the first line of the file
        (0, 5, 1, 2, [1, 3, 5]),
        (-7, 5, 2, 2, [2, 4]),
        (INT_MIN, INT_MAX, 1, 1, list(range(1, 31))),
        # last_line beyond the end of the file: the file's lines up to its end
        (25, 99, 1, 2, [25, 27, 29]),
        (25, INT_MAX, 2, 2, [26, 28, 30]),
        # a range that starts after the last line
        (31, 40, 1, 1, []),
        # a cycle as long as the range, and a longer one
        (1, 30, 30, 30, [30]),
        (1, 30, 1, 30, [1]),
        (1, 30, 1, INT_MAX, [1]),
        (1, 30, 5, INT_MAX, [5]),
        # a negative cycle length: the remainder of truncating division keeps
        # the range position's sign, so -3 cycles like 3 ...
        (1, 10, 1, -3, [1, 4, 7, 10]),
        # ... and object_number equal to object_count is the last of the cycle
        (1, 10, -3, -3, [3, 6, 9]),
        (1, 10, 3, -3, []),
    ],
)
def test_selection_rule(tmp_path, first_line, last_line, object_number, object_count, lines):
    path = numbered_file(tmp_path / "output.rch", 30)
    assert read(path, 2, object_number, object_count, first_line, last_line) == [float(n) for n in lines]
    # the third word of the same lines
    assert read(path, 3, object_number, object_count, first_line, last_line) == [n + 0.25 for n in lines]


def test_object_count_zero_with_a_line_in_range_is_refused(tmp_path):
    path = numbered_file(tmp_path / "output.rch", 12)
    with pytest.raises(ValueError, match="object_count"):
        read(path, 2, 1, 0, 10, 21)


@pytest.mark.parametrize(
    "first_line, last_line, count",
    [
        # the range is empty
        (5, 4, 12),
        # the range starts after the last line of the file
        (13, 20, 12),
        # an empty file has no line at all
        (1, 10, 0),
    ],
)
def test_object_count_zero_without_a_line_in_range_gives_empty(tmp_path, first_line, last_line, count):
    path = numbered_file(tmp_path / "output.rch", count)
    assert read(path, 2, 1, 0, first_line, last_line) == []


def test_object_count_zero_on_a_missing_file_gives_empty(tmp_path):
    assert read(tmp_path / "absent.rch", 2, 1, 0, 1, 10) == []


@pytest.mark.parametrize("column", [0, -1, INT_MIN])
def test_column_below_one_gives_empty(tmp_path, column):
    path = numbered_file(tmp_path / "output.rch", 10)
    assert read(path, column, 1, 1, 1, 10) == []


def test_column_beyond_every_line_gives_empty(tmp_path):
    path = numbered_file(tmp_path / "output.rch", 10)
    assert read(path, 4, 1, 1, 1, 10) == []
    assert read(path, INT_MAX, 1, 1, 1, 10) == []


# --- lines and words ---------------------------------------------------------

SHORT_LINES = "1 2 3\n1 2\n\n1 2 30\n  \t \n1 2 300 4\n"


@pytest.mark.parametrize(
    "object_number, object_count, expected",
    [
        # every line: only lines with a third word add a value
        (1, 1, [3.0, 30.0, 300.0]),
        # lines 1, 3, 5: the empty line 3 and the blank line 5 add nothing
        (1, 2, [3.0]),
        # lines 2, 4, 6: the short line 2 adds nothing, and the empty line 3
        # still took its place in the cycle
        (2, 2, [30.0, 300.0]),
        # lines 3 and 6: the empty line is selected and adds nothing
        (0, 3, [300.0]),
    ],
)
def test_short_and_empty_lines_keep_their_place(tmp_path, object_number, object_count, expected):
    path = write(tmp_path / "output.sub", SHORT_LINES)
    assert read(path, 3, object_number, object_count, 1, 6) == expected


@pytest.mark.parametrize(
    "contents, column, expected",
    [
        # a carriage return before the line feed never joins the last word
        ("x 1.5\r\nx 2.5\r\n", 2, [1.5, 2.5]),
        # nor does it make a word of its own
        ("x 1.5 \r\nx 2.5\r\n", 3, []),
        ("x 1.5\r\r\n", 3, []),
        # a carriage return inside a line separates words
        ("7\r8 9\n", 2, [8.0]),
        # tab, vertical tab and form feed separate words too
        ("1\t2\v3\f4\n", 4, [4.0]),
        # leading and repeated blanks are no words
        ("   \t 5    6\n", 2, [6.0]),
        # a last line without a line feed is read like the others
        ("x 1\nx 2\nx 3", 2, [1.0, 2.0, 3.0]),
        ("x 1\r\nx 2\r\nx 3\r", 2, [1.0, 2.0, 3.0]),
        # a file without any line feed is one line
        ("1 2 3 4.5", 4, [4.5]),
        # an empty file has no lines
        ("", 1, []),
        # a file of one line feed has one empty line
        ("\n", 1, []),
        # bytes that are not text are plain word characters
        (b"\xff\xfe 1.5\n\x00 2.5\n", 2, [1.5, 2.5]),
        (b"1.5\xb0C 7\n", 1, [1.5]),
    ],
)
def test_line_and_word_splitting(tmp_path, contents, column, expected):
    path = write(tmp_path / "output.rch", contents)
    assert read(path, column, 1, 1, 1, 100) == expected


@pytest.mark.parametrize(
    "word, value",
    [
        ("0.1234E+02", 12.34),  # SWAT's exponent form with a leading zero
        (".45201E+04", 4520.1),  # HAWQS area: no digit before the point
        ("0.000E+00", 0.0),  # zero in exponent form
        ("-0.5E-03", -0.0005),  # negative mantissa, negative exponent
        ("236.506", 236.506),  # fixed form of output.hru
        ("1985", 1985.0),  # an integer column (year)
        ("000010001", 10001.0),  # a GIS code with leading zeros
        ("1985.17853E+04", 19851785.3),  # output.sub glues MON and AREAkm2
        ("2.0.17853E+04", 2.0),  # a second point ends the number
        ("1.2.3", 1.2),  # likewise
        ("1.5e+02abc", 150.0),  # characters after the number are ignored
        ("+.5", 0.5),  # a plus sign and no digit before the point
        ("5.", 5.0),  # a point with no digit after it
        ("1d3", 1.0),  # Fortran's D exponent is not an exponent here
        ("1e-400", 0.0),  # below the smallest double: zero, no failure
        ("********", 0.0),  # a Fortran field too narrow for its value
        ("REACH", 0.0),  # a label
        ("FRSD", 0.0),  # a land use name (output.hru word 1)
        ("nan", 0.0),  # not read as a number
        ("inf", 0.0),  # not read as a number
        ("0x1A", 0.0),  # no hexadecimal: the 0 alone
        ("-", 0.0),  # a sign alone
        (".", 0.0),  # a point alone
        # an exponent mark with no digits after it: stream input takes the
        # mark in and then fails, so the word reads as 0, not as 1
        ("1e", 0.0),
        ("1E+", 0.0),
    ],
)
def test_word_conversion(tmp_path, word, value):
    path = write(tmp_path / "output.rch", f"REACH {word} 1\n")
    assert read(path, 2, 1, 1, 1, 1) == [value]


def test_negative_zero_keeps_its_sign(tmp_path):
    path = write(tmp_path / "output.rch", "REACH -0.000E+00\n")
    (value,) = read(path, 2, 1, 1, 1, 1)
    assert value == 0.0 and math.copysign(1.0, value) == -1.0


def test_a_word_out_of_range_still_adds_one_value(tmp_path):
    # What an overflowing word gives is the stream's business (checked
    # natively); here: it adds exactly one finite value at its place.
    path = write(tmp_path / "output.rch", "x 1\nx 1e999\nx -1e999\nx 3\n")
    values = read(path, 2, 1, 1, 1, 4)
    assert len(values) == 4 and values[0] == 1.0 and values[3] == 3.0
    assert values[1] > 1e308 and values[2] < -1e308


# --- files that cannot be read ----------------------------------------------


def test_missing_file_gives_empty(tmp_path):
    assert read(tmp_path / "no_such_output.rch", 7, 1, 1, 1, 100) == []


def test_missing_folder_gives_empty(tmp_path):
    assert read(tmp_path / "no_such_folder" / "output.rch", 7, 1, 1, 1, 100) == []


def test_folder_path_gives_empty(tmp_path):
    folder = tmp_path / "output.rch"
    folder.mkdir()
    assert read(folder, 7, 1, 1, 1, 100) == []


@pytest.mark.proc
@pytest.mark.skipif(not os.path.exists("/proc/self/mem"), reason="needs /proc/self/mem, whose reads fail at once")
def test_a_read_error_is_not_the_end_of_the_file():
    # /proc/self/mem opens like a file, and its first read fails with EIO:
    # the series read so far (none) must not come back as if complete.
    with pytest.raises(RuntimeError, match=r'^cannot read "/proc/self/mem": Input/output error$'):
        read("/proc/self/mem", 1, 1, 1, 1, 10)


# --- real output layouts ------------------------------------------------------


def fortran_e(value, width, digits, leading_zero=True):
    """Fortran Ew.d output as SWAT prints it: 0.7709E+01 (or .45201E+04)."""
    if value == 0:
        mantissa, exponent = 0.0, 0
    else:
        exponent = math.floor(math.log10(abs(value))) + 1
        mantissa = value / 10.0**exponent
        if round(abs(mantissa), digits) >= 1.0:
            mantissa /= 10.0
            exponent += 1
    text = f"{mantissa:.{digits}f}"
    if not leading_zero:
        text = text.replace("0.", ".", 1)
    return f"{text}E{exponent:+03d}".rjust(width)


def output_header(columns):
    """The nine header lines of every SWAT output file."""
    return [
        "1",
        "    SWAT2012 test build    VER 2012/Rev 681",
        "",
        "    General Input/Output section (file.cio):",
        "    01/01/2020 12:00:00 AM test watershed",
        "",
        "",
        "",
        columns,
    ]


def make_output_rch(path, reaches=5, years=(1985, 1986), seed=7):
    """A monthly output.rch: 12 months x reaches per year, then the year's
    annual lines (MON = year), then the average annual lines (MON = years).
    Words: REACH 1, RCH 2, GIS 3, MON 4, AREAkm2 5, FLOW_INcms 6,
    FLOW_OUTcms 7, ...; the last word repeats the reach number."""
    rng = random.Random(seed)
    columns = "       RCH      GIS   MON     AREAkm2  FLOW_INcms FLOW_OUTcms     EVAPcms    TLOSScms  SED_INtons"
    lines = output_header(columns)

    def line(reach, mon):
        area = 1000.0 * reach + 785.0
        flow_in = rng.uniform(0.0, 2000.0) * rng.choice([1.0, 1e-3, 1e2])
        flow_out = flow_in * rng.uniform(0.9, 1.0)
        evap = rng.choice([0.0, rng.uniform(0.0, 1.0)])
        values = [area, flow_in, flow_out, evap, 0.0, rng.uniform(0.0, 1e5)]
        return f"REACH{reach:5d}{0:9d}{mon:>6}" + "".join(fortran_e(v, 12, 4) for v in values) + f"{reach:6d}"

    for year in years:
        for month in range(1, 13):
            lines += [line(r, month) for r in range(1, reaches + 1)]
        lines += [line(r, year) for r in range(1, reaches + 1)]
    lines += [line(r, f"{len(years):.1f}") for r in range(1, reaches + 1)]
    write(path, "\n".join(lines) + "\n")
    return lines


@pytest.mark.parametrize(
    "reach, first_line, last_line",
    [
        # reach 1, the first year's monthly lines
        (1, 10, 69),
        # a middle reach over both years with the annual lines
        (3, 10, 139),
        # the last reach of the cycle (object_number = object_count)
        (5, 10, 144),
        # the second year only
        (2, 75, 134),
    ],
)
def test_flow_out_of_one_reach_from_output_rch(tmp_path, reach, first_line, last_line):
    path = tmp_path / "output.rch"
    lines = make_output_rch(path, reaches=5)
    # What a reader of the listing sees: the lines of the range whose RCH
    # word is the reach, and their FLOW_OUTcms word.
    expected = [
        float(words[6])
        for words in (line.split() for line in lines[first_line - 1 : last_line])
        if words[1] == str(reach)
    ]
    assert len(expected) > 10
    assert read(path, 7, reach, 5, first_line, last_line) == expected


def make_output_sub_daily(path, subbasins=8, days=40, seed=3):
    """A daily output.sub with calendar dates in the HAWQS layout: words
    BIGSUB 1, SUB 2, GIS 3, MO 4, DA 5, YR 6, AREAkm2 7 (.45201E+04),
    PRECIPmm 8, SNOMELTmm 9, PETmm 10, ETmm 11, ... all in exponent form."""
    rng = random.Random(seed)
    columns = "       SUB      GIS  MO DA  YR   AREAkm2  PRECIPmm SNOMELTmm     PETmm      ETmm      SWmm"
    lines = output_header(columns)
    areas = [rng.uniform(1000.0, 9000.0) for _ in range(subbasins)]
    for day in range(days):
        month, dom = (1, day + 1) if day < 31 else (2, day - 30)
        for sub in range(1, subbasins + 1):
            values = [
                rng.choice([0.0, rng.uniform(0.0, 40.0)]),
                0.0,
                rng.uniform(0.0, 3.0),
                rng.uniform(0.0, 2.0) * rng.choice([1.0, 1e-6]),
                rng.uniform(100.0, 200.0),
            ]
            lines.append(
                f"BIGSUB{sub:5d}{0:9d}{month:3d}{dom:3d}{1983:5d} "
                + fortran_e(areas[sub - 1], 10, 5, leading_zero=False)
                + "".join(fortran_e(v, 10, 3) for v in values)
            )
    write(path, "\n".join(lines) + "\n")
    return lines


@pytest.mark.parametrize(
    "subbasin, column",
    [
        (3, 11),  # ETmm of a middle subbasin
        (8, 11),  # ETmm of the last subbasin (object_number = object_count)
        (1, 8),  # PRECIPmm of the first subbasin
        (5, 7),  # AREAkm2, printed without a digit before the point
    ],
)
def test_daily_series_from_output_sub(tmp_path, subbasin, column):
    path = tmp_path / "output.sub"
    lines = make_output_sub_daily(path, subbasins=8, days=40)
    first_line, last_line = 10, 9 + 31 * 8  # January 1983
    expected = [
        float(words[column - 1])
        for words in (line.split() for line in lines[first_line - 1 : last_line])
        if words[1] == str(subbasin)
    ]
    assert len(expected) == 31
    assert read(path, column, subbasin, 8, first_line, last_line) == expected


# --- lines longer than the read block ----------------------------------------


@pytest.mark.parametrize(
    "shift",
    [
        -8,  # the word ends one byte before the block ends
        -7,  # the word ends exactly at the block's end
        -4,  # the word is cut in the middle by the block's end
        -1,  # only the first character lies in the first block
        0,  # the word starts exactly at the second block
    ],
)
def test_selected_word_across_the_block_end(tmp_path, shift):
    head = "HEAD 0 0\n"
    word = "123.456"  # 7 characters
    padding = " " * (BLOCK + shift - len(head) - len("x "))
    long_line = "x " + padding + word + " 9\n"
    assert long_line.index(word) + len(head) == BLOCK + shift
    path = write(tmp_path / "output.rch", head + long_line + "y 5 1\n" + "z 6 1\n")
    assert read(path, 2, 1, 1, 2, 3) == [123.456, 5.0]
    assert read(path, 3, 1, 1, 2, 4) == [9.0, 1.0, 1.0]


@pytest.mark.parametrize(
    "line_end_at, crlf",
    [
        (BLOCK - 2, False),  # the line feed is the last but one byte of the block
        (BLOCK - 1, False),  # the line feed is the block's last byte
        (BLOCK, False),  # the line feed is the next block's first byte
        (BLOCK - 1, True),  # the carriage return ends the block, the line feed begins the next
    ],
)
def test_line_end_at_the_block_end(tmp_path, line_end_at, crlf):
    end = "\r\n" if crlf else "\n"
    first = "a 1 "
    # line 1 ends at byte `line_end_at` (its line feed, or its carriage return)
    first += "." * (line_end_at - len(first)) + end
    path = write(tmp_path / "output.rch", first + "b 2\nc 3\n")
    assert read(path, 2, 1, 1, 1, 3) == [1.0, 2.0, 3.0]
    # line 1's third word is the run of points (no number); a CR never joins it
    assert read(path, 3, 1, 1, 1, 3) == [0.0]
    assert read(path, 4, 1, 1, 1, 3) == []


def test_unselected_long_line_keeps_the_count(tmp_path):
    # line 2 spans three blocks; were it counted as more than one line, the
    # lines after it would shift in the cycle
    long_line = "9 " * (3 * BLOCK // 2) + "\n"
    path = write(tmp_path / "output.rch", "1 1\n" + long_line + "3 3\n4 4\n5 5\n")
    assert read(path, 2, 1, 2, 1, 5) == [1.0, 3.0, 5.0]
    assert read(path, 2, 2, 2, 1, 5) == [9.0, 4.0]


def test_selected_line_over_several_blocks(tmp_path):
    # word n of line 2 is n: a word taken from the third block must be the
    # right one
    words = 400_000
    long_line = " ".join(str(n) for n in range(1, words + 1))
    assert len(long_line) > 2 * BLOCK
    path = write(tmp_path / "output.rch", "0\n" + long_line + "\nend 7\n")
    for column in (1, 150_000, 300_000, words):
        assert read(path, column, 0, 2, 1, 3) == [float(column)]
    assert read(path, words + 1, 0, 2, 1, 3) == []


def test_file_without_line_end_longer_than_a_block(tmp_path):
    words = 400_000
    path = write(tmp_path / "output.rch", " ".join(str(n) for n in range(1, words + 1)))
    assert read(path, words, 1, 1, 1, 1) == [float(words)]
    assert read(path, words, 1, 1, 2, 9) == []


# --- reading stops after last_line ------------------------------------------

# Holds a pipe open for writing after writing `data`, so that a reader that
# went on past the data would wait for more. Prints "ready" once the data
# is in the pipe, and exits 0 when its standard input is closed, or 3 when
# nobody released it within the time limit (a reader that waited for the
# end of the pipe).
WRITER = textwrap.dedent(
    """
    import os, select, sys
    fd = os.open(sys.argv[1], os.O_WRONLY)
    os.write(fd, sys.argv[2].encode())
    print("ready", flush=True)
    released, _, _ = select.select([sys.stdin], [], [], 30)
    sys.exit(0 if released else 3)
    """
)


@pytest.mark.fifos
@pytest.mark.parametrize(
    "lines_written, first_line, last_line, object_count, expected",
    [
        # lines 1..5 requested; line 6 is the last one there is, for now
        (6, 1, 5, 1, [1.0, 2.0, 3.0, 4.0, 5.0]),
        (6, 2, 5, 2, [2.0, 4.0]),
        # an empty range is over at line first_line
        (5, 5, 2, 1, []),
        # and needs no cycle length
        (5, 5, 2, 0, []),
    ],
)
def test_reading_stops_after_last_line(tmp_path, lines_written, first_line, last_line, object_count, expected):
    pipe = tmp_path / "output.rch"
    os.mkfifo(pipe)
    # Holding a read end here lets the writer open without waiting; it is
    # closed before read_simulation opens the pipe.
    holder = os.open(pipe, os.O_RDWR)
    data = "".join(f"L {n}\n" for n in range(1, lines_written + 1))
    with subprocess.Popen(
        [sys.executable, "-c", WRITER, str(pipe), data],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
    ) as writer:
        try:
            assert writer.stdout.readline().strip() == "ready"
            os.close(holder)
            holder = None
            result = read(pipe, 2, 1, object_count, first_line, last_line)
            writer.stdin.close()
            status = writer.wait(timeout=60)
        finally:
            if holder is not None:
                os.close(holder)
            if writer.poll() is None:
                writer.kill()
    assert status == 0, "read_simulation read on past the line after last_line"
    assert result == expected
