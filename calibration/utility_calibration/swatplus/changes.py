"""Parameter changes SWAT+ applies itself: the table's rows as records of
calibration.cal, after the records the project brings.

A table line is ``x__name[(l1-l2)].typ [conditions] min max``:

- ``x`` is the change: ``v`` replaces the value (absval), ``r`` changes it
  relatively (relchg, ``(1 + v) x``), ``a`` adds to it (abschg), ``p`` by a
  percentage (pctchg, ``(1 + v/100) x``);
- ``name.typ`` is the parameter and its object type as cal_parms.cal lists
  them (``cn2.hru``, ``alpha.aqu``, ``k.sol``);
- ``(l1-l2)`` or ``(l)`` the soil layers changed (``r__awc(1-2).sol``);
- conditions, each ``key=value[,value...]``: the model's own ``hsg``
  (hydrologic group; ``hydgrp`` as in the SWAT2012 table), ``texture``,
  ``plant`` and ``landuse``; ``objects=1-5,18`` the ids of the objects
  changed, ``years=2015-2018`` and ``days=120-270`` when the change holds.

The model ANDs the conditions of one record, so a condition with several
values becomes one record per value (and per combination of values).

calibration.cal (read list-directed): a title line, the number of records,
a line of column names, then each record ``name chg_typ val conds lyr1 lyr2
year1 year2 day1 day2 obj_tot [ids]``, followed by its ``conds`` condition
lines ``var = 0 value``. In the ids a negative number closes a range: ``1 -5
18`` is 1 to 5 and 18. The model clamps each result to cal_parms.cal's
abs_min and abs_max.
"""

from __future__ import annotations

import dataclasses
import itertools
import math
import re
from dataclasses import dataclass
from pathlib import Path
from typing import Mapping, Sequence

from ..errors import CalibrationError
from ..atomic_write import write_text
from ..contract import Parameter
from ..tables import checked_table, table_range
from .project import FILE_CIO, NULL, read_lines

# Streamflow: the parameters and ranges a SWAT+ calibration commonly starts with.
DEFAULT_TABLE = """\
r__cn2.hru        -0.2   0.2
v__esco.hru        0.01  1
v__epco.hru        0.01  1
v__petco.hru       0.7   1.3
v__perco.hru       0.01  1
v__alpha.aqu       0.01  1
v__revap_co.aqu    0.02  0.2
r__awc.sol        -0.2   0.2
r__k.sol          -0.5   0.5
v__surlag.bsn      0.05 24
"""


CHG_TYPES = {"v": "absval", "r": "relchg", "a": "abschg", "p": "pctchg"}
RULES = {"v": "replace", "r": "relative", "a": "additive", "p": "percent"}
# The value of each change that leaves a parameter as it is.
NULL_CHANGE = {"r": 0.0, "a": 0.0, "p": 0.0}

# Table keys and the model's condition names; hydgrp is the SWAT2012 table's.
CONDITION_KEYS = {"hsg": "hsg", "hydgrp": "hsg", "texture": "texture", "plant": "plant", "landuse": "landuse"}
# The object types whose objects the conditions select (HRUs and their soils).
CONDITION_TYPES = frozenset({"hru", "sol"})
RANGE_KEYS = ("objects", "years", "days")

CHG = "chg"  # file.cio: cal_parms.cal, calibration.cal, then the soft-calibration files
CAL_PARMS_SLOT, CALIBRATION_SLOT = 0, 1
DEFAULT_NAMES = ("cal_parms.cal", "calibration.cal")

RECORD_WORDS = 11  # name chg_typ val conds lyr1 lyr2 year1 year2 day1 day2 obj_tot
CONDITION_WORDS = 4  # var alt targ targc

PARAMETER = re.compile(r"([vrapVRAP])__([A-Za-z][A-Za-z0-9_]*)(?:\((\d+)(?:-(\d+))?\))?\.([A-Za-z]+)")


