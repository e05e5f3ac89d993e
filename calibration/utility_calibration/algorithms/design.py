"""What SALib's sensitivity analyses share: the largest design that fits in
--trials, its sets run as one batch of trials on the workers, SALib's
indices from their goodness, and the indices in summary.txt,
summary.json's ``indices`` and report.html. An entry (sobol.py, morris.py)
gives the design's size, its sample, its analysis, its table and its
chart."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Mapping, Sequence

import numpy as np
import numpy.typing as npt

from ..errors import CalibrationError
from ..contract import Parameter
from .base import Finding, Plain, Planned, Search, Settings

if TYPE_CHECKING:
    from ..report_html import Page
    from .salib import Problem

Array = npt.NDArray[np.float64]


@dataclass(frozen=True)
class Indices(Finding):
    """SALib's figures by parameter label, over SETS trials."""

    method: str
    sets: int
    values: dict[str, dict[str, float]]


def _number(value: float) -> float | None:
    # JSON has no NaN or infinity: a figure that cannot be computed is null.
    return float(value) if math.isfinite(value) else None


@dataclass(frozen=True)
class Design(Plain):
    def size(self, trials: int, parameters: int) -> int:
        """The sets of the largest design that fits in TRIALS; 0 where none does."""
        raise NotImplementedError

    def minimum_trials(self, parameters: int) -> int:
        raise NotImplementedError

    def planned(self, settings: Settings, parameters: int) -> Planned:
        size = self.size(settings.trials, parameters)
        why = self.why(settings.trials, parameters) if 0 < size != settings.trials else ""
        return Planned(size, why=why)

    def why(self, trials: int, parameters: int) -> str:
        """Why the design of TRIALS takes fewer: said before the run."""
        raise NotImplementedError

    def sample(self, problem: Problem, trials: int, seed: int) -> Array:
        raise NotImplementedError

    def analyse(self, problem: Problem, sets: Array, goodness: Array, seed: int) -> dict[str, dict[str, float]]:
        raise NotImplementedError

    def design(self, parameters: Sequence[Parameter], trials: int, seed: int) -> tuple[Problem, Array]:
        """The problem and the sets of the largest design that fits in TRIALS."""
        from .salib import Problem

        if self.size(trials, len(parameters)) == 0:
            raise CalibrationError(
                f"{self.name} needs at least {self.minimum_trials(len(parameters))} trials for {len(parameters)} parameters")
        problem = Problem.of([p.label for p in parameters], [p.low for p in parameters], [p.high for p in parameters])
        return problem, self.sample(problem, trials, seed)

    def run(self, search: Search) -> Finding:
        """Runs the design and analyses it. A failed trial (or one that
        cannot be scored) counts as the worst goodness among the others,
        since the analyses need every set's."""
        problem, sets = self.design(search.parameters, search.settings.trials, search.settings.seed)
        ran = search.runner.batch(1, 1, sets)
        goodness = np.array([t.goodness if t.status == "ok" else math.nan for t in ran], dtype=np.float64)
        finite = goodness[np.isfinite(goodness)]
        if finite.size < 2:
            raise CalibrationError(f"{self.name}: fewer than two of the {len(ran)} trials could be scored")
        goodness[~np.isfinite(goodness)] = float(finite.min())
        return Indices(self.name, len(sets), self.analyse(problem, sets, goodness, search.settings.seed))

    def table_lines(self, indices: Indices) -> list[str]:
        """The table of summary.txt, the most influential parameter first."""
        raise NotImplementedError

    def chart(self, values: Mapping[str, Mapping[str, float]], sets: int = 0) -> str:
        """The section's table and chart in report.html."""
        raise NotImplementedError

    @property
    def heading(self) -> str:
        raise NotImplementedError

    def extra_json(self, indices: Indices) -> dict[str, Any]:
        """What an analysis adds to summary.json's indices, beside method,
        sets and values (SALib's figures, which stay as they are)."""
        return {}

    def summary_lines(self, finding: Finding) -> list[str]:
        assert isinstance(finding, Indices)
        return self.table_lines(finding)

    def summary_json(self, finding: Finding) -> dict[str, Any]:
        assert isinstance(finding, Indices)
        values = {label: {key: _number(v) for key, v in found.items()} for label, found in finding.values.items()}
        return {"planned_trials": finding.sets,
                "indices": {"method": finding.method, "sets": finding.sets, "values": values, **self.extra_json(finding)}}

    def section(self, values: Mapping[str, Mapping[str, float]], sets: int = 0) -> list[str]:
        """The heading, table and chart of report.html, from the figures
        over SETS trials (0: not known)."""
        return [f"<h2>{self.heading}</h2>", self.chart(values, sets)]

    def report_sections(self, finding: Finding, page: Page) -> list[str]:
        assert isinstance(finding, Indices)
        return page.sections(after_dotty=self.section(finding.values, finding.sets))


def ranked(values: Mapping[str, Mapping[str, float]], key: str) -> list[str]:
    """The labels by KEY, the largest first, those without a figure last."""
    return sorted(values, key=lambda label: -values[label][key] if math.isfinite(values[label][key]) else math.inf)
