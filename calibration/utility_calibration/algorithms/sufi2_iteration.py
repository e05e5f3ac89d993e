"""One SUFI-2 iteration of a run: its trials and what SUFI-2 makes of them
(the 95PPU band, the p-factor and r-factor, the sensitivity and the ranges
of the next iteration, from sufi2_maths.py); the table of those ranges,
iteration-K-parameters.txt, which a modeller can edit and start a new run
with; and the iteration as summary.json and the progress line give it."""

from __future__ import annotations

import math
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Mapping, Sequence

import numpy as np
import numpy.typing as npt

from ..atomic_write import write_text
from ..periods import CALIBRATION
from ..results import Trial, full
from ..scores import goodness
from ..series import Fit, Fitted
from ..contract import Parameter
from . import sufi2_checks, sufi2_maths

Array = npt.NDArray[np.float64]


def table_name(iteration: int) -> str:
    return f"iteration-{iteration}-parameters.txt"


@dataclass(frozen=True)
class Iteration:
    """One iteration's trials and what SUFI-2 made of them."""

    number: int
    trials: tuple[Trial, ...]
    low: tuple[float, ...]  # the ranges sampled
    high: tuple[float, ...]
    behavioural: int
    bands: dict[str, tuple[Array, Array]]  # by series: the 95PPU over every printed step
    p_factor: dict[str, dict[str, float]]  # by period, then by series
    r_factor: dict[str, dict[str, float]]
    sensitivity: sufi2_maths.Sensitivity
    update: sufi2_maths.RangeUpdate
    labels: tuple[str, ...] = ()
    flow: tuple[str, ...] = ()  # the series of flow, by name

    @property
    def best(self) -> Trial:
        ran = [t for t in self.trials if t.status == "ok"]
        return sorted(ran, key=lambda t: (-t.goodness, t.trial))[0]

    @property
    def weak_bands(self) -> list[sufi2_checks.WeakBand]:
        """The flow bands whose p-factor or r-factor is short of the mark."""
        return sufi2_checks.weak_bands(self.p_factor, self.r_factor, self.flow)

    @property
    def narrowed_not_significant(self) -> list[tuple[str, float]]:
        """The parameters whose range the update narrowed though their regression was not significant."""
        return sufi2_checks.narrowed_not_significant(self.labels, self.low, self.high, self.update.low, self.update.high,
                                                     self.sensitivity.p)

    def marks(self) -> list[str]:
        """What the iteration's figures do not say by themselves, a line each."""
        lines = []
        if self.weak_bands:
            lines.append(sufi2_checks.band_line(self.weak_bands))
        if self.narrowed_not_significant:
            lines.append(sufi2_checks.narrowed_line(self.narrowed_not_significant))
        return lines


def behavioural_goodness(objective: str, value: float | None) -> float | None:
    """--behavioural in the search's terms, larger is better: VALUE itself
    for NSE and the like, -|VALUE| for the scores best at 0 (PBIAS, RSR,
    SSQR, RMSE, ...), so that --behavioural 25 with PBIAS takes |PBIAS| <= 25."""
    return None if value is None else goodness(objective, value)


def analyse(number: int, trials: Sequence[Trial], fit: Fit, low: Sequence[float], high: Sequence[float],
            threshold: float | None, labels: Sequence[str]) -> Iteration:
    """The band, factors, sensitivity and next ranges of one iteration's
    trials (failed ones take no part)."""
    ok = np.array([t.status == "ok" for t in trials], dtype=bool)
    goodnesses = np.array([t.goodness if t.status == "ok" else np.nan for t in trials], dtype=np.float64)
    values = np.array([t.values for t in trials], dtype=np.float64).reshape(len(trials), len(labels))
    chosen = sufi2_maths.behavioural(goodnesses, threshold, ok=ok)
    bands: dict[str, tuple[Array, Array]] = {}
    p_factor: dict[str, dict[str, float]] = {period: {} for period in fit.period_names}
    r_factor: dict[str, dict[str, float]] = {period: {} for period in fit.period_names}
    # Every series' band at its own step, those without observations too.
    for fitted in fit.every:
        sims = np.array([fitted.at_step(t.simulated[fitted.name]) for t, c in zip(trials, chosen) if c], dtype=np.float64)
        lower, upper = sufi2_maths.ppu95(sims.reshape(len(sims), -1) if len(sims) else np.empty((0, _steps(trials, fitted))))
        bands[fitted.name] = (lower, upper)
        # The period's observed steps: those matched after the warm-up.
        for period, matched in fitted.matched.items():
            at = list(matched.positions)
            p_factor[period][fitted.name] = sufi2_maths.p_factor(matched.observed, lower[at], upper[at])
            r_factor[period][fitted.name] = sufi2_maths.r_factor(matched.observed, lower[at], upper[at])
    sensitivity = sufi2_maths.regression_sensitivity(values, goodnesses, ok=ok)
    update = sufi2_maths.update_ranges(values, goodnesses, low, high, ok=ok, labels=labels)
    flow = tuple(f.name for f in fit.series if sufi2_checks.is_flow(f.definition.variable))
    return Iteration(number, tuple(trials), tuple(low), tuple(high), int(np.count_nonzero(chosen)), bands,
                     p_factor, r_factor, sensitivity, update, tuple(labels), flow)


