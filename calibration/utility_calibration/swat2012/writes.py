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

from ..contract import Limits, Plan
from ..contract import Parameter as AnyParameter
from ..errors import CalibrationError
from .project import BASIN_FILES, HRU_KINDS, SUBBASIN_KINDS, Hru, model_files
from .table import OPS_FIELDS, Parameter, search_text


@dataclass(frozen=True)
class Target:
    """One parameter's values in one file."""

    parameter: int  # position in the table and in a trial's values
    search: str
    locators: tuple[str, ...]  # operations files: one per line changed
    base: tuple[float, ...]  # the origin's values: soil layers, or one per locator
    # The positions of base that change (from 0, end excluded): a soil
    # parameter's layers; every value otherwise.
    span: tuple[int, int] | None = None

    def changed(self) -> range:
        first, end = self.span if self.span is not None else (0, len(self.base))
        return range(first, end)


@dataclass(frozen=True)
class FileWrite:
    """The write_value_to_file call of every trial for one file."""

    file_name: str
    targets: tuple[Target, ...]

    @property
    def ops(self) -> bool:
        return self.file_name.endswith(".ops")

    def touches(self, position: int) -> bool:
        return any(t.parameter == position for t in self.targets)

    def new_values(self, parameters: Sequence[AnyParameter], limits: Limits, values: Sequence[float] | npt.NDArray[np.float64]) -> list[list[float]]:
        """Each target's values after the trial's change, clipped to the
        limits; a soil layer outside the target's layers keeps its base."""
        result = []
        for target in self.targets:
            parameter = parameters[target.parameter]
            low, high = limits.get(parameter.name, (-math.inf, math.inf))
            value = float(values[target.parameter])
            changed = target.changed()
            result.append([min(max(parameter.change(b, value), low), high) if i in changed else b
                           for i, b in enumerate(target.base)])
        return result

    def line_values(self, parameters: Sequence[AnyParameter], limits: Limits, values: Sequence[float] | npt.NDArray[np.float64]) -> dict[str, list[float]]:
        """The new values of each line: the targets of one soil line (each
        its own layers) merged."""
        lines: dict[str, list[float]] = {}
        for target, new in zip(self.targets, self.new_values(parameters, limits, values)):
            merged = lines.setdefault(target.search, list(target.base))
            for i in target.changed():
                merged[i] = new[i]
        return lines

    def apply(self, folder: Path, parameters: Sequence[AnyParameter], limits: Limits, values: Sequence[float] | npt.NDArray[np.float64]) -> None:
        # The change and the clipping are worked out here, value by value (a
        # soil line has one per layer); the module then writes the results
        # as a relative change of 0 from them, which keeps each exactly.
        if self.ops:
            new = self.new_values(parameters, limits, values)
            locators = [loc for t in self.targets for loc in t.locators]
            flat = np.array([v for vs in new for v in vs], dtype=np.float64)
            real = [int(int(loc.split("_")[1]) > 6) for loc in locators]
            names = [t.search for t in self.targets for _ in t.locators]
            utility.write_value_to_file(
                str(folder), self.file_name, names, {}, list(range(len(locators))), [], locators, real, flat
            )
            return
        lines = self.line_values(parameters, limits, values)
        names = list(lines)
        base = {search: " ".join(repr(v) for v in vs) for search, vs in lines.items()}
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
                raise CalibrationError(f"{parameter.label}: no .{parameter.extension} file matches its filters; "
                                       f"{_what_the_project_has(parameter, origin, hrus)}")
        kept.append(parameter)
        files_of.append(files)
    if not kept:
        raise CalibrationError("no parameter of the table applies to this project")

    by_file: dict[str, list[int]] = {}
    for index, files in enumerate(files_of):
        for file_name in files:
            by_file.setdefault(file_name, []).append(index)

    writes = []
    short: dict[int, list[int]] = {}  # parameter: soils with fewer layers, of them with none of its layers
    for file_name, indices in sorted(by_file.items()):
        targets = []
        seen: dict[str, list[tuple[str, tuple[int, int | None] | None]]] = {}
        for index in indices:
            parameter = kept[index]
            search = search_text(parameter)
            for label, layers in seen.get(search, []):
                if _overlap(layers, parameter.layers):
                    raise CalibrationError(f"{label} and {parameter.label} both change {parameter.name} in {file_name}")
            seen.setdefault(search, []).append((parameter.label, parameter.layers))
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
                    raise CalibrationError(f"unknown parameter {parameter.name}: {file_name} has no value for it"
                                           f"{_where_it_is(origin, parameter)}")
            span = None
            if parameter.layers is not None:
                span = parameter.layer_slice(len(base))
                wanted = parameter.layers[1]
                if wanted is not None and wanted > len(base) or parameter.layers[0] > len(base):
                    counts = short.setdefault(index, [0, 0])
                    counts[0] += 1
                    counts[1] += span[0] >= span[1]
            targets.append(Target(index, search, locators, base, span))
        if targets:
            writes.append(FileWrite(file_name, tuple(targets)))
    notes = []
    for index, (fewer, none) in sorted(short.items()):
        parameter = kept[index]
        first, last = parameter.layers or (1, None)
        wanted = last if last is not None else first
        notes.append(
            f"{parameter.label}: {fewer} of its soil files have fewer than {wanted} layers; their layers from {first} "
            f"down change" + (f" ({none} have no layer {first}, and stay as they are)" if none else "")
        )
    return Plan(tuple(kept), tuple(writes), tuple(left_out), tuple(notes))


