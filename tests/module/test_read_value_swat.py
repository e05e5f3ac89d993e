"""read_value_swat: present parameter values out of ordinary parameter
files, soil files and operations files."""

import random
import re

import pytest

import utility
from support import SAMPLE_TXTINOUT
from support.swat_layouts import (
    ops_fields,
    ops_file_lines,
    ops_line,
    ordinary_line,
    soil_file_lines,
    soil_line,
    write_lines,
)

HAWQS = SAMPLE_TXTINOUT


def read(folder, file_name, names, locators=(), key_with_file=0):
    return utility.read_value_swat(str(folder), file_name, list(names), list(locators), key_with_file)


def outcome(call):
    """The result of ``call``, or the type and text of what it raised."""
    try:
        return call()
    except Exception as e:  # noqa: BLE001 - every failure kind is compared
        return (type(e), str(e))


# --- fixtures --------------------------------------------------------------


@pytest.fixture
def gw(tmp_path):
    """A groundwater file in the HAWQS layout with the prefix names of a real one."""
    write_lines(tmp_path / "000010001.gw", [
        ".gw file Watershed HRU:1 Subbasin:1 HRU:1 Luse:FRSD",
        ordinary_line("1000.0000", "SHALLST", "Initial depth of water in the shallow aquifer [mm]"),
        ordinary_line("58.3900", "GW_DELAY", "Groundwater delay [days]"),
        ordinary_line("0.7121", "ALPHA_BF", "BAseflow alpha factor [days]"),
        ordinary_line("0.1748", "GW_REVAP", 'Groundwater "revap" coefficient'),
        ordinary_line("-0.0300", "SHALLST_N", "Initial concentration of nitrate in shallow aquifer [mg N/l]"),
        ordinary_line("0.0100", "ALPHA_BF_D", "Alpha factor for groundwater recession curve of the deep aquifer"),
    ])
    return tmp_path


@pytest.fixture
def sol(tmp_path):
    """A four-layer soil file in the HAWQS layout."""
    write_lines(tmp_path / "000010001.sol", soil_file_lines({
        "Depth                [mm]": [80.0, 230.0, 660.0, 2000.0],
        "Bulk Density Moist [g/cc]": [1.45, 1.6, 1.55, 1.65],
        "Ksat. (est.)      [mm/hr]": [29.62, 29.62, 25.64, 8.1],
        "Soil Albedo (Moist)": [0.16, 0.16, 0.16, 0.16],
        "Salinity (EC, Form 5)": [0.0, 0.0, 0.0, 0.0],
    }))
    return tmp_path


# A scheduled-operations file: a title and four operation lines
# (planting, fertiliser, irrigation, harvest), one with the model's two
# trailing fields 13 and 14 after column 82.
OPS_ROWS = [
    [1, 15, 1990, 1, 12, 0, 0, 1200.5, 0.0, 0.0, 0.0, 0.0],
    [4, 1, 1990, 3, 7, 0, 1, 150.0, 0.75, 0.0, 0.0, 0.0],
    [6, 30, 1991, 10, 2, 0, 0, 25.0, 0.0, 11.25, 1.5, 0.9],
    [10, 20, 1991, 5, 0, 0, 0, -0.25, 0.0, 0.0, 0.0, 99.99],
]


@pytest.fixture
def ops(tmp_path):
    lines = ops_file_lines(OPS_ROWS)
    lines[3] = f"{lines[3]:<83}{1.5:5.2f}{2.5:5.2f}"
    write_lines(tmp_path / "000010001.ops", lines)
    return tmp_path


# --- which layout a file has -------------------------------------------------

# One line that each layout reads differently: field 1 of an operations
# line is " 7", a soil line gives every number, an ordinary file the number
# before the bar.
KIND_PROBE = " 7 Layer 0.250      | NAME : probe"
READ_AS = {
    "ordinary": {"NAME": [0.25]},
    "soil": {"NAME": [7.0, 0.25]},
    "ops": {"NAME": [7.0]},
}


