"""SALib's Sobol analysis: the Saltelli design of the Sobol sequence, with
the largest power of two N for which its N(n + 2) sets fit in --trials,
and each parameter's first-order and total indices with their 95 %
confidence intervals.

An index is unresolved where its interval reaches zero (or lies below it):
at that N it cannot be told from no influence, and a true index is never
below zero. When most are, the table's last line says so, with the trials
that would narrow the widest of them, above zero, below its value: the
bootstrap intervals shrink about as 1/sqrt(N), so it is an estimate.
SALib's own guide asks more of a converged analysis: intervals of the
dominant indices within about a tenth of their value."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Mapping

import numpy as np

from .design import Array, Design, Indices, ranked

if TYPE_CHECKING:
    from .salib import Problem

KEYS = ("S1", "S1_conf", "ST", "ST_conf")
INDICES = ("S1", "ST")
CONFIDENCE = 0.95
# A base sample beyond this is no advice any more: the index is as good as zero.
LARGEST_BASE = 2**30


def unresolved(index: float, conf: float) -> bool:
    """Whether an index's interval, INDEX ± CONF, reaches zero or lies
    below it; an index or a half-width that could not be computed is
    unresolved too."""
    return not (math.isfinite(index) and math.isfinite(conf) and index - conf > 0)


def flags(values: Mapping[str, Mapping[str, float]]) -> dict[str, dict[str, bool]]:
    """Each parameter's indices, by label and S1 or ST: unresolved or not."""
    return {label: {key: unresolved(found[key], found[f"{key}_conf"]) for key in INDICES} for label, found in values.items()}


def base_to_resolve(base: int, index: float, conf: float) -> int:
    """The smallest power of two N, from BASE up, at which a half-width of
    CONF at BASE, shrinking as 1/sqrt(N), falls below INDEX (above zero);
    0 where that lies beyond LARGEST_BASE."""
    n = max(1, base)
    while conf * math.sqrt(base / n) >= index:
        n *= 2
        if n > LARGEST_BASE:
            return 0
    return n


@dataclass(frozen=True)
class Resolution:
    """How many of the indices are unresolved, and the estimate for the
    widest unresolved one above zero (LABEL's KEY): the base N and the
    trials, N(n + 2), at which its interval would fall below its value
    (0 where no index above zero is unresolved, or none would resolve)."""

    unresolved: int
    indices: int
    label: str | None = None
    key: str | None = None
    base: int = 0
    trials: int = 0

    @property
    def most(self) -> bool:
        return 2 * self.unresolved > self.indices


def resolution(values: Mapping[str, Mapping[str, float]], sets: int) -> Resolution:
    """The indices unresolved in VALUES, found over SETS trials, and the
    estimate of the trials that would resolve the widest of them above
    zero (none where SETS is 0)."""
    marked = flags(values)
    count = sum(flag for found in marked.values() for flag in found.values())
    open_above_zero = [(float(values[label][f"{key}_conf"]), label, key) for label, found in marked.items()
                       for key, flag in found.items()
                       if flag and math.isfinite(values[label][key]) and values[label][key] > 0
                       and math.isfinite(values[label][f"{key}_conf"])]
    if not open_above_zero or sets <= 0:
        return Resolution(count, len(INDICES) * len(values))
    conf, label, key = max(open_above_zero, key=lambda entry: entry[0])
    per = len(values) + 2
    base = sets // per
    needed = base_to_resolve(base, float(values[label][key]), conf)
    return Resolution(count, len(INDICES) * len(values), label, key, needed, needed * per)


def resolution_line(values: Mapping[str, Mapping[str, float]], sets: int) -> str | None:
    """The line that ends the table where most indices are unresolved."""
    found = resolution(values, sets)
    if not found.most:
        return None
    said = (f"most Sobol indices are unresolved: {found.unresolved} of {found.indices} have a 95 % interval "
            "that reaches zero")
    if found.label is None or found.key is None:
        return said + "; none of them lies above zero, so more trials may only show them to be near zero"
    index = values[found.label]
    widest = f"{found.key} of {found.label} ({index[found.key]:.3f} ± {index[f'{found.key}_conf']:.3f})"
    if found.base == 0:
        return said + f"; the widest of them above zero, {widest}, is too close to zero to resolve"
    return (said + f"; about {found.trials} trials (base N = {found.base}) would narrow the widest of them above zero, "
            f"{widest}, below its value (an estimate: the intervals shrink about as 1/√N; indices near zero "
            "may stay unresolved at any N)")