def _what_the_project_has(parameter: Parameter, origin: Path, hrus: Mapping[str, Hru] | None) -> str:
    """The values the project offers for each filter the parameter gives,
    among the files of its kind."""
    filters = parameter.filters
    files = model_files(origin, parameter.extension)
    if not (filters.by_hru or parameter.extension in HRU_KINDS):
        subbasins = sorted({int(f[:5]) for f in files})
        return f"the project's .{parameter.extension} files are of subbasins {_ranges(subbasins)}"
    if hrus is None:
        from .project import read_hrus

        hrus = read_hrus(origin)
    chosen = [hrus[f[:9]] for f in files if f[:9] in hrus]
    offered = []
    for key, given, values in (
        ("landuse", filters.land_uses, {h.land_use.upper() for h in chosen}),
        ("soil", filters.soils, {h.soil.upper() for h in chosen}),
        ("hydgrp", filters.groups, {h.hydrologic_group.upper() for h in chosen}),
        ("slope", filters.slopes, {h.slope_class for h in chosen}),
    ):
        if given:
            offered.append(f"{key} {', '.join(sorted(v for v in values if v)) or 'none'}")
    if filters.subbasins:
        offered.append(f"subbasin {_ranges(sorted({h.subbasin for h in chosen}))}")
    return "the project has " + "; ".join(offered)


def _ranges(numbers: Sequence[int]) -> str:
    """1-3,7 for 1, 2, 3, 7."""
    parts: list[str] = []
    for number in numbers:
        if parts and number == int(parts[-1].split("-")[-1]) + 1:
            parts[-1] = f"{parts[-1].split('-')[0]}-{number}"
        else:
            parts.append(str(number))
    return ",".join(parts) or "none"


def _where_it_is(origin: Path, parameter: Parameter) -> str:
    """Where a name the table put in the wrong kind of file lives: the first
    file of each other kind is asked for it."""
    found = []
    for kind in sorted(HRU_KINDS | SUBBASIN_KINDS | set(BASIN_FILES)):
        if kind in (parameter.extension, "sol", "ops"):
            continue
        files = model_files(origin, kind)
        if not files:
            continue
        try:
            values = utility.read_value_swat(str(origin), files[0], [parameter.name], [], 0)
        except (ValueError, IndexError, RuntimeError):
            continue
        if values.get(parameter.name):
            found.append(kind)
    if not found:
        return ""
    kinds = " and ".join(f".{k}" for k in found)
    return f"; {parameter.name} is in the {kinds} files: {parameter.code}__{parameter.name}.{found[0]}"


def _changed_by_others(write: FileWrite, target: Target) -> set[int]:
    return {i for t in write.targets if t is not target and t.search == target.search for i in t.changed()}


def _overlap(a: tuple[int, int | None] | None, b: tuple[int, int | None] | None) -> bool:
    if a is None or b is None:
        return True
    a_last = a[1] if a[1] is not None else 1 << 30
    b_last = b[1] if b[1] is not None else 1 << 30
    return a[0] <= b_last and b[0] <= a_last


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
        if not isinstance(write, FileWrite):
            continue
        fresh = [t for t in write.targets if t.parameter not in checked]
        if not fresh:
            continue
        utility.copy_origin_to_tmp(str(origin / write.file_name), str(scratch))
        try:
            write.apply(scratch, plan.parameters, limits, probe)
        except (ValueError, IndexError, RuntimeError) as error:
            raise CalibrationError(f"{write.file_name}: {error}") from error
        per_target = write.new_values(plan.parameters, limits, probe)
        lines = {} if write.ops else write.line_values(plan.parameters, limits, probe)
        for target, own in zip(write.targets, per_target):
            checked.add(target.parameter)
            got = _read(scratch, write.file_name, [target.search], list(target.locators))[target.search]
            changed = target.changed()
            label = plan.parameters[target.parameter].label
            meant = own if write.ops else lines[target.search]
            moved = any(meant[i] != target.base[i] for i in changed)
            if moved and all(math.isclose(got[i], target.base[i], abs_tol=1e-9) for i in changed if i < len(got)):
                raise CalibrationError(
                    f"{label} in {write.file_name} cannot be written: its value has "
                    "no decimal point, and whole numbers are left alone as integer flags"
                )
            if target.span is not None:
                # The layers a parameter leaves must read back as they were.
                for i, (g, b) in enumerate(zip(got, target.base)):
                    if i not in changed and i not in _changed_by_others(write, target) and g != b:
                        raise CalibrationError(
                            f"{label} in {write.file_name}: layer {i + 1}, which it leaves, would read {g!r} "
                            f"instead of {b!r} once the line is rewritten (more decimals than the soil writer keeps)"
                        )
        (scratch / write.file_name).unlink()

