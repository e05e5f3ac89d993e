"""write_value_to_file across all three file kinds: the temporary file and
the replacement of the input, line ends, the array of trial values, every
kind of failure, threads, and real HAWQS files read back the way the model
reads them."""

import os
import re
import shutil
import stat
import threading
from pathlib import Path

import numpy as np
import pytest

try:
    import resource
except ImportError:  # not on Windows
    resource = None

from support import SAMPLE_TXTINOUT
from support.fortran_read import (anion_exclusion, crack_volume, read_list_directed, read_real, rooting_depth,
                          soil_layers)
from support.swat_layouts import file_bytes, ops_line, ordinary_line, soil_file_lines, written_bytes
from support.isolated_call import run_isolated
from support.writer_support import TEMPORARY_SUFFIX, folder_snapshot, temporary_files, write

import utility

DATA = SAMPLE_TXTINOUT

ORDINARY_LINES = [
    ".gw file Watershed HRU:1 Subbasin:1 HRU:1 Luse:FRSD",
    ordinary_line("1000.0000", "SHALLST", "Initial depth of water in the shallow aquifer [mm]"),
    ordinary_line("58.3900", "GW_DELAY", "Groundwater delay [days]"),
    ordinary_line("0.7121", "ALPHA_BF", "BAseflow alpha factor [days]"),
    ordinary_line("0.0000", "ALPHA_BF_D", "Alpha factor for the deep aquifer [l/days]"),
]
SOIL_LINES = soil_file_lines({
    "Depth                [mm]": [80.0, 230.0, 660.0, 2000.0],
    "Ksat. (est.)      [mm/hr]": [29.62, 29.62, 25.64, 3.1],
})
OPS_LINES = ["Operation Schedule: HRU 1"] + [ops_line(r) for r in [
    [1, 15, 2001, 1, 0, 0, 0.5, 100.0, 0.25, 50.0, 1.0, 0.0],
    [6, 1, 2001, 3, 2, 0, 12.34, 1234.56789, 1.5, 25.0, 0.0, 0.0],
]]

KIND_FILES = {
    "ordinary": ("000010001.gw", ORDINARY_LINES),
    "soil": ("000010001.sol", SOIL_LINES),
    "ops": ("000010001.ops", OPS_LINES),
}

# One successful request per kind: (names, base values, methods, locators).
REQUESTS = {
    "ordinary": (["ALPHA_BF"], {"ALPHA_BF": "0.7121"}, [1], []),
    "soil": (["Ksat"], {"Ksat": "29.62 29.62 25.64 3.1"}, [1], []),
    "ops": (["P"], {}, [], ["2_7"]),
}


def make(folder, kind, name=None, mode=None):
    file_name, lines = KIND_FILES[kind]
    path = Path(folder) / (name or file_name)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(file_bytes(lines))
    if mode is not None:
        os.chmod(path, mode)
    return path


def write_request(folder, kind, file_name=None, values=(0.1,)):
    names, base, methods, locators = REQUESTS[kind]
    write(folder, file_name or KIND_FILES[kind][0], names, base, methods=methods, locators=locators,
          values=values)


def test_the_fortran_reader_follows_the_models_rules():
    # The helper the checks rely on: blanks inside a field are ignored, and
    # a number without a point is scaled by 10**-d.
    assert read_real("5      27.50", 2) == 527.5
    assert read_real("  1234", 2) == 12.34
    assert read_real("   1234.", 2) == 1234.0
    assert read_real("      ", 2) == 0.0


# ---------------------------------------------------------------------------
# The temporary file and the replacement of the input

# (file kind, file name, temporary name beside it)
TEMPORARY_NAMES = [
    ("soil", "00001.sol", "00001sol.tmp"),    # the point before the extension is dropped
    ("ordinary", "basin.par", "basinpar.tmp"),
    ("soil", "a.b.sol", "a.bsol.tmp"),        # only the last point counts
    ("ordinary", "basin", ".tmp"),            # no point: stem and extension empty
    ("ops", "000010001.ops", "000010001ops.tmp"),
    ("soil", "sub/00001.sol", "sub/00001sol.tmp"),  # a folder part of the name stays in the stem
]


