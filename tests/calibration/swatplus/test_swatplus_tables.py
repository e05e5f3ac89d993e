"""SWAT+'s water balance, aquifer and reservoir tables beside the channel
ones: objects by number or by name in the order of their connectivity
files, the _mon and _yr tables read as printed (the real ones of
../shared/model-outputs too), and print.prt kept one the model accepts when
its rows go to labels, the change said before any model runs."""

import os
import shutil
import stat
from pathlib import Path

import pytest

from swatplus_fixtures import output_table, project, write
from utility_calibration.errors import CalibrationError
from utility_calibration.swatplus.kind import SWATPLUS
from utility_calibration.swatplus.outputs import output_file, output_reader, print_changes
from utility_calibration.swatplus.project import printed_objects, read_period

OUTPUTS = Path(__file__).resolve().parents[4] / "shared" / "model-outputs" / "swatplus"
FIRST = ["jday", "mon", "day", "yr", "unit", "gis_id", "name"]
CON = "id name gis_id area lat lon elev obj wst cst ovfl rule out_tot"


def with_objects(folder: Path, *, hrus=(1,), units=(1,), aquifers=(1,), reservoirs=(), name="Osu") -> Path:
    """FOLDER's file.cio, object.cnt and connectivity files given HRUs,
    routing units, aquifers and reservoirs (ids in file order) beside its
    channels."""
    lines = (folder / "file.cio").read_text().splitlines()
    connect = ["hru.con", "null", "rout_unit.con", "null", "aquifer.con", "null", "null",
               "reservoir.con" if reservoirs else "null", "null", "null", "null", "null", "chandeg.con"]
    lines[2] = "connect           " + " ".join(connect)
    write(folder, "file.cio", lines)
    for file_name, ids, prefix in (("hru.con", hrus, "hru{:04d}"), ("rout_unit.con", units, "rtu{:03d}"),
                                   ("aquifer.con", aquifers, "aqu{:03d}"), ("reservoir.con", reservoirs, "res{:02d}")):
        if ids:
            write(folder, file_name, [f"{file_name}: test", CON, *(f"{n} {prefix.format(n)} {n} 1 0 0 0 {n} w 0 0 0 0" for n in ids)])
    channels = len((folder / "chandeg.con").read_text().splitlines()) - 2
    write(folder, "object.cnt", ["object.cnt: test", "name ls_area tot_area obj hru lhru rtu mfl aqu cha res rec exco dlr can pmp out lcha",
                                 f"{name} 1 1 9 {len(hrus)} 0 {len(units)} 0 {len(aquifers)} 0 {len(reservoirs)} 0 0 0 0 0 0 {channels}"])
    return folder


@pytest.mark.parametrize("row, expected", [
    ("hru_wb", [(3, "hru0003"), (1, "hru0001"), (2, "hru0002")]),
    ("lsunit_wb", [(1, "rtu001")]),
    ("aquifer", [(2, "aqu002"), (1, "aqu001")]),
    ("reservoir", [(5, "res05")]),
    ("channel_sd", [(1, "cha01")]),
    ("basin_wb", [(1, "Osu")]),
])
def test_the_objects_of_each_table_in_the_order_of_their_connectivity_file(tmp_path, row, expected):
    folder = with_objects(project(tmp_path), hrus=(3, 1, 2), aquifers=(2, 1), reservoirs=(5,))
    assert printed_objects(folder, row) == expected


def test_a_mon_table_read_by_column_name_and_object_name(tmp_path):
    # three HRUs a month each, from April 2001 (the simulation starts on day 100) to December 2002
    folder = with_objects(project(tmp_path, time=(100, 2001, 0, 2002), window=(0, 0, 0, 0, 0, 1)), hrus=(3, 1, 2))
    dates = read_period(folder).dates("monthly")
    assert dates[0].isoformat() == "2001-04-01" and len(dates) == 21
    rows = [[d.timetuple().tm_yday, d.month, d.day, d.year, h, h, f"hru{h:04d}", f"{h}.{n:03d}", f"-{h}.{n:03d}"]
            for n, d in enumerate(dates) for h in (3, 1, 2)]
    output_table(folder, "hru_wb_mon.txt", FIRST + ["sw_final", "precip"], rows)
    by_name = SWATPLUS.reader(folder, "hru_wb_mon.txt", "PRECIP", SWATPLUS.object_number(folder, "hru_wb_mon.txt", "HRU0001", "s"), "s")
    assert by_name.object == 1
    assert by_name.read(folder) == [-float(f"1.{n:03d}") for n in range(21)]
    assert SWATPLUS.reader(folder, "hru_wb_mon.txt", "sw_final", 2, "s").read(folder) == [float(f"2.{n:03d}") for n in range(21)]
    assert SWATPLUS.object_name("hru_wb_mon.txt") == "HRU" and SWATPLUS.object_name("aquifer_yr.txt") == "aquifer"
    with pytest.raises(CalibrationError, match=r"s: HRU hru0009 is not among the 3 HRUs of .* \(3 hru0003, 1 hru0001, 2 hru0002\)"):
        SWATPLUS.object_number(folder, "hru_wb_mon.txt", "hru0009", "s")


@pytest.mark.parametrize("name, step, row", [
    ("basin_wb_day.txt", "daily", "basin_wb"), ("lsunit_wb_mon.txt", "monthly", "lsunit_wb"),
    ("hru_wb_yr.txt", "yearly", "hru_wb"), ("aquifer_mon.txt", "monthly", "aquifer"),
    ("reservoir_day.txt", "daily", "reservoir"), ("channel_sdmorph_yr.txt", "yearly", "channel_sd"),
])
def test_the_tables_and_their_print_prt_rows(name, step, row):
    found = output_file(name)
    assert (found.step, found.row) == (step, row)


