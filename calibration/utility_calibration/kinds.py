"""The kind of a project: what the main job asks of a model's project, so
that another model (another kind) plugs in beside SWAT2012.

A kind finds the project's origin folder, tells its printed dates and time
step, makes the reader of a series from its output files (something with a
``file_name`` the trial removes before the model runs and a ``read(folder)``
that gives a value per printed step), plans the file writes of a parameter
table, and checks them before the first trial. Everything after that (the
series, the periods, the scores, the search, the results and the report)
is the same for every kind.
"""

from __future__ import annotations

import datetime
from dataclasses import dataclass
from pathlib import Path
from typing import Protocol, Sequence

from .errors import CalibrationError
from .outputs import OutputSeries, find_variable, header_columns, layout, read_header
from .project import find_txtinout, outlet_reach, reach_count, read_period
from .table import Limits, Parameter
from .trial import Reader
from .writes import Plan, check_writes, plan_writes


class ProjectKind(Protocol):
    @property
    def name(self) -> str: ...

    def find(self, path: Path) -> Path: ...

    def dates(self, origin: Path) -> tuple[list[datetime.date], str]: ...

    def outlet(self, origin: Path) -> int: ...

    def reader(self, origin: Path, file_name: str, variable: str, number: int, where: str) -> Reader: ...

    def plan(self, origin: Path, parameters: Sequence[Parameter]) -> Plan: ...

    def check(self, origin: Path, plan: Plan, limits: Limits, scratch: Path) -> None: ...


@dataclass(frozen=True)
class Swat2012:
    """A SWAT2012 project: file.cio, fig.fig, output.rch and output.sub."""

    @property
    def name(self) -> str:
        return "SWAT2012"

    def find(self, path: Path) -> Path:
        return find_txtinout(path)

    def dates(self, origin: Path) -> tuple[list[datetime.date], str]:
        period = read_period(origin)
        return period.dates(), period.time_step

    def outlet(self, origin: Path) -> int:
        return outlet_reach(origin)

    def reader(self, origin: Path, file_name: str, variable: str, number: int, where: str) -> Reader:
        """The reader of VARIABLE of reach or subbasin NUMBER; checked now
        against the project's objects, and against the origin's output file
        where an earlier run left one (the first trial checks it otherwise)."""
        kind = layout(file_name, where)
        objects = reach_count(origin)
        if not 1 <= number <= objects:
            plural = "reaches" if kind.object_name == "reach" else f"{kind.object_name}s"
            raise CalibrationError(f"{where}: {kind.object_name} {number} is not among the {objects} {plural} of the project")
        period = read_period(origin)
        calendar_dates = period.print_code == 1 and period.calendar_dates == 1
        path = origin / file_name
        if path.is_file():
            find_variable(header_columns(read_header(path), calendar_dates, kind.width), variable, f"{where} ({path})")
        return OutputSeries(file_name, variable, number, objects, period.rch_ranges(objects), calendar_dates)

    def plan(self, origin: Path, parameters: Sequence[Parameter]) -> Plan:
        return plan_writes(origin, parameters)

    def check(self, origin: Path, plan: Plan, limits: Limits, scratch: Path) -> None:
        check_writes(origin, plan, limits, scratch)


SWAT2012 = Swat2012()
