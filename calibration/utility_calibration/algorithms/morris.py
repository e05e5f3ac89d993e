"""SALib's Morris elementary effects: trials // (n + 1) trajectories on a
grid of 4 levels, and each parameter's mu*, its confidence, mu and sigma."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import TYPE_CHECKING, Mapping

from .design import Array, Design, Indices, ranked

if TYPE_CHECKING:
    from .salib import Problem

# Morris' grid: 4 levels, the usual choice (Saltelli et al. 2004, Sensitivity
# Analysis in Practice, ch. 3), with jumps of 2/3 of each range.
LEVELS = 4
KEYS = ("mu_star", "mu_star_conf", "mu", "sigma")


@dataclass(frozen=True)
class Morris(Design):
    def size(self, trials: int, parameters: int) -> int:
        trajectories = trials // (parameters + 1)
        return trajectories * (parameters + 1) if trajectories >= 2 else 0

    def minimum_trials(self, parameters: int) -> int:
        # Two trajectories of n + 1 sets.
        return 2 * (parameters + 1)

    def why(self, trials: int, parameters: int) -> str:
        per = parameters + 1
        trajectories = trials // per
        return (f"morris runs {trajectories * per} trials, not the {trials} of --trials: its design takes whole "
                f"trajectories of n + 1 = {per} sets for {parameters} parameters, {trajectories} of them; one more "
                f"takes {(trajectories + 1) * per} trials")

    def sample(self, problem: Problem, trials: int, seed: int) -> Array:
        from . import salib

        return salib.morris_sample(problem, trials // (len(problem.labels) + 1), seed, LEVELS)

    def analyse(self, problem: Problem, sets: Array, goodness: Array, seed: int) -> dict[str, dict[str, float]]:
        from . import salib

        return salib.morris_indices(problem, sets, goodness, seed, LEVELS)

    def table_lines(self, indices: Indices) -> list[str]:
        values = indices.values
        width = max(len(label) for label in values)
        lines = [f"Morris elementary effects over {indices.sets} trials:",
                 f"  {'parameter':<{width}}  {'mu*':>10}  {'sigma':>10}"]
        lines += [f"  {label:<{width}}  {values[label]['mu_star']:>10.4g}  {values[label]['sigma']:>10.4g}"
                  for label in ranked(values, "mu_star")]
        return lines

    @property
    def heading(self) -> str:
        return "Morris sensitivity indices"

    def chart(self, values: Mapping[str, Mapping[str, float]], sets: int = 0) -> str:
        from ..report_html import image, number, pyplot, table, text

        plt = pyplot()
        ordered = ranked(values, "mu_star")
        rows = [[text(label), *(number(values[label].get(k)) for k in KEYS)] for label in ordered]
        shown = table(["parameter", "μ*", "μ* ± (95 %)", "μ", "σ"], rows)
        figure, axes = plt.subplots(figsize=(7, 5), layout="constrained")
        x = [values[label].get("mu_star", math.nan) for label in ordered]
        y = [values[label].get("sigma", math.nan) for label in ordered]
        axes.scatter(x, y, color="tab:blue")
        for label, a, b in zip(ordered, x, y):
            if math.isfinite(a) and math.isfinite(b):
                axes.annotate(str(label), (a, b), fontsize=7, xytext=(3, 3), textcoords="offset points")
        axes.set_xlabel("μ* (importance)")
        axes.set_ylabel("σ (interaction, non-linearity)")
        axes.grid(True, color="0.88", linewidth=0.5)
        return shown + image(figure, "Morris mu* against sigma")


MORRIS = Morris("morris", "SALib's Morris elementary effects, at least 2(n+1) trials")
