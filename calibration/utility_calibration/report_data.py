"""What a finished run hands to report.html: the plain structure
(report_html's note) built from the trials, the fit and the plan."""

from __future__ import annotations

import datetime
import math
from pathlib import Path
from typing import Any, Sequence

import numpy as np

from .results import Trial
from .series import Fit
from .contract import Parameter, Plan


def change_text(parameter: Parameter, value: float) -> str:
    return {"replace": f"set to {value:.6g}", "relative": f"origin x {1 + value:.4f}",
            "additive": f"origin {value:+.6g}", "percent": f"origin x {1 + value / 100:.4f}"}[parameter.rule]


def files_text(plan: Plan, position: int) -> str:
    names = [w.file_name for w in plan.writes if w.touches(position)]
    if len(names) <= 3:
        return ", ".join(names) or "none"
    kinds = sorted({name.rsplit(".", 1)[-1] for name in names})
    return f"{len(names)} files ({', '.join('.' + k for k in kinds)})"


def project_name(project: Path | None) -> str:
    """The project as a person calls it: the folder given to --project, or
    the one holding its TxtInOut (above Scenarios/NAME of an editor's
    project); the bundled sample without --project."""
    if project is None:
        return "Bundled sample project"
    folder = project.resolve()
    if folder.name.lower() == "txtinout":
        folder = folder.parent
        if folder.parent.name.lower() == "scenarios":
            folder = folder.parent.parent
    return folder.name or str(folder)


def title(project: Path | None, algorithm: str) -> str:
    """report.html's title: the project and the algorithm."""
    return f"{project_name(project)}: {algorithm}"


def page_data(plan: Plan, trials: Sequence[Trial], best: Trial, fit: Fit, model: str, algorithm: str,
              dates: Sequence[datetime.date], behavioural: float | None, title: str,
              origin: Path | str = "") -> dict[str, Any]:
    """The structure report_html.Page takes."""
    labels = [p.label for p in plan.parameters]
    ran = [t for t in trials if t.status == "ok"]
    series = []
    # Each series at its own step: its dates, observed and best simulated values.
    for fitted in fit.every:
        own = fitted.dates(dates)
        observed = np.array([fitted.observed.get(day, math.nan) for day in own], dtype=np.float64)
        steps = fitted.steps
        series.append({"name": fitted.name, "units": fitted.unit or fitted.definition.unit,
                       "variable": fitted.definition.variable, "observed": observed, "dates": own,
                       "step": steps.step if steps is not None else "", "scored": fitted.scored,
                       "aggregate": "" if steps is None or steps.same else f"the {steps.how} of the {steps.printed} values"})
    periods = {}
    for period in fit.periods:
        first = period.first or dates[0]
        last = period.last or dates[-1]
        periods[period.name] = [max(first, dates[0]), min(last, dates[-1])]
    return {
        "title": title,
        "project": str(origin),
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
            "goodness": np.array([t.goodness for t in ran], dtype=np.float64),
            "iteration": [t.iteration for t in ran],
        },
        "best": {
            "trial": best.trial,
            "iteration": best.iteration,
            "goodness": best.goodness,
            "scores": {period: {name: dict(best.scores[name][period]) for name in best.scores} for period in fit.period_names},
            "simulated": {f.name: np.asarray(f.at_step(best.simulated[f.name]), dtype=np.float64) for f in fit.every},
            "parameters": [{"label": p.label, "value": v, "change": change_text(p, v), "files": files_text(plan, j)}
                           for j, (p, v) in enumerate(zip(plan.parameters, best.values))],
        },
    }
