"""A series' own time step: printed values and observed days added up to
months and years by the mean of the days, the sum or the last value, on
hand-made series whose monthly and yearly values are worked out here
(February, leap years, a run starting mid-month, a gap in the
observations), the step taken from the observed file's dates or the table,
and a step finer than the print refused."""

from __future__ import annotations

import datetime
from pathlib import Path

import pytest

from utility_calibration import aggregate, series
from utility_calibration.errors import CalibrationError
from utility_calibration.periods import Period

D = datetime.date
# Lengths of 2001's months, and the sum over its days of the day of the
# month: 7 months of 31 days (496 each), 4 of 30 (465 each), February's 28 (406).
MONTHS_2001 = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
SUM_2001 = 7 * 496 + 4 * 465 + 406


def days(first: datetime.date, last: datetime.date) -> list[datetime.date]:
    return [first + datetime.timedelta(n) for n in range((last - first).days + 1)]


def months(first_year: int, last_year: int) -> list[datetime.date]:
    return [D(y, m, 1) for y in range(first_year, last_year + 1) for m in range(1, 13)]


# A daily print from the middle of January 2000 (a leap year) to 10 January
# 2002, each day's value its day of the month.
PRINTED = days(D(2000, 1, 15), D(2002, 1, 10))
VALUES = [float(d.day) for d in PRINTED]


@pytest.mark.parametrize("how, february_2000, february_2001, year_2001", [
    ("mean", 15.0, 14.5, SUM_2001 / 365),  # 29 days of 1..29, 28 of 1..28
    ("sum", 435.0, 406.0, float(SUM_2001)),
    ("last", 29.0, 28.0, 31.0),
    ("first", 1.0, 1.0, 1.0),
])
def test_days_add_up_to_months_and_years(how, february_2000, february_2001, year_2001):
    monthly = aggregate.steps_of(PRINTED, "daily", "monthly", how)
    # January 2000 starts on the 15th and January 2002 ends on the 10th: neither is whole
    assert monthly.dates == tuple(D(y, m, 1) for y in (2000, 2001) for m in range(1, 13))[1:]
    by_month = dict(zip(monthly.dates, monthly.values(VALUES)))
    assert by_month[D(2000, 2, 1)] == february_2000
    assert by_month[D(2001, 2, 1)] == february_2001
    yearly = aggregate.steps_of(PRINTED, "daily", "yearly", how)
    assert yearly.dates == (D(2001, 1, 1),)
    assert yearly.values(VALUES) == [pytest.approx(year_2001, rel=1e-15)]


@pytest.mark.parametrize("year, mean", [
    # each month's printed value its number: the true mean of the days weighs each by its days
    (2001, sum(m * n for m, n in zip(range(1, 13), MONTHS_2001)) / 365),  # 2382 / 365
    (2000, (sum(m * n for m, n in zip(range(1, 13), MONTHS_2001)) + 2) / 366),  # February of 29 days
])
def test_a_year_of_printed_months_is_the_mean_of_its_days(year, mean):
    printed = months(2000, 2001)
    values = [float(d.month) for d in printed]
    yearly = aggregate.steps_of(printed, "monthly", "yearly", "mean")
    assert dict(zip(yearly.dates, yearly.values(values)))[D(year, 1, 1)] == pytest.approx(mean, rel=1e-15)
    assert mean != pytest.approx(6.5)  # not the mean of the twelve values
    summed = aggregate.steps_of(printed, "monthly", "yearly", "sum").values(values)
    assert summed == [78.0, 78.0]


def test_the_printed_step_is_taken_as_printed():
    printed = months(2000, 2000)
    same = aggregate.steps_of(printed, "monthly", "monthly", "mean")
    assert same.same and same.values([1.5] * 12) == [1.5] * 12 and same.dates == tuple(printed)


OBSERVED = {d: float(d.day) for d in days(D(2001, 1, 1), D(2001, 3, 31)) if d != D(2001, 2, 10)}