@pytest.mark.parametrize("kind, file_name, temp_name", TEMPORARY_NAMES)
def test_no_temporary_file_is_left_behind(tmp_path, kind, file_name, temp_name):
    make(tmp_path, kind, file_name)
    write_request(tmp_path, kind, file_name)
    assert temporary_files(tmp_path) == []
    assert sorted(folder_snapshot(tmp_path)) == sorted([file_name] + (["sub"] if "/" in file_name else []))


@pytest.mark.skipif(resource is None, reason="needs a file-size limit (resource.RLIMIT_FSIZE)")
@pytest.mark.parametrize("kind, file_name, temp_name", TEMPORARY_NAMES)
def test_the_temporary_name_is_stem_and_extension(tmp_path, kind, file_name, temp_name):
    # A write that may not write a byte fails naming its temporary file:
    # stem, extension, ".tmp", then the write's own suffix.
    make(tmp_path, kind, file_name)
    before = folder_snapshot(tmp_path)
    names, base, methods, locators = REQUESTS[kind]
    call = (f"utility.write_value_to_file({str(tmp_path)!r}, {file_name!r}, {names!r}, {base!r}, {[0] * len(names)!r},"
            f" {methods!r}, {locators!r}, {[1] * len(locators)!r}, np.array([0.1]))")
    setup = ("import resource, signal\n"
             "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
             "resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))\n")
    run = run_isolated([call], setup=setup)
    assert run.returncode == 0, run.describe()
    kind_of_error, message = run.outcomes[0]
    assert kind_of_error == "RuntimeError", message
    assert re.search(re.escape(str(tmp_path / temp_name)) + TEMPORARY_SUFFIX + '"', message), message
    assert folder_snapshot(tmp_path) == before


@pytest.mark.parametrize("in_the_way", [
    "stale-file",             # left by a write that was killed
    pytest.param("link-to-another-file", marks=pytest.mark.symlinks),  # would lead the write out of the working copy
    "folder",
])
def test_something_at_the_plain_temporary_name_is_not_in_the_way(tmp_path, in_the_way):
    # Each write has a temporary name of its own: what stands at the name
    # without a suffix neither blocks the write nor is written through.
    path = make(tmp_path, "ordinary")
    before = path.read_bytes()
    elsewhere = tmp_path / "elsewhere.txt"
    elsewhere.write_bytes(b"not a parameter file\n")
    temp = tmp_path / "000010001gw.tmp"
    if in_the_way == "stale-file":
        temp.write_bytes(b"stale contents of an earlier trial\n")
    elif in_the_way == "link-to-another-file":
        temp.symlink_to(elsewhere)
    else:
        temp.mkdir()
        (temp / "keep").write_bytes(b"not ours\n")
    kept = folder_snapshot(temp) if temp.is_dir() else temp.read_bytes()
    write_request(tmp_path, "ordinary")
    assert path.read_bytes() != before
    assert (folder_snapshot(temp) if temp.is_dir() else temp.read_bytes()) == kept
    assert elsewhere.read_bytes() == b"not a parameter file\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([path.name, temp.name, elsewhere.name])


# (file names written at the same time: what the pair proves)
OVERLAPPING_WRITES = [
    # (the test reads the file with Python's open(), which on Windows cannot
    # open a file in the moment another write replaces it)
    pytest.param(["000010001.gw", "000010001.gw"], "two writes of one file", marks=pytest.mark.replace_open_files),
    (["a.bc", "ab.c"], "two files whose plain temporary names are the same (abc.tmp)"),
]


