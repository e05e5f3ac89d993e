"""What every kind of project gives the main job, and what the main job gives
back: the one module both model folders (swat2012/, swatplus/) build on.

A kind recognises its own projects, finds the origin folder, tells its
printed dates and time step, makes the reader of a series from its output
files, reads its parameter table and limits, plans the file writes of a
table and checks them before the first trial, names the series --observed
holds, gives the unit of a variable where the model's output states it,
starts its model, and checks the project with the model before the first
trial. Everything after that (the series, the periods, the scores, the
search, the results and the report) is the same for every kind.
"""

from __future__ import annotations

import datetime
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Mapping, Protocol, Sequence

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    from .series import SeriesDefinition

Values = npt.NDArray[np.float64]

# Physical limits by parameter name: a changed value is clipped to them.
Limits = Mapping[str, tuple[float, float]]

RULES = {"v": "replace", "r": "relative", "a": "additive"}


@dataclass(frozen=True)
class Parameter:
    """One line of a parameter table as the search, the results and the
    report know it, whatever the kind: its change, its name and file kind,
    and the range searched. A kind's own table adds what its writes need
    (SWAT2012's filters, SWAT+'s conditions)."""

    code: str  # v, r or a (SWAT+ also p)
    name: str  # as the model names it: CN2, SOL_AWC, cn2
    extension: str  # the kind of file that holds it: mgt, sol; SWAT+: hru, sol, aqu
    low: float
    high: float
    text: str = ""  # the table line's parameter and filters, as written
    # Soil layers changed, counted from the surface from 1: (first, last),
    # last None for every layer from first down; None for every layer.
    layers: tuple[int, int | None] | None = None

    @property
    def rule(self) -> str:
        return RULES[self.code]

    @property
    def label(self) -> str:
        return self.text or f"{self.code}__{self.name}.{self.extension}"

    def change(self, base: float, value: float) -> float:
        """The value a trial writes, from the origin's BASE and the trial's VALUE."""
        if self.code == "r":
            return (1.0 + value) * base
        if self.code == "a":
            return base + value
        return value


class Reader(Protocol):
    """Reads one series from a trial's output: something with the output
    file's name (the trial removes it before the model runs) and a read that
    gives one value per printed step."""

    @property
    def file_name(self) -> str: ...

    @property
    def variable(self) -> str: ...

    @property
    def object(self) -> int: ...

    def read(self, folder: Path) -> list[float]: ...


class Write(Protocol):
    """Writes a trial's parameter values into one file of a working copy."""

    @property
    def file_name(self) -> str: ...

    def touches(self, position: int) -> bool:
        """Whether the parameter at POSITION of the table changes this file."""
        ...

    def apply(self, folder: Path, parameters: Sequence[Parameter], limits: Limits, values: Values) -> None: ...


@dataclass(frozen=True)
class Plan:
    """The writes of every trial, planned once from the table."""

    parameters: tuple[Parameter, ...]
    writes: tuple[Write, ...]
    left_out: tuple[str, ...]  # one line for each parameter left out
    notes: tuple[str, ...] = ()  # lines to say before the run (layer ranges, clamped ranges)


class Model(Protocol):
    """The model a trial runs in a working copy."""

    @property
    def description(self) -> str: ...

    @property
    def is_standin(self) -> bool: ...

    def run(self, folder: Path, timeout: float | None = None) -> None: ...


class ProjectKind(Protocol):
    @property
    def name(self) -> str: ...

    def recognises(self, path: Path) -> bool:
        """Whether PATH (a project folder, or a folder holding one) is a
        project of this kind."""
        ...

    def find(self, path: Path) -> Path:
        """The origin folder: the one the model runs in."""
        ...

    def dates(self, origin: Path, files: Sequence[str]) -> tuple[list[datetime.date], str]: ...

    def outlet(self, origin: Path) -> int: ...

    def flow(self, origin: Path) -> tuple[str, str]:
        """The output file and variable of a reach's flow (--observed)."""
        ...

    def object_name(self, file_name: str) -> str:
        """What the objects of an output file are, as messages and the
        report name them: reach, subbasin, channel."""
        ...

    def reader(self, origin: Path, file_name: str, variable: str, number: int, where: str) -> Reader: ...

    def unit(self, origin: Path, file_name: str, variable: str) -> str | None: ...

    def table(self, origin: Path, path: Path | None) -> tuple[Parameter, ...]: ...

    def limits(self, path: Path | None) -> Limits: ...

    def plan(self, origin: Path, parameters: Sequence[Parameter], series: Sequence[SeriesDefinition]) -> Plan: ...

    def check(self, origin: Path, plan: Plan, limits: Limits, scratch: Path) -> None: ...

    def model(self, executable: str | None) -> Model: ...

    def verify(self, origin: Path, plan: Plan, readers: Sequence[tuple[str, Reader]], model: Model, scratch: Path,
               workers: int) -> list[str]: ...