def _steps(trials: Sequence[Trial], fitted: Fitted) -> int:
    return next((len(fitted.at_step(t.simulated[fitted.name])) for t in trials if fitted.name in t.simulated), 0)


def write_table(path: Path, parameters: Sequence[Parameter], low: Sequence[float] | Array, high: Sequence[float] | Array,
                comments: Sequence[str]) -> None:
    """A parameter table in the command's notation: each line's parameter
    and filters as the run's table wrote them, then min and max at full
    precision, so that --parameters with this file samples these ranges."""
    width = max(len(p.label) for p in parameters)
    lines = [f"# {c}" for c in comments]
    lines += [f"{p.label:<{width}}  {full(a)}  {full(z)}" for p, a, z in zip(parameters, low, high)]
    write_text(path, "\n".join(lines) + "\n")


def _number(value: float) -> float | None:
    # JSON has no NaN or infinity: a figure that cannot be computed is null.
    return float(value) if math.isfinite(value) else None


def _by_period(figures: Mapping[str, Mapping[str, float]]) -> dict[str, dict[str, float | None]]:
    return {period: {name: _number(v) for name, v in by_series.items()} for period, by_series in figures.items()}


def iteration_summary(iteration: Iteration, labels: Sequence[str]) -> dict[str, Any]:
    """One entry of summary.json's ``iterations``."""
    update = iteration.update
    return {
        "iteration": iteration.number,
        "trials": len(iteration.trials),
        "failed": sum(t.status != "ok" for t in iteration.trials),
        "behavioural": iteration.behavioural,
        "best_trial": iteration.best.trial,
        "best_objective": _number(iteration.best.goodness),
        "ranges": {label: [a, z] for label, a, z in zip(labels, iteration.low, iteration.high)},
        "suggested": {label: [float(a), float(z)] for label, a, z in zip(labels, update.low, update.high)},
        "kept": [label for label, kept in zip(labels, update.kept) if kept],
        "notes": list(update.notes),
        "sensitivity": {label: {"t": _number(t), "p": _number(p)}
                        for label, t, p in zip(labels, iteration.sensitivity.t, iteration.sensitivity.p)},
        "p_factor": _by_period(iteration.p_factor),
        "r_factor": _by_period(iteration.r_factor),
        "weak_bands": [{"series": w.series, "period": w.period, "figure": w.figure, "value": w.value, "limit": w.limit}
                       for w in iteration.weak_bands],
        "narrowed_not_significant": [{"label": label, "p": _number(p)} for label, p in iteration.narrowed_not_significant],
    }


def iteration_line(iteration: Iteration, count: int) -> str:
    """The line said at an iteration's end."""
    factors = []
    for period in (CALIBRATION, *[p for p in iteration.p_factor if p != CALIBRATION]):
        for name, p in iteration.p_factor.get(period, {}).items():
            r = iteration.r_factor[period][name]
            factors.append(f"{name} {period} p-factor {p:.2f} r-factor {r:.2f}")
    best = iteration.best
    return (f"iteration {iteration.number}/{count}: {iteration.behavioural} of {len(iteration.trials)} trials behavioural; "
            + "; ".join(factors) + f"; best objective {best.goodness:.4f} (trial {best.trial})")
