"""Input that no SWAT project should hold, but a calibration host may hand
over anyway: enormous lines, files without a line end, binary garbage,
names that are broken or pathological patterns, locators at the ends of the
integer range, trial-value arrays of every shape and type, and paths with
a NUL inside. Every call must end in a result or an exception that says
what was wrong, never in a crash of the interpreter.

Cases that could crash run in a child interpreter (tests/support/isolated_call.py)
and are judged by its exit status and the outcome it reports.
"""

from __future__ import annotations

import filecmp
import os
import random
import re
from pathlib import Path

import numpy as np
import pytest

import utility
from support.isolated_call import run_isolated
from support.reference_edits import format_ops_line, parse_ops_line, soil_values_line
from support.swat_layouts import WRITTEN_LINE_END, as_written, lf_bytes, written_bytes

MB = 1 << 20

ORDINARY_LINE = b"0.250               | CN2 : Initial SCS CN II value"
SOIL_LINE = b" Depth                [mm]:       80.00      230.00      660.00     2000.00"
# An operations line in the model's columns, 82 characters long.
OPS_LINE = format_ops_line([1, 1, 0, 0, 0, 0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0], b"")
SERIES_LINE = b"BIGSUB    1        0  1  1 1983 .45201E+04 0.100E+00 0.000E+00 0.243E+00"


@pytest.fixture
def big_dir(memory_dir):
    return memory_dir


