"""The parameter table in the notation SWAT calibrators use, the physical
limits of the parameters, and the plan of file writes a table makes on one
project.

A table line is ``x__NAME.ext [filters] min max``:

- ``x`` is the change: ``v`` replaces the value, ``r`` changes it
  relatively (``(1 + v) x base``), ``a`` adds to it;
- ``NAME.ext`` is the parameter as SWAT names it and the extension of its
  files (CN2.mgt, ALPHA_BF.gw, SOL_AWC.sol, CONT_CN.ops, SURLAG.bsn);
- filters, each ``key=value[,value...]``, restrict it to HRUs by land use
  (``landuse=FRSD,AGRR``), soil name (``soil=Nebish``), hydrologic group
  (``hydgrp=C,D``), slope class (``slope=0-2``) or subbasin
  (``subbasin=1-3,7``);
- ``min max`` is the range searched.

Blank lines and lines from ``#`` on are ignored.
"""

from __future__ import annotations

import math
import re
from dataclasses import dataclass, field
from importlib import resources
from pathlib import Path
from typing import Iterable, Mapping, Sequence

import numpy as np
import numpy.typing as npt

import utility

from .errors import CalibrationError
from .project import HRU_KINDS, Hru, model_files

RULES = {"v": "replace", "r": "relative", "a": "additive"}

# Soil properties are layer lines of the .sol file; the module finds them by
# the start of their label.
SOIL_LABELS = {
    "SOL_Z": "Depth",
    "SOL_BD": "Bulk Density",
    "SOL_AWC": "Ave. AW",
    "SOL_K": "Ksat",
    "SOL_CBN": "Organic Carbon",
    "CLAY": "Clay",
    "SILT": "Silt",
    "SAND": "Sand",
    "ROCK": "Rock Fragments",
    "SOL_ALB": "Soil Albedo",
    "USLE_K": "Erosion K",
    "SOL_EC": "Salinity",
}

# Operations files: (operation code, field) of each parameter, as the
# model's operations reader takes them (fields counted from 1: month, day,
# year, code, mgt1i, mgt2i, mgt3 ... mgt8).
OPS_FIELDS = {
    "TERR_P": (1, 8),
    "TERR_CN": (1, 9),
    "TERR_SL": (1, 10),
    "DRAIN_D": (2, 8),
    "DRAIN_T": (2, 9),
    "DRAIN_G": (2, 10),
    "CONT_CN": (3, 8),
    "CONT_P": (3, 9),
    "FILTER_RATIO": (4, 7),
    "FILTER_CON": (4, 8),
    "FILTER_CH": (4, 9),
    "STRIP_N": (5, 8),
    "STRIP_CN": (5, 9),
    "STRIP_C": (5, 10),
    "STRIP_P": (5, 11),
    "FIRE_CN": (6, 8),
}

FILTER_KEYS = ("landuse", "soil", "hydgrp", "slope", "subbasin")

# The table searched when the user gives none: streamflow on any SWAT2012
# project, with the ranges commonly used.
DEFAULT_TABLE = """\
# Streamflow: the parameters and ranges commonly calibrated first.
r__CN2.mgt        -0.2   0.2
v__ALPHA_BF.gw     0     1
a__GW_DELAY.gw   -30    60
a__GWQMN.gw     -1000 1000
v__GW_REVAP.gw     0.02  0.2
a__REVAPMN.gw   -750   750
v__ESCO.hru        0.01  1
v__EPCO.hru        0.01  1
r__SOL_AWC.sol    -0.2   0.2
r__SOL_K.sol      -0.5   0.5
v__CH_N2.rte       0.01  0.3
v__CH_K2.rte       0     150
v__SURLAG.hru      0.05  24
"""

