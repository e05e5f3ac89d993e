"""spotpy's shuffled complex evolution (SCE-UA), which looks for the
smallest objective: it is handed the goodness with its sign turned."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

from .base import Search
from .spotpy_driver import SpotpySearch


@dataclass(frozen=True)
class Sceua(SpotpySearch):
    def minimum_trials(self, parameters: int) -> int:
        # Its burn-in alone is one complex of 2n+1 points.
        return 2 * parameters + 1

    def sample(self, sampler: Any, search: Search) -> None:
        # As many complexes as the trials allow, up to one per parameter.
        count = len(search.parameters)
        complexes = max(1, min(count, search.settings.trials // (2 * count + 1) // 2))
        sampler.sample(search.settings.trials, ngs=complexes)


SCEUA = Sceua("sceua", "spotpy's shuffled complex evolution, at least 2n+1 trials for n parameters", sampler="sceua",
              minimize=True)
