"""A series' time step, and how its values add up from a finer step to it.

A series is scored at its own step: day, month or year. The model prints at
one step (file.cio's IPRINT, SWAT+'s day, month and year tables); a series
at a coarser step takes the printed values of each of its steps together,
as the model itself adds up its print: rates and concentrations as the mean
of the days, amounts that flow as the sum, states as the last day's value.
``RULES`` says which, by model, output file and column (SWAT2012's names end
in their unit, so a pattern on the name is a rule by unit), each with what
the models' own monthly and yearly print shows about it. Observed values at
a finer step than their series' are added up the same way.

A series' step is complete only where every day of it is printed, and, for
observed values added up, where every day of it is observed (or the share
``coverage`` asks for).
"""

from __future__ import annotations

import calendar
import datetime
import math
from dataclasses import dataclass
from fnmatch import fnmatchcase
from typing import Mapping, Sequence

from .errors import CalibrationError
from .observed import Matched, step_key
from .periods import Period

STEPS = ("daily", "monthly", "yearly")
# The words of the observations table and --timestep.
WORDS = {"day": "daily", "month": "monthly", "year": "yearly", "daily": "daily", "monthly": "monthly", "yearly": "yearly"}
SHORT = {"daily": "day", "monthly": "month", "yearly": "year"}
HOWS = ("mean", "sum", "last", "first")


def step_word(text: str, where: str) -> str:
    """daily, monthly or yearly, from day, month or year."""
    found = WORDS.get(text.strip().lower())
    if found is None:
        raise CalibrationError(f"{where}: the time step {text!r} is not day, month or year")
    return found


def how_word(text: str, where: str) -> str:
    found = text.strip().lower()
    if found not in HOWS:
        raise CalibrationError(f"{where}: aggregate {text!r} is not {', '.join(HOWS[:-1])} or {HOWS[-1]}")
    return found


def finer(a: str, b: str) -> bool:
    """Whether step A is finer than step B."""
    return STEPS.index(a) < STEPS.index(b)


def start(day: datetime.date, step: str) -> datetime.date:
    """The first day of the step DAY falls in."""
    return step_key(day, step)


def last_day(first: datetime.date, step: str) -> datetime.date:
    if step == "monthly":
        return first.replace(day=calendar.monthrange(first.year, first.month)[1])
    if step == "yearly":
        return datetime.date(first.year, 12, 31)
    return first


def length(first: datetime.date, step: str) -> int:
    """The days of the step that starts on FIRST."""
    return (last_day(start(first, step), step) - start(first, step)).days + 1


def label(first: datetime.date, step: str) -> str:
    """A step's date as the results write it: YYYY-MM-DD, YYYY-MM or YYYY."""
    if step == "monthly":
        return f"{first.year:04d}-{first.month:02d}"
    if step == "yearly":
        return f"{first.year:04d}"
    return first.isoformat()


@dataclass(frozen=True)
class Rule:
    """How one model's column adds up from the days to a month or a year.

    MODEL is the kind's name (SWAT2012, SWAT+; * any); TABLE and COLUMN are
    patterns of the output file's name and of the column's name (any case);
    UNIT, where given, the unit the output's line of units gives the column
    (SWAT+), which the row asks for instead of the name. NOTE says what the
    model's own monthly and yearly print of the reference runs shows, and
    DEPARTS how that print departs from the rule, where it does: february
    (rev 670 divides February's sum by 27), zero (the model prints 0),
    sw_final or sno_final (the mean of that column's days), months (a year
    is the plain mean of its months)."""

    model: str
    table: str
    column: str
    how: str
    note: str = ""
    unit: str | None = None
    departs: str = ""


_S12 = "SWAT2012"
_PLUS = "SWAT+"
_FEB = "the mean of the days; February's printed value is the sum of its days divided by 27 (rev 670)"
_ZERO = "the mean of the days; rev 670 prints 0 at the monthly and yearly steps, so no rule reproduces its print"
_CHECKED = "checked"
_FLAT = "constant in the reference run: not checked"
_NONE = "zero in the reference run: not checked"
_NO_RES = "the reference project has no reservoir: not checked"

