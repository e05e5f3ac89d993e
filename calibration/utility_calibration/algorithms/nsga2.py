"""NSGA-II (Deb et al. 2002, IEEE Trans. Evol. Comput. 6:182): a
multi-objective search over the series' own goodness in the calibration
period, one objective per series, so that a run shows what fitting one
series costs another rather than one weighted compromise.

pymoo's NSGA2 is driven generation by generation (ask and tell): each
generation's sets go to the workers in one batch, and their goodness goes
back to pymoo. Its operators are pymoo's (simulated binary crossover and
polynomial mutation, Deb's); the first generation is a Latin hypercube, as
the lhs search samples. The Pareto front is taken over every trial of the
run, not only the last population, since an early trial that no later one
beats is as much a result as a late one.

The entry (NSGA2) runs it on the workers and marks the front in the
results: a pareto column in trials.csv, summary.json's pareto, summary.txt's
lines and report.html's chart (nsga2_page.py). The best trial stays the
best by the combined objective, which is one point of the front.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable

import numpy as np
import numpy.typing as npt

from ..errors import CalibrationError
from ..periods import CALIBRATION
from ..report import best_trials
from ..results import Trial
from .base import Finding, Plain, Search
from .nsga2_search import Front, evolve, generations, minimum_trials, pareto_front, population, series_goodness

if TYPE_CHECKING:
    from ..report_html import Page

Array = npt.NDArray[np.float64]
Mask = npt.NDArray[np.bool_]
Evaluate = Callable[[Array], Array]

@dataclass(frozen=True)
class Nsga2(Plain):
    def minimum_trials(self, parameters: int) -> int:
        return minimum_trials(parameters)

    def run(self, search: Search) -> Finding:
        fit, settings = search.fit, search.settings
        if len(fit.series) < 2:
            raise CalibrationError(f"{self.name} needs at least 2 series, this run has {len(fit.series)}")
        low = [p.low for p in search.parameters]
        high = [p.high for p in search.parameters]
        ran: list[Trial] = []
        planned = len(generations(settings.trials, len(low)))

        def evaluate(sets: Array) -> Array:
            # Trials numbered by their place in the run, so that a resumed
            # run, which breeds the same sets from the same answers, finds
            # those that ended.
            trials = search.runner.batch(1, len(ran) + 1, sets)
            ran.extend(trials)
            on = int(np.count_nonzero(pareto_front(series_goodness(fit, ran))))
            search.line(f"generation {len(evaluated) + 1} of {max(planned, len(evaluated) + 1)}: {len(trials)} trials; "
                        f"{on} of the {len(ran)} so far on the Pareto front")
            evaluated.append(len(trials))
            return series_goodness(fit, trials)

        evaluated: list[int] = []
        evolved = evolve(low, high, len(fit.series), settings.trials, settings.seed, evaluate)
        table = series_goodness(fit, ran)
        scored = [t for t in ran if t.status == "ok"]
        return Front(tuple(f.name for f in fit.series), tuple(fit.objective_of(f) for f in fit.series), tuple(ran),
                     table, pareto_front(table), best_trials(scored)[0] if scored else None,
                     population(settings.trials, len(low)), int(evolved.generation.max()))

    def summary_lines(self, finding: Finding) -> list[str]:
        assert isinstance(finding, Front)
        objectives = ", ".join(f"{name} {objective}" for name, objective in zip(finding.series, finding.objectives))
        lines = [f"NSGA-II: {finding.generations} generations of a population of {finding.population} "
                 f"({len(finding.trials)} trials); an objective per series, in the calibration period: {objectives}"]
        on = [t for t, f in zip(finding.trials, finding.front) if f]
        lines.append(f"Pareto front: {len(on)} of {len(finding.trials)} trials, no other as good in every series and "
                     "better in one:")
        for trial in sorted(on, key=lambda t: t.trial):
            lines.append(f"  trial {trial.trial}: " + ", ".join(
                f"{name} {objective} {trial.scores[name][CALIBRATION][objective]:.4f}"
                for name, objective in zip(finding.series, finding.objectives)))
        if finding.best is not None:
            lines.append(f"best trial {finding.best.trial} is the best by the combined objective (the series' weights), "
                         "one point of the front; another weighing of the series would choose another")
        return lines

    def summary_json(self, finding: Finding) -> dict[str, Any]:
        assert isinstance(finding, Front)
        return {"pareto": finding.numbers}

    def trial_columns(self, finding: Finding) -> dict[str, dict[int, str]]:
        assert isinstance(finding, Front)
        return {"pareto": {number: "1" for number in finding.numbers}}

    def report_sections(self, finding: Finding, page: Page) -> list[str]:
        from .nsga2_page import pareto_section

        assert isinstance(finding, Front)
        count = int(np.count_nonzero(finding.front))
        return page.sections(lead=[f"Pareto front: {count} trials"], after_series=pareto_section(finding))


NSGA2 = Nsga2("nsga2", "NSGA-II (pymoo's): a multi-objective search, each series' goodness an objective of its own, "
              "the Pareto front in the results; two or more series (--observations), at least two generations of "
              "n+1 trials rounded up to a multiple of 4",
              minimum_series=2)
