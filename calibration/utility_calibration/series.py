"""What a calibration fits: the series (a variable of one reach or subbasin
in one output file, against an observed file), their weights, units and
objective functions, matched to the printed steps of each period.

The data a run passes around, simple on purpose so that other algorithms
and other models can use them:

- ``SeriesDefinition``: one line of the observations table.
- ``Fitted``: a series with its observed values in the model's unit and
  the matched steps of each period (``Matched`` by period name).
- a trial's simulated values: ``{series name: (value per printed step)}``.
- a trial's scores: ``{series name: {period name: {objective: value}}}``,
  every objective function of ``scores.OBJECTIVES``.
- the combined goodness: ``{period name: weighted mean goodness}``.

The observations table, in the manner of the parameter table (lines from
``#`` on are comments), one line per series::

    # name   file        variable     object  observed       weight  unit   objective
    flow_4   output.rch  FLOW_OUTcms  4       flow_4.csv     1       m3/s
    flow_2   output.rch  FLOW_OUTcms  2       flow_2.rdb     0.5     ft3/s  KGE

The observed file is relative to the table's folder, or ``-`` for a series
kept without observations (its weight 0): its simulated values are in the
results, and it takes no part in the scores. The objective, where given,
is that series' own (the run's --objective otherwise). Words KEY=VALUE
after them set the series' time step (``step=day|month|year``; the observed
file's dates give it otherwise) and how its printed values add up to it
(``aggregate=mean|sum|last|first``; aggregate.RULES otherwise). The unit
converts the observed values into the variable's unit, which the end of its
name gives (cms m3/s, tons, kg, mg/L); a variable whose name ends in no
known unit takes the observed values as they are.

Settings of a series may follow as KEY=VALUE words (key_values.py):
``missing=-999`` (or ``missing=-999,-99``), the missing-value codes of its
observed file, taken as gaps beside those --missing gives every series.
"""

from __future__ import annotations

import datetime
import math
import re
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, Mapping, Sequence

from . import aggregate
from .errors import CalibrationError
from .key_values import numbers, split_settings
from .observed import Matched, Observed, file_step, read_series
from .periods import CALIBRATION, Period
from .scores import combined, goodness, objective_name, scores

Simulated = Mapping[str, Sequence[float]]
Scores = Dict[str, Dict[str, Dict[str, float]]]

FLOW = "FLOW_OUTcms"
NAME = re.compile(r"[A-Za-z][A-Za-z0-9_.-]*")

# The unit of a model variable, from the end of its name in the header.
MODEL_UNITS = (
    ("kg/ha", "kg/ha"), ("t/ha", "t/ha"), ("cms", "m3/s"), ("tons", "tons"), ("mg/l", "mg/l"),
    ("kg", "kg"), ("mg", "mg"), ("(mm)", "mm"), ("mm", "mm"), ("ct", "ct"),
)
# Factors from an observed unit to the model's (SWAT's tons are metric).
CONVERSIONS = {
    ("ft3/s", "m3/s"): 0.028316846592,
    ("cfs", "m3/s"): 0.028316846592,
    ("l/s", "m3/s"): 0.001,
    ("kg", "tons"): 0.001,
    ("t", "tons"): 1.0,
    ("tons", "kg"): 1000.0,
    ("t", "kg"): 1000.0,
    ("mg/l", "mg/l"): 1.0,
}


def _unit(text: str) -> str:
    return text.strip().lower().replace("³", "3")


def model_unit(variable: str) -> str | None:
    name = variable.lower()
    for end, unit in MODEL_UNITS:
        if name.endswith(end):
            return unit
    return None


def conversion(unit: str, variable: str, where: str, variable_unit: str | None = None) -> float:
    """The factor that turns observed values in UNIT into the unit of
    VARIABLE: VARIABLE_UNIT where the model's output gives it (SWAT+ prints
    a line of units), the end of its name otherwise."""
    given = _unit(unit)
    model = _unit(variable_unit) if variable_unit is not None else model_unit(variable)
    # A variable whose name ends in no known unit (WTMPdegc) takes the
    # observed values as they are.
    if model is None or given == model:
        return 1.0
    factor = CONVERSIONS.get((given, model))
    if factor is None:
        known = sorted({model} | {a for a, b in CONVERSIONS if b == model})
        raise CalibrationError(f"{where}: cannot convert {unit} to {model}, the unit of {variable} (convertible: {', '.join(known)})")
    return factor


