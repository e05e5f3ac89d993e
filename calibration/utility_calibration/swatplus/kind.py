"""A SWAT+ project as the main job asks for one (contract.ProjectKind): its
TxtInOut, the printed steps of the series' tables, the outlet channel, the
readers of the output tables, the parameter table written through
calibration.cal, the SWAT+ model, and the checks with the model before the
first trial."""

from __future__ import annotations

import datetime
from dataclasses import dataclass
from pathlib import Path
from typing import Sequence

from ..contract import Limits, Model, Parameter, Plan, Reader
from ..errors import CalibrationError
from ..processes import executable as find_executable
from ..series import SeriesDefinition
from ..txtinout import find_txtinout, txtinout
from .changes import DEFAULT_NAMES, DEFAULT_TABLE, Change, chg_files, clamp_notes, read_cal_parms
from .model import SwatPlusModel
from .outputs import FLOW, column_unit, default_flow_file, output_file, output_reader, print_changes
from .project import is_swatplus, object_kind, object_position, outlet_channel, read_period
from .writes import CalibrationWrite, check, make_write, read_changes

# The units of the tables' columns where no earlier run's output tells them
# (the untouched run checks them): the channel and reservoir tables' flow
# and sediment, the water balance tables' mm (their curve number aside), the
# aquifer's water.
KNOWN_UNITS = {"flo_in": "m3/s", "flo_out": "m3/s", "geo_bf": "m3/s", "peakr": "m3/s", "sed_in": "tons", "sed_out": "tons"}
AQUIFER_UNITS = {"flo": "mm", "dep_wt": "m", "stor": "mm", "rchrg": "mm", "seep": "mm", "revap": "mm", "flo_cha": "mm",
                 "flo_res": "mm", "flo_ls": "mm"}


def known_unit(file_name: str, variable: str) -> str | None:
    name = variable.lower()
    if file_name.startswith(("basin_wb", "lsunit_wb", "hru_wb")):
        return None if name in ("cn", "plant_cov", "mgt_ops") else "mm"
    if file_name.startswith("aquifer"):
        return AQUIFER_UNITS.get(name)
    return KNOWN_UNITS.get(name)


@dataclass(frozen=True)
class SwatPlus:
    @property
    def name(self) -> str:
        return "SWAT+"

    def recognises(self, path: Path) -> bool:
        folder = txtinout(path) if path.is_dir() else None
        return folder is not None and is_swatplus(folder)

    def find(self, path: Path) -> Path:
        return find_txtinout(path)

    def dates(self, origin: Path, files: Sequence[str]) -> tuple[list[datetime.date], str]:
        steps = {output_file(f).step for f in files}
        if len(steps) != 1:
            raise CalibrationError(f"the series mix {' and '.join(sorted(steps))} tables: one time step per calibration")
        step = steps.pop()
        dates = read_period(origin).dates(step)
        if not dates:
            raise CalibrationError(f"{origin}: time.sim and print.prt print no {step} step")
        return dates, step

    def outlet(self, origin: Path) -> int:
        return outlet_channel(origin)

    def flow(self, origin: Path) -> tuple[str, str]:
        return default_flow_file(origin), FLOW

    def object_name(self, file_name: str) -> str:
        try:
            return object_kind(output_file(file_name).row)
        except CalibrationError:
            return "object"

    def object_number(self, origin: Path, file_name: str, name: str, where: str) -> int:
        """The id of the object NAME (cha01, hru0001) among those FILE_NAME lists."""
        try:
            return object_position(origin, output_file(file_name).row, name)[2]
        except CalibrationError as error:
            raise CalibrationError(f"{where}: {error}") from None

    def reader(self, origin: Path, file_name: str, variable: str, number: int, where: str) -> Reader:
        try:
            return output_reader(origin, read_period(origin), file_name, variable, number)
        except CalibrationError as error:
            raise CalibrationError(f"{where}: {error}") from None

    def unit(self, origin: Path, file_name: str, variable: str) -> str | None:
        if (origin / file_name).is_file():
            return column_unit(origin / file_name, variable)
        return known_unit(file_name, variable)

    def table(self, origin: Path, path: Path | None) -> tuple[Parameter, ...]:
        if path is None:
            text, source = DEFAULT_TABLE, "the default SWAT+ table"
        else:
            try:
                text, source = path.read_text(encoding="utf-8"), str(path)
            except (OSError, UnicodeDecodeError) as error:
                raise CalibrationError(f"cannot read the parameter table {path}: {error}") from None
        return read_changes(origin, text, source)[0]

    def limits(self, path: Path | None) -> Limits:
        if path is not None:
            raise CalibrationError("--limits is for SWAT2012 projects: SWAT+ clamps each value to the limits of its cal_parms.cal")
        return {}

    def plan(self, origin: Path, parameters: Sequence[Parameter], series: Sequence[SeriesDefinition]) -> Plan:
        changes = tuple(p for p in parameters if isinstance(p, Change))
        cal_parms, _ = chg_files(origin)
        notes = clamp_notes(changes, read_cal_parms(origin / (cal_parms or DEFAULT_NAMES[0])))
        write = make_write(origin, changes, [s.file for s in series])
        # print.prt's changes are said now, before the first model run, which
        # a print.prt the model refuses would stop.
        prints = print_changes(origin, write.prints, write=False)
        return Plan(changes, (write,), (), tuple(notes) + tuple(prints))

    def check(self, origin: Path, plan: Plan, limits: Limits, scratch: Path) -> None:
        # The names were checked against cal_parms.cal as the table was read.
        pass

    def model(self, executable: str | None) -> Model:
        if executable is None:
            raise CalibrationError("a SWAT+ project runs with the SWAT+ model: give its executable with --swat PATH")
        return SwatPlusModel(find_executable(executable, "SWAT+"))

    def verify(self, origin: Path, plan: Plan, readers: Sequence[tuple[str, Reader]], model: Model, scratch: Path,
               workers: int) -> list[str]:
        """The untouched run and each parameter alone against it; the
        output's units checked against those the observed values were
        converted to."""
        write = plan.writes[0]
        assert isinstance(write, CalibrationWrite)
        said, first = check(write, origin, readers, model.run, scratch, workers)
        for name, read in readers:
            assumed = self.unit(origin, read.file_name, read.variable)
            printed = column_unit(first / read.file_name, read.variable)
            if assumed is not None and printed is not None and assumed != printed:
                raise CalibrationError(f"series {name}: {read.file_name} gives {read.variable} in {printed}, not {assumed}")
        return said


SWATPLUS = SwatPlus()
