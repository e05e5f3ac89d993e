"""spotpy's DREAM with 7 chains. It takes the objective for a
log-likelihood, so it samples around the best scores rather than a formal
posterior.

It runs --trials trials: spotpy's DREAM would, once the chains' R-hat
falls below its limit, run a fixed 100 more and stop, which may be fewer
or more than asked; the limit is off, and the last generation runs only the
chains the budget leaves (spotpy_driver.py)."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

from .base import Search
from .spotpy_driver import SpotpySearch

CHAINS = 7
# No R-hat is below it: the chains run on to --trials.
NO_CONVERGENCE = float("-inf")


@dataclass(frozen=True)
class Dream(SpotpySearch):
    def minimum_trials(self, parameters: int) -> int:
        return CHAINS

    def sample(self, sampler: Any, search: Search) -> None:
        sampler.sample(search.settings.trials, nChains=CHAINS, convergence_limit=NO_CONVERGENCE)


DREAM = Dream("dream", f"spotpy's DREAM, {CHAINS} chains", sampler="dream")
