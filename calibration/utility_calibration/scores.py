"""The scores of a trial: the objective functions, and how each is turned
into a goodness the search maximises."""

from __future__ import annotations

import math
import warnings
from typing import Callable, Sequence

import numpy as np
import numpy.typing as npt
import spotpy

Score = Callable[[npt.NDArray[np.float64], npt.NDArray[np.float64]], float]
# The scores of the trials, in the order of OBJECTIVES.
SCORES: dict[str, Score] = {
    "NSE": spotpy.objectivefunctions.nashsutcliffe,
    "KGE": spotpy.objectivefunctions.kge,
    "PBIAS": spotpy.objectivefunctions.pbias,
    "R2": spotpy.objectivefunctions.rsquared,
}


def scores(observed: Sequence[float], simulated: Sequence[float]) -> dict[str, float]:
    """Every score of one trial (PBIAS in percent, positive when the model
    underestimates)."""
    result = {}
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        for name, score in SCORES.items():
            result[name] = float(score(np.asarray(observed, dtype=np.float64), np.asarray(simulated, dtype=np.float64)))
    return result


def goodness(objective: str, value: float) -> float:
    """Larger is better for every objective: PBIAS counts by its size."""
    if math.isnan(value):
        return -math.inf
    return -abs(value) if objective == "PBIAS" else value
