"""One SUFI-2 iteration on plain arrays: the Latin hypercube sample of the
current ranges, the behavioural trials, their 95PPU band, the p-factor and
r-factor, the regression sensitivity of the objective on the parameters,
and the ranges the next iteration samples.

Sources: Abbaspour, Johnson and van Genuchten 2004, Vadose Zone J. 3:1340
(the range update, their eqs. 4 to 8); Abbaspour et al. 2007, J. Hydrol.
333:413 (the 95PPU, p-factor, r-factor and the regression sensitivity).

Every function takes the trials as rows: ``values`` is (trials, parameters),
``objectives`` is (trials,), ``simulations`` is (trials, steps). A trial
whose model run failed is marked False in ``ok`` and takes no part in the
band, the regression or the update; a trial whose objective is not finite
(a score of a flat simulation) is left out of the regression and the
update too, which cannot take it, but its simulation still counts in the
band when it is behavioural.
"""

from __future__ import annotations

import inspect
import math
from dataclasses import dataclass, field
from typing import Any, Sequence

import numpy as np
import numpy.typing as npt
from scipy import stats
from scipy.stats import qmc

Array = npt.NDArray[np.float64]
Mask = npt.NDArray[np.bool_]


def _mask(ok: npt.ArrayLike | None, count: int) -> Mask:
    if ok is None:
        return np.ones(count, dtype=bool)
    mask = np.asarray(ok, dtype=bool)
    if mask.shape != (count,):
        raise ValueError(f"ok has {mask.size} entries for {count} trials")
    return mask


def latin_hypercube(low: npt.ArrayLike, high: npt.ArrayLike, trials: int, seed: int | Sequence[int]) -> Array:
    """``trials`` parameter sets, one per row, by Latin hypercube in
    [low, high) (McKay, Beckman and Conover 1979; SciPy's sampler: each
    parameter's range cut into ``trials`` equal strata, one point drawn in
    each, the strata paired at random). ``seed`` is anything NumPy's
    SeedSequence takes, so that (seed, iteration) gives each iteration its
    own stream and a run can be repeated to the bit."""
    lower = np.asarray(low, dtype=np.float64)
    upper = np.asarray(high, dtype=np.float64)
    if lower.ndim != 1 or lower.shape != upper.shape or lower.size == 0:
        raise ValueError("low and high must be two lists of the same length, one value per parameter")
    if trials < 1:
        raise ValueError(f"the sample needs at least one trial, not {trials}")
    if not np.all(lower < upper):
        bad = int(np.argmin(lower < upper))
        raise ValueError(f"parameter {bad + 1}: the range [{lower[bad]}, {upper[bad]}] is empty")
    rng = np.random.default_rng(np.random.SeedSequence(seed))
    # SciPy 1.15 renamed the sampler's seed argument rng; older ones take seed.
    keyword = "rng" if "rng" in inspect.signature(qmc.LatinHypercube).parameters else "seed"
    sampler = qmc.LatinHypercube(d=lower.size, **{keyword: rng})
    unit = sampler.random(trials)
    return np.asarray(qmc.scale(unit, lower, upper), dtype=np.float64)


def behavioural(objectives: npt.ArrayLike, threshold: float | None = None, *, maximize: bool = True,
                ok: npt.ArrayLike | None = None) -> Mask:
    """The trials whose objective reaches ``threshold`` (at least it where
    larger is better, at most it where smaller is); every trial that ran
    when no threshold is given. A failed trial is never behavioural, nor is
    one whose objective is NaN once a threshold is given."""
    g = np.asarray(objectives, dtype=np.float64)
    mask = _mask(ok, g.size)
    if threshold is None:
        return mask
    with np.errstate(invalid="ignore"):
        reached = g >= threshold if maximize else g <= threshold
    return mask & reached


