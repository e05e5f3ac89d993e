"""The table's SWAT+ rows as records of calibration.cal, read back by the
rules of the model's reader; the project's own records kept before them;
names checked against cal_parms.cal; file.cio's chg line."""

import os
import stat

import pytest

from swatplus_fixtures import project, write
from utility_calibration.errors import CalibrationError
from utility_calibration.swatplus.changes import (
    EMPTY,
    check_changes,
    clamp_notes,
    name_chg_files,
    parse_table,
    read_cal_parms,
    read_own_records,
    write_calibration,
)


def model_read(path):
    """calibration.cal as SWAT+ reads it (list-directed): the count of line
    2, then for each record its eleven values and obj_tot ids, which may run
    on to the next lines, and one read of four values per condition. In the
    ids a negative number closes the range the number before it opens."""
    lines = path.read_text().splitlines()
    count = int(lines[1].split()[0])
    position = 3
    found = []

    def words(n):
        nonlocal position
        taken = []
        while len(taken) < n:
            taken += lines[position].split()
            position += 1
        return taken

    for _ in range(count):
        w = words(11)
        if len(w) < 11 + int(w[10]):
            w += words(11 + int(w[10]) - len(w))
        entries = [int(x) for x in w[11:11 + int(w[10])]]
        ids = []
        for i, entry in enumerate(entries):
            if entry < 0:
                ids += range(entries[i - 1] + 1, -entry + 1)
            else:
                ids.append(entry)
        conditions = []
        for _ in range(int(w[3])):
            var, alt, targ, targc = words(4)[:4]
            float(targ)  # the model reads a real there
            conditions.append((var, alt, targc))
        found.append({"name": w[0], "chg_typ": w[1], "val": float(w[2]), "layers": (int(w[4]), int(w[5])),
                      "years": (int(w[6]), int(w[7])), "days": (int(w[8]), int(w[9])), "ids": ids,
                      "conditions": conditions})
    return found


LIMITS = ["cal_parms.cal: test", "5", "name obj_typ abs_min abs_max units",
          "cn2 hru 35 95 null", "esco hru 0 1 null", "awc sol 0.01 1 null", "alpha aqu 0 1 days", "petco hru 0 1.5 null"]


@pytest.fixture
def folder(tmp_path):
    folder = project(tmp_path)
    write(folder, "cal_parms.cal", LIMITS)
    return folder


def read_back(folder, table, values):
    changes = check_changes(parse_table(table, "t"), read_cal_parms(folder / "cal_parms.cal"), folder / "cal_parms.cal")
    write_calibration(folder / "calibration.cal", EMPTY, changes, values)
    return model_read(folder / "calibration.cal")


RECORDS = [
    # each change code is its chg_typ, the value written exactly
    ("v__esco.hru 0 1", [0.123456789012345], [("esco", "absval", 0.123456789012345, [], [])]),
    ("r__CN2.hru -0.2 0.2", [-0.15], [("cn2", "relchg", -0.15, [], [])]),
    ("a__alpha.aqu -1 1", [1e-7], [("alpha", "abschg", 1e-7, [], [])]),
    ("p__petco.hru -50 50", [-12.5], [("petco", "pctchg", -12.5, [], [])]),
    # ids: ranges, single ids and overlaps, merged; the reader's negative ids give them back
    ("r__cn2.hru objects=18,1-5,4-6,9 -0.2 0.2", [0.1], [("cn2", "relchg", 0.1, [1, 2, 3, 4, 5, 6, 9, 18], [])]),
    ("r__cn2.hru objects=7-7 -0.2 0.2", [0.1], [("cn2", "relchg", 0.1, [7], [])]),
    # a condition with two values: the model ANDs a record's conditions, so one record per value
    ("v__esco.hru hydgrp=C,D landuse=corn_lum 0 1", [0.5], [
        ("esco", "absval", 0.5, [], [("hsg", "=", "C"), ("landuse", "=", "corn_lum")]),
        ("esco", "absval", 0.5, [], [("hsg", "=", "D"), ("landuse", "=", "corn_lum")]),
    ]),
]


@pytest.mark.parametrize("table, values, expected", RECORDS)
def test_records_as_the_model_reads_them(folder, table, values, expected):
    got = [(r["name"], r["chg_typ"], r["val"], r["ids"], r["conditions"]) for r in read_back(folder, table, values)]
    assert got == expected


def test_layers_years_days_and_conditions_in_one_record(folder):
    (record,) = read_back(folder, "r__awc(2-4).sol texture=LS years=2012-2015 days=120-270 objects=3 -0.5 0.5", [0.25])
    assert record["layers"] == (2, 4) and record["years"] == (2012, 2015) and record["days"] == (120, 270)
    assert record["conditions"] == [("texture", "=", "LS")] and record["ids"] == [3]
    (record,) = read_back(folder, "r__awc(3).sol -0.5 0.5", [0.25])
    assert record["layers"] == (3, 3)


