"""The SWAT2012 output tables read at their printed step, on a few lines of
the real model's monthly and yearly print (outputs/, see its README): the
years' summary lines and the averages left out, MON touching the area; and
the objects a table is read for, found from the project."""

import datetime
import shutil
from pathlib import Path

import pytest

from utility_calibration.errors import CalibrationError
from utility_calibration.swat2012 import outputs, project
from utility_calibration.swat2012.kind import SWAT2012
from utility_calibration.swat2012.project import PrintedPeriod

FIXTURES = Path(__file__).resolve().parent / "outputs"
# outputs/monthly-*: December 1982 and January 1983 of objects 1 and 2 (HRU 1
# alone); outputs/yearly-*: 1982 and 1983 of objects 1-3 (HRU 1 alone).
MONTHLY = PrintedPeriod(1982, 2, 335, 31, 0, 0, 0)
YEARLY = PrintedPeriod(1981, 3, 1, 365, 1, 2, 0)


@pytest.fixture
def tables(tmp_path):
    for step in ("monthly", "yearly"):
        (tmp_path / step).mkdir()
        for name in ("output.rch", "output.hru", "output.rsv"):
            shutil.copy(FIXTURES / f"{step}-{name}", tmp_path / step / name)
    return tmp_path


# The values of the month and year lines, read off them by hand; the lines
# between (the 1982 summary, the averages) hold others.
@pytest.mark.parametrize("step, file_name, variable, number, objects, printed, between", [
    ("monthly", "output.rch", "FLOW_OUTcms", 1, 2, [0.5979E+00, 0.1107E+01], 0.5584E+01),
    ("monthly", "output.rch", "SED_OUTtons", 2, 2, [0.1947E+01, 0.0], 0.2231E+04),
    ("monthly", "output.hru", "PRECIPmm", 1, 1, [5.2, 21.2], 645.6),  # "   12.45702E+02     5.200"
    ("monthly", "output.rsv", "VOLUMEm3", 2, 2, [0.5400E+09, 0.5410E+09], None),
    ("yearly", "output.rch", "FLOW_OUTcms", 3, 3, [0.8751E+01, 0.4993E+01], 0.6872E+01),
    ("yearly", "output.hru", "SURQ_GENmm", 1, 1, [0.136, 0.0], 0.068),  # SURQ_GENmmSURQ_CNTmm in the header
    ("yearly", "output.rsv", "EVAPm3", 1, 3, [0.1777E+09, 0.1837E+09], None),
    ("yearly", "output.rsv", "SECCHIDEPTHm", 3, 3, [0.3916E+01, 0.3850E+01], None),  # CHLA_OUTkgSECCHIDEPTHm
])
def test_month_and_year_lines_are_read_and_the_summaries_left_out(tables, step, file_name, variable, number, objects,
                                                                  printed, between):
    period = MONTHLY if step == "monthly" else YEARLY
    reader = outputs.printed_reader(period, file_name, variable, number, number, objects)
    assert reader.time_step == step
    assert reader.dates == ((datetime.date(1982, 12, 1), datetime.date(1983, 1, 1)) if step == "monthly"
                            else (datetime.date(1982, 1, 1), datetime.date(1983, 1, 1)))
    assert reader.read(tables / step) == pytest.approx(printed, rel=1e-12)
    assert between is None or between not in reader.read(tables / step)


def test_monthly_lines_are_cut_where_mon_touches_the_area(tables):
    # "FRSD    1 000010001    1    0   12.45702E+02": month 12, area 45.702
    reader = outputs.printed_reader(MONTHLY, "output.hru", "AREAkm2", 1, 1, 1)
    assert reader.read(tables / "monthly") == [45.702, 45.702]
    with pytest.raises(CalibrationError, match="its words run together"):
        reader.word(tables / "monthly")


@pytest.mark.parametrize("change, message", [
    # a negative value filling its field touches the one before it, as a
    # value too wide for its field does (**********)
    (lambda line: line[:44] + "-1234.5678" + line[54:], "line 10: 20 values after the date for the 21 columns"),
    (lambda line: line[:44] + "*" * 10 + line[54:], "line 10: 20 values after the date for the 21 columns"),
    # the line of another HRU than the one the project prints
    (lambda line: line[:4] + "    7" + line[9:], "line 10 is not of HRU 1"),
])
def test_lines_read_by_their_columns_are_checked(tables, change, message):
    path = tables / "monthly" / "output.hru"
    lines = path.read_text().splitlines()
    lines[9] = change(lines[9])
    path.write_text("\n".join(lines) + "\n")
    reader = outputs.printed_reader(MONTHLY, "output.hru", "PRECIPmm", 1, 1, 1)
    with pytest.raises(CalibrationError, match=message):
        reader.read(tables / "monthly")