def ppu95(simulations: npt.ArrayLike) -> tuple[Array, Array]:
    """The 95PPU at each printed step: the 2.5th and 97.5th percentiles of
    the given trials' simulated values (Abbaspour et al. 2007, sec. 2.3),
    by NumPy's default linear interpolation between order statistics. With
    no trial the band is NaN everywhere."""
    sims = np.asarray(simulations, dtype=np.float64)
    if sims.ndim != 2:
        raise ValueError("simulations must be a table of trials by steps")
    if sims.shape[0] == 0:
        empty = np.full(sims.shape[1], math.nan)
        return empty, empty.copy()
    lower, upper = np.percentile(sims, [2.5, 97.5], axis=0)
    return np.asarray(lower, dtype=np.float64), np.asarray(upper, dtype=np.float64)


def _observed_steps(observed: npt.ArrayLike, lower: npt.ArrayLike, upper: npt.ArrayLike) -> tuple[Array, Array, Array]:
    obs = np.asarray(observed, dtype=np.float64)
    low = np.asarray(lower, dtype=np.float64)
    high = np.asarray(upper, dtype=np.float64)
    if not (obs.shape == low.shape == high.shape) or obs.ndim != 1:
        raise ValueError("observed, lower and upper must be series of the same length")
    # A gap in the observations (NaN) is no observed step: the period's
    # steps are those that have an observation.
    seen = np.isfinite(obs)
    return obs[seen], low[seen], high[seen]


def p_factor(observed: npt.ArrayLike, lower: npt.ArrayLike, upper: npt.ArrayLike) -> float:
    """The share of observed steps with lower <= observed <= upper
    (Abbaspour et al. 2007, sec. 2.3). NaN when the period has no
    observation or the band is missing at one of its steps."""
    obs, low, high = _observed_steps(observed, lower, upper)
    if obs.size == 0 or not (np.all(np.isfinite(low)) and np.all(np.isfinite(high))):
        return math.nan
    return float(np.mean((low <= obs) & (obs <= high)))


def r_factor(observed: npt.ArrayLike, lower: npt.ArrayLike, upper: npt.ArrayLike) -> float:
    """The mean width of the band over the observed steps divided by the
    sample standard deviation (n - 1) of those observations (Abbaspour et
    al. 2007, eq. 1). NaN with fewer than two observations, observations
    that do not vary, or a band missing at an observed step."""
    obs, low, high = _observed_steps(observed, lower, upper)
    if obs.size < 2 or not (np.all(np.isfinite(low)) and np.all(np.isfinite(high))):
        return math.nan
    spread = float(np.std(obs, ddof=1))
    if spread == 0.0:
        return math.nan
    return float(np.mean(high - low)) / spread


def _usable(values: npt.ArrayLike, objectives: npt.ArrayLike, ok: npt.ArrayLike | None) -> tuple[Array, Array]:
    b = np.asarray(values, dtype=np.float64)
    g = np.asarray(objectives, dtype=np.float64)
    if b.ndim != 2 or g.shape != (b.shape[0],):
        raise ValueError("values must be a table of trials by parameters and objectives one value per trial")
    keep = _mask(ok, g.size) & np.isfinite(g) & np.all(np.isfinite(b), axis=1)
    return b[keep], g[keep]


@dataclass(frozen=True)
class Sensitivity:
    """Per parameter the coefficient, its t-statistic and two-sided p-value;
    NaN throughout when the fit is not determined (note says why)."""

    coefficient: Array
    t: Array
    p: Array
    note: str = ""