@dataclass(frozen=True)
class SeriesDefinition:
    """One series of a calibration."""

    name: str
    file: str  # output.rch or output.sub
    variable: str  # as the file's header names it, such as FLOW_OUTcms
    object: int | str  # reach or subbasin number, from 1 (SWAT+: also an object's name, such as cha01)
    observed: Path | None  # None: a series kept without observations
    weight: float
    unit: str  # of the observed values
    objective: str | None = None  # its own objective function, or the run's
    missing: tuple[float, ...] = ()  # missing-value codes of its observed file
    object_name: str = "object"  # what OBJECT numbers, in the kind's words: reach, subbasin, channel
    step: str | None = None  # daily, monthly or yearly where the table sets it
    aggregate: str | None = None  # mean, sum, last or first where the table sets it


# The settings a line of the observations table may end with, each with an example.
SETTINGS = {"missing": "missing=-999", "step": "step=month", "aggregate": "aggregate=sum"}
COLUMNS = ("name file variable object observed weight unit [objective] [missing=VALUE[,VALUE]] [step=day|month|year] "
           "[aggregate=mean|sum|last|first]")


def parse_observations(text: str, source: str, folder: Path) -> tuple[SeriesDefinition, ...]:
    found: list[SeriesDefinition] = []
    for number, raw in enumerate(text.splitlines(), 1):
        words = raw.split("#", 1)[0].split()
        if not words:
            continue
        where = f"{source} line {number}"
        # The KEY=VALUE words follow the columns: an observed file's name may hold a "=".
        extra, settings = split_settings(words[7:], SETTINGS, where)
        if len(words) < 7 or len(extra) > 1:
            raise CalibrationError(f"{where}: expected {COLUMNS}, got {len(words) - len(settings)} words")
        name, file_name, variable, obj, observed, weight_text, unit = words[:7]
        if not NAME.fullmatch(name):
            raise CalibrationError(f"{where}: the name {name!r} is not a word of letters, digits, _ . or -")
        number_of: int | str
        try:
            number_of = int(obj)
        except ValueError:
            # An object's name (SWAT+: cha01, hru0001); the kind finds it.
            if not NAME.fullmatch(obj):
                raise CalibrationError(f"{where}: object {obj!r} is not a reach or subbasin number") from None
            number_of = obj
        if isinstance(number_of, int) and number_of < 1:
            raise CalibrationError(f"{where}: object {obj} is not a reach or subbasin number (they count from 1)")
        try:
            weight = float(weight_text)
        except ValueError:
            weight = math.nan
        kept = observed == "-"
        if kept and weight != 0:
            raise CalibrationError(f"{where}: a series without observations (-) takes no part in the scores: give it weight 0, "
                                   f"not {weight_text}")
        if not kept and not (math.isfinite(weight) and weight > 0):
            raise CalibrationError(f"{where}: weight {weight_text!r} is not a number above 0")
        step = aggregate.step_word(settings["step"], where) if "step" in settings else None
        how = aggregate.how_word(settings["aggregate"], where) if "aggregate" in settings else None
        conversion(unit, variable, where)
        objective = objective_name(extra[0], where) if extra else None
        missing = numbers(settings["missing"], "missing", where) if "missing" in settings else ()
        if any(s.name == name for s in found):
            raise CalibrationError(f"{where}: the series {name} is listed twice")
        found.append(SeriesDefinition(name, file_name.lower(), variable, number_of, None if kept else folder / observed,
                                      weight, unit, objective, missing, step=step, aggregate=how))
    if not found:
        raise CalibrationError(f"{source}: no series")
    if all(s.observed is None for s in found):
        raise CalibrationError(f"{source}: every series is without observations (-): at least one must be scored")
    return tuple(found)