@pytest.mark.parametrize("file_name, kind", [
    ("basin", "ordinary"),          # no extension
    ("basin.", "ordinary"),         # an empty extension
    ("out.SOL", "ordinary"),        # the extension is compared case by case
    ("out.Ops", "ordinary"),        # mixed case too
    ("x.sol.bak", "ordinary"),      # only the last extension counts
    ("x.sol", "soil"),
    ("a.b.sol", "soil"),            # the last "." decides
    ("sub.d/x.sol", "soil"),        # a folder part with a "." in it
    ("dir.old/file", "ordinary"),   # the extension "old/file" is no soil one
    ("x.ops", "ops"),
])
def test_file_kind_follows_the_extension(tmp_path, file_name, kind):
    write_lines(tmp_path / file_name, [KIND_PROBE])
    assert read(tmp_path, file_name, ["NAME"], ["1_1"]) == READ_AS[kind]


@pytest.mark.parametrize("file_name", ["missing.bsn", "missing.sol", "missing.ops", "missing"])
def test_missing_file_fails_for_every_kind(tmp_path, file_name):
    with pytest.raises(ValueError, match="^The file does not exist$"):
        read(tmp_path, file_name, ["NAME"], ["1_1"])


@pytest.mark.parametrize("file_name", ["folder.sol", "folder.bsn", "folder.ops"])
def test_a_folder_is_no_file(tmp_path, file_name):
    (tmp_path / file_name).mkdir()
    with pytest.raises(ValueError, match="^The file does not exist$"):
        read(tmp_path, file_name, ["NAME"], ["1_1"])
    # a missing folder fails the same way
    with pytest.raises(ValueError, match="^The file does not exist$"):
        read(tmp_path / "no_folder", "basin.bsn", [])


def test_empty_name_list_gives_empty_result_but_needs_the_file(gw):
    assert read(gw, "000010001.gw", []) == {}
    with pytest.raises(ValueError, match="^The file does not exist$"):
        read(gw, "000010002.gw", [])


@pytest.mark.parametrize("folder_of, file_name, key", [
    (lambda d: d, "sub/basin.bsn", "SURLAG|sub/basin.bsn"),          # a folder part in the name
    (lambda d: str(d) + "/", "sub/basin.bsn", "SURLAG|sub/basin.bsn"),  # a folder ending in "/"
    (lambda d: d / "sub", "basin.bsn", "SURLAG|basin.bsn"),
    (lambda d: "/nowhere", None, None),                               # an absolute name replaces the folder
])
def test_path_is_folder_joined_with_file_name(tmp_path, folder_of, file_name, key):
    path = write_lines(tmp_path / "sub" / "basin.bsn", [ordinary_line("4.000", "SURLAG")])
    if file_name is None:
        file_name, key = str(path), f"SURLAG|{path}"
    assert read(folder_of(tmp_path), file_name, ["SURLAG"], key_with_file=1) == {key: [4.0]}


def test_empty_folder_means_the_working_directory(tmp_path, monkeypatch):
    write_lines(tmp_path / "basin.bsn", [ordinary_line("4.000", "SURLAG")])
    monkeypatch.chdir(tmp_path)
    assert read("", "basin.bsn", ["SURLAG"]) == {"SURLAG": [4.0]}


# --- ordinary parameter files ------------------------------------------------


@pytest.mark.parametrize("key_with_file, key", [
    (0, "ALPHA_BF"),
    (1, "ALPHA_BF|000010001.gw"),
    (-1, "ALPHA_BF|000010001.gw"),   # any non-zero value qualifies the key
    (7, "ALPHA_BF|000010001.gw"),
])
def test_key_with_file(gw, key_with_file, key):
    assert read(gw, "000010001.gw", ["ALPHA_BF"], key_with_file=key_with_file) == {key: [0.7121]}


@pytest.mark.parametrize("layout", ["hawqs", "arcswat"])
def test_ordinary_line_in_both_writers_layouts(tmp_path, layout):
    write_lines(tmp_path / "basin.par", [ordinary_line("0.500", "PARM_A", "a description", layout)])
    assert read(tmp_path, "basin.par", ["PARM_A"]) == {"PARM_A": [0.5]}


INVALID = (ValueError, "invalid stod argument")
OUT_OF_RANGE = (IndexError, "stod argument out of range")


