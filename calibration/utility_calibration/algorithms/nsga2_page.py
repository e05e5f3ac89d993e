"""NSGA-II's section of report.html: the Pareto front among every trial of
the run (for two series, the one's goodness against the other's; for more,
parallel coordinates, an axis per series), the trials on it, and what the
page's best trial is in a run of several objectives."""

from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

from ..periods import CALIBRATION
from ..report_html import image, number, pyplot, table, text
from ..scores import FUNCTIONS

if TYPE_CHECKING:
    from .nsga2_search import Front

Array = npt.NDArray[np.float64]

# Parallel coordinates draw at most this many trials off the front (evenly
# chosen), so that a long run stays a picture rather than a grey block.
DRAWN = 1500


def axis_label(name: str, objective: str) -> str:
    # Scores best at 0 are searched as -|score|, so that larger is better on every axis.
    at_zero = next(f.best_at_zero for f in FUNCTIONS if f.name == objective)
    return f"{name}: −|{objective}|" if at_zero else f"{name}: {objective}"


def low_edge(values: Array) -> float | None:
    """Where an axis starts when a few very poor trials (an NSE of -50)
    would squeeze the rest into a corner: near the worst 5 %, as the dotty
    plots do; None where the trials lie close enough."""
    if values.size < 20:
        return None
    edge, top, bottom = np.percentile(values, [5, 100, 0])
    span = top - edge
    return float(edge - 0.1 * span) if span > 0 and edge - bottom > 2 * span else None


def _two(finding: Front, shown: npt.NDArray[np.bool_]) -> tuple[str, bool]:
    plt = pyplot()
    scored = finding.goodness[shown]
    on = finding.front[shown]
    figure, axes = plt.subplots(figsize=(7.5, 5.6), layout="constrained")
    axes.scatter(scored[~on, 0], scored[~on, 1], s=10, color="0.6", alpha=0.6, linewidths=0,
                 label=f"off the front ({np.count_nonzero(~on)})")
    # The front from the best in the first series to the best in the
    # second, as the edge of what it dominates.
    front = scored[on][np.lexsort((-scored[on, 1], -scored[on, 0]))]
    axes.plot(front[:, 0], front[:, 1], drawstyle="steps-post", color="tab:blue", linewidth=1, zorder=2)
    axes.scatter(front[:, 0], front[:, 1], s=22, color="tab:blue", zorder=3, label=f"Pareto front ({len(front)})")
    best = finding.best
    if best is not None:
        row = finding.goodness[[t.trial for t in finding.trials].index(best.trial)]
        axes.scatter([row[0]], [row[1]], s=110, marker="*", color="tab:red", zorder=4,
                     label=f"best by the combined objective (trial {best.trial})")
    clipped = False
    for column, limit in ((0, axes.set_xlim), (1, axes.set_ylim)):
        edge = low_edge(scored[:, column])
        if edge is not None:
            limit(edge, float(scored[:, column].max()) + 0.05 * (float(scored[:, column].max()) - edge))
            clipped = True
    axes.set_xlabel(axis_label(finding.series[0], finding.objectives[0]) + " (larger is better)")
    axes.set_ylabel(axis_label(finding.series[1], finding.objectives[1]) + " (larger is better)")
    axes.grid(True, color="0.88", linewidth=0.5)
    axes.legend(fontsize=8, loc="best")
    return image(figure, "the Pareto front: each trial's goodness in one series against the other's"), clipped