def read_observations(path: Path) -> tuple[SeriesDefinition, ...]:
    try:
        text = path.read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as error:
        raise CalibrationError(f"cannot read the observations table {path}: {error}") from None
    return parse_observations(text, str(path), path.resolve().parent)


def outlet_flow(observed: Path, reach: int, unit: str = "m3/s", file_name: str = "output.rch",
                variable: str = FLOW) -> SeriesDefinition:
    """The single series of --observed: a reach's (or a channel's) flow."""
    return SeriesDefinition(f"flow_{reach}", file_name, variable, reach, observed, 1.0, unit)


@dataclass(frozen=True)
class Fitted:
    """A series, its observed values in the model's unit at its own step,
    and the steps scored in each period (their positions among the
    series' own steps, STEPS; the printed ones where STEPS is None)."""

    definition: SeriesDefinition
    observed: dict[datetime.date, float]
    matched: dict[str, Matched]  # by period name
    steps: aggregate.Steps | None = None
    unit: str = ""  # of the values, observed and simulated: the model's (the observed file's where it has none)

    @property
    def name(self) -> str:
        return self.definition.name

    @property
    def scored(self) -> bool:
        return self.definition.observed is not None

    def at_step(self, printed: Sequence[float]) -> list[float]:
        """The series' values at its own step from a trial's printed values."""
        return list(printed) if self.steps is None else self.steps.values(printed)

    def dates(self, printed: Sequence[datetime.date]) -> list[datetime.date]:
        """The first day of each of the series' own steps."""
        return list(printed) if self.steps is None else list(self.steps.dates)


def series_step(definition: SeriesDefinition, printed: str, timestep: str | None) -> tuple[str, str | None]:
    """The series' step and that of its observed file (None without one):
    the table's step, else --timestep, else the file's dates. Files of whole
    dates on a monthly or yearly print with at most one date in each
    printed step are read at the printed step, as earlier versions did."""
    what = f"series {definition.name}"
    given = None if definition.observed is None else file_step(definition.observed)
    step = definition.step or timestep
    if step is None and given == "daily" and printed != "daily" and definition.observed is not None:
        days = read_series(definition.observed, "daily").values
        if len({aggregate.start(d, printed) for d in days}) == len(days):
            return printed, printed
    step = step or given or printed
    if aggregate.finer(step, printed):
        raise CalibrationError(f"{what}: a {aggregate.SHORT[step]} step is finer than the model's {printed} print; "
                               f"give the series step={aggregate.SHORT[printed]} (or coarser), or print the model at a finer step")
    if given is not None and aggregate.finer(step, given):
        raise CalibrationError(f"{what}: {definition.observed.name if definition.observed else ''} holds {given} values, "
                               f"coarser than the series' {aggregate.SHORT[step]} step")
    return step, given


# Words of a variable's name or unit that say it may be below 0: a
# temperature (WTMPdegc, water_temp) or a change in storage (sw_change).
# Every other variable (a flow, a load, a concentration, a depth of water)
# cannot be, so that a negative observed value is a missing-value code.
MAY_BE_NEGATIVE = ("tmp", "temp", "degc", "°c", "change", "chg", "delta")


def may_be_negative(variable: str, variable_unit: str | None = None) -> bool:
    words = (variable + " " + (variable_unit or "")).lower()
    return any(word in words for word in MAY_BE_NEGATIVE)


def _check_negative(read: Observed, definition: SeriesDefinition, variable_unit: str | None) -> None:
    if may_be_negative(definition.variable, variable_unit):
        return
    below = [(day, value) for day, value in read.values.items() if value < 0]
    if not below:
        return
    day, value = below[0]
    line = read.lines.get(day)
    assert definition.observed is not None  # a series kept without observations reads none
    at = f"{definition.observed.name} line {line}" if line is not None else f"{definition.observed.name} on {day}"
    more = f" (and {len(below) - 1} more below 0)" if len(below) > 1 else ""
    raise CalibrationError(
        f"series {definition.name}: {at}: {value:g} is below 0, which {definition.variable} cannot be{more}: if it marks a "
        f"missing value, --missing {value:g} takes it as a gap"
    )