@pytest.mark.parametrize("file_names, _why", OVERLAPPING_WRITES, ids=["one-file", "same-stem-and-extension"])
def test_overlapping_writes_all_succeed(tmp_path, file_names, _why):
    # Each write is atomic and the later rename wins: every file always
    # holds one write's contents whole.
    trials = [0.1 * k for k in range(1, 9)]
    expected = {}
    for trial in trials:
        folder = tmp_path / "reference" / str(trial)
        make(folder, "ordinary")
        write_request(folder, "ordinary", values=[trial])
        expected[(folder / "000010001.gw").read_bytes()] = trial
    shared = tmp_path / "TxtInOut"
    for name in set(file_names):
        make(shared, "ordinary", name)
    start = threading.Barrier(len(file_names))
    errors = []

    def work(name):
        try:
            start.wait()
            for _ in range(25):
                for trial in trials:
                    write_request(shared, "ordinary", name, values=[trial])
                    if (shared / name).read_bytes() not in expected:
                        errors.append((name, "torn file"))
        except Exception as e:  # pragma: no cover - reported below
            errors.append((name, repr(e)))

    threads = [threading.Thread(target=work, args=(name,)) for name in file_names]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert errors == []
    assert temporary_files(shared) == []
    assert sorted(p.name for p in shared.iterdir()) == sorted(set(file_names))


@pytest.mark.replace_open_files
def test_the_input_is_replaced_in_one_rename(tmp_path):
    # A reader that opened the file before the call still sees the old file
    # whole: the new contents arrive under the name, never inside the old file.
    path = make(tmp_path, "ordinary")
    old = path.read_bytes()
    with open(path, "rb") as before:
        write_request(tmp_path, "ordinary")
        assert before.read() == old
    assert path.read_bytes() != old


@pytest.mark.parametrize("kind", sorted(KIND_FILES))
# Windows keeps a read-only attribute, not mode bits: only 0o444 holds there.
@pytest.mark.parametrize("mode", [*(pytest.param(m, marks=pytest.mark.posix_modes) for m in (0o640, 0o600, 0o604, 0o750)),
                                  0o444])
def test_permission_bits_are_kept(tmp_path, kind, mode):
    path = make(tmp_path, kind, mode=mode)
    write_request(tmp_path, kind)
    assert stat.S_IMODE(os.stat(path).st_mode) == mode


# ---------------------------------------------------------------------------
# Line ends: every line written gets one line feed

@pytest.mark.parametrize("kind", sorted(KIND_FILES))
@pytest.mark.parametrize("line_end", ["\n", "\r\n"])
@pytest.mark.parametrize("final_line_end", [True, False])
@pytest.mark.parametrize("with_entry", [True, False])
def test_unchanged_lines_keep_their_bytes_and_gain_one_line_feed(tmp_path, kind, line_end, final_line_end,
                                                                with_entry):
    file_name, lines = KIND_FILES[kind]
    # Bytes that are no UTF-8, a tab, trailing blanks and a carriage return
    # inside a line are all kept.
    extra = [b"  odd \xb0C\tbytes   ", b"", b"inner\rreturn"]
    (tmp_path / file_name).write_bytes(file_bytes(lines + extra, line_end, final_line_end))
    if with_entry:
        write_request(tmp_path, kind)
    else:
        write(tmp_path, file_name, [], values=[])
    got = written_bytes(tmp_path / file_name)
    assert got.endswith(b"\n") and b"\r\n" not in got
    got_lines = got.split(b"\n")[:-1]
    expected = [line.encode() for line in lines] + extra
    assert len(got_lines) == len(expected)
    changed = [i for i, (a, b) in enumerate(zip(got_lines, expected)) if a != b]
    assert len(changed) == (1 if with_entry else 0)


@pytest.mark.parametrize("contents, written", [
    (b"", b""),              # an empty file stays empty
    (b"\n", b"\n"),          # one empty line
    (b"\r\n", b"\n"),        # a carriage return before a line feed is no part of the line
    (b"\r", b"\r\n"),        # a lone carriage return at the end is
    (b"a\r\r\n", b"a\r\n"),  # only the one directly before the line feed goes
    (b"a\n\nb", b"a\n\nb\n"),
])
@pytest.mark.parametrize("file_name", ["x.gw", "x.sol", "x.ops"])
def test_line_splitting(tmp_path, contents, written, file_name):
    (tmp_path / file_name).write_bytes(contents)
    write(tmp_path, file_name, [], values=[])
    assert written_bytes(tmp_path / file_name) == written