@pytest.mark.parametrize("how, coverage, february", [
    # February 2001 lacks its 10th: whole months only by default
    ("mean", 1.0, None),
    ("sum", 1.0, None),
    # 27 of its 28 days observed: the mean of the days observed, the sum that mean over 28 days
    ("mean", 0.95, (406 - 10) / 27),
    ("sum", 0.95, (406 - 10) / 27 * 28),
    ("last", 0.95, 28.0),
    ("mean", 0.97, None),  # 27/28 = 0.964 falls short of 0.97
])
def test_observed_days_add_up_to_months_that_are_observed_enough(how, coverage, february):
    found = aggregate.observed_at(OBSERVED, "daily", "monthly", how, coverage)
    assert found.get(D(2001, 2, 1)) == (None if february is None else pytest.approx(february, rel=1e-15))
    assert found[D(2001, 1, 1)] == {"mean": 16.0, "sum": 496.0, "last": 31.0}[how]


def test_a_state_needs_the_last_day_of_its_step_observed():
    observed = {d: 1.0 for d in days(D(2001, 1, 1), D(2001, 1, 30))}
    assert aggregate.observed_at(observed, "daily", "monthly", "last", 0.9) == {}
    assert aggregate.observed_at(observed, "daily", "monthly", "mean", 0.9) == {D(2001, 1, 1): 1.0}


def test_observed_months_add_up_to_years():
    observed = {d: float(d.month) for d in months(2001, 2002) if d != D(2002, 6, 1)}
    found = aggregate.observed_at(observed, "monthly", "yearly", "mean")
    assert found == {D(2001, 1, 1): pytest.approx(2382 / 365, rel=1e-15)}  # 2002 lacks June


def test_a_month_is_scored_where_all_its_days_are_in_the_period_after_the_warm_up():
    steps = aggregate.steps_of(PRINTED, "daily", "monthly", "mean")
    observed = aggregate.observed_at({d: 1.0 for d in PRINTED}, "daily", "monthly", "mean")
    # the period starts on 10 March 2000: March is not whole in it
    matched = aggregate.match_steps(steps, observed, 0, "s", Period("calibration", D(2000, 3, 10), D(2000, 12, 31)))
    assert matched.dates == tuple(D(2000, m, 1) for m in range(4, 13))
    # a warm-up of 20 printed days (15 January to 3 February) takes February out
    matched = aggregate.match_steps(steps, observed, 20, "s")
    assert matched.dates[0] == D(2000, 3, 1)
    assert [steps.dates[j] for j in matched.positions] == list(matched.dates)
    # April is not whole in a period ending on its 29th: one month is too few
    with pytest.raises(CalibrationError, match=r"s: 1 whole months with observed values fall in the calibration period "
                                               r"\(2000-03-01 to 2000-04-29\); at least 2 are needed"):
        aggregate.match_steps(steps, observed, 0, "s", Period("calibration", D(2000, 3, 1), D(2000, 4, 29)))


def write(path: Path, text: str) -> Path:
    path.write_text(text, encoding="utf-8")
    return path


def definition(observed: Path | None, **given) -> series.SeriesDefinition:
    return series.SeriesDefinition("flow", "output.rch", "FLOW_OUTcms", 1, observed, 0.0 if observed is None else 1.0,
                                   "m3/s", **given)


def test_a_monthly_file_on_a_daily_print_is_scored_by_month(tmp_path):
    pytest.importorskip("spotpy")  # the scores are spotpy's objective functions
    # once matched to the first day of each month; now each month's mean of the days
    path = write(tmp_path / "flow.csv", "date,flow\n2001-01,2.0\n2001-02,3.0\n2001-03,4.0\n")
    fitted = series.fit_series(definition(path), PRINTED, "daily", 0, [Period("calibration")], model="SWAT2012")
    assert fitted.steps.step == "monthly" and fitted.steps.how == "mean"
    assert fitted.matched["calibration"].dates == (D(2001, 1, 1), D(2001, 2, 1), D(2001, 3, 1))
    simulated = fitted.at_step(VALUES)
    assert [simulated[j] for j in fitted.matched["calibration"].positions] == [16.0, 14.5, 16.0]
    fit = series.Fit((fitted,), (Period("calibration"),), "RMSE")
    assert fit.scores({"flow": VALUES})["flow"]["calibration"]["MAE"] == pytest.approx((14 + 11.5 + 12) / 3)