def regression_sensitivity(values: npt.ArrayLike, objectives: npt.ArrayLike, ok: npt.ArrayLike | None = None) -> Sensitivity:
    """Ordinary least squares of the objective on the parameter values with
    an intercept, g = a + sum_j beta_j b_j (Abbaspour et al. 2007, eq. 2);
    t_j = beta_j / SE(beta_j), SE from s^2 (X'X)^-1 with s^2 = RSS/(N-n-1);
    p_j two-sided from Student's t with N - n - 1 degrees of freedom. A
    larger |t| and a smaller p mark a more sensitive parameter."""
    b, g = _usable(values, objectives, ok)
    trials, count = b.shape
    nan = np.full(count, math.nan)
    freedom = trials - count - 1
    if freedom < 1:
        return Sensitivity(nan, nan, nan, f"{trials} usable trials are too few to fit {count} parameters and an intercept")
    design = np.column_stack([np.ones(trials), b])
    coefficients, _, rank, _ = np.linalg.lstsq(design, g, rcond=None)
    if rank < count + 1:
        return Sensitivity(nan, nan, nan, "the parameter values are collinear (a parameter did not vary)")
    residuals = g - design @ coefficients
    variance = float(residuals @ residuals) / freedom
    covariance = variance * np.linalg.inv(design.T @ design)
    error = np.sqrt(np.diag(covariance))[1:]
    beta = coefficients[1:]
    with np.errstate(divide="ignore", invalid="ignore"):
        # An exact fit leaves no residual: t is infinite, p zero, for every
        # coefficient that is not itself zero.
        t = beta / error
    p = 2.0 * stats.t.sf(np.abs(t), freedom)
    return Sensitivity(np.asarray(beta, dtype=np.float64), np.asarray(t, dtype=np.float64), np.asarray(p, dtype=np.float64))


def pair_sensitivity(values: npt.ArrayLike, objectives: npt.ArrayLike) -> tuple[Array, int]:
    """J'J of the sensitivity matrix J, one row per pair (i, k) of trials,
    J_j = (g_i - g_k) / (b_ij - b_kj) (Abbaspour et al. 2004, eq. 4), and the
    number of pairs that made it. A pair in which some parameter has the same
    value in both trials has no finite row and is left out whole: the
    difference quotient is undefined there, and keeping the pair's other
    entries would weigh it as a partial row. Built pair by pair of the first
    trial, so that the N(N-1)/2 rows are never held at once."""
    b = np.asarray(values, dtype=np.float64)
    g = np.asarray(objectives, dtype=np.float64)
    count = b.shape[1]
    product = np.zeros((count, count))
    pairs = 0
    for i in range(b.shape[0] - 1):
        db = b[i] - b[i + 1 :]
        dg = g[i] - g[i + 1 :]
        whole = np.all(db != 0.0, axis=1)
        rows = dg[whole, None] / db[whole]
        product += rows.T @ rows
        pairs += int(np.count_nonzero(whole))
    return product, pairs


def new_range(best: float, spread: float, quantile: float, low: float, high: float) -> tuple[float, float]:
    """The published update of one parameter's range (Abbaspour et al. 2004,
    eqs. 6 to 8): the 95 % limits b_lower = b* - t s and b_upper = b* + t s
    around the best trial's value; b'_min = b_lower - d and b'_max = b_upper +
    d with d = max((b_lower - b_min)/2, (b_max - b_upper)/2); then the
    intersection with the current range [low, high], so that a range only
    narrows. Without the intersection d can be negative where the limits
    overshoot both ends, and the formula then shrinks the limits; the
    interval always holds b*."""
    b_lower = best - quantile * spread
    b_upper = best + quantile * spread
    shift = max((b_lower - low) / 2.0, (high - b_upper) / 2.0)
    return max(b_lower - shift, low), min(b_upper + shift, high)


@dataclass(frozen=True)
class RangeUpdate:
    """The ranges the next iteration samples, per parameter; kept[j] is True
    where the current range stays, with the reason in notes."""

    low: Array
    high: Array
    kept: Mask
    best: Array  # the best trial's values b*
    spread: Array  # s_j = sqrt(C_jj); NaN where not determined
    quantile: float  # t_{nu,0.025}
    notes: tuple[str, ...] = field(default=())