# Physical limits: a changed value is clipped to them.
DEFAULT_LIMITS = """\
CN2        35     98
CONT_CN    35     98
TERR_CN    35     98
STRIP_CN   35     98
FIRE_CN    35     98
ALPHA_BF    0      1
ALPHA_BF_D  0      1
GW_DELAY    0    500
GWQMN       0   5000
GW_REVAP    0.02   0.2
REVAPMN     0   1000
RCHRG_DP    0      1
GW_SPYLD    0      0.4
ESCO        0      1
EPCO        0      1
CANMX       0    100
OV_N        0.01  30
SLSUBBSN   10    150
HRU_SLP     0      1
SOL_AWC     0      1
SOL_K       0   2000
SOL_BD      0.9    2.5
SOL_Z       0   3500
SOL_ALB     0      0.25
USLE_K      0      0.65
CH_N2       0      0.3
CH_K2       0    500
CH_N1       0.01  30
CH_K1       0    300
SURLAG      0.05  24
SFTMP     -20     20
SMTMP     -20     20
SMFMX       0     20
SMFMN       0     20
TIMP        0      1
CONT_P      0      1
TERR_P      0      1
STRIP_P     0      1
FILTER_CON  0      1
FILTER_CH   0      1
"""


@dataclass(frozen=True)
class Filters:
    land_uses: frozenset[str] = frozenset()
    soils: frozenset[str] = frozenset()
    groups: frozenset[str] = frozenset()
    slopes: frozenset[str] = frozenset()
    subbasins: frozenset[int] = frozenset()

    @property
    def by_hru(self) -> bool:
        return bool(self.land_uses or self.soils or self.groups or self.slopes)

    def __bool__(self) -> bool:
        return self.by_hru or bool(self.subbasins)

    def admits(self, hru: Hru) -> bool:
        return (
            (not self.land_uses or hru.land_use.upper() in self.land_uses)
            and (not self.soils or hru.soil.upper() in self.soils)
            and (not self.groups or hru.hydrologic_group.upper() in self.groups)
            and (not self.slopes or hru.slope_class in self.slopes)
            and (not self.subbasins or hru.subbasin in self.subbasins)
        )


@dataclass(frozen=True)
class Parameter:
    code: str  # v, r or a
    name: str  # as SWAT names it: CN2, SOL_AWC, CONT_CN
    extension: str
    low: float
    high: float
    filters: Filters = field(default_factory=Filters)
    text: str = ""  # the table line's parameter and filters, as written

    @property
    def rule(self) -> str:
        return RULES[self.code]

    @property
    def label(self) -> str:
        return self.text or f"{self.code}__{self.name}.{self.extension}"

    def change(self, base: float, value: float) -> float:
        if self.code == "r":
            return (1.0 + value) * base
        if self.code == "a":
            return base + value
        return value


def _subbasins(text: str, where: str) -> frozenset[int]:
    numbers: set[int] = set()
    for part in text.split(","):
        m = re.fullmatch(r"(\d+)(?:-(\d+))?", part.strip())
        if not m:
            raise CalibrationError(f"{where}: subbasin {part!r} is not a number or a range such as 1-3")
        first = int(m.group(1))
        last = int(m.group(2) or first)
        numbers.update(range(first, last + 1))
    return frozenset(numbers)


def _filters(words: Sequence[str], where: str) -> Filters:
    given: dict[str, str] = {}
    for word in words:
        key, sep, value = word.partition("=")
        if not sep or key.lower() not in FILTER_KEYS or not value:
            raise CalibrationError(f"{where}: {word!r} is no filter ({'=..., '.join(FILTER_KEYS)}=...)")
        if key.lower() in given:
            raise CalibrationError(f"{where}: filter {key} given twice")
        given[key.lower()] = value

    def upper_set(key: str) -> frozenset[str]:
        return frozenset(v.strip().upper() for v in given.get(key, "").split(",") if v.strip())

    return Filters(
        land_uses=upper_set("landuse"),
        soils=upper_set("soil"),
        groups=upper_set("hydgrp"),
        slopes=frozenset(v.strip() for v in given.get("slope", "").split(",") if v.strip()),
        subbasins=_subbasins(given["subbasin"], where) if "subbasin" in given else frozenset(),
    )


PARAMETER = re.compile(r"([vraVRA])__([A-Za-z][A-Za-z0-9_]*)\.([A-Za-z]+)")


