"""A SWAT2012 project as the main job asks for one (contract.ProjectKind):
its TxtInOut (file.cio, fig.fig), the printed steps of output.rch,
output.sub, output.hru and output.rsv, the parameter table and its file
writes, and the SWAT2012 model or the stand-in."""

from __future__ import annotations

import datetime
from dataclasses import dataclass
from pathlib import Path
from typing import Sequence

from ..contract import Limits, Model, Parameter, Plan, Reader
from ..series import FLOW, SeriesDefinition
from ..txtinout import find_txtinout, txtinout
from .model import choose_model
from .outputs import object_lines, object_name, find_variable, header_columns, layout, printed_reader, read_header
from .project import outlet_reach, read_period
from .table import Parameter as TableParameter
from .table import read_limits, read_table
from .writes import check_writes, plan_writes


@dataclass(frozen=True)
class Swat2012:
    """A SWAT2012 project: file.cio, fig.fig, output.rch, output.sub,
    output.hru and output.rsv."""

    @property
    def name(self) -> str:
        return "SWAT2012"

    def recognises(self, path: Path) -> bool:
        # Any file.cio: the list of kinds asks SWAT2012 last, after the kinds
        # whose file.cio says more (SWAT+ names time.sim and object.cnt).
        return path.is_dir() and txtinout(path) is not None

    def find(self, path: Path) -> Path:
        return find_txtinout(path)

    def dates(self, origin: Path, files: Sequence[str]) -> tuple[list[datetime.date], str]:
        # One print step for every output file: IPRINT's, daily where ICALEN is 1.
        period = read_period(origin)
        return period.dates(), period.time_step

    def outlet(self, origin: Path) -> int:
        return outlet_reach(origin)

    def flow(self, origin: Path) -> tuple[str, str]:
        return "output.rch", FLOW

    def object_name(self, file_name: str) -> str:
        return object_name(file_name)

    def reader(self, origin: Path, file_name: str, variable: str, number: int, where: str) -> Reader:
        """The reader of VARIABLE of reach, subbasin, HRU or reservoir
        NUMBER, at the step the project prints; checked now against the
        project's objects, and against the origin's output file where an
        earlier run left one (the first trial checks it otherwise)."""
        kind = layout(file_name, where)
        position, objects = object_lines(origin, file_name, number, where)
        reader = printed_reader(read_period(origin), file_name, variable, number, position, objects)
        path = origin / file_name
        if path.is_file():
            find_variable(header_columns(read_header(path), reader.calendar_dates, kind.width), variable, f"{where} ({path})")
        return reader

    def unit(self, origin: Path, file_name: str, variable: str) -> str | None:
        # The end of the variable's name tells it (FLOW_OUTcms).
        return None

    def table(self, origin: Path, path: Path | None) -> tuple[Parameter, ...]:
        return read_table(path)

    def limits(self, path: Path | None) -> Limits:
        return read_limits(path)

    def plan(self, origin: Path, parameters: Sequence[Parameter], series: Sequence[SeriesDefinition]) -> Plan:
        # The table this kind read: its own parameters, with their filters.
        return plan_writes(origin, [p for p in parameters if isinstance(p, TableParameter)])

    def check(self, origin: Path, plan: Plan, limits: Limits, scratch: Path) -> None:
        check_writes(origin, plan, limits, scratch)

    def model(self, executable: str | None) -> Model:
        return choose_model(executable)

    def verify(self, origin: Path, plan: Plan, readers: Sequence[tuple[str, Reader]], model: Model, scratch: Path,
               workers: int) -> list[str]:
        return []


SWAT2012 = Swat2012()