real = pytest.mark.skipif(not OUTPUTS.is_dir(), reason=f"no {OUTPUTS}")


def osu(tmp_path: Path) -> Path:
    """A project printing as Osu_1hru's run in model-outputs did: 2010 to
    2023, three years skipped, one HRU, routing unit, aquifer and channel."""
    folder = with_objects(project(tmp_path / "osu", time=(0, 2010, 0, 2023), window=(3, 0, 0, 0, 0, 1)))
    for path in OUTPUTS.iterdir():
        shutil.copy(path, folder / path.name)
    return folder


def printed_column(path: Path, column: str) -> list[float]:
    lines = path.read_text().splitlines()
    at = lines[1].split().index(column)
    return [float(line.split()[at]) for line in lines[3:] if line.strip()]


@real
@pytest.mark.parametrize("table, column, wanted", [
    ("basin_wb", "sw_final", 1), ("lsunit_wb", "surq_gen", "rtu001"), ("hru_wb", "precip", "hru0001"),
    ("aquifer", "stor", "aqu001"), ("channel_sd", "flo_out", "cha01"), ("channel_sd", "water_temp", 1),
])
@pytest.mark.parametrize("step, count", [("mon", 132), ("yr", 11)])
def test_the_real_mon_and_yr_tables_read_as_printed(tmp_path, table, column, wanted, step, count):
    folder = osu(tmp_path)
    name = f"{table}_{step}.txt"
    number = wanted if isinstance(wanted, int) else SWATPLUS.object_number(folder, name, wanted, "s")
    read = SWATPLUS.reader(folder, name, column, number, "s")
    assert len(read.dates) == count
    assert read.read(folder) == printed_column(folder / name, column)


PRT_ROWS = ["basin_wb", "basin_salt", "hru_wb", "hru_cs", "channel_sd", "basin_salt", "hru_cs", "aquifer"]


def doubled(tmp_path: Path, labels: str) -> Path:
    """A print.prt with doubled _salt and _cs rows, as a real project had."""
    folder = project(tmp_path, labels=labels)
    lines = (folder / "print.prt").read_text().splitlines()
    start = lines.index("objects daily monthly yearly avann") + 1
    write(folder, "print.prt", lines[:start] + [f"{row:<25}n n n y" for row in PRT_ROWS])
    return folder


def test_rows_repeated_in_print_prt_are_left_out_when_labels_go_on(tmp_path):
    folder = doubled(tmp_path, "n")
    before = (folder / "print.prt").read_text()
    said = print_changes(folder, [("channel_sd", "daily")], write=False)
    assert (folder / "print.prt").read_text() == before  # the lines alone
    assert said == ["print.prt: channel_sd daily output switched on in the working copy",
                    "print.prt: rows read by their labels (use_obj_labels y) in the working copy",
                    "print.prt: repeated rows left out in the working copy, which the model refuses with labels: "
                    "basin_salt (line 16), hru_cs (line 17)"]
    assert print_changes(folder, [("channel_sd", "daily")]) == said
    rows = [line.split()[0] for line in (folder / "print.prt").read_text().splitlines()[10:]]
    assert rows == ["basin_wb", "basin_salt", "hru_wb", "hru_cs", "channel_sd", "aquifer"]
    # once labelled, nothing more to change
    assert print_changes(folder, [("channel_sd", "daily")]) == []


def test_a_print_prt_read_by_labels_is_left_as_it_is(tmp_path):
    # the project runs as it comes with its labels on: its rows are its own
    folder = doubled(tmp_path, "y")
    before = (folder / "print.prt").read_text()
    assert print_changes(folder, [("channel_sd", "daily")]) == [
        "print.prt: channel_sd daily output switched on in the working copy"]
    assert [line.split()[0] for line in (folder / "print.prt").read_text().splitlines()[10:]] == PRT_ROWS
    assert before != (folder / "print.prt").read_text()


@pytest.mark.skipif(os.name == "nt", reason="the model here is a POSIX shell script")
def test_print_prt_changes_are_said_before_the_model_runs(tmp_path):
    pytest.importorskip("spotpy")
    from utility_calibration import job
    from utility_calibration.options import Options

    folder = doubled(tmp_path / "TxtInOut", "n")
    write(folder, "cal_parms.cal", ["cal_parms.cal: test", "1", "name obj_typ abs_min abs_max units", "esco hru 0 1 null"])
    write(folder, "calibration.cal", ["none", "0", "NAME CHG_TYP VAL CONDS LYR1 LYR2 YEAR1 YEAR2 DAY1 DAY2 OBJ_TOT"])
    (tmp_path / "observed.csv").write_text("date,flow\n2002-01-01,1\n2002-01-02,2\n")
    (tmp_path / "table.txt").write_text("v__esco.hru 0 1\n")
    model = tmp_path / "swatplus"
    model.write_text("#!/bin/sh\necho 'ERROR: duplicate print.prt object basin_salt'\nexit 1\n")
    model.chmod(model.stat().st_mode | stat.S_IXUSR)
    said: list[str] = []
    with pytest.raises(CalibrationError, match="SWAT\\+"):
        job.prepare(Options(project=folder, observed=tmp_path / "observed.csv", parameters=tmp_path / "table.txt",
                            swat=str(model), out=tmp_path / "out", workers=1), said.append)
    assert any("repeated rows left out in the working copy" in line for line in said)
    assert (folder / "print.prt").read_text().count("basin_salt") == 2  # the origin as it was
    assert os.access(model, os.X_OK)
