"""SWAT2012's output tables as the real model prints them (rev 670, in
../shared/model-outputs/swat2012/: one run printed daily, monthly and
yearly), read at the step they are printed: every variable of every table,
its dates, the summary lines left out, and how the model makes its months
and years of its days."""

import datetime
import math
import shutil
from pathlib import Path

import pytest

from utility_calibration.swat2012 import outputs
from utility_calibration.swat2012.project import PrintedPeriod

REAL = Path(__file__).resolve().parents[3] / ".." / "shared" / "model-outputs" / "swat2012"
FILES = ("output.rch", "output.sub", "output.hru", "output.rsv")
OBJECTS = {"output.rch": 3, "output.sub": 3, "output.hru": 1, "output.rsv": 3}
# NBYR 3 from 1981, NYSKIP 1; ICALEN 1 with the daily print, 0 with the others.
PERIODS = {
    "daily": PrintedPeriod(1981, 3, 1, 365, 1, 1, 1),
    "monthly": PrintedPeriod(1981, 3, 1, 365, 1, 0, 0),
    "yearly": PrintedPeriod(1981, 3, 1, 365, 1, 2, 0),
}
STEPS = {"daily": 730, "monthly": 24, "yearly": 2}

# The columns of a data line, counted by hand from the model's lines: where
# the object's number and the date lie, where the values start and each
# value's width (output.sub prints its chlorophyll-a as 1x,E10.5).
NUMBER = {"output.rch": (5, 11), "output.sub": (6, 11), "output.hru": (4, 9), "output.rsv": (3, 14)}
MON = {"output.rch": (20, 26), "output.sub": (20, 25), "output.hru": (29, 34), "output.rsv": (14, 19)}
MO_DA_YR = {"output.rch": ((20, 24), (24, 27), (27, 32)), "output.sub": ((20, 23), (23, 26), (26, 31)),
            "output.hru": ((29, 32), (32, 35), (35, 40))}
SUB_WIDTHS = [10] * 19 + [11] + [10] * 5


def fields(file_name, calendar):
    """(first column, widths) of the values."""
    if file_name in ("output.rch", "output.rsv"):
        return (33 if calendar else 26) if file_name == "output.rch" else 19, [12] * (47 if file_name == "output.rch" else 41)
    if file_name == "output.sub":
        return (31, [11] + SUB_WIDTHS[1:]) if calendar else (25, SUB_WIDTHS)
    return (40, [11] + [10] * 20) if calendar else (34, [10] * 21)