def test_project_records_stay_before_the_trials(folder):
    # the project's own records: one runs its ids on to the next line, one has a condition
    write(folder, "calibration.cal", [
        "my earlier calibration", "    3", "NAME CHG_TYP VAL CONDS LYR1 LYR2 YEAR1 YEAR2 DAY1 DAY2 OBJ_TOT",
        "cn2   pctchg   7.7   0 0 0 0 0 0 0 3   1 -4",
        "   9",
        "esco  absval   0.8   1 0 0 0 0 0 0 0",
        "hsg = 0 B",
        "awc   relchg  -0.1   0 1 1 0 0 0 0 0",
    ])
    own = read_own_records(folder / "calibration.cal")
    changes = check_changes(parse_table("v__esco.hru 0 1\nr__cn2.hru hsg=A,B -0.2 0.2", "t"),
                            read_cal_parms(folder / "cal_parms.cal"), folder / "cal_parms.cal")
    write_calibration(folder / "calibration.cal", own, changes, [0.3, -0.1])
    got = model_read(folder / "calibration.cal")
    assert [(r["name"], r["val"], r["ids"]) for r in got] == [
        ("cn2", 7.7, [1, 2, 3, 4, 9]), ("esco", 0.8, []), ("awc", -0.1, []),
        ("esco", 0.3, []), ("cn2", -0.1, []), ("cn2", -0.1, []),
    ]
    assert got[1]["conditions"] == [("hsg", "=", "B")]
    lines = (folder / "calibration.cal").read_text().splitlines()
    assert lines[0] == "my earlier calibration" and lines[3:8] == [
        "cn2   pctchg   7.7   0 0 0 0 0 0 0 3   1 -4", "   9", "esco  absval   0.8   1 0 0 0 0 0 0 0", "hsg = 0 B",
        "awc   relchg  -0.1   0 1 1 0 0 0 0 0"]
    # the next trial starts again from the project's records, never from the last trial's
    write_calibration(folder / "calibration.cal", own, changes, [0.6, 0.2])
    assert [r["val"] for r in model_read(folder / "calibration.cal")] == [7.7, 0.8, -0.1, 0.6, 0.2, 0.2]
    assert sorted(p.name for p in folder.iterdir() if ".tmp" in p.name) == []


def test_own_records_cut_short(folder):
    write(folder, "calibration.cal", ["t", "2", "h", "cn2 pctchg 7.7 1 0 0 0 0 0 0 0"])
    with pytest.raises(CalibrationError, match="counts 2 records, and ends inside record 1's conditions"):
        read_own_records(folder / "calibration.cal")


@pytest.mark.parametrize("table, message", [
    # a name cal_parms.cal does not list: refused, naming the file
    ("r__cn9.hru -0.1 0.1", r"r__cn9.hru: .*cal_parms.cal lists no parameter cn9"),
    # the right name with another object type: the table's own line to write instead
    ("v__alpha.hru 0 1", r"lists alpha for objects of type aqu, not hru: write v__alpha.aqu"),
])
def test_unknown_names_are_refused(folder, table, message):
    with pytest.raises(CalibrationError, match=message):
        check_changes(parse_table(table, "t"), read_cal_parms(folder / "cal_parms.cal"), folder / "cal_parms.cal")


@pytest.mark.parametrize("line, message", [
    ("x__cn2.hru -0.1 0.1", "is not x__name.typ"),  # no such change
    ("r__cn2(1-2).hru -0.1 0.1", "only .sol parameters take them"),  # layers of an HRU parameter
    ("r__awc(3-2).sol -0.1 0.1", "layers 3-2 are not a range"),
    ("v__alpha.aqu hsg=B 0 1", "take none"),  # conditions select HRUs, not aquifers
    ("r__cn2.hru soil=X -0.1 0.1", "'soil=X' is no condition"),  # a SWAT2012 filter SWAT+ lacks
    ("r__cn2.hru objects=0-3 -0.1 0.1", "objects '0-3' is not a range from 1"),
    ("r__cn2.hru years=2001,2003 -0.1 0.1", "years takes one range"),
    ("r__cn2.hru 0.1 -0.1", "is not below max"),
])
def test_table_errors(line, message):
    with pytest.raises(CalibrationError, match=message):
        parse_table(line, "table.txt")


def test_clamp_note_for_a_replaced_range_beyond_the_limits(folder):
    limits = read_cal_parms(folder / "cal_parms.cal")
    changes = parse_table("v__petco.hru 0 2\nv__esco.hru 0 1\nr__cn2.hru -0.5 0.5", "t")
    assert clamp_notes(changes, limits) == [
        "v__petco.hru: the model clamps petco to 0..1.5 (cal_parms.cal); the range 0 to 2 leaves it"]


@pytest.mark.parametrize("chg, expected, rewritten", [
    # a project that changes nothing: both names filled in
    (("null", "null"), ("cal_parms.cal", "calibration.cal"), True),
    # names of its own are kept, and file.cio is not touched
    (("my_parms.cal", "round2.cal"), ("my_parms.cal", "round2.cal"), False),
])
def test_chg_line(tmp_path, chg, expected, rewritten):
    folder = project(tmp_path, chg=chg + ("null",) * 7)
    before = (folder / "file.cio").read_bytes()
    assert name_chg_files(folder) == expected
    after = (folder / "file.cio").read_bytes()
    assert (after != before) == rewritten
    chg_line = [line for line in after.decode().splitlines() if line.startswith("chg")][0]
    assert chg_line.split() == ["chg", *expected, *("null",) * 7]
    # every other line as it was
    assert [x for x in after.decode().splitlines() if not x.startswith("chg")] == \
        [x for x in before.decode().splitlines() if not x.startswith("chg")]


def test_a_read_only_calibration_file_of_the_copy_is_replaced(folder):
    path = folder / "calibration.cal"
    write(folder, "calibration.cal", ["t", "0", "h"])
    os.chmod(path, stat.S_IREAD)
    changes = parse_table("v__esco.hru 0 1", "t")
    write_calibration(path, read_own_records(path), changes, [0.5])
    assert model_read(path)[0]["val"] == 0.5
    assert [p.name for p in folder.iterdir() if ".tmp" in p.name] == []
