"""The report of a finished run: the best trial by the combined objective of
the calibration period, its series beside the observed ones (best.csv), the
summary for people (summary.txt) and for tools (summary.json), and the
picture (a panel per series)."""

from __future__ import annotations

import csv
import datetime
import io
import json
import math
from pathlib import Path
from typing import Any, Mapping, Sequence

from .aggregate import label
from .atomic_write import write_text
from .colours import BAND, OBSERVED, SIMULATED, VALIDATION_SHADE, unit_text
from .periods import CALIBRATION, VALIDATION
from .results import Trial
from .scores import OBJECTIVES
from .series import Fit, Fitted
from .contract import Parameter


def best_trials(trials: Sequence[Trial]) -> list[Trial]:
    """The trials from best to worst by the combined objective of the
    calibration period (the lower number first among equals)."""
    return sorted(trials, key=lambda t: (-t.combined[CALIBRATION], t.trial))


def write_best(path: Path, dates: Sequence[datetime.date], fit: Fit, best: Trial,
               bands: Mapping[str, tuple[Any, Any]] | None = None) -> None:
    """date, then NAME_observed and NAME_simulated of each series, and
    NAME_lower and NAME_upper, the band the algorithm gives (BANDS), where it
    gives one; empty where a value is missing. Each series at its own step:
    a row per step of every series' (dates YYYY-MM-DD, YYYY-MM or YYYY),
    empty in the columns of a series at another step."""
    kinds = ("observed", "simulated", "lower", "upper") if bands else ("observed", "simulated")
    cells: dict[str, dict[str, list[str]]] = {}
    for fitted in fit.every:
        own = fitted.dates(dates)
        step = fitted.steps.step if fitted.steps is not None else "daily"
        simulated = fitted.at_step(best.simulated[fitted.name])
        lower, upper = bands.get(fitted.name, (None, None)) if bands else (None, None)
        for n, day in enumerate(own):
            seen = fitted.observed.get(day)
            row = ["" if seen is None else repr(seen), repr(simulated[n])]
            if bands:
                row += ["" if lower is None else _text(lower[n]), "" if upper is None else _text(upper[n])]
            cells.setdefault(label(day, step), {})[fitted.name] = row
    table = io.StringIO()
    writer = csv.writer(table)
    writer.writerow(["date", *(f"{f.name}_{kind}" for f in fit.every for kind in kinds)])
    # YYYY before YYYY-MM before YYYY-MM-DD: a year's row, then its months', each before its days'.
    for when in sorted(cells):
        writer.writerow([when, *(cell for f in fit.every for cell in cells[when].get(f.name, [""] * len(kinds)))])
    write_text(path, table.getvalue(), newline="")


def _text(value: float) -> str:
    return repr(float(value)) if math.isfinite(value) else ""


def _number(value: float) -> float | None:
    # JSON has no NaN or infinity: a score that cannot be computed is null.
    return value if math.isfinite(value) else None


def summary_data(parameters: Sequence[Parameter], trials: Sequence[Trial], fit: Fit, model: str) -> dict[str, Any]:
    best = best_trials(trials)[0]
    return {
        "model": model,
        "objective": fit.objective,
        "trials": len(trials),
        "best_trial": best.trial,
        "parameters": {p.label: v for p, v in zip(parameters, best.values)},
        "periods": {p.name: {"first": p.first.isoformat() if p.first else None, "last": p.last.isoformat() if p.last else None}
                    for p in fit.periods},
        "combined": {period: _number(v) for period, v in best.combined.items()},
        "series": [
            {
                "name": f.name,
                "file": f.definition.file,
                "variable": f.definition.variable,
                "object": f.definition.object,
                "weight": f.definition.weight / sum(fit.weights),
                "unit": f.definition.unit,
                "objective": fit.objective_of(f),
                "step": f.steps.step if f.steps is not None else None,
                # how the printed values add up to the series' step; None where they are taken as printed
                "aggregate": f.steps.how if f.steps is not None and not f.steps.same else None,
                "observed_steps": {period: len(m.positions) for period, m in f.matched.items()},
                "scores": {period: {name: _number(v) for name, v in values.items()}
                           for period, values in best.scores.get(f.name, {}).items()},
            }
            for f in fit.every
        ],
    }


def write_json(path: Path, data: Mapping[str, Any]) -> None:
    """summary.json: summary_data with the algorithm's part."""
    write_text(path, json.dumps(data, indent=2) + "\n")


def write_summary(path: Path, lines: Sequence[str]) -> None:
    """summary.txt."""
    write_text(path, "\n".join(lines) + "\n")


def _step_words(fitted: Fitted) -> str:
    steps = fitted.steps
    if steps is None or steps.same:
        return ""
    return f", {steps.step}: the {steps.how} of the {steps.printed} values"


