"""The runner: numbers a search's trials, sends them to a backend and
records each as it ends; and spotpy's repeater, which hands the runner the
trials of one step of a search at once."""

from __future__ import annotations

from concurrent.futures import Future
from typing import Any, Callable, Iterable, Iterator, Mapping

import numpy as np

from .backends import Backend, Handle
from .failures import FailurePolicy
from .trial import Outcome


class Runner:
    """Numbers the trials, sends them to the backend, and hands each outcome
    to RECORD as soon as it ends; SCORED gives the values the search sees
    from a trial's simulated series. Parameter sets already in the results (a
    resumed run) are answered from there without running the model again."""

    def __init__(
        self,
        backend: Backend,
        record: Callable[[Outcome], None],
        scored: Callable[[Mapping[str, tuple[float, ...]]], list[float]],
        recorded: Mapping[tuple[float, ...], Mapping[str, tuple[float, ...]]],
        first_trial: int,
        policy: FailurePolicy | None = None,
        worst: list[float] | None = None,
    ) -> None:
        # A failed trial is answered with WORST (values that score as the
        # worst objective) where POLICY lets the run go on.
        self.policy = policy
        self.worst = list(worst or [])
        self.backend = backend
        self.record = record
        self.scored = scored
        self.recorded = dict(recorded)
        self.next_trial = first_trial
        self.reused = 0
        self.pending: list[Handle] = []

    def submit(self, values: Iterable[float]) -> Future[list[float]]:
        vector = np.array([float(v) for v in values], dtype=np.float64)
        key = tuple(float(v) for v in vector)
        answer: Future[list[float]] = Future()
        if key in self.recorded:
            self.reused += 1
            earlier = self.recorded[key]
            answer.set_result(self.scored(earlier) if earlier else list(self.worst))
            return answer
        trial = self.next_trial
        self.next_trial += 1

        def done(outcome: Outcome) -> None:
            try:
                # A trial that ran is kept, even when nobody waits for it any more.
                self.record(outcome)
                result = self.scored(outcome.simulated)
                if self.policy is not None:
                    self.policy.ran()
            except BaseException as error:  # handed to the thread that waits for this trial
                stop(error)
                return
            if not answer.done():
                answer.set_result(result)

        def failed(error: BaseException) -> None:
            if self.policy is not None:
                try:
                    self.policy.take(error)
                except BaseException as final:
                    stop(final)
                    return
                if not answer.done():
                    answer.set_result(list(self.worst))
                return
            stop(error)

        def stop(error: BaseException) -> None:
            # No trial starts after a failure; those running end and are kept.
            for other in self.pending:
                other.cancel()
            if not answer.done():
                answer.set_exception(error)

        handle = self.backend.submit(trial, vector, done, failed)
        self.pending.append(handle)
        answer.add_done_callback(lambda f: handle.cancel() if f.cancelled() else None)
        return answer

    def simulate(self, values: Iterable[float]) -> list[float]:
        return self.submit(values).result()


class TrialRepeater:
    """spotpy's repeater (its ForEach) for the trials of a search.

    The independent trials of one step of a search (a Latin hypercube, the
    SCE-UA burn-in, a DREAM generation) go to the workers at once, and come
    back in the order they were asked for, so a search takes the same path
    whatever finishes first. The complex evolution of SCE-UA shares arrays
    and random draws between its steps, so it runs one step after another."""

    def __init__(self, process: Callable[[Any], Any], runner: Runner) -> None:
        self.process = process
        self.runner = runner
        self.phase: str | None = None

    def is_idle(self) -> bool:
        return False

    def start(self) -> None:
        pass

    def terminate(self) -> None:
        pass

    def setphase(self, phase: str) -> None:
        self.phase = phase

    def __call__(self, jobs: Iterable[Any]) -> Iterator[Any]:
        if self.phase is not None:
            for job in jobs:
                yield self.process(job)
            return
        asked = [(number, params, self.runner.submit(params)) for number, params in jobs]
        try:
            for number, params, answer in asked:
                yield number, params, answer.result()
        finally:
            for _, _, answer in asked:
                answer.cancel()
