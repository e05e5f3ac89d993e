"""Series out of SWAT+ output tables: the column by its name in the daily,
monthly and yearly forms, one channel among several, and print.prt made to
print what a series needs."""

import datetime

import pytest

from swatplus_fixtures import output_table, project
from utility_calibration.errors import CalibrationError
from utility_calibration.swatplus.outputs import (
    column_number,
    column_unit,
    default_flow_file,
    output_file,
    print_changes,
    output_reader,
)
from utility_calibration.swatplus.project import read_period

FIRST = ["jday", "mon", "day", "yr", "unit", "gis_id", "name"]


def value(channel, step_number, column):
    # a value that tells its channel, its time step and its column apart
    return f"{channel}.{step_number:04d}{column}E+00"


def write_output(folder, name, columns, dates, order):
    """An output table of every channel in ORDER for each date."""
    rows = []
    for n, day in enumerate(dates):
        for channel in order:
            rows.append([day.timetuple().tm_yday, day.month, day.day, day.year, channel, channel, f"cha{channel:02d}",
                         *(value(channel, n, c) for c in range(len(columns)))])
    output_table(folder, name, FIRST + columns, rows)


# The same columns in another order in each form (as between model revisions).
FORMS = [
    ("channel_sd_day.txt", "daily", ["area", "precip", "null", "flo_in", "flo_out", "null"]),
    ("channel_sd_mon.txt", "monthly", ["flo_out", "area", "null", "precip", "flo_in"]),
    ("channel_sd_yr.txt", "yearly", ["null", "area", "flo_in", "precip", "null", "null", "flo_out"]),
    ("channel_sdmorph_day.txt", "daily", ["flo_in", "geo_bf", "flo_out", "peakr", "flo_out_mm"]),
]


@pytest.mark.parametrize("name, step, columns", FORMS)
@pytest.mark.parametrize("channel", [3, 1, 2])
def test_one_channel_of_several_by_column_name(tmp_path, name, step, columns, channel):
    # chandeg.con lists 3, 1, 2: the model prints them in that order
    folder = project(tmp_path, time=(1, 2001, 60, 2002), window=(1, 0, 0, 0, 0, 1),
                     channels=((3, ()), (1, (("sdc", 3),)), (2, (("sdc", 3),))))
    dates = read_period(folder).dates(step)
    write_output(folder, name, columns, dates, order=(3, 1, 2))
    read = output_reader(folder, read_period(folder), name, "FLO_OUT", channel)
    assert read.dates == tuple(dates)
    k = columns.index("flo_out")
    assert read.read(folder) == [float(value(channel, n, k)) for n in range(len(dates))]


def test_the_file_may_go_on_past_the_printed_steps(tmp_path):
    # lines beyond the period's last step (an average block, say) are never read
    folder = project(tmp_path, time=(1, 2001, 0, 2002), window=(0, 0, 0, 0, 0, 1), channels=((1, ()), (2, ())))
    dates = read_period(folder).dates("yearly")
    write_output(folder, "channel_sd_yr.txt", ["flo_out"], dates + [datetime.date(2099, 1, 1)], order=(1, 2))
    assert output_reader(folder, read_period(folder), "channel_sd_yr.txt", "flo_out", 2).read(folder) == [2.00000, 2.00010]


@pytest.mark.parametrize("column, message", [
    ("flo_ot", r"no column flo_ot \(its columns: area flo_out\)"),  # a misspelt name lists the columns
    ("null", r"2 columns are named null \(words 9, 11\)"),  # a name that is not one column
])
def test_column_errors(tmp_path, column, message):
    output_table(tmp_path, "channel_sd_day.txt", FIRST + ["area", "null", "flo_out", "null"], [])
    with pytest.raises(CalibrationError, match=message):
        column_number(tmp_path / "channel_sd_day.txt", column)


def test_unknown_output_file():
    with pytest.raises(CalibrationError, match="hru_nb_day.txt is no SWAT\\+ output a series is read from"):
        output_file("hru_nb_day.txt")


def prt(folder):
    return (folder / "print.prt").read_text().splitlines()


def flags(lines, row):
    return [line.split() for line in lines if line.split()[:1] == [row]][0][1:]


def test_print_prt_made_to_print_the_series(tmp_path):
    folder = project(tmp_path, printed={"channel_sd": "n n n y"}, labels="n")
    before = prt(folder)
    done = print_changes(folder, [("channel_sd", "daily"), ("channel_sd", "monthly")])
    after = prt(folder)
    assert done == ["print.prt: channel_sd daily output switched on in the working copy",
                    "print.prt: channel_sd monthly output switched on in the working copy",
                    "print.prt: rows read by their labels (use_obj_labels y) in the working copy"]
    assert flags(after, "channel_sd") == ["y", "y", "n", "y"]
    assert after[6].split() == ["n", "y", "n"]
    # every other line as it was
    assert [a for a, b in zip(after, before) if a != b] == [after[6], [x for x in after if x.startswith("channel_sd")][0]]


def test_print_prt_left_alone_when_it_prints_the_series(tmp_path):
    folder = project(tmp_path, printed={"channel_sd": "y n n y"}, labels="y")
    before = (folder / "print.prt").read_bytes()
    assert print_changes(folder, [("channel_sd", "daily")]) == []
    assert (folder / "print.prt").read_bytes() == before


def test_rows_read_by_position_are_switched_to_labels(tmp_path):
    # the row says y, but a model reading rows by position may take another row for it
    folder = project(tmp_path, printed={"channel_sd": "y n n y"}, labels="n")
    assert print_changes(folder, [("channel_sd", "daily")]) == [
        "print.prt: rows read by their labels (use_obj_labels y) in the working copy"]
    assert prt(folder)[6].split() == ["n", "y", "n"]


def test_the_unit_under_a_column(tmp_path):
    # the model writes some units under the end of their name, some under its start
    path = tmp_path / "channel_sd_day.txt"
    path.write_text("title\n"
                    "   jday  name          area        flo_out     sed_out\n"
                    "                         ha      m^3/s       tons\n")
    assert [column_unit(path, c) for c in ("area", "flo_out", "sed_out", "jday")] == ["ha", "m3/s", "tons", None]


@pytest.mark.parametrize("printed, labels, expected", [
    ("n y y y", "y", "channel_sd_mon.txt"),  # the finest step printed
    ("y y n y", "y", "channel_sd_day.txt"),
    ("n n y y", "y", "channel_sd_yr.txt"),
    ("n n n y", "y", "channel_sd_day.txt"),  # none printed: daily, switched on for the run
    ("n n y y", "n", "channel_sd_day.txt"),  # rows by position: the row's flags say nothing
])
def test_default_flow_file(tmp_path, printed, labels, expected):
    folder = project(tmp_path, printed={"channel_sd": printed}, labels=labels)
    assert default_flow_file(folder) == expected
