"""Missing-value codes: a negative observed flow, load or concentration is
refused, naming the file, the line and the value, with the flag that takes
it as a gap; --missing VALUE (and a series' missing= in the observations
table) takes such values as gaps; a variable that may be below 0 (a
temperature, a change in storage) takes its values as they are."""

from __future__ import annotations

import datetime
import shutil
from pathlib import Path

import pytest

from utility_calibration import observed, series
from utility_calibration.errors import CalibrationError
from utility_calibration.periods import Period, periods

DATES = [datetime.date(2000, 1, d) for d in range(1, 7)]
CSV = "# gauge 4\ndate,value\n2000-01-01,1.5\n2000-01-02,-999\n2000-01-03,2.5\n\n2000-01-04,-99.0\n2000-01-05,3.5\n2000-01-06,4.5\n"
RDB = ("# site 4\nagency_cd\tsite_no\tdatetime\t1_00060_00003\t1_00060_00003_cd\n5s\t15s\t20d\t14n\t10s\n"
       "USGS\t4\t2000-01-01\t1.5\tA\nUSGS\t4\t2000-01-02\t-999\tA\nUSGS\t4\t2000-01-03\t2.5\tA\n"
       "USGS\t4\t2000-01-04\t-99\tA\nUSGS\t4\t2000-01-05\t3.5\tA\nUSGS\t4\t2000-01-06\t4.5\tA\n")


def definition(path: Path, variable: str = "FLOW_OUTcms", missing: tuple[float, ...] = (), unit: str = "m3/s") -> series.SeriesDefinition:
    return series.SeriesDefinition("q", "output.rch", variable, 1, path, 1.0, unit, None, missing)


def fitted(path: Path, variable: str = "FLOW_OUTcms", missing: tuple[float, ...] = (), variable_unit: str | None = None,
           unit: str = "m3/s") -> series.Fitted:
    return series.fit_series(definition(path, variable, missing, unit), DATES, "daily", 0, [Period("calibration")],
                             variable_unit)


@pytest.mark.parametrize("name, text, unit, line", [("flow.csv", CSV, "m3/s", 4), ("flow.rdb", RDB, "ft3/s", 5)])
def test_a_negative_flow_is_refused_at_its_line_and_missing_takes_it_as_a_gap(tmp_path: Path, name: str, text: str,
                                                                               unit: str, line: int) -> None:
    path = tmp_path / name
    path.write_text(text)
    with pytest.raises(CalibrationError) as refused:
        fitted(path, unit=unit)
    assert str(refused.value) == (f"series q: {name} line {line}: -999 is below 0, which FLOW_OUTcms cannot be (and 1 more "
                                  "below 0): if it marks a missing value, --missing -999 takes it as a gap")
    # One code of two is not enough: the other is named next.
    with pytest.raises(CalibrationError, match=r"line \d+: -99 is below 0.*--missing -99 takes"):
        fitted(path, missing=(-999.0,), unit=unit)
    found = fitted(path, missing=(-999.0, -99.0), unit=unit)
    assert sorted(found.observed) == [DATES[0], DATES[2], DATES[4], DATES[5]]


@pytest.mark.parametrize("variable, variable_unit", [
    ("WTMPdegc", None),  # SWAT2012's water temperature
    ("water_temp", "degc"),  # SWAT+'s, its unit from the table's line of units
    ("sw_change", "mm"),  # SWAT+'s change in soil water
])
def test_a_variable_that_may_be_negative_takes_its_values_as_they_are(tmp_path: Path, variable: str,
                                                                       variable_unit: str | None) -> None:
    path = tmp_path / "t.csv"
    path.write_text(CSV)
    found = fitted(path, variable, variable_unit=variable_unit, unit=variable_unit or "degc")
    assert found.observed[DATES[1]] == -999.0 and len(found.observed) == 6


@pytest.mark.parametrize("variable", ["FLOW_OUTcms", "SED_OUTtons", "SEDCONCmg/L", "NO3_OUTkg", "flo_out", "LAT_Q(mm)", "ETmm"])
def test_flows_loads_concentrations_and_depths_cannot_be_negative(variable: str) -> None:
    assert not series.may_be_negative(variable, None)