def update_ranges(values: npt.ArrayLike, objectives: npt.ArrayLike, low: npt.ArrayLike, high: npt.ArrayLike, *,
                  maximize: bool = True, ok: npt.ArrayLike | None = None,
                  labels: Sequence[str] | None = None) -> RangeUpdate:
    """The new ranges from one iteration's trials (Abbaspour et al. 2004):
    J'J over all pairs of trials; C = s_g^2 (J'J)^-1, s_g^2 the sample
    variance (n - 1) of the objectives; s_j = sqrt(C_jj); t_{nu,0.025} the
    upper 2.5 % point of Student's t, nu = N - n (SciPy's t.ppf(0.975, nu),
    so that b* +- t s spans 95 %); then :func:`new_range` per parameter.
    Where J'J is singular, C_jj is not a positive number, or a range would be
    empty, the current range stays, and a note says so."""
    lower = np.asarray(low, dtype=np.float64)
    upper = np.asarray(high, dtype=np.float64)
    b, g = _usable(values, objectives, ok)
    trials, count = b.shape
    if lower.shape != (count,) or upper.shape != (count,):
        raise ValueError(f"low and high need one value for each of the {count} parameters")
    names = list(labels) if labels is not None else [f"parameter {j + 1}" for j in range(count)]
    kept = np.ones(count, dtype=bool)
    nan = np.full(count, math.nan)
    freedom = trials - count
    if trials < 2 or freedom < 1:
        note = f"{trials} usable trials are too few to update {count} ranges: every range kept"
        return RangeUpdate(lower.copy(), upper.copy(), kept, nan, nan, math.nan, (note,))
    best = b[int(np.argmax(g) if maximize else np.argmin(g))]
    product, pairs = pair_sensitivity(b, g)
    quantile = float(stats.t.ppf(0.975, freedom))
    try:
        if pairs < count or np.linalg.matrix_rank(product) < count:
            raise np.linalg.LinAlgError
        inverse = np.linalg.inv(product)
    except np.linalg.LinAlgError:
        note = "the sensitivity matrix J'J is singular: every range kept"
        return RangeUpdate(lower.copy(), upper.copy(), kept, best.copy(), nan, quantile, (note,))
    variance = float(np.var(g, ddof=1))
    diagonal = variance * np.diag(inverse)
    spread = np.full(count, math.nan)
    new_low = lower.copy()
    new_high = upper.copy()
    notes = []
    for j in range(count):
        if not (math.isfinite(diagonal[j]) and diagonal[j] >= 0.0):
            notes.append(f"{names[j]}: its variance C_jj is {diagonal[j]:.6g}: range kept")
            continue
        spread[j] = math.sqrt(diagonal[j])
        a, z = new_range(float(best[j]), float(spread[j]), quantile, float(lower[j]), float(upper[j]))
        if not (math.isfinite(a) and math.isfinite(z) and a < z):
            notes.append(f"{names[j]}: the new range [{a:.6g}, {z:.6g}] would be empty: range kept")
            continue
        new_low[j], new_high[j] = a, z
        kept[j] = False
    return RangeUpdate(new_low, new_high, kept, best.copy(), spread, quantile, tuple(notes))


def iteration_figures(observed: npt.ArrayLike, simulations: npt.ArrayLike, objectives: npt.ArrayLike,
                      threshold: float | None = None, *, maximize: bool = True,
                      ok: npt.ArrayLike | None = None) -> dict[str, Any]:
    """The band and factors of one series over one period: the behavioural
    trials, their 95PPU, p-factor and r-factor. ``observed`` and the
    columns of ``simulations`` cover the same steps."""
    chosen = behavioural(objectives, threshold, maximize=maximize, ok=ok)
    sims = np.asarray(simulations, dtype=np.float64)
    lower, upper = ppu95(sims[chosen])
    return {
        "behavioural": int(np.count_nonzero(chosen)),
        "lower": lower,
        "upper": upper,
        "p_factor": p_factor(observed, lower, upper),
        "r_factor": r_factor(observed, lower, upper),
    }