@pytest.mark.parametrize("value, expected", [
    ("0.500", 0.5),
    ("-0.013", -0.013),      # HAWQS writes negative values (SFTMP)
    ("2494", 2494.0),        # whole numbers (DEP_IMP)
    ("1.5e-3", 0.0015),      # an exponent belongs to the value
    ("1.5E3", 1500.0),
    ("-2.5E+02", -250.0),
    (".5e3", 500.0),         # no digit before the point
    ("1.e5", 100000.0),      # no digit after it
    ("1e-400", OUT_OF_RANGE),  # too small in magnitude for a double
    ("1.5e", INVALID),       # an exponent mark without digits leaves no number at the end
    ("+0.5", 0.5),           # a "+" is not part of the value, the rest is
    ("5.", 5.0),
    (".5", 0.5),
    ("1,5", 5.0),            # a decimal comma: only the end part reads
    ("12abc3", 3.0),
    ("1.2.3", 2.3),          # the longest number that ends at the value's end
    ("1.0 | 2.0", 2.0),      # two bars: the number before the last one
])
def test_value_text_before_the_bar(tmp_path, value, expected):
    write_lines(tmp_path / "basin.bsn", [ordinary_line(value, "NAME", "description")])
    got = outcome(lambda: read(tmp_path, "basin.bsn", ["NAME"]))
    assert got == (expected if isinstance(expected, tuple) else {"NAME": [expected]})


@pytest.mark.parametrize("value, exception, message", [
    ("", ValueError, "invalid stod argument"),             # nothing but blanks before the bar
    ("slr.slr", ValueError, "invalid stod argument"),      # a file name, as file.cio has
    ("-", ValueError, "invalid stod argument"),
    (".", ValueError, "invalid stod argument"),
    ("1e999", IndexError, "stod argument out of range"),   # beyond the double range
    ("1" + "0" * 400, IndexError, "stod argument out of range"),
])
def test_value_that_is_no_number_fails(tmp_path, value, exception, message):
    write_lines(tmp_path / "file.cio", [ordinary_line("2", "OTHER"), ordinary_line(value, "RHFILE", "x")])
    with pytest.raises(Exception) as caught:
        read(tmp_path, "file.cio", ["OTHER", "RHFILE"])
    assert type(caught.value) is exception and str(caught.value) == message


def test_only_the_first_matching_line_counts(tmp_path):
    write_lines(tmp_path / "basin.bsn", [
        ordinary_line("1.000", "ESCO"),
        ordinary_line("2.000", "ESCO"),
        ordinary_line("", "ESCO"),   # would fail, but is never tried
    ])
    assert read(tmp_path, "basin.bsn", ["ESCO"]) == {"ESCO": [1.0]}


@pytest.mark.parametrize("names, expected", [
    # POT_VOLX comes first in a real .hru: the shorter name matches it
    (["POT_VOL"], {"POT_VOL": [10.0]}),
    (["POT_VOLX", "POT_VOL"], {"POT_VOLX": [10.0], "POT_VOL": [10.0]}),
    # the blank that follows the name in the file tells the two apart
    (["POT_VOL "], {"POT_VOL ": [20.0]}),
    # so does a word boundary, through the pattern engine
    ([r"POT_VOL\b"], {r"POT_VOL\b": [20.0]}),
    # a name is searched after the bar, not inside the description
    (["pothole"], {}),
    # names are case-sensitive
    (["pot_vol"], {}),
])
def test_prefix_names(tmp_path, names, expected):
    write_lines(tmp_path / "000010001.hru", [
        ordinary_line("0.500", "POT_TILE", "Average daily outflow to main channel from tile flow [mm]"),
        ordinary_line("10.000", "POT_VOLX", "Maximum volume of water stored in the pothole [mm]"),
        ordinary_line("20.000", "POT_VOL", "Initial volume of water stored in pothole [mm]"),
    ])
    assert read(tmp_path, "000010001.hru", names) == expected


def test_same_name_twice_appends_twice(gw):
    assert read(gw, "000010001.gw", ["GW_DELAY", "ALPHA_BF", "GW_DELAY"]) == {
        "GW_DELAY": [58.39, 58.39],
        "ALPHA_BF": [0.7121],
    }


def test_names_with_pattern_characters_are_patterns(gw):
    assert read(gw, "000010001.gw", ["GW_(DELAY|REVAP)", "SHALLST_?N", "ALPHA_BF_D?"]) == {
        "GW_(DELAY|REVAP)": [58.39],   # the first line either alternative matches
        "SHALLST_?N": [-0.03],          # the optional "_" makes no difference: N must follow
        "ALPHA_BF_D?": [0.01],          # "?" makes only the D optional: "ALPHA_BF :" lacks the "_"
    }


