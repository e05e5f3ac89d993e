"""The module as callers see it: its functions and their documentation,
how arguments are accepted or refused, how native failures arrive, and
that file work runs without holding the interpreter lock."""

import os
import subprocess
import sys
import textwrap
import threading
import types
from collections import OrderedDict
from pathlib import Path

import pytest

import utility
from support.swat_layouts import ordinary_line, write_lines

FUNCTIONS = {
    # name: (rendered signature, docstring)
    "read_value_swat": (
        "(arg0: str, arg1: str, arg2: list[str], arg3: list[str], arg4: int) -> dict[str, list[float]]",
        "A function that reads and processes file data based on regex patterns.",
    ),
    "read_simulation": (
        "(arg0: str, arg1: int, arg2: int, arg3: int, arg4: int, arg5: int) -> list[float]",
        "A function that reads the 6th column from a file and returns as a numpy array",
    ),
    "copy_origin_to_tmp": (
        "(arg0: str, arg1: str) -> None",
        "A function that copies the origin folder to the tmp folder",
    ),
    "write_value_to_file": (
        "(arg0: str, arg1: str, arg2: list[str], arg3: dict[str, str], arg4: list[int], arg5: list[int], "
        "arg6: list[str], arg7: list[int], arg8: numpy.ndarray[numpy.float64]) -> None",
        "A function that writes the value to the file",
    ),
}


def run_python(code, *args):
    """Runs ``code`` in a fresh interpreter of the same environment, which
    imports the same ``utility``; returns its standard output."""
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
        capture_output=True, text=True, timeout=120,
    )
    assert done.returncode == 0, done.stderr
    return done.stdout


# --- fixtures --------------------------------------------------------------


@pytest.fixture
def basin(tmp_path):
    """A small ordinary parameter file: basin.bsn with two parameters."""
    write_lines(tmp_path / "basin.bsn", [
        "Basin data                    .bsn file",
        ordinary_line("0.500", "SURLAG", "Surface runoff lag time [days]"),
        ordinary_line("1.000", "ESCO", "Soil evaporation compensation factor"),
    ])
    return tmp_path


@pytest.fixture
def series(tmp_path):
    """An output listing of five data lines; word 2 of line n holds n * 1.5."""
    path = tmp_path / "output.rch"
    write_lines(path, [f"REACH {n * 1.5:.4E} x" for n in range(1, 6)])
    return path


# --- the module object ----------------------------------------------------


def test_module_holds_its_docstring_and_exactly_the_four_functions():
    assert utility.__doc__ == "Swat utility plugin"
    public = sorted(name for name in vars(utility) if not name.startswith("__"))
    assert public == sorted(FUNCTIONS)
    for name in FUNCTIONS:
        function = getattr(utility, name)
        assert isinstance(function, types.BuiltinFunctionType)
        assert function.__name__ == name
        assert function.__module__ == "utility"


@pytest.mark.parametrize("name", list(FUNCTIONS))
def test_function_doc_is_name_signature_and_docstring(name):
    signature, docstring = FUNCTIONS[name]
    assert getattr(utility, name).__doc__ == f"{name}{signature}\n\n{docstring}\n"


def test_import_does_not_load_numpy():
    out = run_python("""
        import sys
        import utility
        print("numpy" in sys.modules, sorted(m for m in sys.modules if m.startswith("numpy")))
    """)
    assert out.strip() == "False []"


# --- refused calls --------------------------------------------------------


class BrokenRepr:
    def __repr__(self):
        raise ValueError("no repr")


@pytest.mark.parametrize("args, invoked", [
    (("origin",), "'origin'"),                          # one argument too few
    (("origin", "tmp", "x"), "'origin', 'tmp', 'x'"),   # one too many
    ((BrokenRepr(), "tmp", 3), "<repr raised Error>, 'tmp', 3"),  # a repr that raises
])
def test_wrong_argument_count_gives_the_overload_text(args, invoked):
    with pytest.raises(TypeError) as caught:
        utility.copy_origin_to_tmp(*args)
    assert str(caught.value).split("\n") == [
        "copy_origin_to_tmp(): incompatible function arguments. The following argument types are supported:",
        "    1. (arg0: str, arg1: str) -> None",
        "",
        f"Invoked with: {invoked}",
    ]