@dataclass(frozen=True)
class Change(Parameter):
    """One parameter of the table, as the search, the results and the
    report know a SWAT2012 one; its object type is its extension."""

    conditions: tuple[tuple[str, tuple[str, ...]], ...] = ()  # model's name, values
    objects: tuple[tuple[int, int], ...] = ()  # id ranges, merged and sorted
    years: tuple[int, int] = (0, 0)
    days: tuple[int, int] = (0, 0)

    @property
    def kind(self) -> str:
        return self.extension

    @property
    def chg_typ(self) -> str:
        return CHG_TYPES[self.code]

    @property
    def rule(self) -> str:
        return RULES[self.code]

    @property
    def lyr(self) -> tuple[int, int]:
        """lyr1 and lyr2 of the record: 0 for every layer."""
        if self.layers is None:
            return (0, 0)
        return (self.layers[0], self.layers[1] if self.layers[1] is not None else self.layers[0])

    def change(self, base: float, value: float) -> float:
        if self.code == "p":
            return base * (1.0 + value / 100.0)
        return super().change(base, value)


def _ranges(text: str, where: str, key: str) -> tuple[tuple[int, int], ...]:
    found = []
    for part in text.split(","):
        m = re.fullmatch(r"(\d+)(?:-(\d+))?", part.strip())
        if not m:
            raise CalibrationError(f"{where}: {key} {part!r} is not a number or a range such as 1-5")
        first, last = int(m.group(1)), int(m.group(2) or m.group(1))
        if first < 1 or last < first:
            raise CalibrationError(f"{where}: {key} {part!r} is not a range from 1 upwards")
        found.append((first, last))
    merged: list[tuple[int, int]] = []
    for first, last in sorted(found):
        if merged and first <= merged[-1][1] + 1:
            merged[-1] = (merged[-1][0], max(last, merged[-1][1]))
        else:
            merged.append((first, last))
    return tuple(merged)


def _one_range(text: str, where: str, key: str) -> tuple[int, int]:
    ranges = _ranges(text, where, key)
    if len(ranges) != 1:
        raise CalibrationError(f"{where}: {key} takes one range such as 2015-2018, not {text!r}")
    return ranges[0]


def parse_line(words: Sequence[str], where: str) -> Change:
    m = PARAMETER.fullmatch(words[0])
    if not m:
        raise CalibrationError(
            f"{where}: {words[0]!r} is not x__name.typ (x: v, r, a or p; a layer range as in r__awc(1-2).sol)"
        )
    low, high = table_range(words, where, "conditions")
    code, name, kind = m.group(1).lower(), m.group(2).lower(), m.group(5).lower()
    layers: tuple[int, int | None] | None = None
    if m.group(3):
        first, last = int(m.group(3)), int(m.group(4) or m.group(3))
        if kind != "sol":
            raise CalibrationError(f"{where}: layers are soil layers: only .sol parameters take them")
        if first < 1 or last < first:
            raise CalibrationError(f"{where}: layers {first}-{last} are not a range from 1 upwards")
        layers = (first, last)

    conditions: dict[str, tuple[str, ...]] = {}
    ranges: dict[str, str] = {}
    for word in words[1:-2]:
        key, sep, value = word.partition("=")
        key = key.lower()
        if not sep or not value or (key not in CONDITION_KEYS and key not in RANGE_KEYS):
            known = ", ".join(f"{k}=..." for k in (*CONDITION_KEYS, *RANGE_KEYS))
            raise CalibrationError(f"{where}: {word!r} is no condition ({known})")
        if key in RANGE_KEYS:
            if key in ranges:
                raise CalibrationError(f"{where}: {key} given twice")
            ranges[key] = value
            continue
        model_name = CONDITION_KEYS[key]
        if model_name in conditions:
            raise CalibrationError(f"{where}: condition {model_name} given twice")
        values = tuple(dict.fromkeys(v.strip() for v in value.split(",") if v.strip()))
        if not values:
            raise CalibrationError(f"{where}: condition {key} has no value")
        conditions[model_name] = values
    if conditions and kind not in CONDITION_TYPES:
        raise CalibrationError(f"{where}: conditions select HRUs and their soils: .{kind} parameters take none")
    return Change(
        code=code,
        name=name,
        extension=kind,
        low=low,
        high=high,
        layers=layers,
        conditions=tuple(conditions.items()),
        objects=_ranges(ranges["objects"], where, "objects") if "objects" in ranges else (),
        years=_one_range(ranges["years"], where, "years") if "years" in ranges else (0, 0),
        days=_one_range(ranges["days"], where, "days") if "days" in ranges else (0, 0),
        text=" ".join(words[:-2]),
    )