# ---------------------------------------------------------------------------
# The array of trial values

def unaligned(values):
    raw = bytearray(b"\0" + np.asarray(values, dtype=np.float64).tobytes())
    return np.frombuffer(raw, dtype=np.float64, offset=1)


# (values argument, element 1 as the writer must read it)
ARRAYS = [
    (np.arange(6.0)[::2], 2.0),             # a stride of two elements
    (np.arange(6.0)[::-1], 4.0),            # a negative stride
    (np.arange(12.0).reshape(3, 4)[:, 1], 5.0),  # a column of a 2-D array
    (np.asfortranarray(np.arange(12.0).reshape(3, 4))[1], 5.0),  # a row of a column-major array
    (unaligned([0.5, 1.25]), 1.25),         # memory not aligned for a double
    ([3, 4], 4.0),                          # a list of ints arrives as float64
    ((1.5, 2.5), 2.5),                      # a tuple
    (np.array([7, 8], dtype=np.int32), 8.0),  # another dtype is converted
    (np.array([7, 8], dtype=np.float32), 8.0),
    (np.array([7, 8], dtype=">f8"), 8.0),   # float64 in the other byte order
    (np.broadcast_to(np.float64(2.5), (4,)), 2.5),  # a stride of zero
]


@pytest.mark.parametrize("values, element", ARRAYS)
@pytest.mark.parametrize("kind", sorted(KIND_FILES))
def test_trial_values_are_read_from_any_array_layout(tmp_path, values, element, kind):
    path = make(tmp_path, kind)
    names, base, methods, locators = REQUESTS[kind]
    utility.write_value_to_file(str(tmp_path), path.name, names, base, [1], [0] * len(methods), locators,
                                [1], values)
    got = utility.read_value_swat(str(tmp_path), path.name, names, locators, 0)
    assert got[names[0]] == [element] * (4 if kind == "soil" else 1)


# ---------------------------------------------------------------------------
# Failures: the input stays byte for byte, nothing is left beside it

def ordinary(**kw):
    return ("ordinary", dict(dict(names=["ALPHA_BF"], base={"ALPHA_BF": "0.7"}, indices=[0], methods=[1]), **kw))


def soil(**kw):
    return ("soil", dict(dict(names=["Ksat"], base={"Ksat": "1 2 3 4"}, indices=[0], methods=[1]), **kw))


def ops(**kw):
    return ("ops", dict(dict(names=["P"], locators=["2_7"], real=[1], indices=[0]), **kw))


def exact(text):
    return "^" + re.escape(text) + "$"


