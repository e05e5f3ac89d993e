"""SUFI-2 on the workers: each iteration samples its ranges by Latin
hypercube, runs the sets as trials, scores them, and works out the 95PPU
band, the p-factor and r-factor, the sensitivity and the ranges of the next
iteration (sufi2.py); iteration-K-parameters.txt holds those ranges as a
parameter table that a modeller can edit and start a new run with.

Trials are numbered by their place in the run, (K - 1) N + 1 to K N for
iteration K of N sets, and iteration K's sample is seeded by (seed, K), so a
resumed run draws the same sets, finds the trials that ended among the
results and runs only the others: it ends with what the same run would have
uninterrupted.
"""

from __future__ import annotations

import functools
import threading
from concurrent.futures import FIRST_EXCEPTION, Future, wait
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Sequence

import numpy as np
import numpy.typing as npt

from . import sufi2
from .backends import Backend, Handle
from .errors import CalibrationError
from .failures import FailurePolicy
from .results import Results, Trial, _full
from .scores import goodness
from .series import Fit
from .contract import Parameter
from .trial import Outcome

Array = npt.NDArray[np.float64]


def table_name(iteration: int) -> str:
    return f"iteration-{iteration}-parameters.txt"


@dataclass(frozen=True)
class Iteration:
    """One iteration's trials and what SUFI-2 made of them."""

    number: int
    trials: tuple[Trial, ...]
    low: tuple[float, ...]  # the ranges sampled
    high: tuple[float, ...]
    behavioural: int
    bands: dict[str, tuple[Array, Array]]  # by series: the 95PPU over every printed step
    p_factor: dict[str, dict[str, float]]  # by period, then by series
    r_factor: dict[str, dict[str, float]]
    sensitivity: sufi2.Sensitivity
    update: sufi2.RangeUpdate

    @property
    def best(self) -> Trial:
        ran = [t for t in self.trials if t.status == "ok"]
        return sorted(ran, key=lambda t: (-t.objective, t.trial))[0]


def behavioural_goodness(objective: str, value: float | None) -> float | None:
    """--behavioural in the search's terms, larger is better: VALUE itself
    for NSE and the like, -|VALUE| for the scores best at 0 (PBIAS, RSR,
    SSQR), so that --behavioural 25 with PBIAS takes |PBIAS| <= 25."""
    return None if value is None else goodness(objective, value)


def analyse(number: int, trials: Sequence[Trial], fit: Fit, low: Sequence[float], high: Sequence[float],
            threshold: float | None, labels: Sequence[str]) -> Iteration:
    """The band, factors, sensitivity and next ranges of one iteration's
    trials (failed ones take no part)."""
    ok = np.array([t.status == "ok" for t in trials], dtype=bool)
    objectives = np.array([t.objective if t.status == "ok" else np.nan for t in trials], dtype=np.float64)
    values = np.array([t.values for t in trials], dtype=np.float64).reshape(len(trials), len(labels))
    chosen = sufi2.behavioural(objectives, threshold, ok=ok)
    bands: dict[str, tuple[Array, Array]] = {}
    p_factor: dict[str, dict[str, float]] = {period: {} for period in fit.period_names}
    r_factor: dict[str, dict[str, float]] = {period: {} for period in fit.period_names}
    for fitted in fit.series:
        sims = np.array([t.simulated[fitted.name] for t, c in zip(trials, chosen) if c], dtype=np.float64)
        lower, upper = sufi2.ppu95(sims.reshape(len(sims), -1) if len(sims) else np.empty((0, _steps(trials, fitted.name))))
        bands[fitted.name] = (lower, upper)
        # The period's observed steps: those matched after the warm-up.
        for period, matched in fitted.matched.items():
            at = list(matched.positions)
            p_factor[period][fitted.name] = sufi2.p_factor(matched.observed, lower[at], upper[at])
            r_factor[period][fitted.name] = sufi2.r_factor(matched.observed, lower[at], upper[at])
    sensitivity = sufi2.regression_sensitivity(values, objectives, ok=ok)
    update = sufi2.update_ranges(values, objectives, low, high, ok=ok, labels=labels)
    return Iteration(number, tuple(trials), tuple(low), tuple(high), int(np.count_nonzero(chosen)), bands,
                     p_factor, r_factor, sensitivity, update)


def _steps(trials: Sequence[Trial], name: str) -> int:
    return next((len(t.simulated[name]) for t in trials if name in t.simulated), 0)


