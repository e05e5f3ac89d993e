"""The registry of algorithms: every entry in one tuple, in the order
--algorithm lists them. Adding an algorithm is its own module and one line
here."""

from __future__ import annotations

from ..errors import CalibrationError
from .base import Algorithm
from .dds import DDS
from .dream import DREAM
from .glue import GLUE
from .lhs import LHS
from .morris import MORRIS
from .nsga2 import NSGA2
from .sceua import SCEUA
from .sobol import SOBOL
from .sufi2 import SUFI2

ENTRIES: tuple[Algorithm, ...] = (
    LHS,
    SCEUA,
    DREAM,
    SUFI2,
    SOBOL,
    MORRIS,
    DDS,
    GLUE,
    NSGA2,
)


def names() -> tuple[str, ...]:
    """--algorithm's choices, in order."""
    return tuple(entry.name for entry in ENTRIES)


def algorithm(name: str) -> Algorithm:
    for entry in ENTRIES:
        if entry.name == name:
            return entry
    raise CalibrationError(f"unknown algorithm {name} ({', '.join(names())})")
