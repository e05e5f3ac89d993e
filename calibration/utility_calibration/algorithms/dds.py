"""Dynamically dimensioned search (Tolson and Shoemaker 2007, Water Resour.
Res. 43:W01413), spotpy's: after a few random starting points, each trial
perturbs the best set so far in a random subset of the parameters, a
subset that shrinks as the trials run out, and keeps the better of the
two. Each trial depends on the one before, so DDS runs one trial at a
time, however many workers there are."""

from __future__ import annotations

from dataclasses import dataclass

from .spotpy_driver import SpotpySearch

# spotpy's DDS starts from max(5, 0.5 % of the trials) random sets and
# needs at least one trial after them.
STARTS = 5


@dataclass(frozen=True)
class Dds(SpotpySearch):
    def minimum_trials(self, parameters: int) -> int:
        return STARTS + 1


DDS = Dds("dds", "dynamically dimensioned search (spotpy's DDS), one trial at a time", sampler="dds", one_at_a_time=True)