def parse_table(text: str, source: str) -> tuple[Change, ...]:
    """The table's changes; blank lines and lines from # on are ignored."""
    changes = []
    for number, raw in enumerate(text.splitlines(), 1):
        words = raw.split("#", 1)[0].split()
        if words:
            changes.append(parse_line(words, f"{source} line {number}"))
    return checked_table(changes, source)


@dataclass(frozen=True)
class Limit:
    name: str
    kind: str
    low: float
    high: float


def read_cal_parms(path: Path) -> dict[str, Limit]:
    """cal_parms.cal: a title, the number of parameters, column names, then
    ``name obj_typ abs_min abs_max units``. The model takes a name's first
    line, so a later one of the same name is ignored here too."""
    lines = read_lines(path)
    limits: dict[str, Limit] = {}
    for number, line in enumerate(lines[3:], 4):
        words = line.split()
        if not words:
            continue
        try:
            limit = Limit(words[0], words[1].lower(), float(words[2]), float(words[3]))
        except (IndexError, ValueError):
            raise CalibrationError(f"{path} line {number}: expected name obj_typ abs_min abs_max, got {line.strip()!r}") from None
        limits.setdefault(limit.name.lower(), limit)
    if not limits:
        raise CalibrationError(f"{path}: no parameters")
    return limits


def check_changes(changes: Sequence[Change], limits: Mapping[str, Limit], source: Path) -> tuple[Change, ...]:
    """The changes with their names as cal_parms.cal writes them; a name it
    does not list, or lists for another object type, is refused."""
    checked = []
    for change in changes:
        limit = limits.get(change.name.lower())
        if limit is None:
            raise CalibrationError(f"{change.label}: {source} lists no parameter {change.name}, so the model would not change it")
        if limit.kind != change.kind:
            raise CalibrationError(
                f"{change.label}: {source} lists {limit.name} for objects of type {limit.kind}, not {change.kind}: "
                f"write {change.code}__{limit.name}.{limit.kind}"
            )
        checked.append(dataclasses.replace(change, name=limit.name))
    return tuple(checked)


def clamp_notes(changes: Sequence[Change], limits: Mapping[str, Limit]) -> list[str]:
    """One line for each replaced value whose range leaves cal_parms.cal's
    limits: the model clamps such values, so part of the range changes nothing."""
    notes = []
    for change in changes:
        limit = limits.get(change.name.lower())
        if limit and change.code == "v" and (change.low < limit.low or change.high > limit.high):
            notes.append(
                f"{change.label}: the model clamps {limit.name} to {limit.low:g}..{limit.high:g} (cal_parms.cal); "
                f"the range {change.low:g} to {change.high:g} leaves it"
            )
    return notes


def _number(value: float) -> str:
    # Shortest text that reads back as the same double; list-directed input
    # takes the exponent form too.
    return repr(float(value))


def records(change: Change, value: float) -> list[str]:
    """The lines of calibration.cal that make one trial's change."""
    ids: list[str] = []
    for first, last in change.objects:
        ids.append(str(first))
        if last != first:
            ids.append(str(-last))
    names = [name for name, _ in change.conditions]
    lines = []
    for combination in itertools.product(*(values for _, values in change.conditions)):
        fields = [
            f"{change.name:<16}",
            f"{change.chg_typ:<8}",
            f"{_number(value):>24}",
            *(f"{n:>6}" for n in (len(names), *change.lyr, *change.years, *change.days, len(ids))),
            *(f"{i:>6}" for i in ids),
        ]
        lines.append(" ".join(fields).rstrip())
        lines.extend(f"{name:<16} = 0 {target}" for name, target in zip(names, combination))
    return lines


@dataclass(frozen=True)
class OwnRecords:
    """The calibration.cal the project comes with."""

    title: str
    header: str
    lines: tuple[str, ...]  # its records with their condition lines, as written
    count: int  # records
    rest: tuple[str, ...] = ()  # lines after the last record, which the model does not read


