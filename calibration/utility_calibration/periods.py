"""The calibration and validation periods: each a range of dates of the
printed steps. The search sees the calibration period only; every trial is scored
in both. The model runs over its whole simulated period each trial, and the
warm-up steps are never scored."""

from __future__ import annotations

import datetime
from dataclasses import dataclass
from typing import Sequence

from .errors import CalibrationError

CALIBRATION, VALIDATION = "calibration", "validation"


@dataclass(frozen=True)
class Period:
    """A calibration or validation period by name, its first and last dates
    included; None: the first (or last) printed step."""

    name: str
    first: datetime.date | None = None
    last: datetime.date | None = None

    def holds(self, day: datetime.date) -> bool:
        return (self.first is None or self.first <= day) and (self.last is None or day <= self.last)

    def __str__(self) -> str:
        return f"{self.first or 'the first printed step'} to {self.last or 'the last printed step'}"


def parse_range(name: str, text: str) -> Period:
    """FIRST:LAST as YYYY-MM-DD:YYYY-MM-DD; either side may be left empty."""
    first, sep, last = text.partition(":")
    if not sep:
        raise CalibrationError(f"--{name} {text!r}: expected FIRST:LAST, such as 1983-01-01:1984-12-31")
    try:
        begin = datetime.date.fromisoformat(first.strip()) if first.strip() else None
        end = datetime.date.fromisoformat(last.strip()) if last.strip() else None
    except ValueError:
        raise CalibrationError(f"--{name} {text!r}: dates are YYYY-MM-DD") from None
    if begin is not None and end is not None and end < begin:
        raise CalibrationError(f"--{name} {text!r}: ends before it begins")
    return Period(name, begin, end)


def periods(calibration: str | None, validation: str | None,
            dates: Sequence[datetime.date] = ()) -> tuple[Period, ...]:
    """The calibration period first (the whole printed period when none is
    given), then the validation period where one is given. With the printed
    DATES, a period that lies outside them is refused as such, before it
    could pass for one that overlaps the other."""
    found = [parse_range(CALIBRATION, calibration) if calibration else Period(CALIBRATION)]
    if validation:
        found.append(parse_range(VALIDATION, validation))
    if dates:
        for period in found:
            if (period.last is not None and period.last < dates[0]) or (period.first is not None and period.first > dates[-1]):
                raise CalibrationError(
                    f"the {period.name} period ({period}) lies outside the simulated period, {dates[0]} to {dates[-1]}"
                )
    if validation:
        a, b = found
        overlap_first = max(a.first or datetime.date.min, b.first or datetime.date.min)
        overlap_last = min(a.last or datetime.date.max, b.last or datetime.date.max)
        if overlap_first <= overlap_last:
            whole = "" if calibration else ": give --calibration FIRST:LAST apart from it"
            raise CalibrationError(f"the calibration period ({a}) and the validation period ({b}) overlap{whole}")
    return tuple(found)


def check_within(ranges: Sequence[Period], dates: Sequence[datetime.date], warm_up: int) -> None:
    """Each period must hold scored printed steps."""
    scored = dates[warm_up:]
    for period in ranges:
        if not any(period.holds(d) for d in scored):
            raise CalibrationError(
                f"the {period.name} period ({period}) holds none of the scored printed steps, {scored[0]} to {scored[-1]}"
            )