@pytest.mark.parametrize("names", [
    ["GW_DELAY("],                # an unbalanced parenthesis
    ["GW_DELAY", "[a-"],          # an unclosed class behind a good name
    ["GW_DELAY", "GW_DELAY\\"],   # a backslash with nothing to escape
    ["GW_DELAY", "GW_{2"],        # an unclosed repeat count
    ["GW_DELAY", "GW_[Z-A]"],     # a range backwards
])
def test_invalid_pattern_fails_before_any_line_is_read(tmp_path, names):
    # The first line would fail with "invalid stod argument" if it were read.
    write_lines(tmp_path / "000010001.gw", [ordinary_line("", "GW_DELAY"), ordinary_line("1", "GW_DELAY")])
    with pytest.raises(RuntimeError):
        read(tmp_path, "000010001.gw", names)


def test_real_groundwater_file():
    got = read(HAWQS, "000010001.gw", ["SHALLST", "GW_DELAY", "ALPHA_BF", "REVAPMN", "SHALLST_N",
                                       "ALPHA_BF_D", "GW_SPYLD", "missing"], key_with_file=1)
    assert got == {
        "SHALLST|000010001.gw": [1000.0],
        "GW_DELAY|000010001.gw": [58.39],
        "ALPHA_BF|000010001.gw": [0.7121],
        "REVAPMN|000010001.gw": [492.5],      # "REVAPMN:" with no blank before the colon
        "SHALLST_N|000010001.gw": [0.0],
        "ALPHA_BF_D|000010001.gw": [0.0],
        "GW_SPYLD|000010001.gw": [0.003],
    }


def test_real_hru_file():
    assert read(HAWQS, "000010001.hru", ["HRU_FR", "SLSUBBSN", "POT_VOLX", "POT_VOL", "DEP_IMP"]) == {
        "HRU_FR": [0.0101108],
        "SLSUBBSN": [101.012],
        "POT_VOLX": [0.0],
        "POT_VOL": [0.0],
        "DEP_IMP": [2494.0],
    }


# --- soil files -------------------------------------------------------------


def model_layers(line, layers):
    """Layer values of a soil line as the model reads them: 27 label
    columns, then one 12-column field per layer."""
    return [float(line[27 + 12 * k:27 + 12 * (k + 1)]) for k in range(layers)]


def pattern_escape(label):
    """The label as a pattern that matches it literally."""
    return re.sub(r"([\\^$.*+?()\[\]{}|])", r"\\\1", label)


def test_soil_layer_lines_read_as_the_model_reads_them(sol):
    lines = (sol / "000010001.sol").read_text().splitlines()
    for label in ["Depth", "Bulk Density Moist", r"Ksat\. \(est\.\)", "Soil Albedo"]:
        line = next(l for l in lines if re.search(label, l))
        assert read(sol, "000010001.sol", [label]) == {label: model_layers(line, 4)}


@pytest.mark.parametrize("name, expected", [
    ("Depth", [80.0, 230.0, 660.0, 2000.0]),
    (r"\[mm\]", [80.0, 230.0, 660.0, 2000.0]),
    ("[mm]", []),                                 # a class: the first line with an "m" ("Soil Name")
    (r"Depth\s+\[mm\]", [80.0, 230.0, 660.0, 2000.0]),
    # metacharacters in a label are pattern syntax: "(est.)" is a group, so
    # the line's parentheses do not match it
    ("Ksat. (est.)", None),
    (r"Ksat\. \(est\.\)", [29.62, 29.62, 25.64, 8.1]),
    ("Ksat", [29.62, 29.62, 25.64, 8.1]),
    ("Soil Albedo (Moist)", None),
    (r"Soil Albedo \(Moist\)", [0.16] * 4),
    # digits of the label come first
    (r"Salinity \(EC, Form 5\)", [5.0, 0.0, 0.0, 0.0, 0.0]),
    ("Texture 1", [1.0]),                          # a text-valued line: only the label's digit
    # header lines with their colon elsewhere
    ("Porosity fraction", [0.5]),
    ("Maximum rooting depth(m)", None),            # "(m)" is a group: the line has parentheses
    ("Maximum rooting depth", [2000.0]),
    ("Soil Hydrologic Group", []),                 # a matched line without digits
    ("depth", [2000.0]),                           # case-sensitive: the Depth line does not hold it
    ("Moist", [1.45, 1.6, 1.55, 1.65]),            # the name may stand anywhere in the line
    ("Porosity", [0.5]),
    ("Erosion K", None),                           # no such line
])
def test_soil_names(sol, name, expected):
    got = read(sol, "000010001.sol", [name])
    assert got == ({} if expected is None else {name: expected})