EVERY_DAY = "".join(f"{d},{d.day}\n" for d in PRINTED)


@pytest.mark.parametrize("text, settings, timestep, step, how", [
    (EVERY_DAY, {}, None, "daily", "mean"),
    (EVERY_DAY, {}, "monthly", "monthly", "mean"),  # --timestep month
    (EVERY_DAY, {"step": "monthly"}, "yearly", "monthly", "mean"),  # the table's step before --timestep
    (EVERY_DAY, {"step": "monthly", "aggregate": "sum"}, None, "monthly", "sum"),
    ("2001,1\n2002,2\n", {}, None, "yearly", None),  # the file's dates
])
def test_the_series_step_and_how_its_values_add_up(tmp_path, text, settings, timestep, step, how):
    path = write(tmp_path / "flow.csv", text)
    got, _ = series.series_step(definition(path, **settings), "daily", timestep)
    assert got == step
    if how is not None:
        fitted = series.fit_series(definition(path, **settings), PRINTED, "daily", 0, [Period("calibration")],
                                   model="SWAT2012", timestep=timestep)
        assert (fitted.steps.step, fitted.steps.how) == (step, how)
        assert len(fitted.matched["calibration"].positions) == {"daily": len(PRINTED), "monthly": 23}[step]


@pytest.mark.parametrize("text, settings, printed, message", [
    # a finer step than the print, named with both
    ("2001-01-01,1\n2001-01-02,2\n", {}, "monthly",
     "series flow: a day step is finer than the model's monthly print; give the series step=month"),
    ("2001-01,1\n2001-02,2\n", {"step": "daily"}, "daily", "flow.csv holds monthly values, coarser than the series' day step"),
    ("2001-01,1\n2001-02-01,2\n", {}, "daily", r"monthly dates \(2001-01\) and daily dates \(2001-02-01\) in one file"),
])
def test_steps_that_cannot_be_scored_are_refused(tmp_path, text, settings, printed, message):
    path = write(tmp_path / "flow.csv", text)
    with pytest.raises(CalibrationError, match=message):
        series.series_step(definition(path, **settings), printed, None)


def test_whole_dates_one_a_month_on_a_monthly_print_are_read_by_month_as_before(tmp_path):
    path = write(tmp_path / "flow.csv", "2001-01-01,1\n2001-02-15,2\n2001-03-31,3\n")
    fitted = series.fit_series(definition(path), months(2001, 2001), "monthly", 0, [Period("calibration")])
    assert fitted.observed == {D(2001, 1, 1): 1.0, D(2001, 2, 1): 2.0, D(2001, 3, 1): 3.0} and fitted.steps.same


def test_a_variable_without_a_rule_needs_aggregate(tmp_path):
    path = write(tmp_path / "flow.csv", "2001-01,1\n2001-02,2\n")
    odd = series.SeriesDefinition("odd", "output.rch", "ODDTHING", 1, path, 1.0, "m3/s")
    with pytest.raises(CalibrationError, match="series odd: no rule says how ODDTHING of output.rch adds up to a month: "
                                               "give the series aggregate=mean, sum or last"):
        series.fit_series(odd, PRINTED, "daily", 0, [Period("calibration")], model="SWAT2012")
    given = series.SeriesDefinition("odd", "output.rch", "ODDTHING", 1, path, 1.0, "m3/s", aggregate="last")
    assert series.fit_series(given, PRINTED, "daily", 0, [Period("calibration")], model="SWAT2012").steps.how == "last"


TABLE = """# name file variable object observed weight unit objective
flow_1   output.rch  FLOW_OUTcms  1  flow.csv  1  m3/s  step=month
sed_1    output.rch  SED_OUTtons  1  sed.csv   0.5  tons  KGE  aggregate=sum  step=year
storage  output.rsv  VOLUMEm3     1  -         0  m3
"""


def test_the_table_takes_key_value_settings_and_series_without_observations(tmp_path):
    found = series.parse_observations(TABLE, "obs.txt", tmp_path)
    assert [(d.name, d.step, d.aggregate, d.objective, d.observed) for d in found] == [
        ("flow_1", "monthly", None, None, tmp_path / "flow.csv"),
        ("sed_1", "yearly", "sum", "KGE", tmp_path / "sed.csv"),
        ("storage", None, None, None, None),
    ]


