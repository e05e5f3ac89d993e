"""write_value_to_file on ordinary parameter files (value | NAME : description).

The model reads these lines list-directed: the first item of the line, up
to a blank, so the value we write must be a plain number in front of the
bar, and an integer flag must stay an integer.
"""

import pytest

from support.fortran_read import FortranReadError, read_list_directed
from support.swat_layouts import file_bytes, ordinary_line, written_bytes
from support.writer_support import write

import utility

PARM_A_LINE = "          0.950    | PARM_A : Some parameter [-]"


def one_line_file(tmp_path, line, name="000010001.gw"):
    (tmp_path / name).write_bytes(file_bytes([line]))
    return name


def lines_of(tmp_path, name):
    return written_bytes(tmp_path / name).split(b"\n")


# (base text, method, trial value, text written); each row proves one point
# of the change rule or of the "%f" form.
CHANGE_RULE = [
    ("0.5", 1, 0.5, "0.750000"),      # relative: (v + 1) * base
    ("0.5", 2, 0.5, "1.000000"),      # additive: v + base
    ("0.5", 0, 0.5, "0.500000"),      # replace: v itself
    ("0.5", 3, 2.5, "2.500000"),      # any other code replaces too
    ("0.5", -1, 2.5, "2.500000"),     # so does a negative code
    ("0.5", 1, 0.1, "0.550000"),      # +10 %
    ("0.5", 2, -0.2, "0.300000"),     # a negative amount subtracts
    ("-3", 1, 1.0, "-6.000000"),      # a negative base keeps its sign
    ("123.4", 0, -0.0, "-0.000000"),  # "%f" of negative zero
    ("1.5abc", 2, 1.0, "2.500000"),   # the base is read up to its first non-number character
    ("  2.5e1", 1, -0.5, "12.500000"),  # leading blanks and an exponent in the base
    ("0.5", 0, 2.0 / 3.0, "0.666667"),  # six decimals, rounded
    ("0.5", 0, 1234567.8915, "1234567.891500"),  # no width limit on the integer digits
    ("1", 0, 1e20, "100000000000000000000.000000"),  # never an exponent
]


@pytest.mark.parametrize("base, method, trial, text", CHANGE_RULE)
def test_change_rule_and_percent_f_form(tmp_path, base, method, trial, text):
    name = one_line_file(tmp_path, PARM_A_LINE)
    write(tmp_path, name, ["PARM_A"], {"PARM_A": base}, [0], [method], values=[trial])
    line = lines_of(tmp_path, name)[0].decode()
    # The blanks before the value and everything from the blanks behind it
    # on stay; only the value text changes, its width not kept.
    assert line == "          " + text + "    | PARM_A : Some parameter [-]"
    assert read_list_directed(line) == float(text)


@pytest.mark.parametrize("layout", ["arcswat", "hawqs"])
def test_both_real_layouts_keep_everything_but_the_value(tmp_path, layout):
    line = ordinary_line("0.0480", "GW_REVAP", "Groundwater \"revap\" coefficient", layout=layout)
    name = one_line_file(tmp_path, line)
    write(tmp_path, name, ["GW_REVAP"], {"GW_REVAP": "0.0480"}, [0], [2], values=[0.02])
    new = lines_of(tmp_path, name)[0].decode()
    head, value, tail = line.partition("0.0480")
    assert new == head + "0.068000" + tail
    assert read_list_directed(new) == pytest.approx(0.068)


def test_only_the_first_matching_line_changes(tmp_path):
    lines = [ordinary_line("0.1000", "CN2"), ordinary_line("0.2000", "CN2"), ordinary_line("0.3000", "OTHER")]
    (tmp_path / "x.mgt").write_bytes(file_bytes(lines))
    write(tmp_path, "x.mgt", ["CN2"], {"CN2": "1"}, values=[7.0])
    assert written_bytes(tmp_path / "x.mgt") == file_bytes([lines[0].replace("0.1000", "7.000000"), lines[1], lines[2]])


