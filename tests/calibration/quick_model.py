"""A quick stand-in for a trial's model run in the command's tests: each
trial's series is a fixed shape scaled by a function of its values, put in
place of Workload.run, so that runs of many trials take no model time. The
trials still go through the runner, the working copies and the results as
in any run."""

from __future__ import annotations

from pathlib import Path
from typing import Any, Callable

import numpy as np
import numpy.typing as npt
import pytest

from utility_calibration import trial
from utility_calibration.trial import Outcome

Scale = Callable[[npt.NDArray[np.float64]], float]


def near(point: float = 0.3) -> Scale:
    """A scale that grows with the distance from POINT in every range, so
    that a search has a best to find."""
    return lambda x: 1.0 + float(np.sum((x - point) ** 2))


def install(monkeypatch: pytest.MonkeyPatch, scale: Scale) -> None:
    """Trials whose series are a fixed shape times SCALE(x), x the values
    as shares of their ranges (0 at the low end, 1 at the high)."""

    def run(self: trial.Workload, folder: Path, number: int, values: Any) -> Outcome:
        v = np.asarray(values, dtype=np.float64)
        low = np.array([p.low for p in self.parameters])
        high = np.array([p.high for p in self.parameters])
        shape = 0.5 + 0.4 * np.sin(np.arange(self.steps) / 40.0) ** 2
        factor = scale((v - low) / (high - low))
        simulated = {name: tuple(float(x) for x in shape * factor) for name, _ in self.series}
        return Outcome(number, folder.name, tuple(float(x) for x in v), simulated, 0.0, 0.0)

    monkeypatch.setattr(trial.Workload, "run", run)
