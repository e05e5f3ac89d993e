"""write_value_to_file on soil files (.sol): label, colon, one value per layer.

The model's soil reader takes the layer lines as 27 label columns and then
one 12-column field per layer, ignoring blanks inside a field, and reads
three header lines in columns of their own. Every rewritten line is
checked the way that reader sees it.
"""

import re

import pytest

from support.fortran_read import anion_exclusion, crack_volume, rooting_depth, soil_layers
from support.swat_layouts import file_bytes, soil_file_lines, soil_line, written_bytes
from support.writer_support import write

# Base values with nonzero third and fourth decimals, so that a field that
# lost a digit, or a digit that strayed into the next field, shows.
KSAT_BASE = [29.6237, 29.6211, 25.6449, 112.3117, 5.5523, 0.8791]

LAYERS = {
    "Depth                [mm]": [50.0, 270.0, 350.0, 560.0, 1320.0, 2000.0],
    "Bulk Density Moist [g/cc]": [0.2, 1.6, 1.55, 1.65, 1.6, 1.5],
    "Ksat. (est.)      [mm/hr]": [round(v, 2) for v in KSAT_BASE],
    "Salinity (EC, Form 5)    ": [0.0] * 6,
}


@pytest.fixture
def sol(tmp_path):
    lines = soil_file_lines(LAYERS)
    (tmp_path / "000010001.sol").write_bytes(file_bytes(lines))
    return tmp_path, lines


def line_of(folder, label_start):
    for line in (folder / "000010001.sol").read_text().split("\n"):
        if line.startswith(label_start):
            return line
    raise AssertionError(f"no line starts with {label_start!r}")


def four_decimals(values):
    return [float(f"{v:.4f}") for v in values]


def test_six_layer_line_changed_by_ten_percent_reads_back_in_twelve_column_fields(sol):
    folder, lines = sol
    base = " ".join(f"{v:.4f}" for v in KSAT_BASE)
    write(folder, "000010001.sol", ["Ksat"], {"Ksat": base}, [0], [1], values=[0.1])
    line = line_of(folder, " Ksat.")
    # Label with its leading blank, the colon in column 26, nothing after the last field.
    assert line[:27] == " Ksat. (est.)      [mm/hr]:"
    assert len(line) == 27 + 12 * 6
    expected = four_decimals((0.1 + 1) * v for v in KSAT_BASE)
    assert soil_layers(line, 6) == expected
    assert soil_layers(line)[6:] == [0.0] * 9
    # Every other line is as it was.
    assert [l for l in (folder / "000010001.sol").read_text().split("\n")[:-1] if not l.startswith(" Ksat")] == \
        [l for l in lines if not l.startswith(" Ksat")]


def test_the_same_name_twice_rewrites_the_line_twice_in_one_layout(tmp_path):
    (tmp_path / "a.sol").write_bytes(file_bytes([soil_line("Clay           [weight %]", [10.0, 8.0])]))
    write(tmp_path, "a.sol", ["Clay", "Clay"], {"Clay": "10 8"}, [0, 1], [1, 2], values=[0.5, -1.0])
    # The second entry finds the line as the first left it; its values remain.
    assert (tmp_path / "a.sol").read_text() == " Clay           [weight %]:      9.0000      7.0000\n"


def test_three_values_with_two_decimals_keep_layer_three_in_its_field(tmp_path):
    # Changed by +10 %, the third layer must read as 28.204, not as 2028.2.
    (tmp_path / "a.sol").write_bytes(file_bytes([" Ksat. (est.)      [mm/hr]:       29.62       29.62       25.64"]))
    write(tmp_path, "a.sol", ["Ksat"], {"Ksat": "29.62 29.62 25.64"}, [0], [1], values=[0.1])
    line = (tmp_path / "a.sol").read_text().split("\n")[0]
    assert line == " Ksat. (est.)      [mm/hr]:     32.5820     32.5820     28.2040"
    assert soil_layers(line, 3) == [32.582, 32.582, 28.204]


