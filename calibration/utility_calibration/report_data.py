"""What a finished run hands to summary.json's ``iterations`` and to
report.html: plain dicts and lists built from the trials, the fit and the
SUFI-2 iterations."""

from __future__ import annotations

import datetime
import math
from typing import Any, Mapping, Sequence

import numpy as np

from .iterations import Iteration
from .periods import CALIBRATION
from .results import Trial
from .series import Fit
from .contract import Parameter, Plan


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
        "best_objective": _number(iteration.best.objective),
        "ranges": {label: [a, z] for label, a, z in zip(labels, iteration.low, iteration.high)},
        "suggested": {label: [float(a), float(z)] for label, a, z in zip(labels, update.low, update.high)},
        "kept": [label for label, kept in zip(labels, update.kept) if kept],
        "notes": list(update.notes),
        "sensitivity": {label: {"t": _number(t), "p": _number(p)}
                        for label, t, p in zip(labels, iteration.sensitivity.t, iteration.sensitivity.p)},
        "p_factor": _by_period(iteration.p_factor),
        "r_factor": _by_period(iteration.r_factor),
    }


def change_text(parameter: Parameter, value: float) -> str:
    return {"replace": f"set to {value:.6g}", "relative": f"origin x {1 + value:.4f}",
            "additive": f"origin {value:+.6g}", "percent": f"origin x {1 + value / 100:.4f}"}[parameter.rule]


def files_text(plan: Plan, position: int) -> str:
    names = [w.file_name for w in plan.writes if w.touches(position)]
    if len(names) <= 3:
        return ", ".join(names) or "none"
    kinds = sorted({name.rsplit(".", 1)[-1] for name in names})
    return f"{len(names)} files ({', '.join('.' + k for k in kinds)})"


def page_data(plan: Plan, trials: Sequence[Trial], best: Trial, fit: Fit, model: str, algorithm: str,
              dates: Sequence[datetime.date], iterations: Sequence[Iteration], behavioural: float | None,
              indices: Mapping[str, Any] | None, title: str) -> dict[str, Any]:
    """The structure report_html.render takes."""
    labels = [p.label for p in plan.parameters]
    ran = [t for t in trials if t.status == "ok"]
    series = []
    for fitted in fit.series:
        observed = np.array([fitted.observed.get(day, math.nan) for day in dates], dtype=np.float64)
        series.append({"name": fitted.name, "units": fitted.definition.unit, "observed": observed})
    periods = {}
    for period in fit.periods:
        first = period.first or dates[0]
        last = period.last or dates[-1]
        periods[period.name] = [max(first, dates[0]), min(last, dates[-1])]
    steps = []
    for iteration in iterations:
        entry = iteration_summary(iteration, labels)
        entry["scores"] = {period: {name: dict(iteration.best.scores[name][period]) for name in iteration.best.scores}
                           for period in fit.period_names}
        entry["band"] = {name: {"lower": lower, "upper": upper} for name, (lower, upper) in iteration.bands.items()}
        steps.append(entry)
    return {
        "title": title,
        "model": model,
        "algorithm": algorithm,
        "objective": fit.objective if len(fit.series) == 1 else f"weighted {fit.objective} of {len(fit.series)} series",
        "behavioural": behavioural,
        "dates": list(dates),
        "periods": periods,
        "series": series,
        "trials": {
            "labels": labels,
            "values": np.array([t.values for t in ran], dtype=np.float64).reshape(len(ran), len(labels)),
            "objective": np.array([t.objective for t in ran], dtype=np.float64),
            "iteration": [t.iteration for t in ran],
        },
        "iterations": steps,
        "best": {
            "trial": best.trial,
            "iteration": best.iteration if iterations else None,
            "objective": best.objective,
            "scores": {period: {name: dict(best.scores[name][period]) for name in best.scores} for period in fit.period_names},
            "simulated": {name: np.asarray(values, dtype=np.float64) for name, values in best.simulated.items()},
            "parameters": [{"label": p.label, "value": v, "change": change_text(p, v), "files": files_text(plan, j)}
                           for j, (p, v) in enumerate(zip(plan.parameters, best.values))],
        },
        "indices": dict(indices) if indices else None,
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
            + "; ".join(factors) + f"; best objective {best.objective:.4f} (trial {best.trial})")


def indices_summary(indices: Mapping[str, Any]) -> dict[str, Any]:
    """summary.json's ``indices``: SALib's figures, null where undefined."""
    return {"method": indices["method"], "sets": indices["sets"],
            "values": {label: {key: _number(v) for key, v in found.items()} for label, found in indices["values"].items()}}