def write_long(path: Path, head: bytes, filler: bytes, size: int, tail: bytes, line_end: bool) -> None:
    """head, `size` bytes of `filler`, tail and maybe a line feed, written
    in pieces so that the test holds no copy of the whole file."""
    chunk = filler * (MB // len(filler))
    with open(path, "wb") as f:
        f.write(head)
        left = size
        while left > 0:
            piece = chunk[: min(left, len(chunk))]
            f.write(piece)
            left -= len(piece)
        f.write(tail)
        if line_end:
            f.write(b"\n")


def leftovers(folder: Path, keep):
    return sorted(p.name for p in folder.iterdir() if p.name not in keep)


# Sizes of the one long line: 1 MB ending in a line feed, and a whole
# 100 MB file that is one line without any line end.
SIZES = [
    pytest.param(MB, True, id="1MB-line"),
    pytest.param(100 * MB, False, id="100MB-no-line-end"),
]


# --------------------------------------------------------------------------
# Long lines, literal names: the matchers scan, nothing is refused.


# A long line in each layout: its head, the filler repeated `size` times,
# and its tail.
LONG_ORDINARY = (b"x", b"x", b" 0.250    | CN2 : Initial SCS CN")
LONG_SOIL = (b" Depth                [mm]:", b" ", b"       80.00      230.00")
LONG_OPS_TITLE = b"Operation schedule\n"
LONG_OPERATIONS = (LONG_OPS_TITLE + OPS_LINE, b"x", b"")


# What the write below leaves of each file: its first bytes, its length and
# its last bytes, for a long line of `size` filler bytes.
def ordinary_written(size):
    tail = b" 0.300000    | CN2 : Initial SCS CN" + WRITTEN_LINE_END
    return b"x" * 16, 1 + size + len(tail), b"x" * 11 + tail


def soil_written(size):
    # The first field runs from the colon to where the first old value
    # ended, however far that is; the second takes 12 columns.
    head, filler, tail = LONG_SOIL
    want = soil_values_line(head + filler * size + tail, b"Depth", [120.0, 345.0]) + WRITTEN_LINE_END
    return want[:40], len(want), want[-40:]


def operations_written(size):
    record = parse_ops_line(OPS_LINE)
    record[6] = 12.5
    written_title = LONG_OPS_TITLE.replace(b"\n", WRITTEN_LINE_END)
    # columns 82 on (text the model keeps for fields 13 and 14) unchanged
    return (written_title + format_ops_line(record, OPS_LINE),
            len(written_title) + len(OPS_LINE) + size + len(WRITTEN_LINE_END), b"x" * 10 + WRITTEN_LINE_END)


# the twelve fields of OPS_LINE, each read by its locator
OPS_NAMES = [f"f{k}" for k in range(1, 13)]
OPS_LOCATORS = [f"2_{k}" for k in range(1, 13)]
OPS_VALUES = {name: [value] for name, value in zip(OPS_NAMES, parse_ops_line(OPS_LINE))}

LONG_LINES = [
    # (file, its long line, the read (names, locators) and its result, the
    # write's arguments after the file name, what it leaves)
    # the value before the bar, after a megabyte or more of text
    pytest.param("000010001.hru", LONG_ORDINARY, (["CN2"], [], {"CN2": [0.25]}),
                 (["CN2"], {"CN2": "0.25"}, [0], [0], [], [], np.array([0.3])), ordinary_written, id="ordinary"),
    # the layer values after a run of blanks as long as the line
    pytest.param("000010001.sol", LONG_SOIL, (["Depth"], [], {"Depth": [80.0, 230.0]}),
                 (["Depth"], {"Depth": "80 230"}, [0], [1], [], [], np.array([0.5])), soil_written, id="soil"),
    # the twelve fields before the long tail, which the rewrite keeps
    pytest.param("000010001.ops", LONG_OPERATIONS, (OPS_NAMES, OPS_LOCATORS, OPS_VALUES),
                 (["HEAT"], {}, [0], [], ["2_7"], [1], np.array([12.5])), operations_written, id="operations"),
]


@pytest.mark.parametrize("size, line_end", SIZES)
@pytest.mark.parametrize("file_name, long_line, read, write, written", LONG_LINES)
def test_long_line_is_read_and_written(big_dir, size, line_end, file_name, long_line, read, write, written):
    path = big_dir / file_name
    head, filler, tail = long_line
    write_long(path, head, filler, size, tail, line_end)
    names, locators, values = read
    assert utility.read_value_swat(str(big_dir), file_name, names, locators, 0) == values

    utility.write_value_to_file(str(big_dir), file_name, *write)
    first, length, last = written(size)
    assert path.stat().st_size == length
    with open(path, "rb") as f:
        assert f.read(len(first)) == first
        f.seek(-len(last), os.SEEK_END)
        assert f.read() == last
    assert leftovers(big_dir, {file_name}) == []


def test_long_soil_line_with_a_carriage_return_inside(tmp_path):
    # A plain name needs no pattern engine, whatever the line holds: a
    # carriage return inside a long layer line must not make the writer
    # refuse the line as too long for the engine.
    line = b" Depth                [mm]:" + b" " * 5000 + b"80.00\r230.00"
    (tmp_path / "a.sol").write_bytes(line + b"\n")
    utility.write_value_to_file(str(tmp_path), "a.sol", ["Depth"], {"Depth": "80 230"}, [0], [0], [], [],
                                np.array([5.0]))
    # "." stops at the carriage return: the old values end there, and the
    # new ones take their place.
    assert written_bytes(tmp_path / "a.sol") == soil_values_line(line, b"Depth", [5.0, 5.0]) + b"\n"


@pytest.mark.parametrize("size, line_end", SIZES)
@pytest.mark.parametrize("column, want", [
    (1, [1.5]),        # the first word, before the long run
    (2, [0.0]),        # the long run itself is one word without a number
    (3, [7.25]),       # the word after the long run
    (4, []),           # no such word
])
def test_long_series_line(big_dir, size, line_end, column, want):
    path = big_dir / "output.rch"
    write_long(path, b"1.5 ", b"x", size, b" 0.725E+01", line_end)
    assert utility.read_simulation(str(path), column, 1, 1, 1, 1) == want


@pytest.mark.parametrize("size, line_end", SIZES)
def test_long_series_line_outside_the_range_is_passed_over(big_dir, size, line_end):
    path = big_dir / "output.rch"
    write_long(path, b"", b"9", size, b"", True)
    with open(path, "ab") as f:
        f.write(SERIES_LINE + (b"\n" if line_end else b""))
    assert utility.read_simulation(str(path), 7, 1, 1, 2, 2) == [4520.1]


@pytest.mark.parametrize("size, line_end", SIZES)
def test_copy_of_a_huge_file(big_dir, size, line_end):
    origin = big_dir / "origin"
    (origin / "Scenarios").mkdir(parents=True)
    write_long(origin / "000010001.hru", b"", b"0.5 | CN2\x00", size, b"", line_end)
    (origin / "Scenarios" / "file.cio").write_bytes(b"Master Watershed File: file.cio\n")
    utility.copy_origin_to_tmp(str(origin), str(big_dir / "tmp"))
    assert filecmp.cmp(origin / "000010001.hru", big_dir / "tmp" / "000010001.hru", shallow=False)
    assert (big_dir / "tmp" / "Scenarios" / "file.cio").read_bytes() == b"Master Watershed File: file.cio\n"


# --------------------------------------------------------------------------
# Long lines, names that need the pattern engine: searched like the others,
# within the engine's bound (a budget of steps that grows with the bytes
# searched), so a name that backtracks without end is stopped instead.

LONG_PATTERN_CASES = [
    # (file name, head, filler, tail, call, what comes of it)
    pytest.param("a.hru", b"", b" ", b"0.250 | CN2",
                 "utility.read_value_swat(FOLDER, 'a.hru', ['CN[2]'], [], 0)", {"CN[2]": [0.25]}, id="read-ordinary"),
    pytest.param("a.sol", b" Depth [mm]:", b" ", b"80.00",
                 "utility.read_value_swat(FOLDER, 'a.sol', ['Dept[h]'], [], 0)", {"Dept[h]": [80.0]}, id="read-soil"),
    pytest.param("a.hru", b"", b" ", b"0.250 | CN2",
                 "utility.write_value_to_file(FOLDER, 'a.hru', ['CN[2]'], {'CN[2]': '1'}, [0], [0], [], [],"
                 " np.array([1.0]))", b"1.000000 | CN2\n", id="write-ordinary"),
    pytest.param("a.sol", b" Depth [mm]:", b" ", b"80.00",
                 "utility.write_value_to_file(FOLDER, 'a.sol', ['Dept[h]'], {'Dept[h]': '1'}, [0], [0], [], [],"
                 " np.array([1.0]))", b" 1.0000\n", id="write-soil"),
    pytest.param("a.hru", b"1.0 | ", b"a", b"!",
                 "utility.read_value_swat(FOLDER, 'a.hru', ['(a+)+$'], [], 0)", "bound", id="catastrophic-name"),
]


@pytest.mark.parametrize("size, line_end", SIZES)
@pytest.mark.parametrize("file_name, head, filler, tail, call, want", LONG_PATTERN_CASES)
def test_long_line_with_pattern_name(big_dir, size, line_end, file_name, head, filler, tail, call, want):
    path = big_dir / file_name
    write_long(path, head, filler, size, tail, line_end)
    stamp = path.stat()
    name = re.search(r"\['([^']*)'\]", call).group(1)
    # a name stopped by the bound on the 100 MB line has searched for its
    # whole budget, which grows with the line
    run = run_isolated([call.replace("FOLDER", repr(str(big_dir)))], timeout=600)
    assert run.returncode == 0, run.describe()
    kind, message = run.outcomes[0]
    if want == "bound":
        # stopped by the engine's bound, naming the parameter and the file
        assert kind == "ValueError", (kind, message[:300])
        assert message.startswith(f'parameter "{name}": searching line 1 of "{file_name}"'), message[:300]
    elif isinstance(want, dict):
        assert kind == "ok" and eval(message) == want, (kind, message[:300])
    else:
        assert kind == "ok", (kind, message[:300])
        want = as_written(want)
        with open(path, "rb") as f:
            f.seek(-len(want), os.SEEK_END)
            assert f.read() == want
        stamp = path.stat()
    assert path.stat().st_mtime_ns == stamp.st_mtime_ns and path.stat().st_size == stamp.st_size
    assert leftovers(big_dir, {file_name}) == []


# --------------------------------------------------------------------------
# The pattern engine keeps its backtracking state on the heap: the longest
# lines must be safe on the host's threads, the small stacks of worker
# threads too.

LONGEST_LINE = MB  # no longer a limit of the engine's: a long line of a large file


# Lines on which the engine goes deepest: a run it matches character by
# character, for each of the four patterns.
STACK_CASES = [
    pytest.param("a.hru", lambda n: b" " * (n - 12) + b"0.25 | CN2", "read_value_swat(F, 'a.hru', ['(?:CN2)'], [], 0)",
                 id="read-ordinary-blanks"),
    pytest.param("a.hru", lambda n: b"0" * (n - 12) + b".5 | CN2", "read_value_swat(F, 'a.hru', ['(?:CN2)'], [], 0)",
                 id="read-ordinary-digits"),
    pytest.param("a.sol", lambda n: b" Depth" + b"x" * (n - 6), "read_value_swat(F, 'a.sol', ['(?:Depth)'], [], 0)",
                 id="read-soil"),
    pytest.param("a.hru", lambda n: b"0" * (n - 12) + b".5 | CN2",
                 "write_value_to_file(F, 'a.hru', ['(?:CN2)'], {'(?:CN2)': '1'}, [0], [0], [], [], np.array([1.0]))",
                 id="write-ordinary"),
    pytest.param("a.sol", lambda n: b" Depth:" + b" " * (n - 12) + b"80.0",
                 "write_value_to_file(F, 'a.sol', ['(?:Depth)'], {'(?:Depth)': '1'}, [0], [0], [], [], "
                 "np.array([1.0]))", id="write-soil"),
]


@pytest.mark.parametrize("stack_size", [
    pytest.param(0, id="main-thread"),          # the interpreter's main thread (8 MiB here)
    pytest.param(1024 * 1024, id="1MiB"),       # a thread with a 1 MiB stack
    pytest.param(512 * 1024, id="512KiB"),      # the default thread stack of some platforms
    pytest.param(256 * 1024, id="256KiB"),      # a small worker-thread stack
])
@pytest.mark.parametrize("file_name, make_line, call", STACK_CASES)
def test_longest_searched_line_is_safe_on_small_stacks(tmp_path, stack_size, file_name, make_line, call):
    n = LONGEST_LINE
    (tmp_path / file_name).write_bytes(make_line(n) + b"\n")
    run = run_isolated([f"utility.{call}".replace("F,", repr(str(tmp_path)) + ",")], stack_size=stack_size)
    assert run.returncode == 0, f"a {n}-character line crashed the interpreter: {run.describe()}"
    kind, message = run.outcomes[0]
    assert kind == "ok" or (kind == "ValueError" and "(?:" in message), (kind, message)


# --------------------------------------------------------------------------
# Names that are broken or pathological patterns.

NAME_CASES = [
    # (name, what must come of it: "regex" a syntax error naming the
    # parameter, "ok" a result)
    pytest.param("(", "regex", id="unbalanced-parenthesis"),
    pytest.param("[", "regex", id="unbalanced-bracket"),
    pytest.param("\\", "regex", id="trailing-backslash"),
    pytest.param("a{2,1}", "regex", id="reversed-repeat"),
    pytest.param("(?<=A)", "regex", id="lookbehind-unsupported"),
    pytest.param("*A", "any", id="repeat-at-the-start"),  # after the bar pattern it repeats \s*
    pytest.param("A{100000}", "ok", id="huge-repeat-count"),   # the engine counts, it does not unroll
    pytest.param("A{2147483648}", "regex", id="repeat-beyond-int"),  # a count the engine cannot hold
    # nested repeats: searched within the engine's bound, which these short
    # lines do not reach
    pytest.param("(a+)+$", "ok", id="nested-repeat-on-short-line"),
    pytest.param("(?:x*y+)*", "ok", id="nested-repeat-non-capturing"),
    pytest.param("a**", "regex", id="repeat-after-repeat"),
    pytest.param("\\1", "any", id="back-reference-to-value-group"),
]


@pytest.mark.parametrize("file_name, line", [
    ("a.hru", b"1.0 | aaaaaaaaaaaaaaaa!"),  # ordinary files
    ("a.sol", b" aaaaaaaaaaaaaaaa!: 1.0"),  # soil files
])
@pytest.mark.parametrize("function", ["read", "write"])
@pytest.mark.parametrize("name, expected", NAME_CASES)
def test_bad_pattern_names(tmp_path, file_name, line, function, name, expected):
    path = tmp_path / file_name
    path.write_bytes(line + b"\n")
    if function == "read":
        call = f"utility.read_value_swat({str(tmp_path)!r}, {file_name!r}, [{name!r}], [], 0)"
    else:
        call = (f"utility.write_value_to_file({str(tmp_path)!r}, {file_name!r}, [{name!r}], {{{name!r}: '1'}}, [0],"
                f" [0], [], [], np.array([2.0]))")
    run = run_isolated([call], timeout=120)
    assert run.returncode == 0, run.describe()
    kind, message = run.outcomes[0]
    if expected == "regex":
        # the pattern library's error, naming the parameter
        assert kind == "RuntimeError" and name in message, (kind, message)
    elif expected == "ok":
        assert kind == "ok", (kind, message)
    else:
        assert kind in ("ok", "ValueError", "RuntimeError"), (kind, message)
    if kind != "ok":
        assert path.read_bytes() == line + b"\n"
    assert leftovers(tmp_path, {file_name}) == []


@pytest.mark.parametrize("name", [
    pytest.param("(" * 20000 + "C[N]2" + ")" * 20000, id="nested-20000-deep"),
    pytest.param("(" * 600 + "C[N]2" + ")" * 600, id="nested-600-deep"),
    pytest.param("C[N]" + "2" * 100_000, id="100000-characters"),
    pytest.param("(?:)" * 3000 + "CN2", id="3000-empty-groups"),
])
@pytest.mark.parametrize("stack_size", [
    pytest.param(0, id="main-thread"),
    pytest.param(256 * 1024, id="256KiB"),
])
def test_huge_pattern_names_do_not_crash(tmp_path, name, stack_size):
    # The pattern compiler and the engine recurse per part of the pattern;
    # a name the engine cannot take safely must be refused, not crash.
    (tmp_path / "a.hru").write_bytes(ORDINARY_LINE + b"\n")
    run = run_isolated([f"utility.read_value_swat({str(tmp_path)!r}, 'a.hru', [{name!r}], [], 0)"],
                       stack_size=stack_size, timeout=120)
    assert run.returncode == 0, run.describe()
    kind, message = run.outcomes[0]
    assert kind in ("ok", "ValueError", "RuntimeError"), (kind, message[:200])


# --------------------------------------------------------------------------
# Binary garbage and NUL bytes, in files of every kind and through every
# function.


def garbage(r: random.Random, size: int) -> bytes:
    """Random bytes, rich in what the line matchers look for."""
    favoured = b"\n\n\n\x00|:. -+eE0123456789\r\t"
    return bytes(r.choice(favoured) if r.random() < 0.5 else r.randrange(256) for _ in range(size))


GARBAGE_NAMES = ["CN2", "Depth", "", " ", "\x00", "|", "a|b", "(?:CN2)", "[0-9]+", ".*"]


def test_binary_garbage_never_crashes(tmp_path):
    r = random.Random(5)
    calls = []
    files = []
    for n in range(40):
        for ext in ("hru", "sol", "ops", "rch"):
            name = f"g{n}.{ext}"
            (tmp_path / name).write_bytes(garbage(r, r.choice([0, 1, 100, 5000, 60000])))
            files.append(name)
            folder = str(tmp_path)
            lines = r.randint(1, 40)
            calls += [
                f"utility.read_value_swat({folder!r}, {name!r}, {GARBAGE_NAMES!r}, "
                f"{[f'{r.randint(1, lines)}_{r.randint(1, 12)}' for _ in GARBAGE_NAMES]!r}, 1)",
                f"utility.read_simulation({str(tmp_path / name)!r}, {r.randint(1, 8)}, 1, {r.randint(1, 3)}, 1,"
                f" 100000)",
            ]
            for pname in GARBAGE_NAMES:
                calls.append(
                    f"utility.write_value_to_file({folder!r}, {name!r}, [{pname!r}], {{{pname!r}: '1 2'}}, [0], [1],"
                    f" ['{r.randint(1, lines)}_{r.randint(1, 12)}'], [1], np.array([0.5]))")
    run = run_isolated(calls, timeout=600)
    assert run.returncode == 0, run.describe()
    assert len(run.outcomes) == len(calls)
    unexpected = [(c[:160], o) for c, o in zip(calls, run.outcomes) if o[0] not in ("ok", "ValueError", "IndexError")]
    assert not unexpected, unexpected[:5]
    assert leftovers(tmp_path, set(files)) == []


@pytest.mark.parametrize("file_name, contents, names, want", [
    # NUL inside a line is a character like any other
    ("a.hru", b"\x000.5 | CN2\x00 : x\n", ["CN2\x00"], {"CN2\x00": [0.5]}),
    ("a.hru", b"0.5 |\x00CN2\n", ["CN2"], {}),                  # NUL is not white space
    ("a.sol", b" De\x00pth: 1.5 \x00 2.5\n", ["De\x00pth"], {"De\x00pth": [1.5, 2.5]}),
    ("a.ops", b"title\n 1\x00 2\n", ["f1", "f2"], {"f1": [1.0], "f2": [2.0]}),  # NUL ends a field's number
])
def test_nul_bytes_in_lines(tmp_path, file_name, contents, names, want):
    (tmp_path / file_name).write_bytes(contents)
    locators = ["2_1", "2_2"] if file_name.endswith(".ops") else []
    assert utility.read_value_swat(str(tmp_path), file_name, names, locators, 0) == want


def test_key_that_is_not_utf8_is_an_error_not_a_crash(tmp_path):
    (tmp_path / "a.sol").write_bytes(b" \xff\xfe Depth: 1.5\n")
    with pytest.raises(UnicodeDecodeError):
        utility.read_value_swat(str(tmp_path), "a.sol", [b"\xff\xfe"], [], 0)


# --------------------------------------------------------------------------
# Paths with a NUL inside name no file: the part before the NUL must not
# be read, written or replaced in its stead, and the message names the
# argument that held it.


@pytest.fixture
def decoy(tmp_path):
    """basin.bsn and the files a call would hit if a path were cut at a NUL."""
    (tmp_path / "basin.bsn").write_bytes(b"     0.500    | SFTMP : Snowfall temperature\n")
    (tmp_path / "basinbsn").write_bytes(b"a file of the project that must survive\n")
    return tmp_path


def snapshot(folder: Path):
    return {p.name: p.read_bytes() if p.is_file() else None for p in folder.iterdir()}


# The decoy's basin.bsn holds SFTMP: a path cut at the NUL would find a
# value to read or a line to rewrite.
def read_sftmp(folder, file_name):
    return utility.read_value_swat(folder, file_name, ["SFTMP"], [], 0)


def write_sftmp(folder, file_name, trials):
    return utility.write_value_to_file(folder, file_name, ["SFTMP"], {"SFTMP": "1.0"}, [0], [0], [], [], trials)


NUL_PATHS = [
    # (the call, given the decoy folder and an empty folder elsewhere; the
    # argument its message names)

    # the file before the NUL, read as a soil file
    pytest.param(lambda d, elsewhere: read_sftmp(d, "basin.bsn\0.sol"), "file_name", id="read-file-name"),
    # the same, the folder ending in a separator
    pytest.param(lambda d, elsewhere: read_sftmp(os.path.join(d, ""), "basin.bsn\0.sol"), "file_name",
                 id="read-file-name-folder-with-separator"),
    # the folder before the NUL
    pytest.param(lambda d, elsewhere: read_sftmp(d + "\0x", "basin.bsn"), "folder", id="read-folder"),
    # a folder cut at the NUL: the file before it
    pytest.param(lambda d, elsewhere: read_sftmp(os.path.join(d, "basin.bsn\0"), "basin.bsn"), "folder",
                 id="read-folder-cut-at-a-file"),
    # the file before the NUL rewritten
    pytest.param(lambda d, elsewhere: write_sftmp(d, "basin.bsn\0x", [2.0]), "file_name", id="write-file-name"),
    # the NUL the name's last character
    pytest.param(lambda d, elsewhere: write_sftmp(d, "basin.bsn\0", np.array([0.1])), "file_name",
                 id="write-file-name-nul-last"),
    # the file before the NUL read as the series
    pytest.param(lambda d, elsewhere: utility.read_simulation(d + "/basin.bsn\0x", 1, 1, 1, 1, 9), "file_path",
                 id="series-file-path"),
    # the same, with the system's separator
    pytest.param(lambda d, elsewhere: utility.read_simulation(os.path.join(d, "basin.bsn") + "\0x", 1, 1, 1, 1, 10),
                 "file_path", id="series-file-path-system-separator"),
    # the folder before the NUL copied into itself
    pytest.param(lambda d, elsewhere: utility.copy_origin_to_tmp(d + "\0x", d + "/copy"), "origin_folder",
                 id="copy-origin"),
    # a copy made inside the project
    pytest.param(lambda d, elsewhere: utility.copy_origin_to_tmp(d, d + "/copy\0x"), "tmp_folder",
                 id="copy-target-inside"),
    # a copy made in a folder of its own
    pytest.param(lambda d, elsewhere: utility.copy_origin_to_tmp(d, os.path.join(elsewhere, "work") + "\0ignored"),
                 "tmp_folder", id="copy-target-elsewhere"),
]


@pytest.mark.parametrize("call, argument", NUL_PATHS)
def test_paths_holding_a_nul_byte_are_refused(decoy, tmp_path_factory, call, argument):
    elsewhere = tmp_path_factory.mktemp("elsewhere")
    before = snapshot(decoy)
    with pytest.raises(ValueError, match=f"^{argument} .* holds a NUL byte$"):
        call(str(decoy), str(elsewhere))
    assert snapshot(decoy) == before
    assert snapshot(elsewhere) == {}


# --------------------------------------------------------------------------
# Locators at the ends of the integer range, and other hostile arguments;
# each table runs in one child interpreter.

OPS_FILE = b"Operation schedule\n" + OPS_LINE + b"\n" + OPS_LINE + b"\n"

# A locator outside the file or the twelve fields must be named in the
# error together with the file.
NAMED = ("{locator}", "a.ops")

LOCATOR_CASES = [
    # (locator, exception type, texts the message must hold)
    ("2147483647_12", "IndexError", NAMED),                    # the largest line number
    ("2_2147483647", "IndexError", NAMED),                     # the largest field number
    ("-2147483648_1", "IndexError", NAMED),                    # the smallest line number
    ("2_-2147483648", "IndexError", NAMED),                    # the smallest field number
    ("0_0", "IndexError", NAMED),
    ("4_1", "IndexError", NAMED),                              # one line beyond the file
    ("2_13", "IndexError", NAMED),                             # one field beyond the twelve
    ("2_0", "IndexError", NAMED),                              # field numbers count from 1
    ("2147483648_1", "IndexError", ("stoi argument out of range",)),   # one beyond the integer range
    ("2_99999999999999999999", "IndexError", ("stoi argument out of range",)),
    ("", "ValueError", ("invalid stoi argument",)),
    ("_", "ValueError", ("invalid stoi argument",)),
    ("2_", "ValueError", ("invalid stoi argument",)),
    ("\x00_1", "ValueError", ("invalid stoi argument",)),
    ("2_7_9", "ok", ()),                                       # read up to the first non-digit
    (" 2_ 7", "ok", ()),                                       # blanks before each number
]


@pytest.fixture(scope="module")
def locator_outcomes(tmp_path_factory):
    folder = tmp_path_factory.mktemp("locators")
    calls = []
    for i, (locator, _, _) in enumerate(LOCATOR_CASES):
        for function in ("read", "write"):
            sub = folder / f"{function}{i}"
            sub.mkdir()
            (sub / "a.ops").write_bytes(OPS_FILE)
        calls.append(f"utility.read_value_swat({str(folder / f'read{i}')!r}, 'a.ops', ['P'], [{locator!r}], 0)")
        calls.append(f"utility.write_value_to_file({str(folder / f'write{i}')!r}, 'a.ops', ['P'], {{}}, [0], [],"
                     f" [{locator!r}], [1], np.array([1.0]))")
    run = run_isolated(calls)
    return run, folder


@pytest.mark.parametrize("function", [0, 1], ids=["read", "write"])
@pytest.mark.parametrize("locator, kind, texts", LOCATOR_CASES)
def test_hostile_locators(locator_outcomes, function, locator, kind, texts):
    run, folder = locator_outcomes
    assert run.returncode == 0, run.describe()
    row = [c[0] for c in LOCATOR_CASES].index(locator)
    got_kind, message = run.outcomes[2 * row + function]
    assert got_kind == kind, message
    for text in texts:
        assert text.format(locator=locator) in message
    written = folder / f"{('read', 'write')[function]}{row}"
    if kind != "ok":
        assert (written / "a.ops").read_bytes() == OPS_FILE
    assert leftovers(written, {"a.ops"}) == []


VALUES_CASES = [
    # (values expression, value written or exception type, text of its message)
    ("np.array([])", "IndexError", "index 1 is out of bounds for axis 0 with size 0"),
    ("np.array(2.5)", "IndexError", "index dimension mismatch: 1 (ndim = 0)"),
    ("np.float64(2.5)", "IndexError", "index dimension mismatch: 1 (ndim = 0)"),
    ("2.5", "IndexError", "index dimension mismatch: 1 (ndim = 0)"),
    ("np.ones((2, 2))", "IndexError", "index dimension mismatch: 1 (ndim = 2)"),
    ("np.ones((1, 1, 1))", "IndexError", "index dimension mismatch: 1 (ndim = 3)"),
    ("np.arange(10.0)[::3]", "3.000000", ""),             # a stride of three elements: element 1 is 3
    ("np.arange(10.0)[::-1]", "8.000000", ""),            # a negative stride
    ("np.arange(20.0).reshape(4, 5)[:, 2]", "7.000000", ""),  # a column of a 2-D array
    ("np.asfortranarray(np.arange(4.0))", "1.000000", ""),
    ("np.frombuffer(b'\\0' + np.arange(3.0).tobytes(), dtype=np.float64, offset=1)", "1.000000", ""),  # unaligned
    ("np.arange(3.0).astype('>f8')", "1.000000", ""),      # big-endian: converted
    ("np.arange(3)", "1.000000", ""),                      # integers
    ("np.arange(3, dtype=np.int8)", "1.000000", ""),
    ("np.arange(3, dtype=np.uint64)", "1.000000", ""),
    ("np.array([0.0, 1.5, 2.0], dtype=np.float32)", "1.500000", ""),
    ("np.array([0.0, 1.5, 2.0], dtype=np.float16)", "1.500000", ""),
    ("np.array([False, True])", "1.000000", ""),
    ("np.array([0.0, 1.25], dtype=object)", "1.250000", ""),
    ("np.array([0, '1.75'], dtype=object)", "1.750000", ""),
    ("np.array(['x', 'y'], dtype=object)", "TypeError", "incompatible function arguments"),
    ("np.array([None, None], dtype=object)", "1.#nan", ""),  # None becomes NaN: not finite
    ("[0.0, 0.5]", "0.500000", ""),                        # a list
    ("(0.0, 0.5)", "0.500000", ""),                        # a tuple
    ("[[0.0, 0.5]]", "IndexError", "index dimension mismatch: 1 (ndim = 2)"),
    ("'0.5'", "IndexError", "index dimension mismatch: 1 (ndim = 0)"),
    ("{'a': 1}", "TypeError", "incompatible function arguments"),
    ("None", "IndexError", "index dimension mismatch: 1 (ndim = 0)"),  # NumPy makes a NaN scalar of it
    ("np.ma.masked_array([0.0, 9.5], mask=[0, 1])", "9.500000", ""),  # the data under the mask
    ("np.array([0.0, np.inf])", "ValueError", "not a finite number"),
    ("np.array([0.0, 1e22])", "1" + "0" * 22 + ".000000", ""),  # a huge value is written whole
]


@pytest.fixture(scope="module")
def values_outcomes(tmp_path_factory):
    folder = tmp_path_factory.mktemp("values")
    calls = []
    for i, (expr, _, _) in enumerate(VALUES_CASES):
        (folder / f"v{i}.hru").write_bytes(ORDINARY_LINE + b"\n")
        calls.append(f"utility.write_value_to_file({str(folder)!r}, 'v{i}.hru', ['CN2'], {{'CN2': '1'}}, [1], [0], [],"
                     f" [], {expr})")
    return run_isolated(calls), folder


@pytest.mark.parametrize("index, expr, want, text", [(i, *case) for i, case in enumerate(VALUES_CASES)],
                         ids=[case[0][:40] for case in VALUES_CASES])
def test_hostile_values_arrays(values_outcomes, index, expr, want, text):
    run, folder = values_outcomes
    assert run.returncode == 0, run.describe()
    kind, message = run.outcomes[index]
    line = (folder / f"v{index}.hru").read_bytes()
    if want == "1.#nan":
        assert kind == "ValueError" and "not a finite number" in message
    elif want[0].isdigit():
        assert kind == "ok", message
        assert line.startswith(want.encode() + b"               | CN2")
    else:
        assert kind == want and text in message
        assert line == ORDINARY_LINE + b"\n"
    assert leftovers(folder, {f"v{i}.hru" for i in range(len(VALUES_CASES))}) == []


@pytest.mark.parametrize("value_index, kind, text", [
    (-1, "IndexError", "value_indices entry 0"),              # a negative position names the entry
    (-2147483648, "IndexError", "value_indices entry 0"),
    (2147483647, "IndexError", "index 2147483647 is out of bounds for axis 0 with size 2"),
])
def test_hostile_value_positions(tmp_path, value_index, kind, text):
    (tmp_path / "a.hru").write_bytes(ORDINARY_LINE + b"\n")
    run = run_isolated([f"utility.write_value_to_file({str(tmp_path)!r}, 'a.hru', ['CN2'], {{'CN2': '1'}},"
                        f" [{value_index}], [0], [], [], np.array([1.0, 2.0]))"])
    assert run.returncode == 0, run.describe()
    assert run.outcomes[0][0] == kind and text in run.outcomes[0][1], run.outcomes[0]
    assert (tmp_path / "a.hru").read_bytes() == ORDINARY_LINE + b"\n"


INT_MIN, INT_MAX = -2147483648, 2147483647

SERIES_CASES = [
    # (column, object_number, object_count, first_line, last_line)
    (INT_MAX, 1, 1, 1, INT_MAX),
    (INT_MIN, 1, 1, 1, INT_MAX),
    (7, INT_MAX, INT_MAX, INT_MIN, INT_MAX),
    (7, INT_MIN, INT_MIN, 1, INT_MAX),
    (7, 1, -1, 1, INT_MAX),
    (7, 0, INT_MIN, 1, INT_MAX),
    (7, INT_MIN, 3, INT_MIN, INT_MIN),
    (7, 1, 3, INT_MAX, INT_MAX),
    (7, -1, 1, 1, INT_MAX),
]


def test_series_reader_at_the_ends_of_the_integer_range(tmp_path):
    path = tmp_path / "output.sub"
    path.write_bytes((SERIES_LINE + b"\n") * 50)
    run = run_isolated([f"utility.read_simulation({str(path)!r}, {a}, {b}, {c}, {d}, {e})"
                        for a, b, c, d, e in SERIES_CASES])
    assert run.returncode == 0, run.describe()
    for case, (kind, result) in zip(SERIES_CASES, run.outcomes):
        assert kind == "ok", (case, result)
        assert set(eval(result)) <= {4520.1}, (case, result)


# --------------------------------------------------------------------------
# Lines on which a careless scan takes time quadratic (or worse) in their
# length: each must finish, and is run with a time limit so that a slow
# scan fails instead of hanging.


@pytest.mark.parametrize("file_name, line, call", [
    # every character an occurrence of the name, no colon: the soil writer
    pytest.param("a.sol", b"a" * 1_000_000,
                 "utility.write_value_to_file(F, 'a.sol', ['a'], {'a': '1 2'}, [0], [1], [], [], np.array([0.5]))",
                 id="soil-name-everywhere"),
    pytest.param("a.sol", b" " * 1_000_000 + b"x",
                 "utility.write_value_to_file(F, 'a.sol', [' '], {' ': '1'}, [0], [1], [], [], np.array([0.5]))",
                 id="soil-blank-name-in-blanks"),
    # a long digit run before the bar, searched by the pattern engine
    pytest.param("a.hru", b"0" * 4000 + b" | CN3",
                 "utility.read_value_swat(F, 'a.hru', ['CN[3]'], [], 0)", id="digits-before-a-pattern-name"),
])
def test_long_lines_are_scanned_in_reasonable_time(tmp_path, file_name, line, call):
    path = tmp_path / file_name
    path.write_bytes(line + b"\n")
    run = run_isolated([call.replace("F,", repr(str(tmp_path)) + ",")], timeout=60)
    assert run.returncode == 0, run.describe()
    kind, message = run.outcomes[0]
    assert kind == "ok", (kind, message)


@pytest.mark.parametrize("filler", [
    b"0",  # digits: the value in front of the bar is the whole run
    b" ",  # blanks in front of the value
])
@pytest.mark.parametrize("run", [5_000, 10_000, 1_000_000])
@pytest.mark.parametrize("name, literal", [
    ("[X]", "X"),      # a one-character class
    ("(?:X)", "X"),    # a group around the name
    ("X\\b", "X"),     # an assertion after it
    ("^", None),       # an anchor, which no text after a bar matches
])
def test_pattern_names_on_long_runs_find_what_literal_names_find(tmp_path, filler, run, name, literal):
    # The value in front of the bar is scanned for a name that needs the
    # engine as for a literal one; the engine only tries the name after the
    # bar, so a long run in front costs it nothing.
    line = filler * run + b"1.5 | X"
    read = {}
    written = {}
    for key in (name, literal):
        folder = tmp_path / ("literal" if key == literal else "pattern")
        folder.mkdir()
        (folder / "a.hru").write_bytes(line + b"\n")
        read[key] = list(utility.read_value_swat(str(folder), "a.hru", [key], [], 0).values()) if key else []
        if key:
            utility.write_value_to_file(str(folder), "a.hru", [key], {key: "1"}, [0], [0], [], [], np.array([2.0]))
        # The writer ends its lines as the platform does; the comparison is of lines.
        written[key] = lf_bytes(folder / "a.hru")
    assert read[name] == read[literal]
    assert written[name] == written[literal]
    if literal:
        assert read[name] == [[1.5]] and written[name].endswith(b"2.000000 | X\n")


# --------------------------------------------------------------------------
# Hostile names through the reader and the writer of each layout that
# searches names, on a 30-character and on a 1 MB line: every call ends in
# time (each is timed in its child, and the child is given a timeout) with
# the right result or its error, and a file is unchanged after an error.

LONG_NAME_HOSTILE = "(x|x)*y" + "z" * (100_000 - 7)     # 100,000 characters that backtrack
LONG_NAME_HOSTILE_EITHER_END = "(x|x)*(?:y|" + "z" * (100_000 - 12) + ")"  # and hold no text every match must
LONG_NAME_BENIGN = "(?:x)" * 20_000                      # 100,000 characters that do not

HOSTILE_NAMES = [
    # (id, name, what comes of it on the short line, on the 1 MB line):
    # "syntax" a RuntimeError naming the parameter, "bound" a ValueError
    # naming the parameter and the file, "match" the line read and written,
    # "none" no line matches.
    ("doubled-star", "x**y", "syntax", "syntax"),                 # a repeat of a repeat
    ("star-then-plus", "CN2*+", "syntax", "syntax"),              # what another grammar takes as possessive
    ("count-then-star", "x{2}*", "syntax", "syntax"),
    ("soil-label-doubled", "Dep.**", "syntax", "syntax"),
    ("count-beyond-int", "x{2147483648}", "syntax", "syntax"),
    # exponential in the run of x, but every match holds a "y", which the
    # lines lack: they are not searched
    ("overlapping-alternatives", "(x|x)*y", "none", "none"),
    ("overlapping-non-capturing", "(?:x|x)*y", "none", "none"),
    ("nested-star", "(x*)*y", "none", "none"),
    ("nested-plus", "(?:x+)+y", "none", "none"),
    # the same with an end that leaves no text every match must hold
    ("overlapping-alternatives-either-end", "(x|x)*(?:y|z)", "bound", "bound"),
    ("overlapping-non-capturing-either-end", "(?:x|x)*(?:y|z)", "bound", "bound"),
    ("nested-star-either-end", "(x*)*(?:y|z)", "bound", "bound"),
    ("nested-plus-either-end", "(?:x+)+(?:y|z)", "bound", "bound"),
    ("huge-count", "x{100000}", "none", "match"),                # counted, not unrolled
    ("huge-count-range", "x{1,100000}", "match", "match"),
    ("long-hostile-name", LONG_NAME_HOSTILE, "none", "none"),     # holds "yzz...", which the lines lack
    ("long-hostile-name-either-end", LONG_NAME_HOSTILE_EITHER_END, "bound", "bound"),
    ("long-benign-name", LONG_NAME_BENIGN, "none", "match"),
]

LINE_SIZES = {"30": 24, "1MB": MB}   # the run of x in each line


def hostile_lines(run: int):
    """The ordinary and the soil line holding a run of x: 30 characters
    for the short run."""
    return b"0.5 | " + b"x" * run, b" " + b"x" * (run + 2) + b": 1.0"


@pytest.fixture(scope="module")
def hostile_outcomes(tmp_path_factory):
    """One child interpreter per name and line size, all four calls in it,
    each timed; two children at a time."""
    from concurrent.futures import ThreadPoolExecutor

    root = tmp_path_factory.mktemp("hostile")
    setup = ("import time\n"
             "def timed(f):\n"
             "    t = time.monotonic()\n"
             "    try:\n"
             "        r = f()\n"
             "        r = ('ok', repr({k[:50]: v for k, v in r.items()} if isinstance(r, dict) else r))\n"
             "    except Exception as e:\n"
             "        r = (type(e).__name__, str(e)[:2000])\n"
             "    return r + (time.monotonic() - t,)\n")
    jobs = {}
    for row, name, _, _ in HOSTILE_NAMES:
        for size, run in LINE_SIZES.items():
            folder = root / f"{row}-{size}"
            folder.mkdir()
            ordinary, soil = hostile_lines(run)
            (folder / "a.hru").write_bytes(ordinary + b"\n")
            (folder / "a.sol").write_bytes(soil + b"\n")
            f = repr(str(folder))
            calls = [f"timed(lambda: utility.read_value_swat({f}, 'a.hru', [N], [], 0))",
                     f"timed(lambda: utility.read_value_swat({f}, 'a.sol', [N], [], 0))",
                     f"timed(lambda: utility.write_value_to_file({f}, 'a.hru', [N], {{N: '2'}}, [0], [0], [], [],"
                     f" np.array([3.0])))",
                     f"timed(lambda: utility.write_value_to_file({f}, 'a.sol', [N], {{N: '2'}}, [0], [0], [], [],"
                     f" np.array([3.0])))"]
            jobs[(row, size)] = (folder, calls, setup + f"N = {name!r}\n")
    with ThreadPoolExecutor(2) as pool:
        futures = {key: pool.submit(run_isolated, calls, setup=code, timeout=60)
                   for key, (folder, calls, code) in jobs.items()}
        return {key: (jobs[key][0], future.result()) for key, future in futures.items()}


@pytest.mark.parametrize("size", list(LINE_SIZES))
@pytest.mark.parametrize("row, name, short, long", HOSTILE_NAMES, ids=[r[0] for r in HOSTILE_NAMES])
def test_hostile_names_end_in_time(hostile_outcomes, size, row, name, short, long):
    folder, run = hostile_outcomes[(row, size)]
    assert run.returncode == 0, run.describe()
    want = short if size == "30" else long
    ordinary, soil = hostile_lines(LINE_SIZES[size])
    shown = f'parameter "{name[:200]}'
    files = [("a.hru", ordinary), ("a.sol", soil), ("a.hru", ordinary), ("a.sol", soil)]
    for k, (outcome, (file_name, line)) in enumerate(zip(run.outcomes, files)):
        kind, text, seconds = eval(outcome[1])
        assert outcome[0] == "ok" and seconds < 10, (k, outcome[0], seconds)
        writes = k >= 2
        if want == "syntax":
            assert kind == "RuntimeError" and text.startswith(shown) and "not a valid search pattern" in text, (k, text)
        elif want == "bound":
            assert kind == "ValueError" and text.startswith(shown), (k, kind, text[:300])
            assert f'of "{file_name}" with this search pattern' in text, (k, text[:300])
        elif want == "none":
            assert kind == "ok" and (writes or eval(text) == {}), (k, kind, text[:300])
        else:
            assert kind == "ok", (k, kind, text[:300])
            if not writes:
                assert eval(text) == {name[:50]: [0.5] if file_name == "a.hru" else [1.0]}
    # A file changes only where its name matched and was written.
    changed = want == "match"
    assert (lf_bytes(folder / "a.hru") != ordinary + b"\n") == changed
    assert (lf_bytes(folder / "a.sol") != soil + b"\n") == changed
    if changed:
        assert (folder / "a.hru").read_bytes().startswith(b"3.000000 | xxx")
        assert written_bytes(folder / "a.sol") == soil[:-4] + b" 3.0\n"  # the old value's columns
    assert leftovers(folder, {"a.hru", "a.sol"}) == []
