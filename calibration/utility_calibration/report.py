"""The report of a finished run: the best trial, its flow beside the
observed one, and the picture."""

from __future__ import annotations

import csv
import datetime
import math
from pathlib import Path
from typing import Any, Sequence

from .table import Parameter
from .results import Trial
from .scores import SCORES, goodness

UNITS = "m³/s"


def best_trials(trials: Sequence[Trial], objective: str) -> list[Trial]:
    """The trials from best to worst by the objective."""
    return sorted(trials, key=lambda t: (-goodness(objective, t.scores[objective]), t.trial))


def write_best_flow(path: Path, dates: Sequence[datetime.date], observed: dict[datetime.date, float], best: Trial) -> None:
    with path.open("w", newline="", encoding="utf-8") as table:
        writer = csv.writer(table)
        writer.writerow(["date", "observed_cms", "simulated_cms"])
        for day, flow in zip(dates, best.simulated):
            seen = observed.get(day)
            writer.writerow([day.isoformat(), "" if seen is None else repr(seen), repr(flow)])


def summary(parameters: Sequence[Parameter], trials: Sequence[Trial], objective: str, model: str) -> list[str]:
    ranked = best_trials(trials, objective)
    best = ranked[0]
    lines = [
        f"best trial {best.trial} of {len(trials)} ({model}): "
        + ", ".join(f"{name} {best.scores[name]:.4f}" for name in SCORES)
    ]
    for parameter, value in zip(parameters, best.values):
        meaning = {"replace": f"set to {value:.6g}", "relative": f"origin x {1 + value:.4f}", "additive": f"origin {value:+.6g}"}[parameter.rule]
        lines.append(f"  {parameter.label:<28} {value:>12.6g}  {meaning}")
    model_time = sum(t.model_seconds for t in trials)
    file_time = sum(t.file_seconds for t in trials)
    if file_time > 0:
        lines.append(f"model time / file work per trial: {model_time / len(trials):.3f} s / {file_time / len(trials):.4f} s ({model_time / file_time:.0f}x)")
    return lines


def plot(path: Path, dates: Sequence[datetime.date], observed: dict[datetime.date, float], warm_up: int,
         trials: Sequence[Trial], objective: str, reach: int, time_step: str, standin: bool,
         observed_label: str = "observed") -> Path | None:
    """Observed and best simulated flow against dates, the band of the best
    10 % of the trials, and a log-scaled panel for the low flows."""
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return None
    ranked = best_trials(trials, objective)
    best = ranked[0]
    top = ranked[: max(1, math.ceil(len(ranked) / 10))]
    low = [min(t.simulated[i] for t in top) for i in range(len(dates))]
    high = [max(t.simulated[i] for t in top) for i in range(len(dates))]
    # Missing observations break the line rather than being bridged.
    seen = [observed.get(d, math.nan) for d in dates]
    positive = sorted(v for v in [*seen, *best.simulated] if v > 0)
    floor = positive[len(positive) // 50] / 2 if positive else 1e-3

    figure, panels = plt.subplots(2, 1, figsize=(11, 7), sharex=True, gridspec_kw={"height_ratios": [3, 2]})
    model = "stand-in model, not SWAT" if standin else "SWAT"
    daily = time_step == "daily"
    share = f"best {len(top)} of {len(trials)} trials" if len(top) > 1 else "best trial"
    for axes, log in zip(panels, (False, True)):
        axes.fill_between(dates, low, high, color="tab:blue", alpha=0.25, linewidth=0, label=f"range of the best 10 % ({share})")
        axes.plot(dates, best.simulated, color="tab:blue", linewidth=0.9, label=f"best simulated, trial {best.trial} ({model})")
        axes.plot(dates, seen, color="black", linewidth=0.8, marker=None if daily else "o", markersize=3, label=observed_label)
        if warm_up:
            axes.axvspan(dates[0], dates[warm_up], color="0.9", label="warm-up, not scored")
        axes.grid(True, color="0.85", linewidth=0.5)
        if log:
            axes.set_yscale("log", nonpositive="mask")
            axes.set_ylim(bottom=floor)
            axes.set_ylabel(f"flow ({UNITS}), log scale")
            axes.set_title("Low flows", fontsize=10, loc="left")
        else:
            axes.set_ylabel(f"{time_step} mean flow ({UNITS})")
    panels[-1].set_xlabel("date")
    scores = ", ".join(f"{name} {best.scores[name]:.3f}" for name in SCORES)
    panels[0].set_title(f"Reach {reach}, {time_step} flow: best of {len(trials)} trials by {objective} ({scores})", fontsize=11)
    panels[0].legend(loc="upper right", fontsize=8)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)
    return path