# First match wins: a column's own row before its table's, a table's before
# a unit's.
RULES: tuple[Rule, ...] = (
    # SWAT2012: output.rch, output.sub, output.hru, output.rsv (header names,
    # which end in their unit).
    Rule(_S12, "output.rsv", "VOLUMEm3", "last", _CHECKED),
    Rule(_S12, "output.rsv", "SECCHIDEPTHm", "last", _CHECKED),
    Rule(_S12, "output.sub", "SWmm", "last", _CHECKED),
    Rule(_S12, "output.hru", "SW_ENDmm", "last", _CHECKED),
    Rule(_S12, "output.hru", "SW_INITmm", "mean", "the mean of the days' soil water at their start: " + _CHECKED),
    Rule(_S12, "output.hru", "SA_STmm", "last", _CHECKED),
    Rule(_S12, "output.hru", "DA_STmm", "last", _FLAT),
    Rule(_S12, "output.rch", "BED_PSTmg", "last", "the pesticide in the bed, a state: " + _NONE),
    Rule(_S12, "output.*", "AREAkm2", "last", _FLAT),
    Rule(_S12, "output.*", "*cms", "mean", _FEB, departs="february"),
    Rule(_S12, "output.rch", "SEDCONCmg/L", "mean", _FEB, departs="february"),
    Rule(_S12, "output.rsv", "*ppm", "mean", _FEB, departs="february"),
    Rule(_S12, "output.*", "*mg/l", "mean", _ZERO, departs="zero"),
    Rule(_S12, "output.*", "*mic/l", "mean", _ZERO, departs="zero"),
    Rule(_S12, "output.*", "*degc", "mean", _ZERO, departs="zero"),
    Rule(_S12, "output.rsv", "*mg/m3", "mean", _NONE),
    Rule(_S12, "output.*", "*tons", "sum", _CHECKED),
    Rule(_S12, "output.*", "*kg", "sum", _CHECKED),
    Rule(_S12, "output.*", "*mg", "sum", _NONE),
    Rule(_S12, "output.*", "*ct", "sum", _CHECKED),
    Rule(_S12, "output.*", "*mm", "sum", _CHECKED),
    Rule(_S12, "output.*", "*(mm)", "sum", _CHECKED),
    Rule(_S12, "output.*", "*t/ha", "sum", _CHECKED),
    Rule(_S12, "output.*", "*kg/ha", "sum", _CHECKED),
    Rule(_S12, "output.*", "*kg/h", "sum", _CHECKED),  # LATNO3kg/h: its name cut at the column's width
    Rule(_S12, "output.*", "*m3", "sum", _CHECKED),
    # SWAT+: the water balance tables (basin_wb, lsunit_wb, hru_wb: mm).
    Rule(_PLUS, "*_wb_*.txt", "sw_init", "first", "the first day's value: " + _CHECKED),
    Rule(_PLUS, "*_wb_*.txt", "sno_init", "first", "the first day's value: " + _CHECKED),
    Rule(_PLUS, "*_wb_*.txt", "sw_final", "last", _CHECKED),
    Rule(_PLUS, "*_wb_*.txt", "sno_final", "last", _CHECKED),
    Rule(_PLUS, "hru_wb_*.txt", "sw_ave", "mean",
         "62.0.0 prints the mean of the days' sw_final rather than of their sw_ave (0.6 % apart in the reference run)",
         departs="sw_final"),
    Rule(_PLUS, "hru_wb_*.txt", "snopack", "mean",
         "62.0.0 prints the mean of the days' sno_final rather than of their snopack (3 % apart in the reference run)",
         departs="sno_final"),
    Rule(_PLUS, "*_wb_*.txt", "sw_ave", "mean", _CHECKED),
    Rule(_PLUS, "*_wb_*.txt", "sw_300", "mean", _CHECKED),
    Rule(_PLUS, "*_wb_*.txt", "snopack", "mean", _CHECKED),
    Rule(_PLUS, "*_wb_*.txt", "wet_stor", "mean", _CHECKED),
    Rule(_PLUS, "*_wb_*.txt", "cn", "mean", _NONE),
    Rule(_PLUS, "*_wb_*.txt", "*", "sum", _CHECKED),
    # aquifer: its storage and depth are the mean of the days.
    Rule(_PLUS, "aquifer_*.txt", "stor", "mean",
         "the mean of the days; the yearly print is the plain mean of the twelve months' means", departs="months"),
    Rule(_PLUS, "aquifer_*.txt", "dep_wt", "mean", _CHECKED),
    Rule(_PLUS, "aquifer_*.txt", "no3_st", "mean", _FLAT),
    Rule(_PLUS, "aquifer_*.txt", "minp", "mean", _NONE),
    Rule(_PLUS, "aquifer_*.txt", "orgn", "mean", _FLAT),
    Rule(_PLUS, "aquifer_*.txt", "orgp", "mean", _NONE),
    Rule(_PLUS, "aquifer_*.txt", "*", "sum", _CHECKED),
    # channel_sd and channel_sdmorph; reservoir, by the same columns.
    Rule(_PLUS, "channel_sd*_*.txt", "area", "last", _FLAT),
    Rule(_PLUS, "channel_sd*_*.txt", "*_stor", "last", "the storage at the step's end: " + _NONE),
    Rule(_PLUS, "channel_sd*_*.txt", "water_temp", "last", "62.0.0 prints the last day's temperature: " + _CHECKED),
    Rule(_PLUS, "channel_sd*_*.txt", "flo_in", "mean", _CHECKED),
    Rule(_PLUS, "channel_sd*_*.txt", "flo_out", "mean", _CHECKED),
    Rule(_PLUS, "reservoir_*.txt", "area*", "last", _NO_RES),
    Rule(_PLUS, "reservoir_*.txt", "*_stor", "last", _NO_RES),
    Rule(_PLUS, "reservoir_*.txt", "flo_in", "mean", _NO_RES),
    Rule(_PLUS, "reservoir_*.txt", "flo_out", "mean", _NO_RES),
    Rule(_PLUS, "*", "*", "mean", "a rate (m3/s): not checked", unit="m3/s"),
    Rule(_PLUS, "channel_sd*_*.txt", "*", "sum", _CHECKED),
    Rule(_PLUS, "reservoir_*.txt", "*", "sum", _NO_RES),
    # Any kind: by the unit its output gives.
    Rule("*", "*", "*", "mean", unit="m3/s"),
    Rule("*", "*", "*", "mean", unit="mg/l"),
    Rule("*", "*", "*", "sum", unit="mm"),
    Rule("*", "*", "*", "sum", unit="tons"),
    Rule("*", "*", "*", "sum", unit="kg"),
)


