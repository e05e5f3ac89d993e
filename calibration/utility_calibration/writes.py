"""The file writes a parameter table makes on one project: the targets
(each parameter's values in each file, with the origin's values as bases),
the writes of a trial, and the check before the first trial."""

from __future__ import annotations

import math
from dataclasses import dataclass
from pathlib import Path
from typing import Mapping, Sequence

import numpy as np
import numpy.typing as npt

import utility

from .errors import CalibrationError
from .project import HRU_KINDS, Hru, model_files
from .table import OPS_FIELDS, Limits, Parameter, search_text


@dataclass(frozen=True)
class Target:
    """One parameter's values in one file."""

    parameter: int  # position in the table and in a trial's values
    search: str
    locators: tuple[str, ...]  # operations files: one per line changed
    base: tuple[float, ...]  # the origin's values: soil layers, or one per locator


@dataclass(frozen=True)
class FileWrite:
    """The write_value_to_file call of every trial for one file."""

    file_name: str
    targets: tuple[Target, ...]

    @property
    def ops(self) -> bool:
        return self.file_name.endswith(".ops")

    def new_values(self, parameters: Sequence[Parameter], limits: Limits, values: Sequence[float] | npt.NDArray[np.float64]) -> list[list[float]]:
        """Each target's values after the trial's change, clipped to the limits."""
        result = []
        for target in self.targets:
            parameter = parameters[target.parameter]
            low, high = limits.get(parameter.name, (-math.inf, math.inf))
            value = float(values[target.parameter])
            result.append([min(max(parameter.change(b, value), low), high) for b in target.base])
        return result

    def apply(self, folder: Path, parameters: Sequence[Parameter], limits: Limits, values: Sequence[float] | npt.NDArray[np.float64]) -> None:
        # The change and the clipping are worked out here, value by value (a
        # soil line has one per layer); the module then writes the results
        # as a relative change of 0 from them, which keeps each exactly.
        new = self.new_values(parameters, limits, values)
        if self.ops:
            locators = [loc for t in self.targets for loc in t.locators]
            flat = np.array([v for vs in new for v in vs], dtype=np.float64)
            real = [int(int(loc.split("_")[1]) > 6) for loc in locators]
            names = [t.search for t in self.targets for _ in t.locators]
            utility.write_value_to_file(
                str(folder), self.file_name, names, {}, list(range(len(locators))), [], locators, real, flat
            )
            return
        names = [t.search for t in self.targets]
        base = {t.search: " ".join(repr(v) for v in vs) for t, vs in zip(self.targets, new)}
        zeros = np.zeros(len(names), dtype=np.float64)
        utility.write_value_to_file(
            str(folder), self.file_name, names, base, list(range(len(names))), [1] * len(names), [], [], zeros
        )


def ops_locators(folder: Path, file_name: str, code: int, field_number: int) -> tuple[str, ...]:
    """The locators of one field on every line of one operation."""
    lines = (folder / file_name).read_text(encoding="utf-8", errors="replace").splitlines()
    found = []
    # Line 1 is a title; the operation code is the i2 field in columns 16-17.
    for number, line in enumerate(lines[1:], 2):
        word = line[16:18].strip()
        if word.isdigit() and int(word) == code:
            found.append(f"{number}_{field_number}")
    return tuple(found)


@dataclass(frozen=True)
class Plan:
    parameters: tuple[Parameter, ...]
    writes: tuple[FileWrite, ...]
    left_out: tuple[str, ...]  # one line for each parameter left out


def _read(folder: Path, file_name: str, names: list[str], locators: list[str]) -> dict[str, list[float]]:
    try:
        return utility.read_value_swat(str(folder), file_name, names, locators, 0)
    except (ValueError, IndexError, RuntimeError) as error:
        raise CalibrationError(f"{file_name}: {error}") from error


