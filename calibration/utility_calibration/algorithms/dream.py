"""spotpy's DREAM with 7 chains. It takes the objective for a
log-likelihood, so it samples around the best scores rather than a formal
posterior."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

from .base import Search
from .spotpy_driver import SpotpySearch

CHAINS = 7


@dataclass(frozen=True)
class Dream(SpotpySearch):
    def minimum_trials(self, parameters: int) -> int:
        return CHAINS

    def sample(self, sampler: Any, search: Search) -> None:
        sampler.sample(search.settings.trials, nChains=CHAINS)


DREAM = Dream("dream", f"spotpy's DREAM, {CHAINS} chains", sampler="dream")
