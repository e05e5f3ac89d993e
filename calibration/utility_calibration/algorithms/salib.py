"""Global sensitivity with SALib: the parameter sets of a Sobol or Morris
design, seeded, and the indices from the objectives of those sets.

The caller runs the sets itself (on its workers) and hands the objectives
back in the sample's order, one per row of the sample. The analyses need
every set's objective: a failed trial has to be given a value (the worst
score, say) before the analysis, or the analysis refuses. SALib is imported
by the functions that use it, so that the design's size is known without it.

Sources: Saltelli et al. 2010, Comput. Phys. Commun. 181:259 (the Sobol
design and the first-order and total estimators SALib uses); Morris 1991,
Technometrics 33:161 and Campolongo et al. 2007, Environ. Model. Softw.
22:1509 (elementary effects, mu* and sigma).
"""

from __future__ import annotations

import warnings
from dataclasses import dataclass
from typing import Any, Sequence

import numpy as np
import numpy.typing as npt

Array = npt.NDArray[np.float64]


@dataclass(frozen=True)
class Problem:
    """The parameters and their ranges as SALib takes them."""

    labels: tuple[str, ...]
    low: tuple[float, ...]
    high: tuple[float, ...]

    @classmethod
    def of(cls, labels: Sequence[str], low: Sequence[float], high: Sequence[float]) -> Problem:
        if not (len(labels) == len(low) == len(high)) or not labels:
            raise ValueError("labels, low and high must be lists of the same length, one entry per parameter")
        if len(set(labels)) != len(labels):
            raise ValueError("the parameter labels must differ")
        for label, a, z in zip(labels, low, high):
            if not float(a) < float(z):
                raise ValueError(f"{label}: the range [{a}, {z}] is empty")
        return cls(tuple(labels), tuple(float(v) for v in low), tuple(float(v) for v in high))

    def salib(self) -> dict[str, Any]:
        return {"num_vars": len(self.labels), "names": list(self.labels),
                "bounds": [[a, z] for a, z in zip(self.low, self.high)]}


def _objectives(y: npt.ArrayLike, rows: int) -> Array:
    values = np.asarray(y, dtype=np.float64)
    if values.shape != (rows,):
        raise ValueError(f"{values.size} objectives for a sample of {rows} sets")
    bad = np.count_nonzero(~np.isfinite(values))
    if bad:
        raise ValueError(f"{bad} of the {rows} objectives are not finite numbers: give failed trials a value first")
    return values


def sobol_base(trials: int, parameters: int, second_order: bool = False) -> int:
    """The largest power of two N whose Sobol design, N(D + 2) sets
    (N(2D + 2) with second-order indices), fits in ``trials``: the Sobol
    sequence keeps its balance only at powers of two. 0 when none fits."""
    per = 2 * parameters + 2 if second_order else parameters + 2
    base = 1
    while base * 2 * per <= trials:
        base *= 2
    return base if base * per <= trials else 0


def sobol_sample(problem: Problem, base: int, seed: int, second_order: bool = False) -> Array:
    """The Saltelli design of the Sobol sequence, scrambled with ``seed``:
    base(D + 2) sets, or base(2D + 2) with second-order indices. ``base``
    must be a power of two."""
    if base < 1 or base & (base - 1):
        raise ValueError(f"the Sobol design needs a power of two as its base sample, not {base}")
    from SALib.sample import sobol as sobol_sampling

    return np.asarray(
        sobol_sampling.sample(problem.salib(), base, calc_second_order=second_order, scramble=True, seed=seed),
        dtype=np.float64,
    )


def sobol_indices(problem: Problem, objectives: npt.ArrayLike, seed: int, second_order: bool = False,
                  resamples: int = 100) -> dict[str, dict[str, float]]:
    """First-order (S1) and total (ST) Sobol indices of each parameter with
    the half-widths of their 95 % bootstrap confidence intervals (S1_conf,
    ST_conf), from the objectives of :func:`sobol_sample`'s sets in its
    order."""
    d = len(problem.labels)
    per = 2 * d + 2 if second_order else d + 2
    y = np.asarray(objectives, dtype=np.float64)
    if y.size % per:
        raise ValueError(f"{y.size} objectives are no whole Sobol design of {per} sets per base sample")
    y = _objectives(y, y.size)
    from SALib.analyze import sobol as sobol_analysis

    with warnings.catch_warnings():
        # A constant objective makes SALib divide by a zero variance; the
        # indices then come out NaN, which is what the caller reports.
        warnings.simplefilter("ignore", RuntimeWarning)
        found = sobol_analysis.analyze(problem.salib(), y, calc_second_order=second_order, num_resamples=resamples,
                                       conf_level=0.95, print_to_console=False, seed=seed)
    return {
        label: {key: float(found[key][j]) for key in ("S1", "S1_conf", "ST", "ST_conf")}
        for j, label in enumerate(problem.labels)
    }


def morris_sample(problem: Problem, trajectories: int, seed: int, levels: int = 4) -> Array:
    """``trajectories`` Morris trajectories of D + 1 sets each on a grid of
    ``levels`` levels, seeded."""
    if trajectories < 2:
        raise ValueError(f"the Morris design needs at least 2 trajectories, not {trajectories}")
    if levels < 2 or levels % 2:
        raise ValueError(f"the Morris grid needs an even number of levels, not {levels}")
    from SALib.sample import morris as morris_sampling

    return np.asarray(morris_sampling.sample(problem.salib(), trajectories, num_levels=levels, seed=seed), dtype=np.float64)


def morris_indices(problem: Problem, sets: npt.ArrayLike, objectives: npt.ArrayLike, seed: int, levels: int = 4,
                   resamples: int = 100) -> dict[str, dict[str, float]]:
    """Per parameter mu* (the mean of the absolute elementary effects, its
    importance), its 95 % bootstrap half-width mu_star_conf, mu (their mean:
    the sign) and sigma (their spread: interaction or non-linearity), from the
    sets of :func:`morris_sample` and their objectives in that order."""
    x = np.asarray(sets, dtype=np.float64)
    d = len(problem.labels)
    if x.ndim != 2 or x.shape[1] != d or x.shape[0] % (d + 1):
        raise ValueError(f"the sets are no whole Morris design of trajectories of {d + 1} sets")
    y = _objectives(objectives, x.shape[0])
    from SALib.analyze import morris as morris_analysis

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        found = morris_analysis.analyze(problem.salib(), x, y, num_resamples=resamples, conf_level=0.95,
                                        print_to_console=False, num_levels=levels, seed=seed)
    return {
        label: {key: float(found[key][j]) for key in ("mu_star", "mu_star_conf", "mu", "sigma")}
        for j, label in enumerate(problem.labels)
    }