@pytest.mark.parametrize("line, expected", [
    (" Depth                [mm]:      300.00     1000.00", [300.0, 1000.0]),
    (" Depth: 1.2.3 -5 +.5 1e3", [1.2, 0.3, -5.0, 0.5, 1.0, 3.0]),   # number by number, no exponents
    (" Depth Layer 2 : 1.5", [2.0, 1.5]),                             # the label's digit first
    (" Depth: 5. -.5 +-5 1-2", [5.0, -0.5, -5.0, 1.0, -2.0]),
    (" Depth:\t1.5\t2.5\r3.5", [1.5, 2.5, 3.5]),                      # tabs and a lone carriage return
    (" Depth: none", []),
])
def test_soil_numbers_of_a_line(tmp_path, line, expected):
    write_lines(tmp_path / "a.sol", ["title", line])
    assert read(tmp_path, "a.sol", ["Depth"]) == {"Depth": expected}


def test_soil_number_beyond_double_range_fails(tmp_path):
    write_lines(tmp_path / "a.sol", ["title", " Depth: 1.5 1" + "0" * 400])
    with pytest.raises(IndexError, match="^stod argument out of range$"):
        read(tmp_path, "a.sol", ["Depth"])


def test_soil_first_line_only_same_name_twice_and_shared_lines(sol):
    path = sol / "000010001.sol"
    path.write_text(path.read_text() + soil_line("Depth                [mm]", [1.0, 2.0]) + "\n")
    got = read(sol, "000010001.sol", ["Depth", "Bulk", "Depth", "Density Moist"], key_with_file=1)
    assert got == {
        "Depth|000010001.sol": [80.0, 230.0, 660.0, 2000.0] * 2,   # twice, from the first Depth line
        "Bulk|000010001.sol": [1.45, 1.6, 1.55, 1.65],
        "Density Moist|000010001.sol": [1.45, 1.6, 1.55, 1.65],    # one line serves two names
    }


def test_real_soil_file():
    path = HAWQS / "000010013.sol"
    lines = path.read_text().splitlines()
    got = read(HAWQS, "000010013.sol", ["Depth", "Bulk Density Moist", r"Ksat\. \(est\.\)",
                                        r"Salinity \(EC, Form 5\)", "Texture 1", "Porosity", "HRU:13"])
    assert got["Depth"] == [50.0, 270.0, 350.0, 560.0, 1320.0, 1470.0, 2000.0]
    assert got["Bulk Density Moist"] == model_layers(lines[8], 7)
    assert got[r"Ksat\. \(est\.\)"] == [331.2, 100.8, 32.4, 32.4, 100.8, 100.8, 100.8]
    assert got[r"Salinity \(EC, Form 5\)"] == [5.0] + [0.0] * 7
    assert got["Texture 1"] == [1.0]
    assert got["Porosity"] == [0.5]
    # the title line: every number in it, dates and codes included
    assert got["HRU:13"] == [13, 1, 13, 398455, 0, -2, 11, 30, 2022, 2, 0, 17, 8, 2.0, 7010101]
    # every layer line whose label holds no digit reads as the model reads it
    for line in lines[7:]:
        label = line[:26].strip()
        if not re.search(r"[0-9]", label):
            name = pattern_escape(label)
            assert read(HAWQS, "000010013.sol", [name]) == {name: model_layers(line, 7)}, line


# --- operations files -------------------------------------------------------


def test_every_field_of_an_operations_line(ops):
    lines = (ops / "000010001.ops").read_text().splitlines()
    for n in range(2, 6):
        names = [f"F{f}" for f in range(1, 13)]
        got = read(ops, "000010001.ops", names, [f"{n}_{f}" for f in range(1, 13)])
        assert [got[name][0] for name in names] == ops_fields(lines[n - 1]) == OPS_ROWS[n - 2]