def _unit(text: str | None) -> str | None:
    return None if text is None else text.strip().lower().replace("^", "").replace("³", "3")


def rule_for(model: str, table: str, column: str, unit: str | None = None) -> Rule | None:
    """The first rule of RULES for MODEL's COLUMN of the output file TABLE
    (UNIT where the output gives one); None where no rule says."""
    given = _unit(unit)
    for rule in RULES:
        if rule.model not in ("*", model):
            continue
        if not fnmatchcase(table.lower(), rule.table.lower()) or not fnmatchcase(column.lower(), rule.column.lower()):
            continue
        if rule.unit is not None and rule.unit != given:
            continue
        return rule
    return None


def combine(values: Sequence[float], days: Sequence[float], how: str) -> float:
    """One step's value from those of its parts (DAYS long each): the mean
    of the days, the sum, the last or the first part's."""
    if how == "sum":
        return math.fsum(values)
    if how == "last":
        return values[-1]
    if how == "first":
        return values[0]
    return math.fsum(v * d for v, d in zip(values, days)) / math.fsum(days)


@dataclass(frozen=True)
class Steps:
    """A series' own steps over the printed ones: the first day of each of
    its complete steps, the printed positions each takes together, and how
    (HOW) they add up. Where the two steps are one, each printed step is a
    step of the series and its value is taken as printed."""

    step: str  # the series'
    printed: str  # the model's
    how: str
    dates: tuple[datetime.date, ...]
    groups: tuple[tuple[int, ...], ...]
    printed_dates: tuple[datetime.date, ...]
    days: tuple[int, ...]  # the length of each printed step, by position

    @property
    def same(self) -> bool:
        return self.step == self.printed

    def values(self, printed: Sequence[float]) -> list[float]:
        """The series' values at its own steps from one trial's printed values."""
        if self.same:
            return list(printed)
        return [combine([printed[i] for i in group], [self.days[i] for i in group], self.how) for group in self.groups]