@dataclass(frozen=True)
class Sobol(Design):
    def size(self, trials: int, parameters: int) -> int:
        from .salib import sobol_base

        base = sobol_base(trials, parameters)
        return base * (parameters + 2) if base >= 2 else 0

    def minimum_trials(self, parameters: int) -> int:
        # N(n + 2) sets with N at least 2.
        return 2 * (parameters + 2)

    def why(self, trials: int, parameters: int) -> str:
        from .salib import sobol_base

        base = sobol_base(trials, parameters)
        per = parameters + 2
        return (f"sobol runs {base * per} trials, not the {trials} of --trials: its design takes N(n + 2) sets, "
                f"N = {base} times {per} for {parameters} parameters, with N a power of two, at which alone the Sobol "
                f"sequence keeps its balance; the next, N = {2 * base}, takes {2 * base * per} trials")

    def sample(self, problem: Problem, trials: int, seed: int) -> Array:
        from . import salib

        return salib.sobol_sample(problem, salib.sobol_base(trials, len(problem.labels)), seed)

    def analyse(self, problem: Problem, sets: Array, goodness: Array, seed: int) -> dict[str, dict[str, float]]:
        from . import salib

        return salib.sobol_indices(problem, goodness, seed)

    def table_lines(self, indices: Indices) -> list[str]:
        values = indices.values
        marked = flags(values)
        width = max(len(label) for label in values)
        base = indices.sets // (len(values) + 2)

        def shown(label: str, key: str) -> str:
            mark = "*" if marked[label][key] else " "
            return f"{values[label][key]:>7.3f} ± {values[label][f'{key}_conf']:<5.3f}{mark}"

        lines = [f"Sobol indices over {indices.sets} trials, base N = {base} (95 % confidence; "
                 "* unresolved: the interval reaches zero):",
                 f"  {'parameter':<{width}}  {'S1':>16}  {'ST':>16}"]
        lines += [f"  {label:<{width}}  {shown(label, 'S1')}  {shown(label, 'ST')}" for label in ranked(values, "ST")]
        closing = resolution_line(values, indices.sets)
        if closing is not None:
            lines.append(closing)
        return lines

    def extra_json(self, indices: Indices) -> dict[str, Any]:
        def interval(found: Mapping[str, float], key: str) -> list[float | None] | None:
            index, conf = found[key], found[f"{key}_conf"]
            if not (math.isfinite(index) and math.isfinite(conf)):
                return None
            return [index - conf, index + conf]

        found = resolution(indices.values, indices.sets)
        estimate = None
        if found.label is not None and found.base:
            estimate = {"label": found.label, "index": found.key, "base": found.base, "trials": found.trials}
        return {
            "confidence": CONFIDENCE,
            "intervals": {label: {key: interval(v, key) for key in INDICES} for label, v in indices.values.items()},
            "unresolved": flags(indices.values),
            "to_resolve": estimate,
        }

    @property
    def heading(self) -> str:
        return "Sobol sensitivity indices"

    def chart(self, values: Mapping[str, Mapping[str, float]], sets: int = 0) -> str:
        from matplotlib.patches import Patch

        from ..report_html import image, number, pyplot, table, text

        plt = pyplot()
        ordered = ranked(values, "ST")
        marked = flags(values)

        def cell(label: str, key: str) -> str:
            shown = number(values[label].get(key))
            return shown + (' <span class="mark">unresolved</span>' if marked[label][key] else "")

        rows = [[text(label), cell(label, "S1"), number(values[label].get("S1_conf")), cell(label, "ST"),
                 number(values[label].get("ST_conf"))] for label in ordered]
        shown = table(["parameter", "S1", "S1 ± (95 %)", "ST", "ST ± (95 %)"], rows)
        explained = ("<p>Each index with the half-width of its 95 % bootstrap interval. An index is "
                     "<span class=\"note\">unresolved</span> where its interval reaches zero: at this number of "
                     "trials it cannot be told from no influence (hatched bars).</p>")
        closing = resolution_line(values, sets)
        if closing is not None:
            explained += f"<p class=\"note\">{text(closing[0].upper() + closing[1:])}.</p>"
        figure, axes = plt.subplots(figsize=(9, 0.8 + 0.4 * len(ordered)), layout="constrained")
        place = np.arange(len(ordered))
        for shift, key, colour in ((-0.2, "S1", "tab:blue"), (0.2, "ST", "tab:orange")):
            bars = axes.barh(place + shift, [values[label].get(key, math.nan) for label in ordered], height=0.38,
                             xerr=[values[label].get(f"{key}_conf", 0.0) for label in ordered], color=colour, capsize=2)
            for bar, label in zip(bars, ordered):
                if marked[label][key]:
                    bar.set_facecolor("white")
                    bar.set_edgecolor(colour)
                    bar.set_hatch("///")
        axes.set_yticks(place, ordered, fontsize=8)
        axes.invert_yaxis()
        axes.axvline(0, color="0.3", linewidth=0.8)
        axes.set_xlabel("Sobol index (share of the objective's variance; whiskers: 95 % confidence)")
        handles = [Patch(facecolor="tab:blue", label="first order S1"), Patch(facecolor="tab:orange", label="total ST"),
                   Patch(facecolor="white", edgecolor="0.3", hatch="///", label="unresolved: the interval reaches zero")]
        axes.legend(handles=handles, fontsize=8)
        axes.grid(True, axis="x", color="0.88", linewidth=0.5)
        return shown + explained + image(figure, "Sobol first-order and total indices")


SOBOL = Sobol("sobol", "SALib's Sobol analysis: first-order and total indices, at least 2(n+2) trials")
