"""The parameter table in the notation SWAT calibrators use, the filters,
and the physical limits of the parameters.

A table line is ``x__NAME.ext [filters] min max``:

- ``x`` is the change: ``v`` replaces the value, ``r`` changes it
  relatively (``(1 + v) x base``), ``a`` adds to it;
- ``NAME.ext`` is the parameter as SWAT names it and the extension of its
  files (CN2.mgt, ALPHA_BF.gw, SOL_AWC.sol, CONT_CN.ops, SURLAG.bsn); a
  soil parameter may name its layers, counted from the surface from 1:
  ``SOL_AWC(1-2).sol``, ``SOL_K(1).sol``, ``SOL_BD(3-).sol`` (the third
  layer down); the other layers keep their values;
- filters, each ``key=value[,value...]``, restrict it to HRUs by land use
  (``landuse=FRSD,AGRR``), soil name (``soil=Nebish``), hydrologic group
  (``hydgrp=C,D``), slope class (``slope=0-2``) or subbasin
  (``subbasin=1-3,7``);
- ``min max`` is the range searched.

Blank lines and lines from ``#`` on are ignored.
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Sequence

from ..contract import Parameter as BaseParameter
from ..errors import CalibrationError
from ..tables import checked_table, table_range
from .project import HRU_KINDS, Hru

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
class Parameter(BaseParameter):
    """A line of a SWAT2012 table: the change, the filters that choose the
    HRUs and subbasins whose files it changes, and its soil layers."""

    filters: Filters = field(default_factory=Filters)

    def layer_slice(self, count: int) -> tuple[int, int]:
        """The positions (from 0, end excluded) of the layers changed among COUNT."""
        if self.layers is None:
            return 0, count
        first, last = self.layers
        return min(first - 1, count), count if last is None else min(last, count)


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


PARAMETER = re.compile(r"([vraVRA])__([A-Za-z][A-Za-z0-9_]*)(?:\(([^)]*)\))?\.([A-Za-z]+)")
LAYERS = re.compile(r"(\d+)(?:(-)(\d+)?)?")


def _layers(text: str | None, extension: str, where: str) -> tuple[int, int | None] | None:
    if text is None:
        return None
    if extension != "sol":
        raise CalibrationError(f"{where}: layers ({text}) are given to soil parameters (.sol) only")
    m = LAYERS.fullmatch(text.strip())
    if not m:
        raise CalibrationError(f"{where}: layers ({text}) are not N, N-M or N- (counted from the surface from 1)")
    first = int(m.group(1))
    last = first if not m.group(2) else (int(m.group(3)) if m.group(3) else None)
    if first < 1 or (last is not None and last < first):
        raise CalibrationError(f"{where}: layers ({text}): the first layer is 1, and a range runs downward")
    return first, last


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
        low, high = table_range(words, where, "filters")
        code, name, extension = m.group(1).lower(), m.group(2).upper(), m.group(4).lower()
        layers = _layers(m.group(3), extension, where)
        filters = _filters(words[1:-2], where)
        if filters.by_hru and extension not in HRU_KINDS:
            raise CalibrationError(f"{where}: land use, soil, group and slope filters apply to HRU files, not .{extension}")
        if extension == "ops" and name not in OPS_FIELDS:
            raise CalibrationError(f"{where}: unknown operations parameter {name} (known: {', '.join(OPS_FIELDS)})")
        parameters.append(Parameter(code, name, extension, low, high, " ".join(words[:-2]), layers, filters))
    return checked_table(parameters, source)


def read_table(path: Path | None) -> tuple[Parameter, ...]:
    if path is None:
        return parse_table(DEFAULT_TABLE, "the default table")
    try:
        text = path.read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as error:
        raise CalibrationError(f"cannot read the parameter table {path}: {error}") from None
    return parse_table(text, str(path))



def parse_limits(text: str, source: str, into: dict[str, tuple[float, float]] | None = None) -> dict[str, tuple[float, float]]:
    limits = dict(into or {})
    for number, raw in enumerate(text.splitlines(), 1):
        words = raw.split("#", 1)[0].split()
        if not words:
            continue
        try:
            name, low, high = words[0].upper(), float(words[1]), float(words[2])
            if len(words) != 3:
                raise ValueError
        except (ValueError, IndexError):
            raise CalibrationError(f"{source} line {number}: expected NAME min max, got {raw.strip()!r}") from None
        if not low <= high:
            raise CalibrationError(f"{source} line {number}: {name}'s min {words[1]} is above its max {words[2]}")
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