# (id, (kind, call arguments), exception, message pattern)
FAILURES = [
    # the array of trial values
    ("index-ordinary", ordinary(indices=[3], values=[1, 2, 3]), IndexError,
     exact("index 3 is out of bounds for axis 0 with size 3")),
    ("index-soil", soil(indices=[3], values=[1, 2, 3]), IndexError,
     exact("index 3 is out of bounds for axis 0 with size 3")),
    ("index-ops", ops(indices=[3], values=[1, 2, 3]), IndexError,
     exact("index 3 is out of bounds for axis 0 with size 3")),
    ("index-empty-array", ordinary(indices=[0], values=np.array([])), IndexError,
     exact("index 0 is out of bounds for axis 0 with size 0")),
    ("dims-2-ordinary", ordinary(values=np.ones((2, 2))), IndexError,
     exact("index dimension mismatch: 1 (ndim = 2)")),
    ("dims-2-soil", soil(values=np.ones((1, 3))), IndexError, exact("index dimension mismatch: 1 (ndim = 2)")),
    ("dims-2-ops", ops(values=np.ones((2, 2, 2))), IndexError, exact("index dimension mismatch: 1 (ndim = 3)")),
    ("dims-0", ordinary(values=np.asarray(0.5)), IndexError, exact("index dimension mismatch: 1 (ndim = 0)")),
    ("dims-0-from-a-float", ordinary(values=0.5), IndexError, exact("index dimension mismatch: 1 (ndim = 0)")),
    ("dims-before-range", ordinary(values=np.ones((2, 2)), indices=[99]), IndexError,
     exact("index dimension mismatch: 1 (ndim = 2)")),
    ("negative-index-ordinary", ordinary(indices=[-1]), IndexError, r"ALPHA_BF.*-1|-1.*ALPHA_BF"),
    ("negative-index-soil", soil(indices=[-2]), IndexError, r"Ksat"),
    ("negative-index-ops", ops(names=["PARM7"], indices=[-1]), IndexError, r"PARM7"),
    # a failure on a later line or a later entry than a good one
    ("second-entry", ordinary(names=["GW_DELAY", "ALPHA_BF"], base={"GW_DELAY": "1", "ALPHA_BF": "1"},
                              indices=[0, 5], methods=[0, 0]), IndexError, "index 5 is out of bounds"),
    ("second-locator", ops(names=["P", "Q"], locators=["2_7", "3_7"], real=[1, 1], indices=[0, 9]), IndexError,
     "index 9 is out of bounds"),
    # base value texts
    ("base-absent", ordinary(base={}), ValueError, exact("invalid stod argument")),
    ("base-letters", ordinary(base={"ALPHA_BF": "abc"}, methods=[0]), ValueError, exact("invalid stod argument")),
    ("base-out-of-range", ordinary(base={"ALPHA_BF": "1e400"}), IndexError, exact("stod argument out of range")),
    ("soil-base-absent", soil(base={}), ValueError, r'"Ksat"'),
    ("soil-base-blank", soil(base={"Ksat": "   "}), ValueError, r'"Ksat"'),
    ("soil-base-text", soil(base={"Ksat": "x 1 2"}), ValueError, r'"Ksat"'),
    # names that are no valid pattern
    ("pattern-ordinary", ordinary(names=["ALPHA_BF("]), RuntimeError,
     r'^parameter "ALPHA_BF\(" is not a valid search pattern: '),
    ("pattern-soil", soil(names=["Ksat["]), RuntimeError, r'^parameter "Ksat\[" is not a valid search pattern: '),
    # (an end of either letter: with a plain "Y", which every match would hold and the line lacks, the
    # line would not be searched at all)
    ("search-past-the-engine-bound", ordinary(names=["(?:X|X)*(?:Y|Z)"], lines=["0.5 | " + "X" * 30]),
     ValueError, r'^parameter "\(\?:X\|X\)\*\(\?:Y\|Z\)": searching line \d+ of "000010001\.gw" '),
    # locators
    ("locator-no-underscore", ops(locators=["37"]), ValueError, exact("invalid stoi argument")),
    ("locator-no-field", ops(locators=["5_"]), ValueError, exact("invalid stoi argument")),
    ("locator-no-line", ops(locators=["_4"]), ValueError, exact("invalid stoi argument")),
    ("locator-huge", ops(locators=["99999999999_1"]), IndexError, exact("stoi argument out of range")),
    ("locator-beyond-file", ops(locators=["9_3"]), IndexError,
     exact("locator 9_3 names line 9, but 000010001.ops has 3 lines")),
    ("locator-line-0", ops(locators=["0_1"]), IndexError, r"locator 0_1 .*000010001\.ops"),
    ("locator-field-13", ops(locators=["2_13"]), IndexError, r"locator 2_13 .*field 13"),
    ("locator-field-0", ops(locators=["2_0"]), IndexError, r"locator 2_0 "),
    ("locator-second-bad", ops(names=["P", "Q"], locators=["2_7", "2_77"], real=[1, 1], indices=[0, 0]),
     IndexError, r"locator 2_77 "),
    # operations fields that cannot be written in their columns
    ("ops-nothing-fits", ops(values=[123456.7]), ValueError, r"locator 2_7\b"),
    ("ops-negative-nothing-fits", ops(locators=["2_9"], values=[-12345.6]), ValueError, r"locator 2_9\b"),
    ("ops-whole-too-wide", ops(locators=["2_1"], values=[123.0]), ValueError, r"locator 2_1\b"),
    ("ops-whole-negative-too-wide", ops(locators=["2_2"], values=[-10.0]), ValueError, r"locator 2_2\b"),
    ("ops-year-too-wide", ops(locators=["2_3"], values=[20011.0]), ValueError, r"locator 2_3\b"),
    ("ops-cut-beyond-32-bits", ops(real=[0], values=[3e9]), ValueError, r"locator 2_7\b"),
    ("ops-whole-field-beyond-32-bits", ops(locators=["2_5"], values=[-3e9]), ValueError, r"locator 2_5\b"),
    # lists shorter than parameter_names
    ("short-value-indices", ordinary(names=["ALPHA_BF", "GW_DELAY"], methods=[1, 1], indices=[0]),
     IndexError, r'value_indices.*"GW_DELAY"'),
    ("short-change-methods", soil(names=["Ksat", "Depth"], indices=[0, 0], methods=[1]), IndexError,
     r'change_methods.*"Depth"'),
    ("short-locators", ops(names=["P", "Q"], indices=[0, 0], real=[1, 1], locators=["2_7"]), IndexError,
     exact('no locator for parameter "Q" (entry 1) of 000010001.ops: locators has 1 entries, parameter_names has 2')),
    ("short-real-valued", ops(names=["P", "Q"], indices=[0, 0], real=[1], locators=["2_7", "2_8"]), IndexError,
     r'real_valued.*"Q"'),
    ("short-list-no-match-needed", ordinary(names=["NOWHERE"], indices=[]), IndexError, r'"NOWHERE"'),
    # new values that are not finite numbers
    ("infinite-ordinary", ordinary(methods=[0], values=[np.inf]), ValueError, r'"ALPHA_BF".*finite'),
    ("nan-ordinary", ordinary(methods=[2], values=[np.nan]), ValueError, r'"ALPHA_BF".*finite'),
    ("overflow-ordinary", ordinary(base={"ALPHA_BF": "1e308"}, values=[1.0]), ValueError, r'"ALPHA_BF"'),
    ("infinite-base", ordinary(base={"ALPHA_BF": "inf"}, methods=[2]), ValueError, r'"ALPHA_BF"'),
    ("nan-soil", soil(methods=[0], values=[np.nan]), ValueError, r'"Ksat".*finite'),
    ("overflow-soil", soil(base={"Ksat": "1 2 1e308"}, values=[1.0]), ValueError, r'"Ksat"'),
    ("nan-ops", ops(values=[np.nan]), ValueError, r'"P" \(locator 2_7\).*finite'),
    ("infinite-ops-whole-field", ops(locators=["2_4"], values=[np.inf]), ValueError, r"locator 2_4\b"),
    ("infinite-ops-cut", ops(real=[0], values=[-np.inf]), ValueError, r"locator 2_7\b"),
    # the input file and the temporary file
    ("missing-ordinary", ordinary(file_name="000010002.gw"), ValueError, exact("The file does not exist")),
    ("missing-soil", soil(file_name="000010002.sol"), ValueError, exact("The file does not exist")),
    ("missing-ops-no-entries", ops(file_name="nothere.ops", names=[]), ValueError,
     exact("The file does not exist")),
    ("input-is-a-folder", ordinary(file_name="sub"), RuntimeError, r'^cannot read ".*sub": Is a directory$'),
    # "dir.old/file" has the stem "dir" and the extension "old/file"
    ("temporary-file-in-a-missing-folder", ordinary(file_name="dir.old/file", create=True), RuntimeError,
     r"dirold/file\.tmp"),
    ("read-only-folder", ordinary(read_only=True), RuntimeError, r"000010001gw\.tmp"),
]


