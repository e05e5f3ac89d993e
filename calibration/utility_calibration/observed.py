"""The observed series: a CSV file of date and value, or the daily-values
RDB file the US national water information system gives out, gaps allowed,
matched to the model's printed time steps by date."""

from __future__ import annotations

import csv
import datetime
import math
import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Collection, Sequence

from .errors import CalibrationError
from .periods import Period

MISSING = {"", "nan", "na", "n/a", "-", "null", "none"}


def step_key(day: datetime.date, time_step: str) -> datetime.date:
    """The printed time step a date falls in, as the date that step starts on."""
    if time_step == "monthly":
        return day.replace(day=1)
    if time_step == "yearly":
        return datetime.date(day.year, 1, 1)
    return day


def parse_date(text: str) -> datetime.date:
    text = text.strip()
    m = re.fullmatch(r"(\d{4})-(\d{1,2})(?:-(\d{1,2}))?", text) or re.fullmatch(r"(\d{4})/(\d{1,2})(?:/(\d{1,2}))?", text)
    if m:
        return datetime.date(int(m.group(1)), int(m.group(2)), int(m.group(3) or 1))
    m = re.fullmatch(r"(\d{4})", text)
    if m:
        return datetime.date(int(text), 1, 1)
    raise ValueError(text)


@dataclass(frozen=True)
class Observed:
    """An observed series as read: value by time step (gaps left out), the
    unit the file itself names (an RDB file's parameter code; None for a
    CSV file), and an RDB file's qualifiers by time step (A approved, P
    provisional, e estimated, ...)."""

    values: dict[datetime.date, float]
    unit: str | None = None
    qualifiers: dict[datetime.date, str] = field(default_factory=dict)
    lines: dict[datetime.date, int] = field(default_factory=dict)  # the file's line of each value, from 1


# RDB parameter codes whose unit is known: 00060 discharge in ft3/s, 80154
# suspended sediment concentration in mg/l.
RDB_UNITS = {"00060": "ft3/s", "80154": "mg/l"}
RDB_VALUE = re.compile(r"(?:\d+_)?(\d{5})_(\d{5})")
RDB_FORMAT = re.compile(r"\d+[sdn]")


def _text(path: Path) -> str:
    try:
        return path.read_text(encoding="utf-8-sig")
    except FileNotFoundError:
        raise CalibrationError(f"no observed series {path}") from None
    except (OSError, UnicodeDecodeError) as error:
        raise CalibrationError(f"cannot read the observed series {path}: {error}") from None


def _is_rdb(text: str) -> bool:
    for line in text.splitlines():
        if line.startswith("#") or not line.strip():
            continue
        return line.split("\t", 1)[0].strip() == "agency_cd"
    return False


def _put(series: dict[datetime.date, float], day: datetime.date, value: float, time_step: str, where: str) -> datetime.date:
    key = step_key(day, time_step)
    if key in series:
        raise CalibrationError(f"{where}: a second value for the {time_step} step of {key}")
    series[key] = value
    return key


def read_rdb(path: Path, text: str, time_step: str, missing: Collection[float] = ()) -> Observed:
    """A daily-values RDB file: '#' comment lines, a tab-separated header
    (agency_cd, site_no, datetime, the value column TS_PARAMETER_STATISTIC
    and its _cd qualifier column), a format line, then the data. An empty
    value (its qualifier Eqp, Ice, Dis, ...) or one of MISSING is a gap;
    provisional and estimated values are kept."""
    lines = [line.rstrip("\r\n") for line in text.splitlines()]
    rows = [(number, line) for number, line in enumerate(lines, 1) if line.strip() and not line.startswith("#")]
    if len(rows) < 2:
        raise CalibrationError(f"{path.name}: an RDB file needs a header line and a format line")
    header = [word.strip() for word in rows[0][1].split("\t")]
    formats = [word.strip() for word in rows[1][1].split("\t")]
    if not all(RDB_FORMAT.fullmatch(word) for word in formats):
        raise CalibrationError(f"{path.name} line {rows[1][0]}: {rows[1][1]!r} is not the RDB format line (such as 5s 15s 20d 14n 10s)")
    if "datetime" not in header:
        raise CalibrationError(f"{path.name}: no datetime column in its header ({', '.join(header)})")
    values = [name for name in header if RDB_VALUE.fullmatch(name)]
    if not values:
        raise CalibrationError(f"{path.name}: no value column (TS_PARAMETER_STATISTIC) in its header ({', '.join(header)})")
    if len(values) > 1:
        flows = [name for name in values if RDB_VALUE.fullmatch(name).group(1) == "00060"]  # type: ignore[union-attr]
        if len(flows) != 1:
            raise CalibrationError(f"{path.name}: several value columns ({', '.join(values)}); keep one")
        values = flows
    column = values[0]
    at, date_at = header.index(column), header.index("datetime")
    qualifier_at = header.index(column + "_cd") if column + "_cd" in header else None
    parameter = RDB_VALUE.fullmatch(column).group(1)  # type: ignore[union-attr]
    series: dict[datetime.date, float] = {}
    qualifiers: dict[datetime.date, str] = {}
    numbers: dict[datetime.date, int] = {}
    for number, line in rows[2:]:
        cells = line.split("\t")
        where = f"{path.name} line {number}"
        if len(cells) <= max(at, date_at):
            raise CalibrationError(f"{where}: {len(cells)} columns, the header has {len(header)}")
        try:
            day = datetime.date.fromisoformat(cells[date_at].strip()[:10])
        except ValueError:
            raise CalibrationError(f"{where}: {cells[date_at].strip()!r} is not a date (YYYY-MM-DD)") from None
        cell = cells[at].strip()
        if not cell:
            continue
        try:
            value = float(cell)
        except ValueError:
            raise CalibrationError(f"{where}: {cell!r} is not a number") from None
        if not math.isfinite(value) or value in missing:
            continue
        key = _put(series, day, value, time_step, where)
        numbers[key] = number
        if qualifier_at is not None and qualifier_at < len(cells):
            qualifiers[key] = cells[qualifier_at].strip()
    if not series:
        raise CalibrationError(f"{path.name}: no observed values")
    return Observed(series, RDB_UNITS.get(parameter), qualifiers, numbers)