def test_operations_fields_13_and_14_are_not_read(ops):
    # line 4 carries "1.50 2.50" in columns 83 to 92; field 12 stays 0.9
    assert read(ops, "000010001.ops", ["MG"], ["4_12"]) == {"MG": [0.9]}


@pytest.mark.parametrize("names, locators, key_with_file, expected", [
    # names are only keys: they are never searched for
    (["CNOP", "missing"], ["3_8", "2_5"], 0, {"CNOP": [150.0], "missing": [12.0]}),
    (["CNOP"], ["3_8"], 1, {"CNOP|000010001.ops": [150.0]}),
    # extra locators are ignored
    (["HEAT"], ["2_8", "9_99", "nonsense"], 0, {"HEAT": [1200.5]}),
    # the same name twice appends twice; several locators on one line
    (["A", "A", "B"], ["5_8", "3_9", "5_12"], 0, {"A": [-0.25, 0.75], "B": [99.99]}),
    # the title line is a line too; its letters read as 0
    (["T"], ["1_1"], 0, {"T": [0.0]}),
    # the field part is read up to its first non-digit, and ends at a line feed
    (["C"], ["3_8_9"], 0, {"C": [150.0]}),
    (["C"], ["3_8\n7"], 0, {"C": [150.0]}),
    (["D"], ["4_10\n"], 0, {"D": [11.25]}),
    # a blank before each number is skipped
    (["C"], [" 3_ 7"], 0, {"C": [1.0]}),
])
def test_operations_locators(ops, names, locators, key_with_file, expected):
    assert read(ops, "000010001.ops", names, locators, key_with_file) == expected


@pytest.mark.parametrize("field, value", [
    ("  1.5x", 1.5),        # the rest of a field after its number is ignored
    ("      ", 0.0),        # a blank field is 0
    (" -0.25", -0.25),
    (" 3.7E2", 370.0),
    ("abc   ", 0.0),        # no number at all reads as 0
])
def test_operations_fields_are_read_leniently(tmp_path, field, value):
    line = ops_line([1, 1, 1990, 1, 0, 0])
    line = f"{line:<28}{field}"
    write_lines(tmp_path / "a.ops", ["title", line])
    assert read(tmp_path, "a.ops", ["V"], ["2_7"]) == {"V": [value]}


def test_short_operations_line_cuts_and_zero_fills(tmp_path):
    line = ops_line([1, 15, 1990, 1, 12, 3, 1.5, 1200.5, 345.25])[:50]   # ends in field 9
    write_lines(tmp_path / "a.ops", ["title", line, ""])
    got = read(tmp_path, "a.ops", [f"F{f}" for f in range(1, 13)] + ["E"],
               [f"2_{f}" for f in range(1, 13)] + ["3_5"])
    assert [got[f"F{f}"][0] for f in range(1, 13)] == [1, 15, 1990, 1, 12, 3, 1.5, 1200.5, 34, 0, 0, 0]
    assert got["E"] == [0.0]   # an empty line is twelve zeros


@pytest.mark.parametrize("locator", ["2_8", "2_1"])   # the whole line is cut into fields
def test_operations_field_beyond_double_range_fails(tmp_path, locator):
    line = f"{ops_line([1, 1, 1990, 1]):<35}{'1e999':>12}"
    write_lines(tmp_path / "a.ops", ["title", line, ops_line([2, 1, 1990, 1])])
    assert read(tmp_path, "a.ops", ["V"], ["3_1"]) == {"V": [2.0]}   # other lines still read
    with pytest.raises(IndexError, match="^stod argument out of range$"):
        read(tmp_path, "a.ops", ["V"], [locator])


@pytest.mark.parametrize("locator, exception, message", [
    ("37", ValueError, "invalid stoi argument"),            # no "_": the field part is empty
    ("5_", ValueError, "invalid stoi argument"),
    ("_4", ValueError, "invalid stoi argument"),            # empty line part
    ("x_4", ValueError, "invalid stoi argument"),
    ("99999999999_1", IndexError, "stoi argument out of range"),
    ("2_99999999999", IndexError, "stoi argument out of range"),
])
def test_unreadable_locators(ops, locator, exception, message):
    with pytest.raises(Exception) as caught:
        read(ops, "000010001.ops", ["V"], [locator])
    assert type(caught.value) is exception and str(caught.value) == message