# (name, base text, method, trial, reader of the model, value it must read,
# line written); the three header lines that the model reads in columns of
# their own.
HEADER_LINES = [
    ("anions are excluded", "0.5", 1, 0.1, anion_exclusion, 0.55,
     " Porosity fraction from which anions are excluded: 0.550"),   # columns 51-55, f5.3
    ("anions are excluded", "0.5", 1, 0.1234, anion_exclusion, 0.562,
     " Porosity fraction from which anions are excluded: 0.562"),   # 0.5617: a decimal given up to fit
    ("Crack volume", "0.5", 1, 0.1, crack_volume, 0.55,
     " Crack volume potential of soil: 0.550"),                     # columns 33-37, f5.3
    ("Maximum rooting depth", "2000", 1, 0.1, rooting_depth, 2200.0,
     " Maximum rooting depth(m) : 2200.00"),                        # columns 28-39, f12.2
    (r"Maximum rooting depth\(m\)", "1524.00", 2, 476.0345, rooting_depth, 2000.03,
     " Maximum rooting depth(m) : 2000.03"),                        # a pattern name; 2 decimals fit there
]


@pytest.mark.parametrize("name, base, method, trial, reader, value, expected", HEADER_LINES)
def test_header_lines_read_back_in_their_own_columns(sol, name, base, method, trial, reader, value, expected):
    folder, _ = sol
    write(folder, "000010001.sol", [name], {name: base}, [0], [method], values=[trial])
    line = line_of(folder, expected[:12])
    assert line == expected
    assert reader(line) == value


def test_arcswat_rooting_depth_line(tmp_path):
    # ArcSWAT right-aligns the depth further out: the field keeps its end column.
    (tmp_path / "a.sol").write_bytes(file_bytes([" Maximum rooting depth(m) :    1524.00"]))
    write(tmp_path, "a.sol", ["rooting depth"], {"rooting depth": "1524.00"}, [0], [1], values=[0.1])
    line = (tmp_path / "a.sol").read_text().split("\n")[0]
    assert line == " Maximum rooting depth(m) :  1676.4000"
    assert rooting_depth(line) == 1676.4


# (trial value written to both layers, text of each 12-column field)
WIDE_VALUES = [
    (1234567.8912, " 1234567.891"),    # four decimals would leave no blank: three
    (123456789.1234, " 123456789.1"),  # one decimal
    (-12345678.9, " -12345678.9"),     # the sign counts
    (1234567890.4, " 1234567890."),    # no decimals, but the point stays (no scaling by the read)
    (9999999.99996, " 10000000.00"),   # rounding that carries into a new digit
]


@pytest.mark.parametrize("trial, field", WIDE_VALUES)
def test_a_value_too_wide_for_four_decimals_gives_up_decimals_but_keeps_its_point(tmp_path, trial, field):
    (tmp_path / "a.sol").write_bytes(file_bytes([soil_line("Depth                [mm]", [50.0, 270.0])]))
    write(tmp_path, "a.sol", ["Depth"], {"Depth": "50 270"}, [0], [0], values=[trial])
    line = (tmp_path / "a.sol").read_text().split("\n")[0]
    assert line == " Depth                [mm]:" + field * 2
    assert soil_layers(line, 2) == [float(field)] * 2


def test_a_value_that_fits_no_form_is_written_whole_after_one_blank(tmp_path):
    (tmp_path / "a.sol").write_bytes(file_bytes([soil_line("Depth                [mm]", [50.0, 270.0])]))
    write(tmp_path, "a.sol", ["Depth"], {"Depth": "1 1"}, [0], [0], values=[12345678901.4])
    assert (tmp_path / "a.sol").read_text().split("\n")[0] == \
        " Depth                [mm]:" + " 12345678901.4000" * 2


@pytest.mark.parametrize("name, base", [
    ("Ksat", " ".join(f"{v:.4f}" for v in KSAT_BASE)),  # a layer line
    ("anions are excluded", "0.5"),
    ("Crack volume", "0.5"),
    ("rooting depth", "2000"),
])
def test_a_second_trial_over_the_first_keeps_the_layout(sol, name, base):
    folder, lines = sol
    write(folder, "000010001.sol", [name], {name: base}, [0], [1], values=[0.37])
    write(folder, "000010001.sol", [name], {name: base}, [0], [1], values=[-0.21])
    twice = (folder / "000010001.sol").read_bytes()
    (folder / "000010001.sol").write_bytes(file_bytes(lines))
    write(folder, "000010001.sol", [name], {name: base}, [0], [1], values=[-0.21])
    assert twice == (folder / "000010001.sol").read_bytes()


