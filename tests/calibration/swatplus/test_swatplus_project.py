"""A SWAT+ TxtInOut told apart from SWAT2012, its printed period, and the
outlet channel from the connectivity files."""

import datetime

import pytest

from swatplus_fixtures import project, write
from utility_calibration.errors import CalibrationError
from utility_calibration.swatplus.project import channel_position, is_swatplus, outlet_channel, read_period

D = datetime.date


def test_told_apart_from_swat2012(tmp_path):
    assert is_swatplus(project(tmp_path / "plus"))
    old = tmp_path / "old"
    old.mkdir()
    write(old, "file.cio", ["Master Watershed File: file.cio", "Project Description:", "General Input/Output section (file.cio):",
                            "fig.fig           | FIGFILE: Watershed connectivity file", "      10    | NBYR : Number of years simulated"])
    assert not is_swatplus(old)
    # a file.cio whose simulation line names no object count file is not taken for SWAT+
    plain = project(tmp_path / "half")
    write(plain, "file.cio", ["x", "simulation time.sim print.prt null null null"])
    assert not is_swatplus(plain)


# Each row was checked against SWAT+ 62.0.0's printed lines (jday, mon, day, yr).
PERIODS = [
    # the skipped years, then every day to the end
    ((1, 2010, 365, 2023), (3, 0, 0, 0, 0, 1), "daily", 4017, D(2013, 1, 1), D(2023, 12, 31)),
    # the printing window is a span of dates, not a range of days in each year
    ((1, 2010, 365, 2023), (3, 100, 2015, 50, 2020, 1), "daily", 1777, D(2015, 4, 10), D(2020, 2, 19)),
    # a window that starts before the skipped years end starts with them
    ((1, 2010, 365, 2023), (3, 0, 2011, 0, 0, 1), "daily", 4017, D(2013, 1, 1), D(2023, 12, 31)),
    # the interval counts from the window's first day, which is printed
    ((1, 2010, 365, 2023), (0, 5, 2010, 0, 0, 7), "daily", 730, D(2010, 1, 5), D(2023, 12, 26)),
    # without a window it counts from the simulation's start, skipped years too
    ((1, 2010, 365, 2023), (3, 0, 0, 0, 0, 7), "daily", 574, D(2013, 1, 4), D(2023, 12, 29)),
    # day 0 in time.sim: the year's first day at the start, its last at the end
    ((0, 2010, 0, 2012), (0, 0, 0, 0, 0, 1), "daily", 1096, D(2010, 1, 1), D(2012, 12, 31)),
    # a month begun is printed, a last month cut short is not
    ((100, 2010, 200, 2012), (0, 0, 0, 0, 0, 1), "monthly", 27, D(2010, 4, 1), D(2012, 6, 1)),
    # the last year is printed at the simulation's end, however short
    ((100, 2010, 200, 2012), (0, 0, 0, 0, 0, 1), "yearly", 3, D(2010, 1, 1), D(2012, 1, 1)),
    # the window does not cut monthly or yearly lines
    ((0, 2010, 0, 2013), (0, 100, 2010, 50, 2012, 1), "monthly", 48, D(2010, 1, 1), D(2013, 12, 1)),
    ((0, 2010, 0, 2013), (0, 100, 2010, 50, 2012, 1), "yearly", 4, D(2010, 1, 1), D(2013, 1, 1)),
    # skipped years apply to them
    ((1, 2010, 365, 2023), (3, 0, 0, 0, 0, 1), "monthly", 132, D(2013, 1, 1), D(2023, 12, 1)),
]


@pytest.mark.parametrize("time, window, step, count, first, last", PERIODS)
def test_printed_steps(tmp_path, time, window, step, count, first, last):
    dates = read_period(project(tmp_path, time=time, window=window)).dates(step)
    assert (len(dates), dates[0], dates[-1]) == (count, first, last)
    assert len(set(dates)) == len(dates) and dates == sorted(dates)


@pytest.mark.parametrize("time, window, message", [
    # every simulated year skipped
    ((1, 2001, 0, 2003), (3, 0, 0, 0, 0, 1), "skips every simulated year"),
    # the end before the start
    ((1, 2003, 0, 2001), (0, 0, 0, 0, 0, 1), "ends"),
    # day 366 of a common year
    ((366, 2001, 0, 2003), (0, 0, 0, 0, 0, 1), "day 366 is not in 2001"),
])
def test_period_errors_name_the_file(tmp_path, time, window, message):
    with pytest.raises(CalibrationError, match=message) as error:
        read_period(project(tmp_path, time=time, window=window))
    assert ".sim" in str(error.value) or ".prt" in str(error.value)


@pytest.mark.parametrize("channels, reservoirs, outlet", [
    # a chain: 2 flows into 3 and 3 into nothing; the file lists 3 first
    (((3, ()), (1, (("sdc", 2),)), (2, (("sdc", 3),))), (), 3),
    # the outlet's water leaves through a reservoir that sends it nowhere
    (((1, (("sdc", 2),)), (2, (("res", 1),))), ((1, ()),), 2),
    # a reservoir that sends water on to a channel is no way out
    (((1, (("res", 1),)), (2, ())), ((1, (("sdc", 2),)),), 2),
])
def test_outlet_channel(tmp_path, channels, reservoirs, outlet):
    assert outlet_channel(project(tmp_path, channels=channels, reservoirs=reservoirs)) == outlet


def test_two_outlets_are_named(tmp_path):
    folder = project(tmp_path, channels=((1, ()), (2, (("sdc", 1),)), (7, ())))
    with pytest.raises(CalibrationError, match=r"channels 1 \(cha01\), 7 \(cha07\): give --reach"):
        outlet_channel(folder)


def test_channel_position_is_the_order_of_chandeg_con(tmp_path):
    folder = project(tmp_path, channels=((3, ()), (1, (("sdc", 3),)), (2, (("sdc", 3),))))
    assert [channel_position(folder, n) for n in (3, 1, 2)] == [(1, 3), (2, 3), (3, 3)]
    with pytest.raises(CalibrationError, match="channel 4 is not among the 3 channels"):
        channel_position(folder, 4)
