"""What every algorithm of the registry gives, and what it is given.

An algorithm is one entry: its name as --algorithm spells it, a phrase for
the flag's help, the optional settings it takes or requires, the fewest
trials it can run with n parameters, the trials it plans, and ``run``,
which searches with the runner and hands back its Finding; then its part of
the report: its lines in summary.txt, its part of summary.json, the band
best.csv holds (if any), its sections of report.html, and the columns it
adds to trials.csv (if any).

Modules of this package import SciPy, SALib, spotpy and pymoo only when they run,
so that the registry (and --algorithm's choices) loads without them.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, Mapping, Protocol

if TYPE_CHECKING:
    from ..report_html import Page
    from ..runner import Runner
    from ..series import Fit
    from ..contract import Parameter

# The settings an algorithm may take (or require) beyond --trials and
# --seed, by their name in Options; --iterations and --behavioural spell them.
OPTIONAL_SETTINGS = ("iterations", "behavioural")


@dataclass(frozen=True)
class Settings:
    """The search's settings, as the flags give them."""

    trials: int  # with iterations: per iteration
    seed: int = 2022
    iterations: int = 1
    behavioural: float | None = None  # the objective a behavioural trial reaches; None: every trial


@dataclass(frozen=True)
class Planned:
    """The trials an algorithm will run: TRIALS in each of ITERATIONS, and
    WHY, where they are not --trials, said before the run."""

    trials: int
    iterations: int = 1
    why: str = field(default="", compare=False)  # the reason is no part of the plan

    @property
    def total(self) -> int:
        return self.trials * self.iterations


@dataclass(frozen=True)
class Search:
    """What an algorithm's run is given: the parameters (their ranges),
    the runner (``batch`` for vectors numbered in advance, ``submit`` for
    one trial at a time), the Fit (series, periods, objective), the
    settings, the results folder, and ``line`` for a progress line."""

    parameters: tuple[Parameter, ...]
    runner: Runner
    fit: Fit
    settings: Settings
    out: Path
    line: Callable[[str], None]


class Finding:
    """What a search found beyond its recorded trials (which the results
    hold); each algorithm hands back its own kind, which only its own
    entry reads."""


# The band of each series over every printed step, by series name: lower
# and upper values (best.csv's NAME_lower and NAME_upper).
Bands = Mapping[str, "tuple[Any, Any]"]


class Algorithm(Protocol):
    @property
    def name(self) -> str:
        """As --algorithm spells it."""
        ...

    @property
    def help(self) -> str:
        """A phrase for --algorithm's help."""
        ...

    @property
    def takes(self) -> frozenset[str]:
        """The optional settings (OPTIONAL_SETTINGS) it takes."""
        ...

    @property
    def requires(self) -> frozenset[str]:
        """The optional settings it cannot run without."""
        ...

    @property
    def minimum_series(self) -> int:
        """The fewest series it can fit."""
        ...

    def minimum_trials(self, parameters: int) -> int: ...

    def planned(self, settings: Settings, parameters: int) -> Planned: ...

    def run(self, search: Search) -> Finding: ...

    def summary_lines(self, finding: Finding) -> list[str]:
        """Its lines in summary.txt, after the best trial's."""
        ...

    def summary_json(self, finding: Finding) -> dict[str, Any]:
        """Its part of summary.json, under its own keys."""
        ...

    def bands(self, finding: Finding) -> Bands | None:
        """The band best.csv holds beside each series, or None."""
        ...

    def report_sections(self, finding: Finding, page: Page) -> list[str]:
        """The sections of report.html, in order: the page's own
        (page.sections), with what this algorithm adds to them."""
        ...

    def trial_columns(self, finding: Finding) -> dict[str, dict[int, str]]:
        """The columns it adds to trials.csv when the run ends, after the
        others, by name: a cell by trial number (a trial without one gets
        an empty cell). Most add none."""
        ...


@dataclass(frozen=True)
class Plain:
    """The parts of an entry most algorithms share: no optional settings,
    one iteration of --trials, nothing in the report beyond the page's own
    sections. An entry states its name, help and run, and overrides what
    differs."""

    name: str
    help: str
    takes: frozenset[str] = frozenset()
    requires: frozenset[str] = frozenset()
    minimum_series: int = 1

    def minimum_trials(self, parameters: int) -> int:
        return 1

    def planned(self, settings: Settings, parameters: int) -> Planned:
        return Planned(settings.trials)

    def summary_lines(self, finding: Finding) -> list[str]:
        return []

    def summary_json(self, finding: Finding) -> dict[str, Any]:
        return {}

    def bands(self, finding: Finding) -> Bands | None:
        return None

    def report_sections(self, finding: Finding, page: Page) -> list[str]:
        return page.sections()

    def trial_columns(self, finding: Finding) -> dict[str, dict[int, str]]:
        return {}