def test_second_trial_reads_back_on_every_layer_line(sol):
    folder, _ = sol
    names = ["Depth", "Bulk Density", "Ksat", "Salinity"]
    base = {"Depth": "50 270 350 560 1320 2000", "Bulk Density": "0.2 1.6 1.55 1.65 1.6 1.5",
            "Ksat": " ".join(map(str, KSAT_BASE)), "Salinity": "0 0 0 0 0 0"}
    for trial in ([0.15, -0.05, 0.5, 1.25], [-0.3, 0.0125, -0.4, 2.5]):
        write(folder, "000010001.sol", names, base, [0, 1, 2, 3], [1, 1, 1, 2], values=trial)
        for name, method, v, label in zip(names, [1, 1, 1, 2], trial,
                                          [" Depth", " Bulk", " Ksat", " Salinity"]):
            olds = [float(x) for x in base[name].split()]
            want = [(v + 1) * o if method == 1 else v + o for o in olds]
            assert soil_layers(line_of(folder, label), 6) == four_decimals(want)


@pytest.mark.parametrize("line, base, expected", [
    # one value per layer of the line
    (soil_line("Clay           [weight %]", [10.0, 8.0, 15.0]), "10 8 15",
     " Clay           [weight %]:     11.0000      8.8000     16.5000"),
    # stream reading of the base stops at the first text that is no number
    (soil_line("Clay           [weight %]", [10.0]), "10 x 8",
     " Clay           [weight %]:     11.0000"),
    # and at a number beyond the range of a double, which it does not take
    (soil_line("Clay           [weight %]", [10.0]), "10 1e999 8",
     " Clay           [weight %]:     11.0000"),
    # text after the old values is not kept: nothing follows the last new value
    (soil_line("Clay           [weight %]", [10.0]) + "   old note", "10",
     " Clay           [weight %]:     11.0000"),
    # a colon with blanks but no old value: the first field is the 12 columns after it
    (" Clay           [weight %]: ", "10 8", " Clay           [weight %]:     11.0000      8.8000"),
    # a tab after the colon is white space too; the first field, from the colon to where the
    # old value ended, is six characters: two decimals leave one blank in front
    (" Clay [weight %]:\t10.00", "10", " Clay [weight %]: 11.00"),
])
def test_values_written_follow_the_base_text(tmp_path, line, base, expected):
    (tmp_path / "a.sol").write_bytes(file_bytes([line]))
    write(tmp_path, "a.sol", ["Clay"], {"Clay": base}, [0], [1], values=[0.1])
    assert (tmp_path / "a.sol").read_text().split("\n")[0] == expected


@pytest.mark.parametrize("layers, base, counts", [
    ([10.0, 8.0, 15.0, 20.0], "0.22", "holds 1 number, but the line holds 4 layer values"),  # layers would be lost
    ([10.0, 8.0], "10 8 15", "holds 3 numbers, but the line holds 2 layer values"),          # a layer too many
    ([10.0, 8.0], "10 x 8", "holds 1 number, but the line holds 2 layer values"),            # stream reading stops at x
])
def test_base_text_must_fit_the_line(tmp_path, layers, base, counts):
    # The model reads a layer that a shorter line lacks as 0: a base text
    # with another count of numbers than the line is refused, the file kept.
    contents = file_bytes([" Name: x", soil_line("Clay           [weight %]", layers)])
    (tmp_path / "a.sol").write_bytes(contents)
    with pytest.raises(ValueError, match=r'^soil parameter "Clay" of "a\.sol": its base value text ".*" ' + counts + "$"):
        write(tmp_path, "a.sol", ["Clay"], {"Clay": base}, [0], [1], values=[0.1])
    assert (tmp_path / "a.sol").read_bytes() == contents
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.sol"]


