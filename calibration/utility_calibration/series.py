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

The observed file is relative to the table's folder; the objective, where
given, is that series' own (the run's --objective otherwise). The unit
converts the observed values into the variable's unit, which the end of its
name gives (cms m3/s, tons, kg, mg/L); a variable whose name ends in no
known unit takes the observed values as they are.
"""

from __future__ import annotations

import datetime
import math
import re
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, Mapping, Sequence

from .errors import CalibrationError
from .observed import Matched, match, read_series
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
    object: int  # reach or subbasin number, from 1
    observed: Path
    weight: float
    unit: str  # of the observed values
    objective: str | None = None  # its own objective function, or the run's


def parse_observations(text: str, source: str, folder: Path) -> tuple[SeriesDefinition, ...]:
    found: list[SeriesDefinition] = []
    for number, raw in enumerate(text.splitlines(), 1):
        words = raw.split("#", 1)[0].split()
        if not words:
            continue
        where = f"{source} line {number}"
        if len(words) not in (7, 8):
            raise CalibrationError(f"{where}: expected name file variable object observed weight unit [objective], got {len(words)} words")
        name, file_name, variable, obj, observed, weight_text, unit = words[:7]
        if not NAME.fullmatch(name):
            raise CalibrationError(f"{where}: the name {name!r} is not a word of letters, digits, _ . or -")
        try:
            number_of = int(obj)
        except ValueError:
            raise CalibrationError(f"{where}: object {obj!r} is not a reach or subbasin number") from None
        if number_of < 1:
            raise CalibrationError(f"{where}: object {obj} is not a reach or subbasin number (they count from 1)")
        try:
            weight = float(weight_text)
        except ValueError:
            weight = math.nan
        if not (math.isfinite(weight) and weight > 0):
            raise CalibrationError(f"{where}: weight {weight_text!r} is not a number above 0")
        conversion(unit, variable, where)
        objective = objective_name(words[7], where) if len(words) == 8 else None
        if any(s.name == name for s in found):
            raise CalibrationError(f"{where}: the series {name} is listed twice")
        found.append(SeriesDefinition(name, file_name.lower(), variable, number_of, folder / observed, weight, unit, objective))
    if not found:
        raise CalibrationError(f"{source}: no series")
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
    """A series, its observed values in the model's unit, and the steps
    scored in each period."""

    definition: SeriesDefinition
    observed: dict[datetime.date, float]
    matched: dict[str, Matched]  # by period name
    unit: str = ""  # of the values, observed and simulated: the model's (the observed file's where it has none)

    @property
    def name(self) -> str:
        return self.definition.name


def fit_series(definition: SeriesDefinition, dates: Sequence[datetime.date], time_step: str, warm_up: int,
               periods: Sequence[Period], variable_unit: str | None = None) -> Fitted:
    """Read a series' observed file, convert it and match it to each period."""
    what = f"series {definition.name}"
    read = read_series(definition.observed, time_step)
    if read.unit is not None and _unit(read.unit) != _unit(definition.unit):
        raise CalibrationError(f"{what}: {definition.observed.name} holds values in {read.unit}, but the series' unit is {definition.unit}")
    factor = conversion(definition.unit, definition.variable, what, variable_unit)
    observed = {day: value * factor for day, value in read.values.items()}
    matched = {p.name: match(dates, observed, warm_up, f"{what} ({definition.observed.name})", p) for p in periods}
    return Fitted(definition, observed, matched, variable_unit or model_unit(definition.variable) or definition.unit)


@dataclass(frozen=True)
class Fit:
    """The series of a calibration, the periods and the run's objective:
    turns a trial's simulated values into its scores and its combined
    objective."""

    series: tuple[Fitted, ...]
    periods: tuple[Period, ...]  # the calibration period first
    objective: str  # for the series that name none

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
            values = simulated[fitted.name]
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
        return [simulated[f.name][i] for f in self.series for i in f.matched[CALIBRATION].positions]