@pytest.mark.parametrize("lines, locator, message", [
    # a line beyond the file
    (8, "9_3", "locator 9_3 names line 9, but 000010001.ops has 8 lines"),
    # line 0 and negative lines: lines count from 1
    (8, "0_1", "locator 0_1 names line 0, but 000010001.ops has 8 lines"),
    (8, "-1_1", "locator -1_1 names line -1, but 000010001.ops has 8 lines"),
    # an empty file has no line at all
    (0, "1_1", "locator 1_1 names line 1, but 000010001.ops has 0 lines"),
    (1, "2_1", "locator 2_1 names line 2, but 000010001.ops has 1 line"),
    # "12_3_4" names line 12, field 3
    (5, "12_3_4", "locator 12_3_4 names line 12, but 000010001.ops has 5 lines"),
])
def test_locator_outside_the_file(tmp_path, lines, locator, message):
    write_lines(tmp_path / "000010001.ops", ops_file_lines([OPS_ROWS[0]] * (lines - 1))[:lines],
                final_line_end=lines > 0)
    with pytest.raises(IndexError) as caught:
        read(tmp_path, "000010001.ops", ["V"], [locator])
    assert str(caught.value) == message


@pytest.mark.parametrize("locator, field", [
    ("2_0", 0),      # fields count from 1
    ("2_13", 13),    # the model's fields 13 and 14 are no locator fields
    ("2_-1", -1),
])
def test_locator_outside_the_twelve_fields(ops, locator, field):
    with pytest.raises(IndexError) as caught:
        read(ops, "000010001.ops", ["V"], [locator])
    assert str(caught.value) == (f"locator {locator} names field {field} of 000010001.ops, "
                                 "but operations lines have fields 1 to 12")


def test_fewer_locators_than_names(ops):
    with pytest.raises(IndexError) as caught:
        read(ops, "000010001.ops", ["CNOP", "HEAT", "FRAC"], ["3_8", "2_8"])
    assert str(caught.value) == ('no locator for parameter "FRAC" (entry 2) of 000010001.ops: '
                                 "locators has 2 entries, parameter_names has 3")


# --- line ends, in every layout ---------------------------------------------

LINE_ENDS = [
    pytest.param("\n", True, id="lf"),
    pytest.param("\n", False, id="lf-last-line-open"),    # a last line without a line end is a line
    pytest.param("\r\n", True, id="crlf"),                 # files written on Windows
    pytest.param("\r\n", False, id="crlf-last-line-open"),
]

LINE_END_FILES = [
    # (file, its lines, the reads: (names, locators) and their result, or
    # the type and message of their failure)
    pytest.param("basin.bsn", [
        ordinary_line("0.500", "SURLAG", "Surface runoff lag time"),
        ordinary_line("1.000", "ESCO"),     # the name ends the line
    ], [
        # "ESCO$" matches only where the carriage return is not part of the line
        ((["SURLAG", "ESCO$", "ESCO"], []), {"SURLAG": [0.5], "ESCO$": [1.0], "ESCO": [1.0]}),
    ], id="ordinary"),
    pytest.param("a.sol", [
        "title",
        soil_line("Depth                [mm]", [80.0, 230.0]),
        soil_line("Erosion K", [0.28, 0.32]),
    ], [
        # the last layer's value ends the line, without the carriage return
        ((["Depth", r"K\s*:.*0\.32$"], []), {"Depth": [80.0, 230.0], r"K\s*:.*0\.32$": [0.28, 0.32]}),
    ], id="soil"),
    pytest.param("a.ops", ops_file_lines(OPS_ROWS[:2]), [
        # the last field of the last line: no carriage return in it
        ((["V"], ["3_8"]), {"V": [150.0]}),
        # no extra line after the last one
        ((["V"], ["4_1"]), (IndexError, "locator 4_1 names line 4, but a.ops has 3 lines")),
    ], id="operations"),
]


@pytest.mark.parametrize("line_end, final_line_end", LINE_ENDS)
@pytest.mark.parametrize("file_name, lines, reads", LINE_END_FILES)
def test_line_ends(tmp_path, file_name, lines, reads, line_end, final_line_end):
    write_lines(tmp_path / file_name, lines, line_end, final_line_end)
    for (names, locators), want in reads:
        assert outcome(lambda: read(tmp_path, file_name, names, locators)) == want, names