def parse_table(text: str, source: str) -> tuple[Parameter, ...]:
    parameters = []
    for number, raw in enumerate(text.splitlines(), 1):
        words = raw.split("#", 1)[0].split()
        if not words:
            continue
        where = f"{source} line {number}"
        m = PARAMETER.fullmatch(words[0])
        if not m:
            raise CalibrationError(f"{where}: {words[0]!r} is not v__NAME.ext, r__NAME.ext or a__NAME.ext")
        if len(words) < 3:
            raise CalibrationError(f"{where}: expected {words[0]} [filters] min max")
        try:
            low, high = float(words[-2]), float(words[-1])
        except ValueError:
            raise CalibrationError(f"{where}: range {words[-2]!r} to {words[-1]!r} is not numeric") from None
        if not (math.isfinite(low) and math.isfinite(high) and low < high):
            raise CalibrationError(f"{where}: min {words[-2]} is not below max {words[-1]}")
        code, name, extension = m.group(1).lower(), m.group(2).upper(), m.group(3).lower()
        filters = _filters(words[1:-2], where)
        if filters.by_hru and extension not in HRU_KINDS:
            raise CalibrationError(f"{where}: land use, soil, group and slope filters apply to HRU files, not .{extension}")
        if extension == "ops" and name not in OPS_FIELDS:
            raise CalibrationError(f"{where}: unknown operations parameter {name} (known: {', '.join(OPS_FIELDS)})")
        parameters.append(Parameter(code, name, extension, low, high, filters, " ".join(words[:-2])))
    if not parameters:
        raise CalibrationError(f"{source}: no parameters")
    labels = [p.label for p in parameters]
    for label in labels:
        if labels.count(label) > 1:
            raise CalibrationError(f"{source}: {label} is listed twice")
    return tuple(parameters)


def read_table(path: Path | None) -> tuple[Parameter, ...]:
    if path is None:
        return parse_table(DEFAULT_TABLE, "the default table")
    try:
        text = path.read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as error:
        raise CalibrationError(f"cannot read the parameter table {path}: {error}") from None
    return parse_table(text, str(path))


Limits = Mapping[str, tuple[float, float]]


def parse_limits(text: str, source: str, into: dict[str, tuple[float, float]] | None = None) -> dict[str, tuple[float, float]]:
    limits = dict(into or {})
    for number, raw in enumerate(text.splitlines(), 1):
        words = raw.split("#", 1)[0].split()
        if not words:
            continue
        try:
            name, low, high = words[0].upper(), float(words[1]), float(words[2])
            if len(words) != 3 or not low <= high:
                raise ValueError
        except (ValueError, IndexError):
            raise CalibrationError(f"{source} line {number}: expected NAME min max, got {raw.strip()!r}") from None
        limits[name] = (low, high)
    return limits


def read_limits(path: Path | None) -> dict[str, tuple[float, float]]:
    """The default limits, with the lines of PATH added or put in their place."""
    limits = parse_limits(DEFAULT_LIMITS, "the default limits")
    if path is not None:
        try:
            text = path.read_text(encoding="utf-8")
        except (OSError, UnicodeDecodeError) as error:
            raise CalibrationError(f"cannot read the limits table {path}: {error}") from None
        limits = parse_limits(text, str(path), limits)
    return limits


def search_text(parameter: Parameter) -> str:
    """The text the module finds the parameter's line by."""
    if parameter.extension == "sol":
        if parameter.name not in SOIL_LABELS:
            raise CalibrationError(f"{parameter.label}: unknown soil property (known: {', '.join(SOIL_LABELS)})")
        return SOIL_LABELS[parameter.name]
    return parameter.name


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


def sample_table() -> str:
    return resources.files(__package__).joinpath("sample", "parameters.txt").read_text(encoding="utf-8")


def describe(parameters: Iterable[Parameter]) -> list[str]:
    return [f"{p.label:<28} {p.rule:<8} {p.low:g} to {p.high:g}" for p in parameters]