@pytest.mark.parametrize("call, last_line", [
    # the right count, but arg0 by keyword: the rendered names are no keywords
    (lambda: utility.copy_origin_to_tmp("tmp", arg0="origin"),
     "Invoked with: 'tmp'; kwargs: arg0='origin'"),
    # every argument by keyword
    (lambda: utility.read_simulation(arg0="f", arg1=1, arg2=1, arg3=1, arg4=1, arg5=1),
     "Invoked with: kwargs: arg0='f', arg1=1, arg2=1, arg3=1, arg4=1, arg5=1"),
    # the descriptive names are no keywords either
    (lambda: utility.read_value_swat(".", "basin.bsn", [], [], key_with_file=0),
     "Invoked with: '.', 'basin.bsn', [], []; kwargs: key_with_file=0"),
    # the writer refuses keywords before it looks at its array
    (lambda: utility.write_value_to_file(".", "a", [], {}, [], [], [], [], values=[1.0]),
     "Invoked with: '.', 'a', [], {}, [], [], [], []; kwargs: values=[1.0]"),
])
def test_keyword_arguments_are_refused(call, last_line):
    with pytest.raises(TypeError) as caught:
        call()
    text = str(caught.value)
    assert "incompatible function arguments" in text.split("\n")[0]
    assert text.split("\n")[-1] == last_line


# --- argument conversion ----------------------------------------------------


class Indexable:
    """Converts to an integer through __index__ only."""

    def __index__(self):
        return 3


class Truncating:
    """Converts to an integer through __int__ only."""

    def __int__(self):
        return 4


@pytest.mark.parametrize("first_line, expected", [
    (True, [1.5, 3.0, 4.5, 6.0, 7.5]),   # bool is an int: True is line 1
    (Indexable(), [4.5, 6.0, 7.5]),      # __index__ is used
    (Truncating(), [6.0, 7.5]),          # __int__ is used where __index__ is missing
    (-2147483648, [1.5, 3.0, 4.5, 6.0, 7.5]),  # the lowest 32-bit value still passes
])
def test_int_arguments_accepted(series, first_line, expected):
    assert utility.read_simulation(str(series), 2, 1, 1, first_line, 5) == expected


def test_numpy_int32_is_accepted_as_int(series):
    np = pytest.importorskip("numpy")
    assert utility.read_simulation(str(series), 2, 1, 1, np.int32(2), 5) == [3.0, 4.5, 6.0, 7.5]


@pytest.mark.parametrize("first_line", [
    2.0,            # a float, even a whole one, is refused
    2147483648,     # one above the 32-bit range
    -2147483649,    # one below it
    None,           # no value
    "2",            # a text is no integer
])
def test_int_arguments_refused(series, first_line):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        utility.read_simulation(str(series), 2, 1, 1, first_line, 5)


@pytest.mark.non_utf8_names
def test_bytes_paths_reach_the_file_system_byte_for_byte(tmp_path):
    # A name that is not UTF-8 can only be opened if its bytes arrive unchanged.
    folder = os.fsencode(tmp_path)
    name = b"basin\xff.bsn"
    write_lines(Path(os.fsdecode(folder + b"/" + name)), [ordinary_line("0.250", "SURLAG")])
    assert utility.read_value_swat(folder, name, [b"SURLAG"], [], 0) == {"SURLAG": [0.25]}
    assert utility.read_value_swat(bytearray(folder), bytearray(name), [b"SURLAG"], [], 0) == {"SURLAG": [0.25]}

    series = b"output\xfe.rch"
    Path(os.fsdecode(folder + b"/" + series)).write_bytes(b"REACH 2.5\n")
    assert utility.read_simulation(folder + b"/" + series, 2, 1, 1, 1, 1) == [2.5]

    origin = folder + b"/origin\xfd"
    os.mkdir(origin)
    with open(origin + b"/file.cio", "wb") as f:
        f.write(b"cio\n")
    utility.copy_origin_to_tmp(origin, folder + b"/tmp\xfc")
    with open(folder + b"/tmp\xfc/file.cio", "rb") as f:
        assert f.read() == b"cio\n"


