"""SALib's Sobol analysis: the Saltelli design of the Sobol sequence, with
the largest power of two N for which its N(n + 2) sets fit in --trials,
and each parameter's first-order and total indices."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import TYPE_CHECKING, Mapping

import numpy as np

from .design import Array, Design, Indices, ranked

if TYPE_CHECKING:
    from .salib import Problem

KEYS = ("S1", "S1_conf", "ST", "ST_conf")


@dataclass(frozen=True)
class Sobol(Design):
    def size(self, trials: int, parameters: int) -> int:
        from .salib import sobol_base

        base = sobol_base(trials, parameters)
        return base * (parameters + 2) if base >= 2 else 0

    def minimum_trials(self, parameters: int) -> int:
        # N(n + 2) sets with N at least 2.
        return 2 * (parameters + 2)

    def sample(self, problem: Problem, trials: int, seed: int) -> Array:
        from . import salib

        return salib.sobol_sample(problem, salib.sobol_base(trials, len(problem.labels)), seed)

    def analyse(self, problem: Problem, sets: Array, goodness: Array, seed: int) -> dict[str, dict[str, float]]:
        from . import salib

        return salib.sobol_indices(problem, goodness, seed)

    def table_lines(self, indices: Indices) -> list[str]:
        values = indices.values
        width = max(len(label) for label in values)
        lines = [f"Sobol indices over {indices.sets} trials (95 % confidence):",
                 f"  {'parameter':<{width}}  {'S1':>15}  {'ST':>15}"]
        lines += [f"  {label:<{width}}  {values[label]['S1']:>7.3f} ± {values[label]['S1_conf']:<5.3f}  "
                  f"{values[label]['ST']:>7.3f} ± {values[label]['ST_conf']:<5.3f}" for label in ranked(values, "ST")]
        return lines

    @property
    def heading(self) -> str:
        return "Sobol sensitivity indices"

    def chart(self, values: Mapping[str, Mapping[str, float]]) -> str:
        from ..report_html import image, number, pyplot, table, text

        plt = pyplot()
        ordered = ranked(values, "ST")
        rows = [[text(label), *(number(values[label].get(k)) for k in KEYS)] for label in ordered]
        shown = table(["parameter", "S1", "S1 ± (95 %)", "ST", "ST ± (95 %)"], rows)
        figure, axes = plt.subplots(figsize=(9, 0.8 + 0.4 * len(ordered)), layout="constrained")
        place = np.arange(len(ordered))
        for shift, key, colour in ((-0.2, "S1", "tab:blue"), (0.2, "ST", "tab:orange")):
            axes.barh(place + shift, [values[label].get(key, math.nan) for label in ordered], height=0.38,
                      xerr=[values[label].get(f"{key}_conf", 0.0) for label in ordered], color=colour,
                      label={"S1": "first order S1", "ST": "total ST"}[key], capsize=2)
        axes.set_yticks(place, ordered, fontsize=8)
        axes.invert_yaxis()
        axes.set_xlabel("Sobol index (bars: 95 % confidence)")
        axes.legend(fontsize=8)
        axes.grid(True, axis="x", color="0.88", linewidth=0.5)
        return shown + image(figure, "Sobol first-order and total indices")


SOBOL = Sobol("sobol", "SALib's Sobol analysis: first-order and total indices, at least 2(n+2) trials")