def read_series(path: Path, time_step: str, missing: Collection[float] = ()) -> Observed:
    """An observed series from a CSV or an RDB file (told apart by their
    contents: an RDB header starts with agency_cd); the values in MISSING
    (missing-value codes such as -999) are gaps."""
    text = _text(path)
    if _is_rdb(text):
        return read_rdb(path, text, time_step, missing)
    return _read_csv(path, text, time_step, missing)


def read_observed(path: Path, time_step: str) -> dict[datetime.date, float]:
    """Observed value by time step; missing values (empty, NaN, NA) are left out."""
    return read_series(path, time_step).values


DATE_FORMS = (("daily", re.compile(r"\d{4}([-/])\d{1,2}\1\d{1,2}")), ("monthly", re.compile(r"\d{4}[-/]\d{1,2}")),
              ("yearly", re.compile(r"\d{4}")))


def file_step(path: Path) -> str:
    """The step of an observed file's dates: daily (YYYY-MM-DD, and every
    RDB file), monthly (YYYY-MM) or yearly (YYYY); one for the whole file."""
    text = _text(path)
    if _is_rdb(text):
        return "daily"
    found: dict[str, str] = {}
    rows = csv.reader(line for line in text.splitlines() if line.strip() and not line.lstrip().startswith("#"))
    for row in rows:
        cell = row[0].strip() if row else ""
        form = next((step for step, pattern in DATE_FORMS if pattern.fullmatch(cell)), None)
        if form is not None:
            found.setdefault(form, cell)
    if len(found) > 1:
        shown = " and ".join(f"{step} dates ({cell})" for step, cell in found.items())
        raise CalibrationError(f"{path.name}: {shown} in one file: one time step per observed file")
    return next(iter(found), "daily")


def _read_csv(path: Path, text: str, time_step: str, missing: Collection[float] = ()) -> Observed:
    """Each row is a date (YYYY-MM-DD; YYYY-MM for monthly and YYYY for yearly
    series) and a value; a first row that is not a date is taken for the
    header, and lines from # on are comments."""
    series: dict[datetime.date, float] = {}
    numbers: dict[datetime.date, int] = {}
    kept = [(at, line) for at, line in enumerate(text.splitlines(), 1) if line.strip() and not line.lstrip().startswith("#")]
    rows = csv.reader(line for _, line in kept)
    for (line_number, _), (number, row) in zip(kept, enumerate(rows, 1)):
        if len(row) < 2:
            raise CalibrationError(f"{path.name}: row {number} is not date,value: {','.join(row)}")
        try:
            day = parse_date(row[0])
        except ValueError:
            if number == 1:
                continue
            raise CalibrationError(f"{path.name}: row {number}: {row[0].strip()!r} is not a date (YYYY-MM-DD)") from None
        cell = row[1].strip()
        if cell.lower() in MISSING:
            continue
        try:
            value = float(cell)
        except ValueError:
            raise CalibrationError(f"{path.name}: row {number}: {cell!r} is not a number") from None
        if math.isnan(value) or value in missing:
            continue
        numbers[_put(series, day, value, time_step, f"{path.name}: row {number}")] = line_number
    if not series:
        raise CalibrationError(f"{path.name}: no observed values")
    return Observed(series, lines=numbers)


@dataclass(frozen=True)
class Matched:
    """The printed steps that are scored: those both series have, after the warm-up."""

    positions: tuple[int, ...]  # in the simulated series
    dates: tuple[datetime.date, ...]
    observed: tuple[float, ...]


def match(simulated_dates: Sequence[datetime.date], observed: dict[datetime.date, float], warm_up: int, source: str,
          within: Period | None = None) -> Matched:
    """The scored steps of one series in one period (the whole printed
    period after the warm-up where WITHIN is None)."""
    if warm_up < 0 or warm_up >= len(simulated_dates):
        raise CalibrationError(f"a warm-up of {warm_up} steps leaves none of the {len(simulated_dates)} printed steps")
    pairs = [(i, d, observed[d]) for i, d in enumerate(simulated_dates)
             if i >= warm_up and d in observed and (within is None or within.holds(d))]
    if len(pairs) < 2:
        scored = [d for d in simulated_dates[warm_up:] if within is None or within.holds(d)] or simulated_dates[warm_up:]
        name = "scored" if within is None else within.name
        raise CalibrationError(
            f"{source}: {len(pairs)} observed values fall in the {name} period {scored[0]} to {scored[-1]}; at least 2 are needed"
        )
    return Matched(tuple(p[0] for p in pairs), tuple(p[1] for p in pairs), tuple(p[2] for p in pairs))