# A read-only folder keeps no file out on Windows.
PLATFORM_NEEDS = {"read-only-folder": pytest.mark.posix_modes}


@pytest.mark.parametrize("kind_and_args, exception, message",
                         [pytest.param(*f[1:], id=f[0], marks=PLATFORM_NEEDS.get(f[0], ())) for f in FAILURES])
def test_a_failed_call_leaves_the_input_as_it_was(tmp_path, kind_and_args, exception, message):
    kind, args = kind_and_args
    args = dict(args)
    lines = args.pop("lines", None)
    read_only = args.pop("read_only", False)
    file_name = args.pop("file_name", KIND_FILES[kind][0])
    if read_only and os.geteuid() == 0:
        pytest.skip("root ignores folder permissions")
    folder = tmp_path / "TxtInOut"
    make(folder, kind)
    (folder / "sub").mkdir()
    if lines is not None:
        (folder / KIND_FILES[kind][0]).write_bytes(file_bytes(ORDINARY_LINES + lines))
    if args.pop("create", False):
        make(folder, kind, file_name)
    before = folder_snapshot(folder)
    if read_only:
        os.chmod(folder, 0o555)
    try:
        with pytest.raises(exception, match=message):
            write(folder, file_name, args.pop("names"), values=args.pop("values", [0.25]), **args)
    finally:
        os.chmod(folder, 0o755)
    assert folder_snapshot(folder) == before
    assert temporary_files(tmp_path) == []


