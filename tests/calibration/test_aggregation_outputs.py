"""The rules by which printed values add up (aggregate.RULES) against the
models' own print: one run of each model printed daily, monthly and yearly
(../shared/model-outputs). Every variable of every file, added up from the
daily print by its rule, equals the monthly and yearly print within print
precision, and the monthly print added up to years equals the yearly print;
where the model's print departs from the rule (the rule's ``departs``), the
test checks that it departs just so."""

from __future__ import annotations

import collections
import datetime
import functools
import math
import re
from pathlib import Path

import pytest

from utility_calibration import aggregate

OUTPUTS = Path(__file__).resolve().parents[3] / "shared" / "model-outputs"
pytestmark = pytest.mark.skipif(not OUTPUTS.is_dir(), reason=f"no {OUTPUTS}")

D = datetime.date
NUMBER = re.compile(r"-?(\d*)\.?(\d*)(?:[Ee]([+-]?\d+))?")


def half(text: str) -> float:
    """Half the last printed digit of a value as printed: its precision."""
    m = NUMBER.fullmatch(text)
    assert m, text
    return 0.5 * 10.0 ** (int(m.group(3) or 0) - len(m.group(2)))


# SWAT2012 rev 670: output.rch, .sub, .hru, .rsv; the value columns' width in the header.
WIDTH = {"rch": 12, "sub": 10, "hru": 10, "rsv": 12}
YEARS = (1982, 1983)