@pytest.mark.parametrize("line, base, word", [
    # a wide value fills its 12-column field, leaving no blank before it
    (soil_line("Bulk Density Moist [g/cc]", [300.0, 123456789.0]), "1.45", "300.00123456789.00"),
    # ... and a base text with the two numbers the model reads is refused too
    (soil_line("Bulk Density Moist [g/cc]", [300.0, 123456789.0]), "1 2", "300.00123456789.00"),
    # negative values that fill their fields, after a separate one
    (soil_line("Depth                [mm]", [1000.0, 123.0, -12345678.0]), "1 2 3", "123.00-12345678.00"),
    # the values run together wherever they stand after the colon
    (" Depth                [mm]:  -1234567.00-1234567.00", "1", "-1234567.00-1234567.00"),
])
def test_layer_values_that_touch_are_refused(tmp_path, line, base, word):
    # Counting words, such a line would seem to hold no layer value (or one
    # fewer), and a write would leave fewer layers than the model reads in
    # its fields.
    name = line.split()[0]
    contents = file_bytes([" Name: x", line])
    (tmp_path / "a.sol").write_bytes(contents)
    with pytest.raises(ValueError, match=rf'^soil parameter "{name}": line 2 of "a\.sol" holds layer values without a '
                                         rf'blank between them \("{re.escape(word)}"\), which the model reads as one '
                                         r"layer per 12-column field; the line is not rewritten, so that no layer is lost$"):
        write(tmp_path, "a.sol", [name], {name: base}, [0], [1], values=[0.1])
    assert (tmp_path / "a.sol").read_bytes() == contents
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.sol"]


@pytest.mark.parametrize("name, label", [
    ("Ksat", " Ksat."),                          # a literal part of the label
    (r"Ksat\. \(est\.\)", " Ksat."),             # the label's metacharacters escaped
    ("(Bulk) Density", " Bulk"),                 # a capture group inside the name
    (r"Bulk Density Moist \[g/cc\]", " Bulk"),   # escaped brackets
    ("Salinity", " Salinity"),                   # a label with a digit ahead of its colon
])
def test_names_find_their_label(sol, name, label):
    folder, lines = sol
    write(folder, "000010001.sol", [name], {name: "1 2 3 4 5 6"}, [0], [2], values=[0.5])
    line = line_of(folder, label)
    assert line[:27] == next(l for l in lines if l.startswith(label))[:27]
    assert soil_layers(line, 6) == [1.5, 2.5, 3.5, 4.5, 5.5, 6.5]


@pytest.mark.parametrize("name", [
    "Ksat. (est.)",               # unescaped, the group and the points are pattern syntax: no line matches
    "Bulk Density Moist [g/cc]",  # "[g/cc]" is a class of one character
    "Texture 2",                  # no such label
])
def test_names_that_match_no_line_leave_the_file_as_it_was(sol, name):
    folder, lines = sol
    write(folder, "000010001.sol", [name], {name: "1"}, [0], [2], values=[0.5])
    assert written_bytes(folder / "000010001.sol") == file_bytes(lines)


def test_the_last_colon_followed_by_white_space_starts_the_values(tmp_path):
    # ArcSWAT titles hold colons followed by blanks; the first line holding
    # the name is the one changed, after its last such colon, in the
    # columns up to where the old "2-5" ended.
    title = " .Sol file Watershed HRU:7 Subbasin:2 HRU:3 Luse:AGRL Soil: XY042 Slope: 2-5 03/02/2021"
    lines = [title, soil_line("Soil Albedo (Moist)      ", [0.16, 0.16])]
    (tmp_path / "a.sol").write_bytes(file_bytes(lines))
    write(tmp_path, "a.sol", ["Soil Albedo"], {"Soil Albedo": "0.16 0.16"}, [0], [1], values=[0.5])
    write(tmp_path, "a.sol", ["Slope"], {"Slope": "3"}, [0], [0], values=[4.0])
    got = (tmp_path / "a.sol").read_text().split("\n")
    assert got[0] == " .Sol file Watershed HRU:7 Subbasin:2 HRU:3 Luse:AGRL Soil: XY042 Slope: 4.0"
    assert soil_layers(got[1], 2) == [0.24, 0.24]
