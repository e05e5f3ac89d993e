"""The objective functions SWAT calibrators use, each owned here: its name
(as the flags, the observations table and the results spell it), its
function, and whether it is best at zero; and how each value is turned into
a goodness the search maximises.

Each function takes the observed and the simulated values of the steps both
have (o and s; ō the mean, n the count). spotpy's objective functions give
NSE, KGE, R2, RSR, logNSE, RMSE, MAE and MSE; PBIAS takes spotpy's with the
sign turned to the one hydrologists report; bR2, MNS and SSQR, which no
well-kept library has, are written here with their formulas and sources.

Goodness, larger is better: a score best at one (NSE, KGE, R2, bR2, MNS,
logNSE) as it is; a score best at zero as minus its size (PBIAS as -|PBIAS|,
RSR, SSQR, RMSE, MAE and MSE, never negative, as their negatives); a score
that cannot be computed (NaN) as -inf.
"""

from __future__ import annotations

import math
import warnings
from dataclasses import dataclass
from typing import Any, Callable, Sequence

import numpy as np
import numpy.typing as npt

from .errors import CalibrationError

Array = npt.NDArray[np.float64]
Score = Callable[[Array, Array], float]


def _of() -> Any:
    # spotpy is imported when a score is first computed, so that the flags
    # (which list the objectives) are read without it.
    import spotpy.objectivefunctions

    return spotpy.objectivefunctions

# The modified NSE's power (Krause et al. 2005 use p = 1, which weighs peaks
# less than NSE's squares do).
MNS_POWER = 1.0


def pbias(o: Array, s: Array) -> float:
    # Moriasi et al. 2007, Trans. ASABE 50:885: 100 Σ(o − s) / Σo, positive
    # when the model underestimates. spotpy's pbias is 100 Σ(s − o) / Σo.
    return -float(_of().pbias(o, s))


def br2(o: Array, s: Array) -> float:
    # Krause et al. 2005, Adv. Geosci. 5:89: |b| R² where |b| ≤ 1, else R² / |b|;
    # b the slope of the least-squares line of s on o, with an intercept.
    r2 = float(_of().rsquared(o, s))
    b = abs(float(np.polyfit(o, s, 1)[0]))
    return b * r2 if b <= 1 else r2 / b


def mns(o: Array, s: Array) -> float:
    # Krause et al. 2005: 1 − Σ|o − s|^p / Σ|o − ō|^p.
    return float(1.0 - np.sum(np.abs(o - s) ** MNS_POWER) / np.sum(np.abs(o - o.mean()) ** MNS_POWER))


def ssqr(o: Array, s: Array) -> float:
    # van Griensven & Bauwens 2003, Water Sci. Technol. 48(10): (1/n) Σ_j
    # (o_(j) − s_(j))², each series sorted on its own, j the rank: the fit of
    # the frequency distributions, whatever the timing.
    return float(np.mean((np.sort(o) - np.sort(s)) ** 2))


def log_nse(o: Array, s: Array) -> float:
    # Pushpalatha et al. 2012, J. Hydrol. 420:171: NSE of ln(o + ε) and
    # ln(s + ε), ε = ō/100 so that days of no flow stay finite.
    return float(_of().lognashsutcliffe(o, s, epsilon=float(o.mean()) / 100.0))


@dataclass(frozen=True)
class Objective:
    name: str
    score: Score
    best_at_zero: bool = False  # counts by its size, smaller is better; best at one otherwise


# Every objective function, in the order the results list them; a new one
# is one line here (and goes last, so that the results' columns keep their
# order).
FUNCTIONS = (
    Objective("NSE", lambda o, s: float(_of().nashsutcliffe(o, s))),
    Objective("KGE", lambda o, s: float(_of().kge(o, s))),
    Objective("R2", lambda o, s: float(_of().rsquared(o, s))),
    Objective("bR2", br2),
    Objective("PBIAS", pbias, best_at_zero=True),
    Objective("RSR", lambda o, s: float(_of().rsr(o, s)), best_at_zero=True),
    Objective("MNS", mns),
    Objective("SSQR", ssqr, best_at_zero=True),
    Objective("logNSE", log_nse),
    Objective("RMSE", lambda o, s: float(_of().rmse(o, s)), best_at_zero=True),
    Objective("MAE", lambda o, s: float(_of().mae(o, s)), best_at_zero=True),
    Objective("MSE", lambda o, s: float(_of().mse(o, s)), best_at_zero=True),
)
OBJECTIVES = tuple(f.name for f in FUNCTIONS)
_BY_NAME = {f.name: f for f in FUNCTIONS}


def objective_name(text: str, where: str) -> str:
    """The objective as spelled here, from any case of it."""
    for name in OBJECTIVES:
        if name.lower() == text.strip().lower():
            return name
    raise CalibrationError(f"{where}: unknown objective function {text!r} (known: {', '.join(OBJECTIVES)})")


def score(name: str, observed: Sequence[float], simulated: Sequence[float]) -> float:
    """One objective function; NaN where it cannot be computed (fewer than
    2 values, no variance, a log of a negative value)."""
    o = np.asarray(observed, dtype=np.float64)
    s = np.asarray(simulated, dtype=np.float64)
    if len(o) < 2 or len(o) != len(s):
        return math.nan
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            value = float(_BY_NAME[name].score(o, s))
        except (ValueError, ZeroDivisionError, FloatingPointError, np.linalg.LinAlgError):
            return math.nan
    return value if math.isfinite(value) else math.nan


def scores(observed: Sequence[float], simulated: Sequence[float]) -> dict[str, float]:
    """Every objective function of one series in one period."""
    return {name: score(name, observed, simulated) for name in OBJECTIVES}


def goodness(objective: str, value: float) -> float:
    """Larger is better for every objective (see the module's note)."""
    if math.isnan(value):
        return -math.inf
    return -abs(value) if _BY_NAME[objective].best_at_zero else value


def combined(goodnesses: Sequence[float], weights: Sequence[float]) -> float:
    """The weighted mean of the series' goodness, the weights normalised to
    sum 1; -inf when any series cannot be scored."""
    total = float(sum(weights))
    if any(math.isinf(g) or math.isnan(g) for g in goodnesses):
        return -math.inf
    return float(sum(g * w for g, w in zip(goodnesses, weights)) / total)