def swat2012_columns(header: str, width: int, date: str) -> list[str]:
    """The header's names after the date word, read by their fields (names
    run together where they fill their field)."""
    end = (header.rstrip() + " ").find(f" {date} ")
    rest = header[end + 1 + len(date):].rstrip()
    rest = rest.rjust(-(-len(rest) // width) * width)
    return [rest[i:i + width].strip().replace(" ", "_") for i in range(0, len(rest), width)]


@functools.lru_cache(maxsize=None)
def swat2012(step: str, kind: str) -> tuple[list[str], dict[int, dict[object, list[str]]]]:
    """A file's columns and, by object, each step's values as printed: days
    by date, months by (year, month), years by year (the monthly file's year
    lines too)."""
    lines = (OUTPUTS / "swat2012" / f"{step}-output.{kind}").read_text().splitlines()
    date = "YR" if step == "daily" and kind != "rsv" else "MON"
    columns = swat2012_columns(lines[8], WIDTH[kind], date)
    rows: dict[int, list[list[str]]] = collections.defaultdict(list)
    for line in lines[9:]:
        words = line.split()
        values = words[-len(columns):] if kind != "rsv" else words[3:3 + len(columns)]
        # MON and AREAkm2 run together in output.sub and output.hru at IPRINT 0 and 2
        values[0] = re.sub(r"^.*?(\.\d+E[+-]\d+)$", r"\1", values[0])
        rows[int(words[1])].append(values)
    found: dict[int, dict[object, list[str]]] = {}
    for number, printed in rows.items():
        keyed: dict[object, list[str]] = {}
        if step == "daily":
            keyed = {D(1982, 1, 1) + datetime.timedelta(n): row for n, row in enumerate(printed)}
        elif step == "monthly":
            lines_of = iter(printed)
            for year in YEARS:
                for month in range(1, 13):
                    keyed[(year, month)] = next(lines_of)
                keyed[year] = next(lines_of)
        else:
            keyed = dict(zip(YEARS, printed))
        found[number] = keyed
    return columns, found


def days_of(key: object, daily: dict[object, list[str]]) -> list[datetime.date]:
    if isinstance(key, int):
        return [d for d in daily if isinstance(d, D) and d.year == key]
    year, month = key  # type: ignore[misc]
    return [d for d in daily if isinstance(d, D) and (d.year, d.month) == (year, month)]


def added_up(texts: list[str], how: str) -> tuple[float, float]:
    """The days' values added up by HOW, and the precision of the result."""
    values = [float(t) for t in texts]
    halves = [half(t) for t in texts]
    value = aggregate.combine(values, [1.0] * len(values), how)
    precision = {"sum": sum(halves), "mean": max(halves), "last": halves[-1], "first": halves[0]}[how]
    return value, precision


def close(value: float, precision: float, printed: str) -> bool:
    return abs(value - float(printed)) <= precision + half(printed) + 1e-9 * abs(float(printed))


SWAT2012_CASES = [(kind, column) for kind in WIDTH for column in swat2012("daily", kind)[0]]


@pytest.mark.parametrize("kind, column", SWAT2012_CASES, ids=[f"{k}-{c}" for k, c in SWAT2012_CASES])
def test_swat2012_days_add_up_to_the_printed_months_and_years(kind, column):
    rule = aggregate.rule_for("SWAT2012", f"output.{kind}", column)
    assert rule is not None, f"no rule for {column} of output.{kind}"
    columns, daily = swat2012("daily", kind)
    at = columns.index(column)
    checked = 0
    for step in ("monthly", "yearly"):
        _, printed = swat2012(step, kind)
        for number, steps in printed.items():
            for key, row in steps.items():
                texts = [daily[number][d][at] for d in days_of(key, daily[number])]
                value, precision = added_up(texts, rule.how)
                if rule.departs == "zero":
                    assert float(row[at]) == 0.0, (number, key)  # the model prints no monthly or yearly value
                elif rule.departs == "february" and isinstance(key, tuple) and key[1] == 2:
                    # rev 670: February's sum of days over 27, not its mean
                    total, precision = added_up(texts, "sum")
                    assert close(total / 27, precision / 27, row[at]), (number, key, total / 27, row[at])
                else:
                    assert close(value, precision, row[at]), (number, key, value, row[at])
                checked += 1
    assert checked == 28 * len(daily)  # by object: 24 months and 2 years in the monthly file, 2 years in the yearly


# SWAT+ 62.0.0: the day tables hold the first 400 days (2013-01-01 to 2014-02-04), the month and year tables the whole run.
SWATPLUS_TABLES = ("basin_wb", "lsunit_wb", "hru_wb", "aquifer", "channel_sd")


@functools.lru_cache(maxsize=None)
def swatplus(name: str) -> tuple[list[str], list[list[str]]]:
    lines = (OUTPUTS / "swatplus" / name).read_text().splitlines()
    return lines[1].split(), [line.split() for line in lines[3:] if line.strip()]


def numeric(names: list[str], rows: list[list[str]]) -> list[str]:
    return [n for i, n in enumerate(names[7:], 7) if n != "null" and all(NUMBER.fullmatch(r[i]) for r in rows if i < len(r))
            and all(i < len(r) for r in rows)]


SWATPLUS_CASES = [(table, column) for table in SWATPLUS_TABLES
                  for column in numeric(*swatplus(f"{table}_day.txt"))]


def step_date(row: list[str]) -> datetime.date:
    return D(int(row[3]), int(row[1]), int(row[2]))


@pytest.mark.parametrize("table, column", SWATPLUS_CASES, ids=[f"{t}-{c}" for t, c in SWATPLUS_CASES])
def test_swatplus_days_add_up_to_the_printed_months_and_year(table, column):
    names, daily = swatplus(f"{table}_day.txt")
    rule = aggregate.rule_for("SWAT+", f"{table}_day.txt", column)
    assert rule is not None
    at = names.index(column)
    by_month: dict[tuple[int, int], list[str]] = collections.defaultdict(list)
    by_year: dict[int, list[str]] = collections.defaultdict(list)
    other = names.index(rule.departs) if rule.departs in ("sw_final", "sno_final") else at
    for row in daily:
        day = step_date(row)
        by_month[(day.year, day.month)].append(row[other])
        by_year[day.year].append(row[other])
    checked = 0
    for step, groups in (("mon", by_month), ("yr", by_year)):
        for row in swatplus(f"{table}_{step}.txt")[1]:
            last = step_date(row)
            key = (last.year, last.month) if step == "mon" else last.year
            texts = groups.get(key, [])  # type: ignore[call-overload]
            if len(texts) != aggregate.length(aggregate.start(last, "monthly" if step == "mon" else "yearly"),
                                              "monthly" if step == "mon" else "yearly"):
                continue  # beyond the 400 days
            value, precision = added_up(texts, rule.how)
            assert close(value, precision, row[at]), (key, value, row[at])
            checked += 1
    assert checked == 14  # 13 months and 2013


@pytest.mark.parametrize("table, column", SWATPLUS_CASES, ids=[f"{t}-{c}" for t, c in SWATPLUS_CASES])
def test_swatplus_printed_months_add_up_to_the_printed_years(table, column):
    # the generic path: a monthly print taken to years, the mean weighed by the months' days
    names, monthly = swatplus(f"{table}_mon.txt")
    _, yearly = swatplus(f"{table}_yr.txt")
    rule = aggregate.rule_for("SWAT+", f"{table}_mon.txt", column)
    at = names.index(column)
    dates = [aggregate.start(step_date(row), "monthly") for row in monthly]
    steps = aggregate.steps_of(dates, "monthly", "yearly", rule.how)
    values = [float(row[at]) for row in monthly]
    halves = [half(row[at]) for row in monthly]
    found = dict(zip(steps.dates, steps.values(values)))
    assert len(found) == len(yearly) == 11
    for row in yearly:
        first = D(int(row[3]), 1, 1)
        group = steps.groups[steps.dates.index(first)]
        precision = sum(halves[i] for i in group) if rule.how == "sum" else max(halves[i] for i in group)
        if rule.departs == "months":
            # the model's year: the plain mean of its twelve months' means
            plain = sum(values[i] for i in group) / 12
            assert close(plain, precision, row[at]), (first, plain, row[at])
        else:
            assert close(found[first], precision, row[at]), (first, found[first], row[at])


def test_departures_are_what_the_rules_say():
    # the few columns whose print no rule reproduces, each found in the reference runs
    departing = {(r.model, r.table, r.column, r.departs) for r in aggregate.RULES if r.departs}
    assert departing == {
        ("SWAT2012", "output.*", "*cms", "february"), ("SWAT2012", "output.rch", "SEDCONCmg/L", "february"),
        ("SWAT2012", "output.rsv", "*ppm", "february"), ("SWAT2012", "output.*", "*mg/l", "zero"),
        ("SWAT2012", "output.*", "*mic/l", "zero"), ("SWAT2012", "output.*", "*degc", "zero"),
        ("SWAT+", "hru_wb_*.txt", "sw_ave", "sw_final"), ("SWAT+", "hru_wb_*.txt", "snopack", "sno_final"),
        ("SWAT+", "aquifer_*.txt", "stor", "months"),
    }
    # rev 670's February (reach 1, 1982): the days' mean is 0.4623, the print 0.4794, their sum 12.945 over 27
    columns, daily = swat2012("daily", "rch")
    texts = [daily[1][d][columns.index("FLOW_OUTcms")] for d in days_of((1982, 2), daily[1])]
    assert not math.isclose(added_up(texts, "mean")[0], float(swat2012("monthly", "rch")[1][1][(1982, 2)][2]), rel_tol=1e-3)


@pytest.mark.parametrize("kind, column", SWAT2012_CASES, ids=[f"{k}-{c}" for k, c in SWAT2012_CASES])
def test_swat2012_printed_months_add_up_to_the_printed_years(kind, column):
    # a yearly series of a monthly print: its months weighed by their days
    rule = aggregate.rule_for("SWAT2012", f"output.{kind}", column)
    columns, monthly = swat2012("monthly", kind)
    _, yearly = swat2012("yearly", kind)
    at = columns.index(column)
    dates = [D(y, m, 1) for y in YEARS for m in range(1, 13)]
    steps = aggregate.steps_of(dates, "monthly", "yearly", rule.how)
    for number, printed in monthly.items():
        texts = [printed[(d.year, d.month)][at] for d in dates]
        values = [float(t) for t in texts]
        if rule.departs == "february":
            # the print's February is its days' sum over 27: over 28 it gives back the days' mean
            values = [v * 27 / 28 if d.month == 2 else v for v, d in zip(values, dates)]
        found = dict(zip(steps.dates, steps.values(values)))
        for year in YEARS:
            group = steps.groups[steps.dates.index(D(year, 1, 1))]
            precision = sum(half(texts[i]) for i in group) if rule.how == "sum" else max(half(texts[i]) for i in group)
            assert close(found[D(year, 1, 1)], precision, yearly[number][year][at]), (number, year)