def test_a_name_on_no_line_changes_nothing_and_takes_no_value(tmp_path):
    lines = [ordinary_line("0.1000", "CN2"), ordinary_line("0.3000", "OTHER")]
    (tmp_path / "x.mgt").write_bytes(file_bytes(lines, final_line_end=False))
    # Its index is out of range and its base text missing: neither is
    # looked at, since no line matched.
    write(tmp_path, "x.mgt", ["NOT_THERE"], {}, [99], [1], values=[1.0])
    assert written_bytes(tmp_path / "x.mgt") == file_bytes(lines)


# The pothole lines of a real .hru file: POT_VOLX comes before POT_VOL.
POTHOLE = [
    "           0.000    | POT_TILE : Average daily outflow to main channel from tile flow",
    "           0.000    | POT_VOLX : Maximum volume of water stored in the pothole",
    "           0.000    | POT_VOL : Initial volume of water stored in the pothole",
]


# (names, values per name, {line index: value text written there})
PREFIX_CASES = [
    # a name matches every line whose name begins with it: the first such line is POT_VOLX's
    (["POT_VOL"], [5.0], {1: "5.000000"}),
    (["POT_VOLX"], [6.0], {1: "6.000000"}),
    # a pattern that ends the name, or the name with its following " :", finds POT_VOL's own line
    ([r"POT_VOL\b"], [7.0], {2: "7.000000"}),
    (["POT_VOL :"], [8.0], {2: "8.000000"}),
    # both names: POT_VOL's entry, tried after POT_VOLX's on the same line, changes it again
    (["POT_VOLX", "POT_VOL"], [6.0, 5.0], {1: "5.000000"}),
    # in the other order POT_VOL takes the POT_VOLX line first, and POT_VOLX then overwrites it
    (["POT_VOL", "POT_VOLX"], [5.0, 6.0], {1: "6.000000"}),
]


@pytest.mark.parametrize("names, trials, changed", PREFIX_CASES)
def test_prefix_names(tmp_path, names, trials, changed):
    (tmp_path / "000010001.hru").write_bytes(file_bytes(POTHOLE))
    write(tmp_path, "000010001.hru", names, {n: "0" for n in names}, list(range(len(names))),
          values=trials)
    got = [line.decode() for line in lines_of(tmp_path, "000010001.hru")[:-1]]
    expected = [line.replace("0.000", changed[i], 1) if i in changed else line for i, line in enumerate(POTHOLE)]
    assert got == expected


@pytest.mark.parametrize("methods, expected", [
    ([0, 0], "2.000000"),  # the second entry replaces the first one's value
    ([1, 2], "2.500000"),  # each entry starts from the caller's base text, not from the file
])
def test_the_same_name_twice_applies_both_entries_in_order(tmp_path, methods, expected):
    name = one_line_file(tmp_path, PARM_A_LINE)
    write(tmp_path, name, ["PARM_A", "PARM_A"], {"PARM_A": "0.5"}, [0, 1], methods, values=[1.0, 2.0])
    assert lines_of(tmp_path, name)[0].decode() == f"          {expected}    | PARM_A : Some parameter [-]"


# (line, name, line written); the rows prove which value texts the writer
# takes as a value and which it leaves alone.
VALUE_FORMS = [
    ("1.5e-3              | EXPO : d", "EXPO", "0.500000              | EXPO : d"),  # an exponent is replaced whole
    ("1.5E+3 | EXPO", "EXPO", "0.500000 | EXPO"),                     # capital E and a signed exponent
    ("   0.5e2   | EXPO : d", "EXPO", "   0.500000   | EXPO : d"),    # unsigned exponent, blanks kept
    ("-6.500              | TLAPS : d", "TLAPS", "0.500000              | TLAPS : d"),  # negative value
    ("0.5|X", "X", "0.500000|X"),                                      # no blanks around the bar
    ("0.5 |\t X : d", "X", "0.500000 |\t X : d"),                      # tab and blank after the bar kept
    ("\t0.25\t|\tX", "X", "\t0.500000\t|\tX"),                          # tabs in front of the value kept
    ("               0    | IEVENT : code", "IEVENT", None),  # an integer flag is never given a "%f" text
    ("2 | X", "X", None),       # no point
    (".5 | X", "X", None),      # no digit before the point
    ("5. | X", "X", None),      # no digit after the point
    ("1.5e | X", "X", None),    # an exponent mark without digits
    ("0.5 - | X", "X", None),   # something other than blanks between value and bar
    ("0.5 | AX", "X", None),    # the name must follow the bar and its blanks directly
    ("                    | X: no value", "X", None),  # a bar with no number in front of it
]