@pytest.mark.parametrize("line, missing", [
    ("q output.rch FLOW_OUTcms 1 q.csv 1 m3/s", ()),
    ("q output.rch FLOW_OUTcms 1 q.csv 1 m3/s missing=-999", (-999.0,)),
    ("q output.rch FLOW_OUTcms 1 q.csv 1 m3/s KGE missing=-999,-99", (-999.0, -99.0)),
    ("q output.rch FLOW_OUTcms 1 q.csv 1 m3/s MISSING=-999 KGE", (-999.0,)),  # any case, before or after the objective
])
def test_the_observations_table_gives_a_series_its_codes(line: str, missing: tuple[float, ...]) -> None:
    (found,) = series.parse_observations(line + "\n", "obs.txt", Path("."))
    assert found.missing == missing and found.observed == Path("q.csv")


@pytest.mark.parametrize("words, message", [
    ("missing=x", "missing=x: 'x' is not a number"),
    ("missing=", "'missing=' gives no value (such as missing=-999)"),
    ("missing=-999 missing=-99", "missing= is given twice"),
    ("colour=red", "'colour=red' is no setting of this table (it takes missing=-999, step=month, aggregate=sum)"),
    ("KGE NSE", "expected name file variable object observed weight unit [objective] [missing=VALUE[,VALUE]] "
                "[step=day|month|year] [aggregate=mean|sum|last|first], got 9 words"),
])
def test_a_bad_setting_of_the_observations_table_is_named(words: str, message: str) -> None:
    with pytest.raises(CalibrationError) as refused:
        series.parse_observations(f"q output.rch FLOW_OUTcms 1 q.csv 1 m3/s {words}\n", "obs.txt", Path("."))
    assert str(refused.value) == f"obs.txt line 1: {message}"


def test_missing_and_the_table_s_codes_both_apply(tmp_path: Path) -> None:
    pytest.importorskip("spotpy")
    from utility_calibration import job
    from utility_calibration.options import Options

    project = tmp_path / "project"
    shutil.copytree(job.SAMPLE, project)
    flow = (project / "observed_flow.csv").read_text(encoding="utf-8")
    lines = flow.splitlines()
    first = next(i for i, l in enumerate(lines) if l[:1].isdigit())
    lines[first + 1] = lines[first + 1].split(",")[0] + ",-999"
    lines[first + 2] = lines[first + 2].split(",")[0] + ",-1"
    (project / "codes.csv").write_text("\n".join(lines) + "\n", encoding="utf-8")
    (project / "observations.txt").write_text("flow output.rch FLOW_OUTcms 1 codes.csv 1 m3/s missing=-1\n")
    given = Options(project=project / "TxtInOut", observations=project / "observations.txt", parameters=project / "parameters.txt",
                    missing=(-999.0,), out=tmp_path / "out", progress=False)
    ready = job.prepare(given, say=lambda line: None)
    ready.results.close()
    steps = [l for l in lines[first:] if l[:1].isdigit()]
    assert len(ready.fit.series[0].observed) == len(steps) - 2
    assert min(ready.fit.series[0].observed.values()) >= 0


@pytest.mark.parametrize("calibration, validation, message", [
    # after the simulated period: outside it, not "overlapping" the whole printed period
    (None, "2001-01-01:2001-12-31", "the validation period (2001-01-01 to 2001-12-31) lies outside the simulated period, "
                                    "2000-01-01 to 2000-01-06"),
    ("1999-01-01:1999-12-31", "2000-01-03:", "the calibration period (1999-01-01 to 1999-12-31) lies outside"),
    # within it, the whole printed period as the calibration period does overlap
    (None, "2000-01-04:2000-01-06", "overlap: give --calibration FIRST:LAST apart from it"),
])
def test_a_period_outside_the_simulated_one_is_said_to_be(calibration: str | None, validation: str, message: str) -> None:
    with pytest.raises(CalibrationError) as refused:
        periods(calibration, validation, DATES)
    assert message in str(refused.value)
    # A period that reaches into the simulated one is taken.
    assert [p.name for p in periods("2000-01-01:2000-01-03", "2000-01-04:2030-01-01", DATES)] == ["calibration", "validation"]


def test_observed_values_keep_their_lines(tmp_path: Path) -> None:
    path = tmp_path / "flow.csv"
    path.write_text(CSV)
    read = observed.read_series(path, "daily", (-999.0,))
    assert read.lines == {DATES[0]: 3, DATES[2]: 5, DATES[3]: 7, DATES[4]: 8, DATES[5]: 9}