def plan_writes(origin: Path, table: Sequence[Parameter], hrus: Mapping[str, Hru] | None = None) -> Plan:
    """The file writes of every trial, with the origin's values as bases.

    The base is always the untouched origin's value, so a trial never
    compounds the one before it in the same working copy. A parameter whose
    file kind the project lacks is left out, with a line saying so."""
    kept: list[Parameter] = []
    left_out: list[str] = []
    files_of: list[list[str]] = []
    for parameter in table:
        files = model_files(origin, parameter.extension)
        if not files:
            left_out.append(f"{parameter.label}: the project has no .{parameter.extension} files; left out")
            continue
        if parameter.filters:
            if parameter.filters.by_hru or parameter.extension in HRU_KINDS:
                if hrus is None:
                    from .project import read_hrus

                    hrus = read_hrus(origin)
                files = [f for f in files if f[:9] in hrus and parameter.filters.admits(hrus[f[:9]])]
            else:
                files = [f for f in files if int(f[:5]) in parameter.filters.subbasins]
            if not files:
                raise CalibrationError(f"{parameter.label}: no .{parameter.extension} file matches its filters")
        kept.append(parameter)
        files_of.append(files)
    if not kept:
        raise CalibrationError("no parameter of the table applies to this project")

    by_file: dict[str, list[int]] = {}
    for index, files in enumerate(files_of):
        for file_name in files:
            by_file.setdefault(file_name, []).append(index)

    writes = []
    for file_name, indices in sorted(by_file.items()):
        targets = []
        seen: dict[str, str] = {}
        for index in indices:
            parameter = kept[index]
            search = search_text(parameter)
            if search in seen:
                raise CalibrationError(f"{seen[search]} and {parameter.label} both change {parameter.name} in {file_name}")
            seen[search] = parameter.label
            if parameter.extension == "ops":
                code, field_number = OPS_FIELDS[parameter.name]
                locators = ops_locators(origin, file_name, code, field_number)
                if not locators:
                    continue
                found = _read(origin, file_name, [search], list(locators))
                base = tuple(found.get(search, []))
                if len(base) != len(locators):
                    raise CalibrationError(f"{file_name}: cannot read {parameter.name} at {', '.join(locators)}")
            else:
                locators = ()
                found = _read(origin, file_name, [search], [])
                base = tuple(found.get(search, []))
                if not base:
                    raise CalibrationError(f"unknown parameter {parameter.name}: {file_name} has no value for it")
            targets.append(Target(index, search, locators, base))
        if targets:
            writes.append(FileWrite(file_name, tuple(targets)))
    return Plan(tuple(kept), tuple(writes), tuple(left_out))


def check_writes(origin: Path, plan: Plan, limits: Limits, scratch: Path) -> None:
    """Write one probe trial into scratch copies of the first file of each
    parameter and read it back.

    The writer changes only values written with a decimal point: a whole
    number such as "2494 | DEP_IMP" is taken for an integer flag and left as
    it is. Such a parameter is refused here, rather than calibrated without
    ever changing."""
    probe = [p.low + 0.37 * (p.high - p.low) for p in plan.parameters]
    checked: set[int] = set()
    for write in plan.writes:
        fresh = [t for t in write.targets if t.parameter not in checked]
        if not fresh:
            continue
        utility.copy_origin_to_tmp(str(origin / write.file_name), str(scratch))
        try:
            write.apply(scratch, plan.parameters, limits, probe)
        except (ValueError, IndexError, RuntimeError) as error:
            raise CalibrationError(f"{write.file_name}: {error}") from error
        meant = write.new_values(plan.parameters, limits, probe)
        for target, values in zip(write.targets, meant):
            checked.add(target.parameter)
            got = _read(scratch, write.file_name, [target.search], list(target.locators))[target.search]
            if values != list(target.base) and all(math.isclose(g, b, abs_tol=1e-9) for g, b in zip(got, target.base)):
                raise CalibrationError(
                    f"{plan.parameters[target.parameter].label} in {write.file_name} cannot be written: its value has "
                    "no decimal point, and whole numbers are left alone as integer flags"
                )
        (scratch / write.file_name).unlink()

