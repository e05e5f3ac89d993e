"""SUFI-2 on the workers: each iteration samples its ranges by Latin
hypercube, runs the sets as one batch of trials, and works out the 95PPU
band, the p-factor and r-factor, the sensitivity and the ranges of the
next iteration (sufi2_iteration.py, on sufi2_maths.py);
iteration-K-parameters.txt holds those ranges.

Trials are numbered by their place in the run, (K - 1) N + 1 to K N for
iteration K of N sets, and iteration K's sample is seeded by (seed, K), so a
resumed run draws the same sets, finds the trials that ended among the
results and runs only the others: it ends with what the same run would have
uninterrupted.
"""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any

from .base import Bands, Finding, Plain, Planned, Search, Settings

if TYPE_CHECKING:
    from ..report_html import Page
    from .sufi2_iteration import Iteration


@dataclass(frozen=True)
class Iterations(Finding):
    """Every iteration of the run, and where the last one's table is."""

    iterations: tuple[Iteration, ...]
    labels: tuple[str, ...]
    table: Path


@dataclass(frozen=True)
class Sufi2(Plain):
    def minimum_trials(self, parameters: int) -> int:
        # The regression and the range update need N - n - 1 >= 1 degrees
        # of freedom in every iteration.
        return parameters + 2

    def planned(self, settings: Settings, parameters: int) -> Planned:
        return Planned(settings.trials, settings.iterations)

    def run(self, search: Search) -> Finding:
        from . import sufi2_maths
        from .sufi2_iteration import analyse, behavioural_goodness, iteration_line, table_name, write_table

        settings, parameters = search.settings, search.parameters
        trials, iterations = settings.trials, settings.iterations
        labels = [p.label for p in parameters]
        low = [p.low for p in parameters]
        high = [p.high for p in parameters]
        threshold = behavioural_goodness(search.fit.objective, settings.behavioural)
        done: list[Iteration] = []
        for number in range(1, iterations + 1):
            sets = sufi2_maths.latin_hypercube(low, high, trials, seed=[settings.seed, number])
            ran = search.runner.batch(number, (number - 1) * trials + 1, sets)
            found = analyse(number, ran, search.fit, low, high, threshold, labels)
            comments = [
                f"ranges suggested by SUFI-2 iteration {number} of {iterations} ({trials} trials, {found.behavioural} "
                f"behavioural); start a new run with --parameters {table_name(number)}",
                *found.update.notes,
                *(f"{label}: narrowed though its regression was not significant "
                  f"(p {'undetermined' if p != p else format(p, '.3g')}); its true value may lie outside"
                  for label, p in found.narrowed_not_significant),
            ]
            write_table(search.out / table_name(number), parameters, found.update.low, found.update.high, comments)
            done.append(found)
            search.line(iteration_line(found, iterations))
            for mark in found.marks():
                search.line(f"  {mark}")
            low = [float(v) for v in found.update.low]
            high = [float(v) for v in found.update.high]
        return Iterations(tuple(done), tuple(labels), search.out / table_name(iterations))

    def summary_lines(self, finding: Finding) -> list[str]:
        from .sufi2_iteration import iteration_line

        assert isinstance(finding, Iterations)
        lines = []
        for iteration in finding.iterations:
            lines.append(iteration_line(iteration, len(finding.iterations)))
            lines += [f"  {mark}" for mark in iteration.marks()]
        lines.append(f"suggested ranges: {finding.table}")
        lines += [f"  {note}" for note in finding.iterations[-1].update.notes]
        return lines

    def summary_json(self, finding: Finding) -> dict[str, Any]:
        from .sufi2_iteration import iteration_summary

        assert isinstance(finding, Iterations)
        planned = sum(len(it.trials) for it in finding.iterations)
        return {"planned_trials": planned, "iterations": [iteration_summary(it, finding.labels) for it in finding.iterations]}

    def bands(self, finding: Finding) -> Bands | None:
        assert isinstance(finding, Iterations)
        return finding.iterations[-1].bands

    def report_sections(self, finding: Finding, page: Page) -> list[str]:
        from .sufi2_iteration import iteration_summary
        from .sufi2_page import sections

        assert isinstance(finding, Iterations)
        steps = []
        for iteration in finding.iterations:
            entry = iteration_summary(iteration, finding.labels)
            best = iteration.best
            entry["scores"] = {period: {name: dict(best.scores[name][period]) for name in best.scores}
                               for period in best.combined}
            entry["band"] = {name: {"lower": lower, "upper": upper} for name, (lower, upper) in iteration.bands.items()}
            steps.append(entry)
        return sections(page, steps, finding.labels)


SUFI2 = Sufi2("sufi2", "SUFI-2: --iterations iterations of a Latin hypercube, each narrowing the ranges, "
              "at least n+2 trials an iteration", takes=frozenset({"iterations", "behavioural"}))