@pytest.mark.parametrize("line, name, expected", VALUE_FORMS)
def test_which_value_texts_are_replaced(tmp_path, line, name, expected):
    path = tmp_path / "basins.bsn"
    path.write_bytes(file_bytes([line]))
    write(tmp_path, "basins.bsn", [name], {name: "1"}, values=[0.5])
    assert written_bytes(path) == file_bytes([expected if expected is not None else line])


def test_an_integer_flag_still_reads_as_an_integer(tmp_path):
    lines = ["               0    | IEVENT : rainfall/runoff code", "          0.9500    | ESCO : soil evaporation"]
    (tmp_path / "basins.bsn").write_bytes(file_bytes(lines))
    write(tmp_path, "basins.bsn", ["IEVENT", "ESCO"], {"IEVENT": "0", "ESCO": "0.95"}, [0, 0], [0, 0],
          values=[1.0])
    new = [line.decode() for line in lines_of(tmp_path, "basins.bsn")[:2]]
    assert read_list_directed(new[0], integer=True) == 0
    assert read_list_directed(new[1]) == 1.0
    with pytest.raises(FortranReadError):
        # What the model would meet had the flag been written in "%f" form.
        read_list_directed("1.000000    | IEVENT", integer=True)


def test_every_match_on_the_line_takes_the_first_matchs_replacement(tmp_path):
    # As a pattern replacement of all matches: each match of the line becomes
    # the first match's blanks, the new value and the first match's tail.
    name = one_line_file(tmp_path, "  0.1 | X    0.2 |X rest")
    write(tmp_path, name, ["X"], {"X": "1"}, values=[0.5])
    assert lines_of(tmp_path, name)[0] == b"  0.500000 | X  0.500000 | X rest"


@pytest.mark.parametrize("name, line_index", [
    ("ALPHA_BF", 0),        # literal name: the first line whose name begins with it
    ("ALPHA_BF_D", 1),      # the longer name finds its own line
    ("ALPHA_BF_[D]", 1),    # a pattern name goes through the pattern engine
    ("(ALPHA)_BF_D", 1),    # a capture group inside the name leaves the value groups in place
    ("ALPHA_BF(?!_D)", 0),  # a lookahead
])
def test_names_with_pattern_characters(tmp_path, name, line_index):
    lines = [ordinary_line("0.7121", "ALPHA_BF", "Baseflow alpha factor [days]"),
             ordinary_line("0.0000", "ALPHA_BF_D", "Alpha factor of the deep aquifer [1/days]")]
    (tmp_path / "000010001.gw").write_bytes(file_bytes(lines))
    write(tmp_path, "000010001.gw", [name], {name: "0"}, values=[0.25])
    expected = list(lines)
    expected[line_index] = expected[line_index].replace(expected[line_index].split()[0], "0.250000", 1)
    assert written_bytes(tmp_path / "000010001.gw") == file_bytes(expected)


def test_written_values_read_back_through_the_reader(tmp_path):
    lines = [ordinary_line("58.3900", "GW_DELAY"), ordinary_line("0.7121", "ALPHA_BF"),
             ordinary_line("1607.0000", "GWQMN"), ordinary_line("-0.013", "SFTMP")]
    (tmp_path / "000010001.gw").write_bytes(file_bytes(lines))
    names = ["GW_DELAY", "ALPHA_BF", "GWQMN", "SFTMP"]
    base = {"GW_DELAY": "58.39", "ALPHA_BF": "0.7121", "GWQMN": "1607", "SFTMP": "-0.013"}
    write(tmp_path, "000010001.gw", names, base, [0, 1, 2, 3], [0, 1, 2, 1], values=[31.0, -0.5, 100.0, 1.0])
    got = utility.read_value_swat(str(tmp_path), "000010001.gw", names, [], 0)
    assert got == {"GW_DELAY": [31.0], "ALPHA_BF": [0.35605], "GWQMN": [1707.0], "SFTMP": [-0.026]}