def write_table(path: Path, parameters: Sequence[Parameter], low: Sequence[float] | Array, high: Sequence[float] | Array,
                comments: Sequence[str]) -> None:
    """A parameter table in the command's notation: each line's parameter
    and filters as the run's table wrote them, then min and max at full
    precision, so that --parameters with this file samples these ranges."""
    width = max(len(p.label) for p in parameters)
    lines = [f"# {c}" for c in comments]
    lines += [f"{p.label:<{width}}  {_full(a)}  {_full(z)}" for p, a, z in zip(parameters, low, high)]
    fresh = path.with_name(path.name + ".tmp")
    fresh.write_text("\n".join(lines) + "\n", encoding="utf-8")
    fresh.replace(path)


class TrialBatch:
    """Runs one iteration's sets on the backend and records each trial as
    it ends; a trial the results already hold (a resumed run) is taken from
    there, provided it has the same values."""

    def __init__(self, backend: Backend, results: Results, on_trial: Callable[[Trial], None], policy: FailurePolicy) -> None:
        self.backend = backend
        self.results = results
        self.on_trial = on_trial
        self.policy = policy
        self.reused = 0

    def run(self, iteration: int, first: int, sets: Array) -> list[Trial]:
        known = self.results.numbered()
        answers: list[Future[Trial]] = []
        handles: list[Handle] = []
        lock = threading.Lock()

        def stop(answer: Future[Trial], error: BaseException) -> None:
            # No trial starts after the run stops; those running end and are kept.
            for handle in handles:
                handle.cancel()
            with lock:
                if not answer.done():
                    answer.set_exception(error)

        def answer_with(answer: Future[Trial], trial: Trial) -> None:
            self.on_trial(trial)
            with lock:
                if not answer.done():
                    answer.set_result(trial)

        def failed(answer: Future[Trial], error: BaseException) -> None:
            try:
                trial = self.policy.take(error, iteration)
            except BaseException as final:
                stop(answer, final)
                return
            answer_with(answer, trial)

        def done(answer: Future[Trial], outcome: Outcome) -> None:
            try:
                trial = self.results.record(outcome, iteration)
                self.policy.ran()
            except BaseException as error:
                stop(answer, error)
                return
            answer_with(answer, trial)

        for offset, values in enumerate(sets):
            number = first + offset
            answer: Future[Trial] = Future()
            answers.append(answer)
            earlier = known.get(number)
            if earlier is None:
                handles.append(self.backend.submit(number, np.asarray(values, dtype=np.float64),
                                                   functools.partial(done, answer), functools.partial(failed, answer)))
                continue
            if earlier.values != tuple(float(v) for v in values):
                raise CalibrationError(
                    f"--resume: trial {number} in {self.results.out} has other parameter values than this run "
                    "draws: it was made with another seed, --trials or parameter table"
                )
            self.reused += 1
            answer.set_result(earlier)
        finished, _ = wait(answers, return_when=FIRST_EXCEPTION)
        for answer in answers:
            error = answer.exception() if answer in finished else None
            if error is not None:
                for handle in handles:
                    handle.cancel()
                raise error
        return [answer.result() for answer in answers]


def run_sufi2(parameters: Sequence[Parameter], batch: TrialBatch, fit: Fit, trials: int, iterations: int, seed: int,
              behavioural: float | None, out: Path, on_iteration: Callable[[Iteration], None]) -> list[Iteration]:
    labels = [p.label for p in parameters]
    low = [p.low for p in parameters]
    high = [p.high for p in parameters]
    threshold = behavioural_goodness(fit.objective, behavioural)
    done: list[Iteration] = []
    for number in range(1, iterations + 1):
        sets = sufi2.latin_hypercube(low, high, trials, seed=[seed, number])
        ran = batch.run(number, (number - 1) * trials + 1, sets)
        found = analyse(number, ran, fit, low, high, threshold, labels)
        comments = [
            f"ranges suggested by SUFI-2 iteration {number} of {iterations} ({trials} trials, {found.behavioural} "
            f"behavioural); start a new run with --parameters {table_name(number)}",
            *found.update.notes,
        ]
        write_table(out / table_name(number), parameters, found.update.low, found.update.high, comments)
        done.append(found)
        on_iteration(found)
        low = [float(v) for v in found.update.low]
        high = [float(v) for v in found.update.high]
    return done
