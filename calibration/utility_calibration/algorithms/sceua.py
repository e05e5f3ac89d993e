"""spotpy's shuffled complex evolution (SCE-UA), which looks for the
smallest objective: it is handed the goodness with its sign turned.

It runs --trials trials: its convergence tests are off, and spotpy is given
a length its own count cannot reach before the budget ends the search
(spotpy_driver.py)."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

from .base import Search
from .spotpy_driver import SpotpySearch


def complexes(trials: int, parameters: int) -> int:
    """As many complexes as the trials allow, up to one per parameter: the
    burn-in, 2n + 1 points a complex, takes at most half the trials."""
    return max(1, min(parameters, trials // (2 * parameters + 1) // 2))


def spotpy_length(trials: int, complexes: int) -> int:
    """The repetitions spotpy is told to run, so that its own stops never
    come before TRIALS model runs. spotpy counts every run of a step of the
    complex evolution and then the step once more, so it counts at most two
    repetitions per run; below its length plus the complexes it shrinks the
    complexes and stops."""
    return 2 * trials + complexes + 1


@dataclass(frozen=True)
class Sceua(SpotpySearch):
    def minimum_trials(self, parameters: int) -> int:
        # Its burn-in alone is one complex of 2n+1 points.
        return 2 * parameters + 1

    def sample(self, sampler: Any, search: Search) -> None:
        trials = search.settings.trials
        count = complexes(trials, len(search.parameters))
        # kstop past the last loop, pcento and peps below anything the
        # search can reach: no convergence test ends it before --trials.
        sampler.sample(spotpy_length(trials, count), ngs=count, kstop=trials + 1, pcento=-1.0, peps=-1.0)


SCEUA = Sceua("sceua", "spotpy's shuffled complex evolution, at least 2n+1 trials for n parameters", sampler="sceua",
              minimize=True)