def _parallel(finding: Front, shown: npt.NDArray[np.bool_]) -> tuple[str, bool]:
    plt = pyplot()
    scored = finding.goodness[shown]
    on = finding.front[shown]
    count = scored.shape[1]
    edges = [low_edge(scored[:, j]) for j in range(count)]
    low = np.array([scored[:, j].min() if edge is None else edge for j, edge in enumerate(edges)])
    high = scored.max(axis=0)
    span = np.where(high > low, high - low, 1.0)
    # Each axis from its worst shown trial (0) to its best (1); a trial
    # below an axis' start is drawn at it.
    placed = np.clip((scored - low) / span, 0.0, 1.0)
    where = np.arange(count)
    figure, axes = plt.subplots(figsize=(max(7.0, 2.2 * count), 5.2), layout="constrained")
    off = np.flatnonzero(~on)
    if off.size > DRAWN:
        off = off[np.unique(np.linspace(0, off.size - 1, DRAWN).astype(int))]
    for k, row in enumerate(placed[off]):
        axes.plot(where, row, color="0.7", linewidth=0.5, alpha=0.5, label=f"off the front ({np.count_nonzero(~on)})" if k == 0 else None)
    for k, row in enumerate(placed[on]):
        axes.plot(where, row, color="tab:blue", linewidth=1.1, alpha=0.85, label=f"Pareto front ({np.count_nonzero(on)})" if k == 0 else None)
    best = finding.best
    if best is not None:
        index = [t.trial for t in finding.trials].index(best.trial)
        if shown[index]:
            axes.plot(where, placed[int(np.count_nonzero(shown[:index]))], color="tab:red", linewidth=2.2,
                      label=f"best by the combined objective (trial {best.trial})")
    for j in where:
        axes.axvline(j, color="0.3", linewidth=0.8)
        axes.annotate(number(high[j]), (j, 1.0), xytext=(0, 4), textcoords="offset points", ha="center", fontsize=8)
        axes.annotate(number(low[j]), (j, 0.0), xytext=(0, -12), textcoords="offset points", ha="center", fontsize=8)
    axes.set_xticks(where, [axis_label(name, objective) for name, objective in zip(finding.series, finding.objectives)],
                    fontsize=8)
    axes.set_yticks([])
    axes.set_ylim(-0.08, 1.08)
    axes.set_xlim(-0.25, count - 0.75)
    axes.set_ylabel("goodness on each axis, its worst shown trial to its best")
    axes.legend(fontsize=8, loc="lower left", bbox_to_anchor=(0.0, 1.04), ncol=3, frameon=False)
    return image(figure, "the Pareto front in parallel coordinates: an axis per series"), any(e is not None for e in edges)


def _front_table(finding: Front) -> str:
    header = ["trial", *(f"{name} {objective}" for name, objective in zip(finding.series, finding.objectives)),
              "combined"]
    rows = []
    for trial in sorted((t for t, on in zip(finding.trials, finding.front) if on), key=lambda t: t.trial):
        cells = [number(trial.scores[name][CALIBRATION][objective]) for name, objective in zip(finding.series, finding.objectives)]
        marked = f"{trial.trial} (best)" if finding.best is not None and trial.trial == finding.best.trial else str(trial.trial)
        rows.append([text(marked), *cells, number(trial.goodness)])
    return table(header, rows)


def pareto_section(finding: Front) -> list[str]:
    shown = np.all(np.isfinite(finding.goodness), axis=1)
    left_out = len(finding.trials) - int(np.count_nonzero(shown))
    count = int(np.count_nonzero(finding.front))
    parts = ["<h2>Pareto front</h2>"]
    sentence = (f"Each series' goodness in the calibration period is an objective of its own: {count} of the "
                f"{len(finding.trials)} trials are on the Pareto front, where no other trial is as good in every series "
                "and better in one.")
    if finding.best is not None:
        sentence += (f" The best trial of this page, trial {finding.best.trial}, is the best by the combined objective, "
                     "the series' weights: one point of the front, which other weights would move along it.")
    if left_out:
        sentence += f" {left_out} trials that failed, or that a series could not be scored in, are left out."
    parts.append(f"<p>{text(sentence)}</p>")
    if np.count_nonzero(shown) == 0:
        parts.append("<p>No scored trials to plot.</p>")
        return parts
    picture, clipped = _two(finding, shown) if len(finding.series) == 2 else _parallel(finding, shown)
    parts.append(picture)
    if clipped:
        parts.append("<p>An axis starts near the worst 5 % of the trials where a few lie far below the rest"
                     + (": those are drawn at its start.</p>" if len(finding.series) > 2 else ".</p>"))
    parts.append("<h3>The trials on the front</h3>")
    parts.append(_front_table(finding))
    return parts

