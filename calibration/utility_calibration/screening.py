"""Sobol and Morris sensitivity runs: SALib's design, its sets run as
trials on the workers, and SALib's indices from their objectives."""

from __future__ import annotations

import math
from typing import Any, Sequence

import numpy as np

from . import sensitivity
from .errors import CalibrationError
from .iterations import TrialBatch
from .contract import Parameter

# Morris' grid: 4 levels, the usual choice (Saltelli et al. 2004, Sensitivity
# Analysis in Practice, ch. 3), with jumps of 2/3 of each range.
MORRIS_LEVELS = 4


def design(algorithm: str, parameters: Sequence[Parameter], trials: int, seed: int) -> tuple[sensitivity.Problem, np.ndarray]:
    """The sets of the largest design that fits in TRIALS."""
    problem = sensitivity.Problem.of([p.label for p in parameters], [p.low for p in parameters], [p.high for p in parameters])
    count = len(parameters)
    if algorithm == "sobol":
        base = sensitivity.sobol_base(trials, count)
        if base < 2:
            raise CalibrationError(f"sobol needs at least {2 * (count + 2)} trials for {count} parameters")
        return problem, sensitivity.sobol_sample(problem, base, seed)
    trajectories = trials // (count + 1)
    if trajectories < 2:
        raise CalibrationError(f"morris needs at least {2 * (count + 1)} trials for {count} parameters")
    return problem, sensitivity.morris_sample(problem, trajectories, seed, MORRIS_LEVELS)


def run_screening(algorithm: str, parameters: Sequence[Parameter], batch: TrialBatch, trials: int, seed: int) -> dict[str, Any]:
    """Runs the design and analyses it: {"method", "sets", "values"}. A
    failed trial (or one that cannot be scored) counts as the worst
    objective among the others, since the analyses need every set's."""
    problem, sets = design(algorithm, parameters, trials, seed)
    ran = batch.run(1, 1, sets)
    objectives = np.array([t.objective if t.status == "ok" else math.nan for t in ran], dtype=np.float64)
    finite = objectives[np.isfinite(objectives)]
    if finite.size < 2:
        raise CalibrationError(f"{algorithm}: fewer than two of the {len(ran)} trials could be scored")
    objectives[~np.isfinite(objectives)] = float(finite.min())
    if algorithm == "sobol":
        values = sensitivity.sobol_indices(problem, objectives, seed)
    else:
        values = sensitivity.morris_indices(problem, sets, objectives, seed, MORRIS_LEVELS)
    return {"method": algorithm, "sets": len(sets), "values": values}


def indices_lines(indices: dict[str, Any]) -> list[str]:
    """The table of summary.txt, the most influential parameter first."""
    values: dict[str, dict[str, float]] = indices["values"]
    width = max(len(label) for label in values)
    if indices["method"] == "sobol":
        ranked = sorted(values, key=lambda label: -values[label]["ST"] if math.isfinite(values[label]["ST"]) else math.inf)
        lines = [f"Sobol indices over {indices['sets']} trials (95 % confidence):",
                 f"  {'parameter':<{width}}  {'S1':>15}  {'ST':>15}"]
        lines += [f"  {label:<{width}}  {values[label]['S1']:>7.3f} ± {values[label]['S1_conf']:<5.3f}  "
                  f"{values[label]['ST']:>7.3f} ± {values[label]['ST_conf']:<5.3f}" for label in ranked]
        return lines
    ranked = sorted(values, key=lambda label: -values[label]["mu_star"] if math.isfinite(values[label]["mu_star"]) else math.inf)
    lines = [f"Morris elementary effects over {indices['sets']} trials:",
             f"  {'parameter':<{width}}  {'mu*':>10}  {'sigma':>10}"]
    lines += [f"  {label:<{width}}  {values[label]['mu_star']:>10.4g}  {values[label]['sigma']:>10.4g}" for label in ranked]
    return lines