def test_an_hru_number_of_five_digits_touches_the_land_use(tables):
    path = tables / "monthly" / "output.hru"
    lines = path.read_text().splitlines()
    path.write_text("\n".join(lines[:9] + [line[:4] + "12345" + line[9:] for line in lines[9:]]) + "\n")
    assert lines[9].startswith("FRSD    1") and path.read_text().splitlines()[9].startswith("FRSD12345 000010001")
    reader = outputs.printed_reader(MONTHLY, "output.hru", "PRECIPmm", 12345, 1, 1)
    assert reader.read(tables / "monthly") == [5.2, 21.2]


def test_exponents_of_three_digits_are_read(tables):
    path = tables / "monthly" / "output.hru"
    lines = path.read_text().splitlines()
    lines[9] = lines[9][:44] + " 0.100-119" + lines[9][54:]
    path.write_text("\n".join(lines) + "\n")
    values = outputs.printed_reader(MONTHLY, "output.hru", "PRECIPmm", 1, 1, 1).read(tables / "monthly")
    assert values == pytest.approx([0.1e-119, 21.2], rel=1e-12)


FIG = """subbasin       1     1     1
          000010000.sub
route          2     2     1     1
          000010000.rte000010000.swq
routres        3     3     2     2
          000010000.res000010000.lwq
saveconc      14     3     1     0
          watout.dat
finish         0
"""


def printed(origin, numbers):
    cio = origin / "file.cio"
    text = cio.read_text()
    line = "".join(f"{n:8d}" for n in numbers + [0] * (20 - len(numbers)))
    start = text.index("HRU data to be printed:\n") + len("HRU data to be printed:\n")
    cio.write_text(text[:start] + line + text[text.index("\n", start):])


@pytest.mark.parametrize("listed, number, line, lines", [
    ([1], 1, 1, 1),  # the sample's file.cio prints HRU 1
    ([2, 1], 1, 2, 2),  # in the order file.cio lists them
    ([], 2, 2, 2),  # none listed: every HRU, numbered in the order of their files
])
def test_hrus_are_found_among_those_file_cio_prints(sample, listed, number, line, lines):
    origin = sample / "TxtInOut"
    if listed != [1]:
        printed(origin, listed)
    reader = SWAT2012.reader(origin, "output.hru", "PRECIPmm", number, "series p")
    assert (reader.object, reader.position, reader.objects) == (number, line, lines)


@pytest.mark.parametrize("file_name, number, fig, message", [
    ("output.hru", 2, None, "series p: HRU 2 is not among the HRUs output.hru prints \\(1; file.cio lists them"),
    ("output.rsv", 1, None, "series p: the project routes through no reservoir \\(fig.fig has no routres command\\)"),
    ("output.rsv", 3, FIG, "series p: reservoir 3 is not among the 2 reservoirs of the project"),
    ("output.sub", 2, None, "series p: subbasin 2 is not among the 1 subbasins of the project"),
    ("output.wtr", 1, None, "series p: the output file 'output.wtr' is not one a series is read from"),
])
def test_objects_not_printed_are_refused(sample, file_name, number, fig, message):
    origin = sample / "TxtInOut"
    if fig:
        (origin / "fig.fig").write_text(fig)
    with pytest.raises(CalibrationError, match=message):
        SWAT2012.reader(origin, file_name, "FLOW_OUTcms", number, "series p")


def test_reservoirs_are_those_fig_fig_routes_through(sample):
    origin = sample / "TxtInOut"
    (origin / "fig.fig").write_text(FIG)
    assert project.reservoir_count(origin) == 2
    reader = SWAT2012.reader(origin, "output.rsv", "VOLUMEm3", 2, "series v")
    assert (reader.position, reader.objects, reader.calendar_dates) == (2, 2, False)


@pytest.mark.parametrize("iprint, icalen, step", [
    (1, 1, "daily"), (0, 1, "daily"), (2, 1, "daily"),  # ICALEN 1 prints daily whatever IPRINT says
    (1, 0, "daily"), (0, 0, "monthly"), (2, 0, "yearly"),
])
def test_icalen_1_prints_daily(sample, iprint, icalen, step):
    origin = sample / "TxtInOut"
    cio = origin / "file.cio"
    cio.write_text(cio.read_text().replace("1                   | IPRINT", f"{iprint}                   | IPRINT")
                   .replace("1                   | ICALEN", f"{icalen}                   | ICALEN"))
    dates, time_step = SWAT2012.dates(origin, ["output.rch"])
    assert time_step == step and len(dates) == {"daily": 1096, "monthly": 36, "yearly": 3}[step]
    calendar = SWAT2012.reader(origin, "output.rch", "FLOW_OUTcms", 1, "flow").calendar_dates
    assert calendar == (icalen == 1)
