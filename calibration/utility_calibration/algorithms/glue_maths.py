"""GLUE on plain arrays (Beven and Binley 1992, Hydrol. Process. 6:279):
a Latin hypercube of the table's ranges, the behavioural trials, their
likelihood weights, and the weighted 2.5 % and 97.5 % quantiles of the
simulated values at each printed step (the band) and of each parameter.

The likelihood of a trial is its combined goodness g of the calibration
period, the objective trials.csv records (larger is better). A behavioural
trial is one whose g reaches the threshold; its weight is
w_i = g_i / sum_j g_j over the behavioural trials. Weights must be positive,
so the threshold must be above 0: every behavioural g is then at least it.

The p-factor and r-factor of the band are SUFI-2's (sufi2_maths.p_factor and
sufi2_maths.r_factor), so that the two bands are measured alike.

Every function takes the trials as rows: ``values`` is (trials, parameters),
``objectives`` is (trials,), ``simulations`` is (trials, steps). A trial
whose model run failed is marked False in ``ok`` and is never behavioural;
its rows may hold anything (NaN), since a weight of 0 takes no part.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Mapping, Sequence

import numpy as np
import numpy.typing as npt

from . import sufi2_maths
from ..errors import CalibrationError

Array = npt.NDArray[np.float64]
Mask = npt.NDArray[np.bool_]

# The band's ends and the parameters' quantiles.
LOWER, MIDDLE, UPPER = 0.025, 0.5, 0.975

# How far short of a quantile a cumulated weight may fall and still reach
# it. The weights are rounded quotients and their running sum rounds once
# more at each step, so a share that is exactly 0.025 comes out as
# 0.024999999999999998 (40 trials of equal goodness: the first weight) or
# 0.9749999999999985 for 0.975 (78 of 80): compared as they are, the band
# would take the next value for no reason but rounding. The error of a sum
# of n weights is at most about n * 2**-53, below 1e-9 up to millions of
# trials; a real shortfall of a billionth of the total weight is not a
# difference any band could show.
TOLERANCE = 1e-9

# The columns sorted at once: a block of trials x columns keeps the sort's
# index, weight and running-sum tables to about 16 MB each, whatever the
# number of printed steps (1000 behavioural trials of 30 years of days would
# otherwise take some 90 MB a table).
_BLOCK_CELLS = 1 << 21


def sample(low: Sequence[float], high: Sequence[float], trials: int, seed: int) -> Array:
    """``trials`` parameter sets by Latin hypercube in [low, high), seeded by
    (seed, 1): the sets SUFI-2's first iteration draws with that seed, so
    that the two analyses of one sample can be set side by side."""
    return sufi2_maths.latin_hypercube(low, high, trials, seed=[seed, 1])


def check_threshold(threshold: float) -> None:
    """A threshold the weights can be made with: a finite number above 0."""
    if not (math.isfinite(threshold) and threshold > 0.0):
        raise CalibrationError(
            f"GLUE's behavioural goodness must be above 0, not {threshold:g}: the trials' weights are their "
            "goodness, so a behavioural trial needs a positive one"
        )


def behavioural(objectives: npt.ArrayLike, threshold: float, ok: npt.ArrayLike | None = None) -> Mask:
    """The trials that ran and whose goodness reaches ``threshold``; a
    CalibrationError naming the threshold and the best goodness found where
    none does."""
    check_threshold(threshold)
    g = np.asarray(objectives, dtype=np.float64)
    if g.ndim != 1:
        raise ValueError("objectives must be one value per trial")
    ran = sufi2_maths.behavioural(g, None, ok=ok)
    chosen = sufi2_maths.behavioural(g, threshold, ok=ok) & np.isfinite(g)
    if not np.any(chosen):
        count = int(np.count_nonzero(ran))
        scored = g[ran & np.isfinite(g)]
        found = (f"the best goodness found in the {count} trials that ran is {float(np.max(scored)):.6g}" if scored.size
                 else f"none of the {count} trials that ran could be scored")
        raise CalibrationError(
            f"no trial reached the behavioural goodness {threshold:g}: {found}; lower --behavioural "
            "(with --resume, the trials that ran are taken again)"
        )
    return chosen


def weights(objectives: npt.ArrayLike, chosen: npt.ArrayLike) -> Array:
    """w_i = g_i / sum_j g_j over the chosen trials, 0 for the others."""
    g = np.asarray(objectives, dtype=np.float64)
    mask = np.asarray(chosen, dtype=bool)
    if mask.shape != g.shape or g.ndim != 1:
        raise ValueError("objectives and chosen must be one value per trial")
    picked = g[mask]
    if picked.size == 0 or not (np.all(np.isfinite(picked)) and np.all(picked > 0.0)):
        raise ValueError("the chosen trials need a finite goodness above 0 each")
    w = np.zeros(g.shape, dtype=np.float64)
    w[mask] = picked / float(np.sum(picked))
    return w


def weighted_quantiles(values: npt.ArrayLike, w: npt.ArrayLike,
                       quantiles: Sequence[float] = (LOWER, MIDDLE, UPPER)) -> Array:
    """Each column's weighted quantiles, one row per quantile: the column's
    values sorted ascending, their weights cumulated, and the first value
    whose cumulated weight reaches the quantile (within TOLERANCE). Tied
    values are one value whichever of them is reached first. The weights
    are those of :func:`weights`, summing to 1 (they are not normalised
    again: that would round them once more); rows of weight 0 take no
    part. A column with a value that is not finite in a weighted row has
    NaN quantiles, and so do all columns when no row has weight."""
    v = np.asarray(values, dtype=np.float64)
    weight = np.asarray(w, dtype=np.float64)
    q = np.asarray(quantiles, dtype=np.float64)
    if v.ndim != 2 or weight.shape != (v.shape[0],):
        raise ValueError("values must be a table of trials by columns and the weights one per trial")
    if not (np.all(np.isfinite(weight)) and np.all(weight >= 0.0)):
        raise ValueError("the weights must be finite and not negative")
    if np.any(weight > 0.0) and abs(float(np.sum(weight)) - 1.0) > TOLERANCE:
        raise ValueError(f"the weights must sum to 1, not {float(np.sum(weight))!r}")
    if q.ndim != 1 or not np.all((q >= 0.0) & (q <= 1.0)):
        raise ValueError("the quantiles must lie between 0 and 1")
    keep = weight > 0.0
    v, weight = v[keep], weight[keep]
    trials, columns = v.shape
    out = np.full((q.size, columns), math.nan)
    if trials == 0:
        return out
    block = max(1, _BLOCK_CELLS // trials)
    for start in range(0, columns, block):
        # A column's values side by side in memory (a row of the transposed
        # block): sorting along rows is about 1.4 times as fast as down
        # the strided columns.
        part = np.ascontiguousarray(v[:, start : start + block].T)
        order = np.argsort(part, axis=1, kind="stable")
        ordered = np.take_along_axis(part, order, axis=1)
        cumulated = np.cumsum(weight[order], axis=1)
        down = np.arange(part.shape[0])
        for k, quantile in enumerate(q):
            # The running sums only grow, so argmax finds the first that
            # reaches; the last one is 1 within rounding, within the
            # tolerance of any quantile up to 1.
            first = np.argmax(cumulated >= quantile - TOLERANCE, axis=1)
            out[k, start : start + block] = ordered[down, first]
    out[:, ~np.all(np.isfinite(v), axis=0)] = math.nan
    return out


def band(simulations: npt.ArrayLike, w: npt.ArrayLike) -> tuple[Array, Array]:
    """The weighted 2.5 % and 97.5 % quantiles of the simulated values at
    each printed step."""
    ends = weighted_quantiles(simulations, w, (LOWER, UPPER))
    return ends[0], ends[1]


def parameter_quantiles(values: npt.ArrayLike, w: npt.ArrayLike) -> Array:
    """Each parameter's weighted 2.5 %, 50 % and 97.5 % quantiles, one
    column per parameter."""
    return weighted_quantiles(values, w, (LOWER, MIDDLE, UPPER))



@dataclass(frozen=True)
class Analysis:
    """What GLUE makes of a run's trials."""

    threshold: float  # the behavioural goodness
    chosen: Mask  # per trial: behavioural
    weights: Array  # per trial; 0 outside the behavioural ones
    bands: dict[str, tuple[Array, Array]]  # by series: the band over every printed step
    quantiles: Array  # (3, parameters): the weighted 2.5 %, 50 % and 97.5 % quantiles

    @property
    def count(self) -> int:
        return int(np.count_nonzero(self.chosen))


def analyse(values: npt.ArrayLike, objectives: npt.ArrayLike, simulations: Mapping[str, npt.ArrayLike],
            threshold: float, ok: npt.ArrayLike | None = None) -> Analysis:
    """The behavioural trials, their weights, the band of each series and
    the parameters' quantiles."""
    chosen = behavioural(objectives, threshold, ok=ok)
    w = weights(objectives, chosen)
    bands = {name: band(sims, w) for name, sims in simulations.items()}
    return Analysis(threshold, chosen, w, bands, parameter_quantiles(values, w))