def printed_lines(path, file_name, step, number):
    """(date, values) of the lines of object NUMBER at STEP, found by their
    own date columns: daily lines all, monthly lines whose MON is a month,
    yearly lines whose MON is a year; the averages (MON 2.0) never."""
    calendar = step == "daily" and file_name != "output.rsv"
    start, widths = fields(file_name, calendar)
    found = []
    for line in path.read_text().splitlines()[9:]:
        if int(line[slice(*NUMBER[file_name])]) != number:
            continue
        if calendar:
            month, day, year = (int(line[slice(*c)]) for c in MO_DA_YR[file_name])
            date = datetime.date(year, month, day)
        else:
            mon = line[slice(*MON[file_name])].strip()
            if "." in mon:
                continue
            mon = int(mon)
            if step == "daily":  # output.rsv: the day of the year, and the year at the end
                date = datetime.date(int(line[-5:]), 1, 1) + datetime.timedelta(days=mon - 1)
            elif step == "monthly":
                if mon > 12:
                    continue
                date = datetime.date(1982 + len(found) // 12, mon, 1)
            else:
                date = datetime.date(mon, 1, 1)
        values, column = [], start
        for width in widths:
            values.append(float(line[column:column + width]))
            column += width
        found.append((date, values))
    return found


@pytest.fixture(scope="module")
def real(tmp_path_factory):
    """A copy of the real model's tables, a folder per print step."""
    if not REAL.is_dir():
        pytest.skip(f"{REAL} is absent: the real model's output tables are not on this machine")
    base = tmp_path_factory.mktemp("real")
    for step in PERIODS:
        (base / step).mkdir()
        for file_name in FILES:
            shutil.copy(REAL / f"{step}-{file_name}", base / step / file_name)
    return base


def reader(step, file_name, variable, number):
    return outputs.printed_reader(PERIODS[step], file_name, variable, number, number, OBJECTS[file_name])


def columns(folder, file_name, step):
    calendar = step == "daily" and file_name != "output.rsv"
    return outputs.header_columns(outputs.read_header(folder / file_name), calendar, outputs.layout(file_name, "").width)


@pytest.mark.parametrize("step", PERIODS)
@pytest.mark.parametrize("file_name", FILES)
def test_every_variable_is_read_at_its_printed_step(real, step, file_name):
    folder = real / step
    names = columns(folder, file_name, step)
    assert len(names) == {"output.rch": 47, "output.sub": 25, "output.hru": 21, "output.rsv": 41}[file_name]
    for number in range(1, OBJECTS[file_name] + 1):
        expected = printed_lines(folder / file_name, file_name, step, number)
        assert len(expected) == STEPS[step]
        for index, variable in enumerate(names):
            series = reader(step, file_name, variable, number)
            assert list(series.dates) == [date for date, _ in expected]
            assert series.read(folder) == pytest.approx([values[index] for _, values in expected], rel=1e-12, abs=0.0), \
                (file_name, step, variable, number)


# Values read off the model's lines by hand: (print, file, variable, object,
# step from 0, the value as printed).
@pytest.mark.parametrize("step, file_name, variable, number, index, printed", [
    ("daily", "output.rsv", "FLOW_INcms", 2, 1, 0.2405E+01),  # MON 2, no date columns
    ("daily", "output.sub", "CHOLAmic/L", 1, 0, .29683E-09),  # its own 11-column field
    ("daily", "output.hru", "SNOFALLmm", 1, 1, 3.8),
    ("monthly", "output.sub", "PRECIPmm", 2, 1, 11.3),  # "    2.29418E+04    11.300": February, MON touching the area
    ("monthly", "output.sub", "AREAkm2", 3, 0, 5247.0),
    ("monthly", "output.rch", "FLOW_OUTcms", 1, 12, 0.1107E+01),  # January 1983, after the 1982 summary (5.584)
    ("monthly", "output.rsv", "VOLUMEm3", 3, 0, 0.1958E+09),
    ("yearly", "output.hru", "SURQ_CNTmm", 1, 0, 0.041),  # SURQ_GENmmSURQ_CNTmm: names that run together
    ("yearly", "output.hru", "LATQGENmm", 1, 1, 0.988),
    ("yearly", "output.sub", "TVAPkg/ha", 1, 0, 0.285E-03),  # the last column, after the 11-column field
    ("yearly", "output.rch", "FLOW_OUTcms", 2, 1, 0.1132E+01),
])
def test_values_as_printed(real, step, file_name, variable, number, index, printed):
    values = reader(step, file_name, variable, number).read(real / step)
    assert len(values) == STEPS[step] and values[index] == pytest.approx(printed, rel=1e-12)


# rev 670's months of these concentrations and temperature are not an
# aggregate of its days.
NOT_AGGREGATES = {"WTMPdegc", "NO3ConcMg/l", "CBODU_mg/L", "DOXQ_mg/L"}


def tolerance(file_name, days):
    """How far an aggregate of the printed days may lie from the printed
    month or year: 4 digits by day (output.rch, output.rsv), 3 (output.sub),
    3 decimals (output.hru), and the month's own print."""
    if file_name == "output.hru":
        return {"rel": 1e-3, "abs": 5e-4 * (days + 1)}
    return {"rel": 6e-3 if file_name == "output.sub" else 1e-3, "abs": 1e-3 if file_name == "output.sub" else 1e-30}


def aggregate(rule, values, february=False):
    if rule == outputs.LAST:
        return values[-1]
    if rule == outputs.SUM:
        return math.fsum(values)
    # rev 670 divides February's sum by 27 for the means of reaches and reservoirs.
    return math.fsum(values) / (len(values) - 1 if february else len(values))


@pytest.mark.parametrize("file_name", FILES)
def test_the_model_aggregates_its_days_as_variable_aggregate_says(real, file_name):
    checked = 0
    for variable in columns(real / "daily", file_name, "daily"):
        rule = outputs.variable_aggregate(file_name, variable)
        assert rule in (outputs.MEAN, outputs.SUM, outputs.LAST), variable
        if variable in NOT_AGGREGATES:
            continue
        days = list(zip(PERIODS["daily"].dates(), reader("daily", file_name, variable, 1).read(real / "daily")))
        for step in ("monthly", "yearly"):
            printed = reader(step, file_name, variable, 1).read(real / step)
            for start, value in zip(PERIODS[step].dates(), printed):
                of_step = [v for d, v in days if d.year == start.year and (step == "yearly" or d.month == start.month)]
                february = step == "monthly" and start.month == 2 and file_name in ("output.rch", "output.rsv")
                assert value == pytest.approx(aggregate(rule, of_step, february), **tolerance(file_name, len(of_step))), \
                    (variable, rule, start)
                checked += 1
        if file_name != "output.rsv":
            # The averages line: the mean of the years, the last year's for storages.
            years = [values for _, values in printed_lines(real / "yearly" / file_name, file_name, "yearly", 1)]
            index = columns(real / "yearly", file_name, "yearly").index(variable)
            line = [l for l in (real / "yearly" / file_name).read_text().splitlines()[9:]
                    if "." in l[slice(*MON[file_name])] and int(l[slice(*NUMBER[file_name])]) == 1][0]
            start, widths = fields(file_name, False)
            value = float(line[start + sum(widths[:index]):start + sum(widths[:index + 1])])
            expected = years[-1][index] if rule == outputs.LAST else (years[0][index] + years[1][index]) / 2
            assert value == pytest.approx(expected, rel=2e-3, abs=1e-3), (variable, "averages")
    assert checked > 0


@pytest.mark.parametrize("file_name, variable, unit", [
    ("output.rch", "FLOW_OUTcms", "m3/s"), ("output.rch", "SED_OUTtons", "tons"), ("output.rch", "TOT_Nkg", "kg"),
    ("output.rch", "SEDCONCmg/L", "mg/L"), ("output.rch", "NO3ConcMg/l", "mg/L"), ("output.rch", "BACTP_OUTct", "ct"),
    ("output.rch", "WTMPdegc", "degC"), ("output.rch", "SOLPST_OUTmg", "mg"),
    ("output.sub", "LAT_Q(mm)", "mm"), ("output.sub", "LATNO3kg/h", "kg/ha"), ("output.sub", "SYLDt/ha", "t/ha"),
    ("output.sub", "CHOLAmic/L", "ug/L"), ("output.sub", "CBODU_mg/L", "mg/L"),
    ("output.hru", "SURQ_GENmm", "mm"), ("output.hru", "AREAkm2", "km2"),
    ("output.rsv", "VOLUMEm3", "m3"), ("output.rsv", "RES_NO3ppm", "ppm"), ("output.rsv", "SECCHIDEPTHm", "m"),
    ("output.rsv", "PSTCNCWmg/m3", "mg/m3"),
])
def test_variable_units_from_their_header_names(file_name, variable, unit):
    assert outputs.variable_unit(file_name, variable) == unit


@pytest.mark.parametrize("file_name", FILES)
def test_every_printed_column_has_a_unit(real, file_name):
    for step in PERIODS:
        missing = [v for v in columns(real / step, file_name, step) if outputs.variable_unit(file_name, v) is None]
        assert not missing, (step, missing)
