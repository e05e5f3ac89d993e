"""The observed series: a CSV file of date and value, gaps allowed, matched
to the model's printed time steps by date."""

from __future__ import annotations

import csv
import datetime
import math
import re
from dataclasses import dataclass
from pathlib import Path
from typing import Sequence

from .errors import CalibrationError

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


def read_observed(path: Path, time_step: str) -> dict[datetime.date, float]:
    """Observed value by time step; missing values (empty, NaN, NA) are left out.

    Each row is a date (YYYY-MM-DD; YYYY-MM for monthly and YYYY for yearly
    series) and a value; a first row that is not a date is taken for the
    header, and lines from # on are comments."""
    try:
        text = path.read_text(encoding="utf-8-sig")
    except FileNotFoundError:
        raise CalibrationError(f"no observed series {path}") from None
    except (OSError, UnicodeDecodeError) as error:
        raise CalibrationError(f"cannot read the observed series {path}: {error}") from None
    series: dict[datetime.date, float] = {}
    rows = csv.reader(line for line in text.splitlines() if line.strip() and not line.lstrip().startswith("#"))
    for number, row in enumerate(rows, 1):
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
        if math.isnan(value):
            continue
        key = step_key(day, time_step)
        if key in series:
            raise CalibrationError(f"{path.name}: row {number}: a second value for the {time_step} step of {key}")
        series[key] = value
    if not series:
        raise CalibrationError(f"{path.name}: no observed values")
    return series


@dataclass(frozen=True)
class Matched:
    """The printed steps that are scored: those both series have, after the warm-up."""

    positions: tuple[int, ...]  # in the simulated series
    dates: tuple[datetime.date, ...]
    observed: tuple[float, ...]


def match(simulated_dates: Sequence[datetime.date], observed: dict[datetime.date, float], warm_up: int, source: str) -> Matched:
    if warm_up < 0 or warm_up >= len(simulated_dates):
        raise CalibrationError(f"a warm-up of {warm_up} steps leaves none of the {len(simulated_dates)} printed steps")
    pairs = [(i, d, observed[d]) for i, d in enumerate(simulated_dates) if i >= warm_up and d in observed]
    if len(pairs) < 2:
        first, last = simulated_dates[warm_up], simulated_dates[-1]
        raise CalibrationError(
            f"{source}: {len(pairs)} observed values fall in the scored period {first} to {last}; at least 2 are needed"
        )
    return Matched(tuple(p[0] for p in pairs), tuple(p[1] for p in pairs), tuple(p[2] for p in pairs))
