"""What every kind's parameter table shares: a line ends with the range
searched, and a table names each parameter once."""

from __future__ import annotations

import math
from typing import Sequence, TypeVar

from .contract import Parameter
from .errors import CalibrationError

P = TypeVar("P", bound=Parameter)


def checked_table(parameters: Sequence[P], source: str) -> tuple[P, ...]:
    """A table's parameters, refused when it has none or names one twice."""
    if not parameters:
        raise CalibrationError(f"{source}: no parameters")
    labels = [p.label for p in parameters]
    for label in labels:
        if labels.count(label) > 1:
            raise CalibrationError(f"{source}: {label} is listed twice")
    return tuple(parameters)


def table_range(words: Sequence[str], where: str, between: str) -> tuple[float, float]:
    """The min and max that end a table line: its last two words."""
    if len(words) < 3:
        raise CalibrationError(f"{where}: expected {words[0]} [{between}] min max")
    try:
        low, high = float(words[-2]), float(words[-1])
    except ValueError:
        raise CalibrationError(f"{where}: range {words[-2]!r} to {words[-1]!r} is not numeric") from None
    if not (math.isfinite(low) and math.isfinite(high) and low < high):
        raise CalibrationError(f"{where}: min {words[-2]} is not below max {words[-1]}")
    return low, high