def fit_series(definition: SeriesDefinition, dates: Sequence[datetime.date], time_step: str, warm_up: int,
               periods: Sequence[Period], variable_unit: str | None = None, *, model: str = "",
               timestep: str | None = None, coverage: float = 1.0) -> Fitted:
    """Read a series' observed file, convert it, bring it and the printed
    steps to the series' step, and match them in each period. MODEL (the
    kind's name) and VARIABLE_UNIT find the rule by which values add up;
    TIMESTEP is --timestep, COVERAGE --coverage."""
    what = f"series {definition.name}"
    unit = variable_unit or model_unit(definition.variable) or definition.unit
    step, given = series_step(definition, time_step, timestep)
    how = definition.aggregate
    if how is None and (step != time_step or (given is not None and given != step)):
        rule = aggregate.rule_for(model, definition.file, definition.variable, variable_unit)
        if rule is None:
            raise CalibrationError(f"{what}: no rule says how {definition.variable} of {definition.file} adds up to a "
                                   f"{aggregate.SHORT[step]}: give the series aggregate=mean, sum or last")
        how = rule.how
    steps = aggregate.steps_of(dates, time_step, step, how or "mean")
    if not steps.dates:
        raise CalibrationError(f"{what}: the model prints no whole {aggregate.SHORT[step]} ({dates[0]} to {dates[-1]}, {time_step})")
    if definition.observed is None:
        return Fitted(definition, {}, {}, steps, unit)
    read = read_series(definition.observed, given or step, definition.missing)
    _check_negative(read, definition, variable_unit)
    if read.unit is not None and _unit(read.unit) != _unit(definition.unit):
        raise CalibrationError(f"{what}: {definition.observed.name} holds values in {read.unit}, but the series' unit is {definition.unit}")
    factor = conversion(definition.unit, definition.variable, what, variable_unit)
    values = {day: value * factor for day, value in read.values.items()}
    observed = aggregate.observed_at(values, given or step, step, how or "mean", coverage)
    matched = {p.name: aggregate.match_steps(steps, observed, warm_up, f"{what} ({definition.observed.name})", p)
               for p in periods}
    return Fitted(definition, observed, matched, steps, unit)


@dataclass(frozen=True)
class Fit:
    """The series of a calibration, the periods and the run's objective:
    turns a trial's simulated values into its scores and its combined
    objective. SERIES are those scored; KEPT those without observations,
    whose values are in the results alone."""

    series: tuple[Fitted, ...]
    periods: tuple[Period, ...]  # the calibration period first
    objective: str  # for the series that name none
    kept: tuple[Fitted, ...] = ()

    @property
    def every(self) -> tuple[Fitted, ...]:
        """The scored series, then those kept without observations."""
        return self.series + self.kept

    def objective_of(self, fitted: Fitted) -> str:
        return fitted.definition.objective or self.objective

    @property
    def weights(self) -> list[float]:
        return [f.definition.weight for f in self.series]

    @property
    def period_names(self) -> list[str]:
        return [p.name for p in self.periods]

    def scores(self, simulated: Simulated) -> Scores:
        found: Scores = {}
        for fitted in self.series:
            values = fitted.at_step(simulated[fitted.name])
            found[fitted.name] = {
                period: scores(m.observed, [values[i] for i in m.positions]) for period, m in fitted.matched.items()
            }
        return found

    def combined(self, found: Scores) -> dict[str, float]:
        """The weighted objective of each period."""
        return {
            period: combined([goodness(self.objective_of(f), found[f.name][period][self.objective_of(f)]) for f in self.series],
                             self.weights)
            for period in self.period_names
        }

    # What the search sees: the calibration period's values, series after series.
    def evaluation(self) -> list[float]:
        return [v for f in self.series for v in f.matched[CALIBRATION].observed]

    def searched(self, simulated: Simulated) -> list[float]:
        found: list[float] = []
        for f in self.series:
            values = f.at_step(simulated[f.name])
            found += [values[i] for i in f.matched[CALIBRATION].positions]
        return found