def test_a_name_that_matches_nothing_takes_no_value_and_no_base(tmp_path):
    path = make(tmp_path, "ordinary")
    write(tmp_path, path.name, ["NOWHERE"], {}, [99], [1], values=np.ones((2, 2)))
    assert written_bytes(path) == file_bytes(ORDINARY_LINES)


# ---------------------------------------------------------------------------
# Threads

def test_threads_writing_different_files_all_give_correct_files(tmp_path):
    kinds = ["ordinary", "soil", "ops"] * 3
    trials = [0.05 * k for k in range(-6, 14)]
    expected = {}
    reference = tmp_path / "reference"
    for t, kind in enumerate(kinds):
        for trial in trials:
            folder = reference / f"{t}_{trial}"
            make(folder, kind, f"{t:05d}{KIND_FILES[kind][0][9:]}")
            write_request(folder, kind, f"{t:05d}{KIND_FILES[kind][0][9:]}", values=[trial])
            expected[t, trial] = folder_snapshot(folder)
    shared = tmp_path / "TxtInOut"
    for t, kind in enumerate(kinds):
        make(shared, kind, f"{t:05d}{KIND_FILES[kind][0][9:]}")

    start = threading.Barrier(len(kinds))
    errors = []

    def work(t, kind):
        name = f"{t:05d}{KIND_FILES[kind][0][9:]}"
        try:
            start.wait()
            for round_ in range(5):
                for trial in trials:
                    write_request(shared, kind, name, values=[trial])
                    got = (shared / name).read_bytes()
                    if got != expected[t, trial][name]:
                        errors.append((name, trial, got))
        except Exception as e:  # pragma: no cover - reported below
            errors.append((name, repr(e)))

    threads = [threading.Thread(target=work, args=(t, kind)) for t, kind in enumerate(kinds)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert errors == []
    assert temporary_files(shared) == []


# ---------------------------------------------------------------------------
# Real HAWQS files, read back by the module's reader and by the model's formats

@pytest.fixture
def hawqs(tmp_path):
    for name in ("000010001.gw", "000010013.sol"):
        shutil.copyfile(DATA / name, tmp_path / name)
    return tmp_path


def test_hawqs_groundwater_file(hawqs):
    original = (hawqs / "000010001.gw").read_bytes().split(b"\n")
    names = ["ALPHA_BF", "GW_DELAY", "SHALLST", "GWQMN", "RCHRG_DP"]
    present = utility.read_value_swat(str(hawqs), "000010001.gw", names, [], 0)
    base = {n: repr(present[n][0]) for n in names}
    write(hawqs, "000010001.gw", names, base, [0, 1, 2, 3, 4], [1, 0, 2, 1, 5],
          values=np.array([0.25, 31.5, -250.0, -0.1, 0.07, 99.0])[::1])
    want = {"ALPHA_BF": 0.890125, "GW_DELAY": 31.5, "SHALLST": 750.0, "GWQMN": 1446.3, "RCHRG_DP": 0.07}
    assert utility.read_value_swat(str(hawqs), "000010001.gw", names, [], 0) == {n: [v] for n, v in want.items()}
    got = written_bytes(hawqs / "000010001.gw").split(b"\n")
    assert len(got) == len(original)
    for old, new in zip(original, got):
        name = old.split(b"|")[1].split()[0].rstrip(b":").decode() if b"|" in old else None
        if name in want:
            # The model reads the first item of the line: the new value.
            assert read_list_directed(new.decode()) == want[name]
            assert new.split(b"|")[1:] == old.split(b"|")[1:]
        else:
            assert new == old  # ALPHA_BF_D and SHALLST_N among them


def test_hawqs_soil_file(hawqs):
    original = (hawqs / "000010013.sol").read_text().split("\n")
    layer = {line[:27]: line for line in original}

    def layers(label):
        return soil_layers(layer[label], 7)

    # Base texts as the model reads the present file (the label's 5 in
    # "Form 5" is no value).
    requests = [
        ("Depth", " Depth                [mm]:", 0.0, 2),
        (r"Bulk Density Moist \[g/cc\]", " Bulk Density Moist [g/cc]:", 0.1037, 1),
        ("Ksat", " Ksat. (est.)      [mm/hr]:", -0.3333, 1),
        ("Organic Carbon", " Organic Carbon [weight %]:", 0.0123, 2),
        ("Salinity", " Salinity (EC, Form 5)    :", 0.25, 0),
    ]
    names = [r[0] for r in requests]
    base = {name: " ".join(repr(v) for v in layers(label)) for name, label, _, _ in requests}
    names += ["anions are excluded", "Crack volume", "Maximum rooting depth"]
    base.update({"anions are excluded": "0.5", "Crack volume": "0.5", "Maximum rooting depth": "2000"})
    methods = [r[3] for r in requests] + [1, 2, 0]
    trials = [r[2] for r in requests] + [-0.2, 0.1111, 1234.5678]
    write(hawqs, "000010013.sol", names, base, list(range(len(names))), methods, values=trials)

    got = (hawqs / "000010013.sol").read_text().split("\n")
    assert len(got) == len(original)
    new_layer = {line[:27]: line for line in got}
    for (name, label, trial, method) in requests:
        olds = layers(label)
        want = [(trial + 1) * o if method == 1 else trial + o if method == 2 else trial for o in olds]
        assert soil_layers(new_layer[label], 7) == [float(f"{v:.4f}") for v in want]
        assert soil_layers(new_layer[label])[7:] == [0.0] * 8
    assert anion_exclusion(got[4]) == 0.4
    assert crack_volume(got[5]) == 0.611
    assert rooting_depth(got[3]) == 1234.57
    changed = {label for _, label, _, _ in requests} | {got[i][:27] for i in (3, 4, 5)}
    for old, new in zip(original, got):
        if old[:27] not in changed:
            assert new == old
    # The module's own reader finds the values too (no digits in these labels).
    assert utility.read_value_swat(str(hawqs), "000010013.sol", ["Ksat"], [], 0)["Ksat"] == \
        [float(f"{(1 - 0.3333) * o:.4f}") for o in layers(" Ksat. (est.)      [mm/hr]:")]
