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

from .atomic_write import write_text
from .colours import BAND, OBSERVED, SIMULATED, VALIDATION_SHADE, unit_text
from .swat2012.outputs import object_name
from .periods import CALIBRATION, VALIDATION
from .results import Trial
from .scores import OBJECTIVES
from .series import Fit
from .contract import Parameter


def best_trials(trials: Sequence[Trial]) -> list[Trial]:
    """The trials from best to worst by the combined objective of the
    calibration period (the lower number first among equals)."""
    return sorted(trials, key=lambda t: (-t.combined[CALIBRATION], t.trial))


def write_best(path: Path, dates: Sequence[datetime.date], fit: Fit, best: Trial,
               bands: Mapping[str, tuple[Any, Any]] | None = None) -> None:
    """date, then NAME_observed and NAME_simulated of each series, and
    NAME_lower and NAME_upper, the band the algorithm gives (BANDS), where it
    gives one; empty where a value is missing."""
    kinds = ("observed", "simulated", "lower", "upper") if bands else ("observed", "simulated")
    table = io.StringIO()
    writer = csv.writer(table)
    writer.writerow(["date", *(f"{f.name}_{kind}" for f in fit.series for kind in kinds)])
    for n, day in enumerate(dates):
        row: list[str] = [day.isoformat()]
        for fitted in fit.series:
            seen = fitted.observed.get(day)
            row += ["" if seen is None else repr(seen), repr(best.simulated[fitted.name][n])]
            if bands:
                lower, upper = bands[fitted.name]
                row += [_text(lower[n]), _text(upper[n])]
        writer.writerow(row)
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
                "observed_steps": {period: len(m.positions) for period, m in f.matched.items()},
                "scores": {period: {name: _number(v) for name, v in values.items()}
                           for period, values in best.scores[f.name].items()},
            }
            for f in fit.series
        ],
    }


def write_json(path: Path, data: Mapping[str, Any]) -> None:
    """summary.json: summary_data with the algorithm's part."""
    write_text(path, json.dumps(data, indent=2) + "\n")


def write_summary(path: Path, lines: Sequence[str]) -> None:
    """summary.txt."""
    write_text(path, "\n".join(lines) + "\n")


def summary(parameters: Sequence[Parameter], trials: Sequence[Trial], fit: Fit, model: str) -> list[str]:
    best = best_trials(trials)[0]
    combined = ", ".join(f"{period} {best.combined[period]:.4f}" for period in fit.period_names)
    lines = [f"best trial {best.trial} of {len(trials)} ({model}): combined objective {combined}"]
    for fitted in fit.series:
        d = fitted.definition
        lines.append(f"  {d.name} ({d.variable} of {object_name(d.file)} {d.object}, weight {d.weight:g}, "
                     f"by {fit.objective_of(fitted)}):")
        for period in fit.period_names:
            found = best.scores[fitted.name][period]
            lines.append(f"    {period:<11} " + ", ".join(f"{name} {found[name]:.4f}" for name in OBJECTIVES))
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

    figure, panels = plt.subplots(len(fit.series), 1, figsize=(11, 1.0 + 3.2 * len(fit.series)), sharex=True, squeeze=False)
    for axes, fitted in zip(panels[:, 0], fit.series):
        d = fitted.definition
        simulated = best.simulated[fitted.name]
        low = [min(t.simulated[fitted.name][i] for t in top) for i in range(len(dates))]
        high = [max(t.simulated[fitted.name][i] for t in top) for i in range(len(dates))]
        # Missing observations break the line rather than being bridged.
        seen = [fitted.observed.get(day, math.nan) for day in dates]
        axes.fill_between(dates, low, high, color=BAND, alpha=0.25, linewidth=0, label=f"range of the best 10 % ({share})")
        axes.plot(dates, simulated, color=SIMULATED, linewidth=0.9, label=f"best simulated, trial {best.trial} ({model})")
        label = "observed (synthetic: the stand-in with known values)" if synthetic else f"observed ({d.observed.name})"
        axes.plot(dates, seen, color=OBSERVED, linewidth=0.8, marker=None if daily else "o", markersize=3, label=label)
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
        )
        axes.set_title(f"{d.name}: {d.variable} of {object_name(d.file)} {d.object} ({scored})", fontsize=10, loc="left")
        axes.legend(loc="upper right", fontsize=7)
    panels[-1, 0].set_xlabel("date")
    figure.suptitle(f"Best of {len(trials)} trials by the combined objective of the calibration period, {time_step}", fontsize=11)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)
    return path