@pytest.mark.parametrize("call", [
    lambda d: utility.read_value_swat(None, "basin.bsn", [], [], 0),      # folder None
    lambda d: utility.read_value_swat(d, "basin.bsn", [None], [], 0),     # a name None
    lambda d: utility.read_simulation(None, 1, 1, 1, 1, 1),               # path None
    lambda d: utility.copy_origin_to_tmp(d, None),                        # destination None
    lambda d: utility.read_value_swat(d, "basin\ud800.bsn", [], [], 0),   # a lone surrogate has no UTF-8
    lambda d: utility.read_value_swat(d, 7, [], [], 0),                   # an int is no text
])
def test_text_arguments_refused(basin, call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(str(basin))


@pytest.mark.parametrize("names", [
    ("SURLAG", "ESCO"),        # a tuple
    ["SURLAG", b"ESCO"],       # bytes items are texts too
])
def test_sequences_accepted_for_lists_of_texts(basin, names):
    assert utility.read_value_swat(str(basin), "basin.bsn", names, (), 0) == {"SURLAG": [0.5], "ESCO": [1.0]}


@pytest.mark.parametrize("names", [
    "SURLAG",                  # a single text is not a list of texts
    b"SURLAG",                 # nor are bytes
    {"SURLAG"},                # a set has no order
    (n for n in ["SURLAG"]),   # a generator is no sequence
    ["SURLAG", 1],             # an item that is no text
    None,
])
def test_lists_of_texts_refused(basin, names):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        utility.read_value_swat(str(basin), "basin.bsn", names, [], 0)


def test_errors_raised_while_a_sequence_is_examined_reach_the_caller(basin):
    class BrokenLength:
        def __len__(self):
            raise ZeroDivisionError("no length")

        def __getitem__(self, i):
            return "SURLAG"

    with pytest.raises(ZeroDivisionError, match="no length"):
        utility.read_value_swat(str(basin), "basin.bsn", BrokenLength(), [], 0)


class BaseValues(dict):
    """A dict subclass, as a host might keep its base values."""


@pytest.mark.parametrize("base_values", [
    BaseValues(SURLAG="0.5"),        # a dict subclass
    OrderedDict(SURLAG="0.5"),       # another one
    {"SURLAG": b"0.5"},              # bytes values are texts
])
def test_dict_subclasses_accepted_for_base_values(basin, base_values):
    np = pytest.importorskip("numpy")
    # method 3 replaces the value by the trial value
    utility.write_value_to_file(str(basin), "basin.bsn", ["SURLAG"], base_values, [0], [3], [], [],
                                np.array([0.75]))
    assert utility.read_value_swat(str(basin), "basin.bsn", ["SURLAG"], [], 0) == {"SURLAG": [0.75]}


@pytest.mark.parametrize("base_values", [
    types.MappingProxyType({"SURLAG": "0.5"}),   # a read-only mapping is no dict
    [("SURLAG", "0.5")],                         # nor is a list of pairs
    {"SURLAG": 0.5},                             # a value that is no text
])
def test_mappings_other_than_dicts_refused(basin, base_values):
    before = (basin / "basin.bsn").read_bytes()
    with pytest.raises(TypeError, match="incompatible function arguments"):
        utility.write_value_to_file(str(basin), "basin.bsn", ["SURLAG"], base_values, [0], [3], [], [], [0.75])
    assert (basin / "basin.bsn").read_bytes() == before


# --- native failures --------------------------------------------------------


@pytest.mark.parametrize("file_name, lines, names, locators, exception, message", [
    # a missing file: the module's own value error
    ("missing.bsn", None, ["SURLAG"], [], ValueError, "The file does not exist"),
    # a value beyond the double range: std::out_of_range becomes IndexError
    ("big.bsn", [ordinary_line("1" + "0" * 400, "SURLAG")], ["SURLAG"], [], IndexError,
     "stod argument out of range"),
    # nothing numeric before the bar: std::invalid_argument becomes ValueError
    ("blank.bsn", [ordinary_line("", "SURLAG")], ["SURLAG"], [], ValueError, "invalid stod argument"),
    # an unreadable locator: std::invalid_argument from the integer conversion
    ("a.ops", ["title", " 1  1"], ["X"], ["two_1"], ValueError, "invalid stoi argument"),
    # a locator number beyond 32 bits: std::out_of_range again
    ("a.ops", ["title", " 1  1"], ["X"], ["99999999999_1"], IndexError, "stoi argument out of range"),
])
def test_native_failures_arrive_as_python_exceptions(tmp_path, file_name, lines, names, locators, exception,
                                                     message):
    if lines is not None:
        write_lines(tmp_path / file_name, lines)
    with pytest.raises(Exception) as caught:
        utility.read_value_swat(str(tmp_path), file_name, names, locators, 0)
    assert type(caught.value) is exception
    assert str(caught.value) == message


def test_pattern_errors_and_file_system_errors_arrive_as_runtime_error(basin, tmp_path):
    with pytest.raises(RuntimeError, match=r'^parameter "SURLAG\(" is not a valid search pattern: .'):
        utility.read_value_swat(str(basin), "basin.bsn", ["SURLAG("], [], 0)
    with pytest.raises(RuntimeError, match="copy: "):
        utility.copy_origin_to_tmp(str(tmp_path / "no_origin"), str(tmp_path / "tmp"))


@pytest.mark.non_utf8_names
def test_messages_show_names_that_are_not_utf8_escaped(tmp_path):
    # The message must itself reach the caller as text.
    (tmp_path / os.fsdecode(b"a\xfe.ops")).write_bytes(b"title\n 1  1\n")
    with pytest.raises(IndexError) as caught:
        utility.read_value_swat(str(tmp_path), b"a\xfe.ops", ["X"], [b"9_1\xff"], 0)
    assert str(caught.value) == "locator 9_1\\xff names line 9, but a\\xfe.ops has 2 lines"


@pytest.mark.non_utf8_names
def test_key_that_is_not_utf8_raises_unicode_decode_error(tmp_path):
    write_lines(tmp_path / "basin.bsn", [b"0.500               | SUR\xe9LAG : latin-1 name"])
    for key_with_file in (0, 1):
        with pytest.raises(UnicodeDecodeError):
            utility.read_value_swat(str(tmp_path), "basin.bsn", [b"SUR\xe9LAG"], [], key_with_file)
    # the name itself is accepted: it fails only once it comes back as a key
    assert utility.read_value_swat(str(tmp_path), "basin.bsn", [b"ESCO\xe9"], [], 0) == {}
    # a file name that is not UTF-8 fails the same way inside a file-qualified key
    (tmp_path / os.fsdecode(b"basin\xff.bsn")).write_bytes(b"0.500 | SURLAG\n")
    assert utility.read_value_swat(str(tmp_path), b"basin\xff.bsn", ["SURLAG"], [], 0) == {"SURLAG": [0.5]}
    with pytest.raises(UnicodeDecodeError):
        utility.read_value_swat(str(tmp_path), b"basin\xff.bsn", ["SURLAG"], [], 1)


# --- the interpreter lock ---------------------------------------------------


def test_other_threads_run_during_a_long_read(tmp_path):
    # A long reach listing: 100,000 lines of 31 words, every line selected.
    path = tmp_path / "output.rch"
    line = "REACH " + " ".join(["0.1234E+02"] * 30) + "\n"
    with open(path, "w") as f:
        for _ in range(10):
            f.write(line * 10_000)

    returned = []
    counter_state = {"ticks": 0, "ran_during_read": False}
    go = threading.Event()

    def count():
        go.wait()
        # Until the main thread has stored the read's result, every tick
        # happens while the read is still inside the module.
        while not returned:
            counter_state["ticks"] += 1
            if counter_state["ticks"] == 10_000:
                counter_state["ran_during_read"] = True
                break

    # A switch interval far longer than the read keeps the interpreter from
    # taking the lock away from the main thread: the counter can only run
    # before the result is stored if the read releases the lock itself.
    old_interval = sys.getswitchinterval()
    counter = threading.Thread(target=count)
    sys.setswitchinterval(5.0)
    try:
        counter.start()
        go.set()
        returned.append(utility.read_simulation(str(path), 31, 1, 1, 1, 100_000))
    finally:
        sys.setswitchinterval(old_interval)
        counter.join()
    assert counter_state == {"ticks": 10_000, "ran_during_read": True}
    assert len(returned[0]) == 100_000 and returned[0][-1] == 12.34


# --- without NumPy ----------------------------------------------------------


def test_without_numpy_only_the_writer_needs_it(tmp_path):
    write_lines(tmp_path / "basin.bsn", [ordinary_line("0.500", "SURLAG")])
    write_lines(tmp_path / "output.rch", ["REACH 1.5", "REACH 2.5"])
    write_lines(tmp_path / "origin" / "file.cio", ["cio"])
    out = run_python("""
        import importlib.abc, os, sys

        class NoNumpy(importlib.abc.MetaPathFinder):
            def find_spec(self, name, path=None, target=None):
                if name == "numpy" or name.startswith("numpy."):
                    raise ImportError("No module named 'numpy' (blocked)")
                return None

        sys.meta_path.insert(0, NoNumpy())
        import utility

        d = sys.argv[1]
        print(utility.read_value_swat(d, "basin.bsn", ["SURLAG"], [], 0))
        print(utility.read_simulation(os.path.join(d, "output.rch"), 2, 1, 1, 1, 2))
        utility.copy_origin_to_tmp(os.path.join(d, "origin"), os.path.join(d, "tmp"))
        print(open(os.path.join(d, "tmp", "file.cio")).read().strip())
        for attempt in range(2):  # a failed load is tried again, and fails again
            try:
                utility.write_value_to_file(d, "basin.bsn", ["SURLAG"], {"SURLAG": "0.5"}, [0], [3], [], [], [0.7])
            except ImportError as e:
                print("ImportError", "numpy" in str(e))
        try:
            utility.write_value_to_file(1, "basin.bsn", ["SURLAG"], {"SURLAG": "0.5"}, [0], [3], [], [], [0.7])
        except TypeError as e:
            print("TypeError", "incompatible function arguments" in str(e))
        print(open(os.path.join(d, "basin.bsn")).read().strip())
    """, tmp_path)
    assert out.split("\n") == [
        "{'SURLAG': [0.5]}",
        "[1.5, 2.5]",
        "cio",
        "ImportError True",
        "ImportError True",
        "TypeError True",
        ordinary_line("0.500", "SURLAG"),
        "",
    ]