# --- literal names and their pattern ----------------------------------------
#
# A name without pattern characters is searched by plain text scanning, not
# by the pattern engine, because that is far faster on the thousands of files
# a calibration reads. "(?:NAME)" is the same pattern but always goes through
# the engine. On any line the two must give the same values and the same
# failures.

NAME_ALPHABET = "AB_e1 -:\t."
SWAT_NAMES = ["ALPHA_BF", "POT_VOL", "SOL_K", " SURLAG", "CN2 ", "ELEV", "HRU", "e", "1", "-", "",
              # "." (any character) and plain groups also take the literal path
              "Ave. AW", "Ksat. .est..", "Ksat. (est.)", "(e)", "A.(B)", "(SOL)_K", "()", ".", "(.)1"]

VALUE_PIECES = ["0", "1", "7", "25", "3.5", ".", "-", "+", "e", "E", "e-", "E+", "1.5e-3", "-.5", " ", "  "]
ORDINARY_PIECES = [" ", "  ", "\t", "\r", "\x0b", "0", "1", "7", "25", "3.5", "-", "+", ".", "e", "E",
                   "e-", "E+", "|", " | ", ":", " : ", "a", "Q", "_", "\xe9", "1.5e-3", "1e999", "-.5"]
SOIL_PIECES = [" ", "   ", "\t", "\r", "0", "1", "80.00", "-", "+", ".", "e", ":", ": ", "Depth",
               "Layer", "a", "_", "A", "B", "\xe9", "1" * 320, "(", ")", "Ksat. (est.)", "Ave. AW"]


def random_name(rng):
    if rng.random() < 0.3:
        return rng.choice(SWAT_NAMES)
    return "".join(rng.choice(NAME_ALPHABET) for _ in range(rng.randint(1, 4)))


def random_text(rng, pieces, longest):
    return "".join(rng.choice(pieces) for _ in range(rng.randint(0, longest)))


def random_ordinary_line(rng, name):
    tokens = ORDINARY_PIECES + [name, name, "| " + name, "|" + name, " | " + name + " : "]
    line = random_text(rng, tokens, 12)
    if rng.random() < 0.6:   # a line in the layout, with a mostly numeric value text
        value = random_text(rng, VALUE_PIECES, 4)
        line = ordinary_line(value, name, line) if rng.random() < 0.5 else f"{value}|{name}{line}"
    return line


def random_soil_line(rng, name):
    tokens = SOIL_PIECES + [name]
    if rng.random() < 0.4:
        return random_text(rng, tokens, 12)
    # a layer line: the name somewhere in the label, then numbers
    label = random_text(rng, tokens, 2) + (name if rng.random() < 0.7 else "") + random_text(rng, tokens, 2)
    return f" {label:<25}:" + random_text(rng, SOIL_PIECES[:12] + ["   12.50", "-3"], 6)


def compare_literal_and_pattern(tmp_path, extension, random_line, cases, seed):
    rng = random.Random(seed)
    seen = {"values": 0, "no key": 0, "failure": 0}
    for case in range(cases):
        names = [random_name(rng) for _ in range(rng.randint(1, 3))]
        lines = [random_line(rng, rng.choice(names)) for _ in range(rng.randint(1, 3))]
        file_name = f"c{case}.{extension}"
        write_lines(tmp_path / file_name, lines, final_line_end=rng.random() < 0.8)
        literal = outcome(lambda: read(tmp_path, file_name, names))
        patterns = outcome(lambda: read(tmp_path, file_name, [f"(?:{n})" for n in names]))
        if isinstance(patterns, dict):
            patterns = {key[len("(?:"):-len(")")]: value for key, value in patterns.items()}
        assert literal == patterns, (names, lines)
        if isinstance(literal, dict):
            seen["values"] += len(literal)
            seen["no key"] += len(set(names) - set(literal))
        else:
            seen["failure"] += 1
    return seen


def test_literal_names_read_ordinary_lines_as_their_pattern(tmp_path):
    seen = compare_literal_and_pattern(tmp_path, "hru", random_ordinary_line, 2500, seed=20240611)
    # the generated lines reach every outcome often
    assert min(seen.values()) > 200, seen


def test_literal_names_read_soil_lines_as_their_pattern(tmp_path):
    seen = compare_literal_and_pattern(tmp_path, "sol", random_soil_line, 3000, seed=20240612)
    assert min(seen.values()) > 50, seen