def summary(parameters: Sequence[Parameter], trials: Sequence[Trial], fit: Fit, model: str) -> list[str]:
    best = best_trials(trials)[0]
    combined = ", ".join(f"{period} {best.combined[period]:.4f}" for period in fit.period_names)
    lines = [f"best trial {best.trial} of {len(trials)} ({model}): combined objective {combined}"]
    for fitted in fit.series:
        d = fitted.definition
        lines.append(f"  {d.name} ({d.variable} of {d.object_name} {d.object}, weight {d.weight:g}, "
                     f"by {fit.objective_of(fitted)}{_step_words(fitted)}):")
        for period in fit.period_names:
            found = best.scores[fitted.name][period]
            lines.append(f"    {period:<11} " + ", ".join(f"{name} {found[name]:.4f}" for name in OBJECTIVES))
    for fitted in fit.kept:
        d = fitted.definition
        lines.append(f"  {d.name} ({d.variable} of {d.object_name} {d.object}{_step_words(fitted)}): "
                     "no observations, not scored")
    for parameter, value in zip(parameters, best.values):
        meaning = {"replace": f"set to {value:.6g}", "relative": f"origin x {1 + value:.4f}", "additive": f"origin {value:+.6g}",
                   "percent": f"origin x {1 + value / 100:.4f}"}[parameter.rule]
        lines.append(f"  {parameter.label:<28} {value:>12.6g}  {meaning}")
    model_time = sum(t.model_seconds for t in trials)
    file_time = sum(t.file_seconds for t in trials)
    if file_time > 0:
        lines.append(f"model time / file work per trial: {model_time / len(trials):.3f} s / {file_time / len(trials):.4f} s ({model_time / file_time:.0f}x)")
    return lines


def plot(path: Path, dates: Sequence[datetime.date], fit: Fit, warm_up: int, trials: Sequence[Trial], time_step: str,
         standin: bool, synthetic: bool, model_name: str = "SWAT") -> Path | None:
    """A panel per series: observed and best simulated values against
    dates, the band of the best 10 % of the trials, the warm-up and the
    validation period marked, both periods' scores in the title."""
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return None
    ranked = best_trials(trials)
    best = ranked[0]
    top = ranked[: max(1, math.ceil(len(ranked) / 10))]
    model = "stand-in model, not SWAT" if standin else model_name
    share = f"best {len(top)} of {len(trials)} trials" if len(top) > 1 else "best trial"
    daily = time_step == "daily"
    validation = next((p for p in fit.periods if p.name == VALIDATION), None)

    shown = fit.every
    figure, panels = plt.subplots(len(shown), 1, figsize=(11, 1.0 + 3.2 * len(shown)), sharex=True, squeeze=False)
    for axes, fitted in zip(panels[:, 0], shown):
        d = fitted.definition
        own = fitted.dates(dates)
        own_daily = daily and (fitted.steps is None or fitted.steps.step == "daily")
        simulated = fitted.at_step(best.simulated[fitted.name])
        sims = [fitted.at_step(t.simulated[fitted.name]) for t in top]
        low = [min(s[i] for s in sims) for i in range(len(own))]
        high = [max(s[i] for s in sims) for i in range(len(own))]
        # Missing observations break the line rather than being bridged.
        seen = [fitted.observed.get(day, math.nan) for day in own]
        axes.fill_between(own, low, high, color=BAND, alpha=0.25, linewidth=0, label=f"range of the best 10 % ({share})")
        axes.plot(own, simulated, color=SIMULATED, linewidth=0.9, marker=None if own_daily else ".",
                  label=f"best simulated, trial {best.trial} ({model})")
        if d.observed is not None:
            label_text = "observed (synthetic: the stand-in with known values)" if synthetic else f"observed ({d.observed.name})"
            axes.plot(own, seen, color=OBSERVED, linewidth=0.8, marker=None if own_daily else "o", markersize=3, label=label_text)
        if warm_up:
            axes.axvspan(dates[0], dates[warm_up], color="0.9", label="warm-up, not scored")
        if validation is not None:
            first = max(validation.first or dates[0], dates[0])
            last = min(validation.last or dates[-1], dates[-1])
            if first <= last:
                axes.axvspan(first, last, color=VALIDATION_SHADE[0], alpha=VALIDATION_SHADE[1], label="validation period")
        axes.grid(True, color="0.85", linewidth=0.5)
        axes.set_ylabel(f"{d.variable} ({unit_text(fitted.unit)})" if fitted.unit else d.variable)
        objective = fit.objective_of(fitted)
        scored = "; ".join(
            f"{period} {objective} {best.scores[fitted.name][period][objective]:.3f}, "
            f"PBIAS {best.scores[fitted.name][period]['PBIAS']:.1f} %"
            for period in fit.period_names
        ) if fitted.scored else "no observations, not scored"
        step = f", {fitted.steps.step}" if fitted.steps is not None and not fitted.steps.same else ""
        axes.set_title(f"{d.name}: {d.variable} of {d.object_name} {d.object}{step} ({scored})", fontsize=10, loc="left")
        axes.legend(loc="upper right", fontsize=7)
    panels[-1, 0].set_xlabel("date")
    figure.suptitle(f"Best of {len(trials)} trials by the combined objective of the calibration period, {time_step}", fontsize=11)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)
    return path