def steps_of(printed_dates: Sequence[datetime.date], printed: str, step: str, how: str) -> Steps:
    """Group the printed steps into the series' STEP: a step counts where
    every one of its days is printed."""
    days = tuple(length(d, printed) for d in printed_dates)
    if step == printed:
        return Steps(step, printed, how, tuple(printed_dates), tuple((i,) for i in range(len(printed_dates))),
                     tuple(printed_dates), days)
    grouped: dict[datetime.date, list[int]] = {}
    for i, day in enumerate(printed_dates):
        grouped.setdefault(start(day, step), []).append(i)
    dates, groups = [], []
    for first, positions in grouped.items():
        if sum(days[i] for i in positions) == length(first, step):
            dates.append(first)
            groups.append(tuple(positions))
    return Steps(step, printed, how, tuple(dates), tuple(groups), tuple(printed_dates), days)


def observed_at(values: Mapping[datetime.date, float], given: str, step: str, how: str,
                coverage: float = 1.0) -> dict[datetime.date, float]:
    """Observed values at their step GIVEN (keyed by each step's first day)
    added up to STEP: a step counts where its observed days reach the share
    COVERAGE of its days. With some days missing the mean is that of the
    observed days and the sum that mean times the step's days; the last
    (first) value needs the step's last (first) part observed."""
    if given == step:
        return dict(values)
    grouped: dict[datetime.date, list[datetime.date]] = {}
    for day in sorted(values):
        grouped.setdefault(start(day, step), []).append(day)
    found: dict[datetime.date, float] = {}
    for first, parts in grouped.items():
        total = length(first, step)
        spans = [length(p, given) for p in parts]
        if sum(spans) < coverage * total - 1e-9:
            continue
        if how == "last" and parts[-1] != start(last_day(first, step), given):
            continue
        if how == "first" and parts[0] != first:
            continue
        found[first] = combine([values[p] for p in parts], spans, how)
        if how == "sum" and sum(spans) < total:
            found[first] *= total / sum(spans)
    return found


def match_steps(steps: Steps, observed: Mapping[datetime.date, float], warm_up: int, source: str,
                within: Period | None = None) -> Matched:
    """The scored steps of one series in one period: its complete steps
    with an observed value whose printed steps all lie in the period, after
    the warm-up (printed steps). Positions are among the series' steps."""
    printed = steps.printed_dates
    if warm_up < 0 or warm_up >= len(printed):
        raise CalibrationError(f"a warm-up of {warm_up} steps leaves none of the {len(printed)} printed steps")
    pairs = [(j, first, observed[first]) for j, (first, group) in enumerate(zip(steps.dates, steps.groups))
             if first in observed and group[0] >= warm_up and (within is None or all(within.holds(printed[i]) for i in group))]
    if len(pairs) < 2:
        name = "scored" if within is None else within.name
        if steps.same:
            scored = [d for d in printed[warm_up:] if within is None or within.holds(d)] or list(printed[warm_up:])
            raise CalibrationError(
                f"{source}: {len(pairs)} observed values fall in the {name} period {scored[0]} to {scored[-1]}; at least 2 are needed"
            )
        span = "the printed period" if within is None else f"the {name} period ({within})"
        raise CalibrationError(
            f"{source}: {len(pairs)} whole {SHORT[steps.step]}s with observed values fall in {span}; at least 2 are needed"
        )
    return Matched(tuple(p[0] for p in pairs), tuple(p[1] for p in pairs), tuple(p[2] for p in pairs))