EMPTY = OwnRecords(
    title="calibration.cal: the trial's parameter changes",
    header="name             chg_typ                      val  conds   lyr1   lyr2  year1  year2   day1   day2 obj_tot",
    lines=(),
    count=0,
)


def read_own_records(path: Path) -> OwnRecords:
    """The records of a project's calibration.cal, kept line for line.

    A record may continue on the next lines until its ids are all read, as
    list-directed input does; each condition is a read of its own."""
    lines = read_lines(path)
    if len(lines) < 3:
        raise CalibrationError(f"{path}: expected a title, the number of records and a line of column names")
    try:
        count = int(lines[1].split()[0])
    except (IndexError, ValueError):
        raise CalibrationError(f"{path} line 2: {lines[1].strip()!r} is not the number of records") from None
    position = 3
    kept: list[str] = []

    def take(words_needed: int, what: str) -> list[str]:
        nonlocal position
        words: list[str] = []
        while len(words) < words_needed:
            if position >= len(lines):
                raise CalibrationError(f"{path}: it counts {count} records, and ends inside {what}")
            words.extend(lines[position].split())
            kept.append(lines[position])
            position += 1
        return words

    for record in range(1, count + 1):
        words = take(RECORD_WORDS, f"record {record}")
        try:
            conds, obj_tot = int(words[3]), int(words[10])
        except ValueError:
            raise CalibrationError(
                f"{path}: record {record} ({words[0]}): conds {words[3]!r} or obj_tot {words[10]!r} is not a whole number"
            ) from None
        if len(words) < RECORD_WORDS + obj_tot:
            take(RECORD_WORDS + obj_tot - len(words), f"record {record}'s ids")
        for _ in range(conds):
            take(CONDITION_WORDS, f"record {record}'s conditions")
    return OwnRecords(lines[0], lines[2], tuple(kept), count, tuple(lines[position:]))


def write_atomically(path: Path, text: str) -> None:
    """PATH's new text in one step (atomic_write), or an error naming it."""
    try:
        write_text(path, text)
    except OSError as error:
        raise CalibrationError(f"cannot write {path}: {error}") from error


def write_calibration(path: Path, own: OwnRecords, changes: Sequence[Change], values: Sequence[float]) -> None:
    """calibration.cal of one trial: the project's records, then the
    trial's, so that the model applies the trial's change to the values
    the project's records made."""
    trial = [line for change, value in zip(changes, values) for line in records(change, float(value))]
    count = own.count + sum(
        math.prod(len(v) for _, v in change.conditions) for change in changes
    )
    lines = [own.title, f"{count:>6}", own.header, *own.lines, *trial, *own.rest]
    write_atomically(path, "".join(line + "\n" for line in lines))


def chg_files(folder: Path) -> tuple[str | None, str | None]:
    """The cal_parms.cal and calibration.cal file.cio's chg line names (None
    for null or no line)."""
    for line in read_lines(folder / FILE_CIO)[1:]:
        words = line.split()
        if words and words[0].lower() == CHG:
            names = [None if w.lower() == NULL else w for w in words[1:3]]
            names += [None] * (2 - len(names))
            return names[0], names[1]
    return None, None


def name_chg_files(folder: Path) -> tuple[str, str]:
    """Make file.cio's chg line in FOLDER name cal_parms.cal and
    calibration.cal where it names null; without them the model changes
    nothing. file.cio is rewritten only when its chg line changes."""
    path = folder / FILE_CIO
    lines = read_lines(path)
    for index, line in enumerate(lines):
        words = line.split()
        if index == 0 or not words or words[0].lower() != CHG:
            continue
        names = words[1:] + [NULL] * max(0, 2 - len(words[1:]))
        fixed = list(names)
        for slot in (CAL_PARMS_SLOT, CALIBRATION_SLOT):
            if fixed[slot].lower() == NULL:
                fixed[slot] = DEFAULT_NAMES[slot]
        if fixed != names:
            # The editor's layout: the section and each name in 18 columns.
            lines[index] = "".join(f"{w:<18}" for w in [words[0], *fixed]).rstrip()
            write_atomically(path, "".join(text + "\n" for text in lines))
        return fixed[CAL_PARMS_SLOT], fixed[CALIBRATION_SLOT]
    raise CalibrationError(f"{path} has no chg line to name calibration.cal on")
