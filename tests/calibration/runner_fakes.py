"""Small fakes for the runner's tests: a backend that runs no model and
ends each trial as the test says, and a results folder of one series (or
two) whose score is the first simulated value."""

from __future__ import annotations

import datetime
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Mapping, Sequence

from utility_calibration.errors import TrialFailed
from utility_calibration.results import Results
from utility_calibration.scores import OBJECTIVES
from utility_calibration.trial import Outcome

DATES = [datetime.date(2020, 1, 1) + datetime.timedelta(days=d) for d in range(3)]
LABELS = ["a", "b"]


def scored(simulated: Mapping[str, Sequence[float]]) -> tuple[dict[str, Any], dict[str, float]]:
    """Every score of every series is its first simulated value; the
    combined goodness is the first series'."""
    found = {name: {"calibration": {objective: float(values[0]) for objective in OBJECTIVES}}
             for name, values in simulated.items()}
    return found, {"calibration": float(next(iter(simulated.values()))[0])}


def results(out: Path, series: Sequence[str] = ("flow",), resume: bool = False) -> Results:
    return Results(out, LABELS, DATES, series, ["calibration"], scored, resume, False)


def outcome(trial: int, values: Sequence[float], goodness: float, series: Sequence[str] = ("flow",)) -> Outcome:
    return Outcome(trial, "copy-1", tuple(float(v) for v in values), {name: (goodness, 0.0, 0.0) for name in series}, 0.5, 0.01)


def failure(trial: int, values: Sequence[float]) -> TrialFailed:
    return TrialFailed(f"trial {trial}: the model failed", trial, tuple(float(v) for v in values), "copy-1")


@dataclass
class Handle:
    started: bool = False
    cancelled: bool = False

    def cancel(self) -> bool:
        if self.started:
            return False
        self.cancelled = True
        return True


@dataclass
class Submitted:
    values: tuple[float, ...]
    done: Callable[[Outcome], None]
    failed: Callable[[BaseException], None]
    handle: Handle
    ended: bool = False


@dataclass
class FakeBackend:
    """Ends a trial as soon as it is submitted where PLAN says how: "ok"
    (done, its goodness the trial's number), "fail" (a TrialFailed), a
    BaseException (failed with it); a trial PLAN leaves out starts and
    stays running until the test calls end(); beyond the first RUNNING
    open trials, the others wait, not started, as on busy workers."""

    plan: dict[int, Any] = field(default_factory=dict)
    running: int = 2
    submitted: dict[int, Submitted] = field(default_factory=dict)

    @property
    def description(self) -> str:
        return "a fake backend"

    def submit(self, trial: int, values: Any, done: Callable[[Outcome], None], failed: Callable[[BaseException], None]) -> Handle:
        key = tuple(float(v) for v in values)
        handle = Handle(started=trial in self.plan or sum(s.handle.started for s in self.open()) < self.running)
        self.submitted[trial] = Submitted(key, done, failed, handle)
        how = self.plan.get(trial)
        if how is not None:
            self.end(trial, how)
        return handle

    def open(self) -> list[Submitted]:
        return [s for s in self.submitted.values() if not s.ended and not s.handle.cancelled]

    def end(self, trial: int, how: Any = "ok") -> None:
        submitted = self.submitted[trial]
        submitted.ended = True
        if how == "ok":
            submitted.done(outcome(trial, submitted.values, float(trial)))
        elif how == "fail":
            submitted.failed(failure(trial, submitted.values))
        else:
            submitted.failed(how)

    def close(self, keep: bool) -> None:
        pass