@pytest.mark.parametrize("line, message", [
    ("a output.rch FLOW_OUTcms 1 - 1 m3/s", r"a series without observations \(-\) takes no part in the scores: give it weight 0"),
    ("a output.rch FLOW_OUTcms 1 a.csv 0 m3/s", "weight '0' is not a number above 0"),
    ("a output.rch FLOW_OUTcms 1 a.csv 1 m3/s step=week", "the time step 'week' is not day, month or year"),
    ("a output.rch FLOW_OUTcms 1 a.csv 1 m3/s aggregate=max", "aggregate 'max' is not mean, sum, last or first"),
    ("a output.rch FLOW_OUTcms 1 a.csv 1 m3/s steps=month", r"'steps=month' is no setting of this table \(it takes missing=-999, step=month"),
    ("a output.rch FLOW_OUTcms 1 a.csv 1 m3/s step=month step=year", "step= is given twice"),
    ("a output.rch FLOW_OUTcms 1 - 0 m3/s", r"every series is without observations \(-\)"),
])
def test_table_errors(tmp_path, line, message):
    with pytest.raises(CalibrationError, match=message):
        series.parse_observations(line, "obs.txt", tmp_path)


def test_a_series_without_observations_takes_no_part_in_the_scores(tmp_path):
    pytest.importorskip("spotpy")  # the scores are spotpy's objective functions
    flow = write(tmp_path / "flow.csv", "".join(f"{d},{d.day}\n" for d in PRINTED))
    scored = series.fit_series(definition(flow), PRINTED, "daily", 0, [Period("calibration")], model="SWAT2012")
    kept = series.fit_series(definition(None, step="monthly"), PRINTED, "daily", 0, [Period("calibration")],
                             model="SWAT2012")
    assert not kept.scored and kept.matched == {} and len(kept.at_step(VALUES)) == 23
    fit = series.Fit((scored,), (Period("calibration"),), "NSE", (kept,))
    simulated = {"flow": VALUES, "flow_kept": VALUES}
    assert list(fit.scores(simulated)) == ["flow"] and fit.every == (scored, kept)
    assert fit.combined(fit.scores(simulated)) == {"calibration": 1.0}


@pytest.mark.parametrize("model, table, column, unit, how", [
    ("SWAT2012", "output.rch", "FLOW_OUTcms", None, "mean"),
    ("SWAT2012", "output.rch", "SED_OUTtons", None, "sum"),
    ("SWAT2012", "output.rch", "SEDCONCmg/L", None, "mean"),
    ("SWAT2012", "output.sub", "LAT_Q(mm)", None, "sum"),
    ("SWAT2012", "output.sub", "SWmm", None, "last"),
    ("SWAT2012", "output.rsv", "VOLUMEm3", None, "last"),
    ("SWAT2012", "output.rsv", "EVAPm3", None, "sum"),
    ("SWAT2012", "output.hru", "SW_INITmm", None, "mean"),
    ("SWAT+", "channel_sd_day.txt", "flo_out", "m^3/s", "mean"),
    ("SWAT+", "channel_sd_day.txt", "flo_stor", "m^3", "last"),
    ("SWAT+", "channel_sd_mon.txt", "sed_out", None, "sum"),
    ("SWAT+", "channel_sdmorph_day.txt", "peakr", "m3/s", "mean"),
    ("SWAT+", "hru_wb_day.txt", "sw_final", "mm", "last"),
    ("SWAT+", "basin_wb_day.txt", "sw_init", "mm", "first"),
    ("SWAT+", "lsunit_wb_day.txt", "surq_gen", "mm", "sum"),
    ("SWAT+", "aquifer_day.txt", "stor", "mm", "mean"),
    ("SWAT+", "reservoir_day.txt", "flo_stor", None, "last"),
    ("bucket", "out.txt", "q", "m3/s", "mean"),  # another kind: by the unit its output gives
    ("bucket", "out.txt", "q", None, None),
])
def test_rules_by_model_table_and_column(model, table, column, unit, how):
    rule = aggregate.rule_for(model, table, column, unit)
    assert (rule.how if rule else None) == how
