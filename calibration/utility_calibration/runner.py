"""The one way a search's trials run: numbered, sent to a backend, each
recorded (and so scored) once as it ends, and handed back to the search as
the recorded trial, whose goodness the search reads.

Two calls feed it: ``batch`` for a set of parameter vectors numbered in
advance (the iterations of a Latin hypercube, a sensitivity design), which waits for all of
them; and ``submit`` for spotpy's trials, numbered as they come. Both take
the same paths when a trial ends: done (recorded, the run has run well),
failed (the failure policy records it and lets the run go on, or stops
it), stop (no trial starts any more; those running end and are kept) and
cancel (a trial nobody waits for any more does not start)."""

from __future__ import annotations

import threading
from concurrent.futures import FIRST_EXCEPTION, Future, InvalidStateError, wait
from typing import Callable, Iterable, Sequence

import numpy as np

from .backends import Backend, Handle
from .errors import CalibrationError
from .failures import FailurePolicy
from .results import Results, Trial
from .trial import Outcome


class Runner:
    """Runs the trials of one search on BACKEND, records them in RESULTS
    and tells ON_TRIAL of each trial recorded (the progress bar). A trial
    the results already hold (a resumed run) is answered from there
    without running the model again: a numbered one by its number,
    provided it has the same values, one of spotpy's by its values."""

    def __init__(self, backend: Backend, results: Results, policy: FailurePolicy,
                 on_trial: Callable[[Trial], None] = lambda trial: None) -> None:
        self.backend = backend
        self.results = results
        self.policy = policy
        self.on_trial = on_trial
        self.by_number = results.numbered()
        self.by_values = {t.values: t for t in results.trials}
        self.next_trial = results.next_trial()
        self.reused = 0
        self._lock = threading.Lock()
        self._open: dict[int, tuple[Future[Trial], Handle | None]] = {}
        self._stopped: BaseException | None = None

    def submit(self, values: Iterable[float], iteration: int = 1, number: int | None = None) -> Future[Trial]:
        """The trial of VALUES, numbered NUMBER (the next free number where
        None); its future holds the recorded trial, or the error that
        stopped the run. Cancelling the future cancels a trial that has not
        started."""
        vector = np.array([float(v) for v in values], dtype=np.float64)
        key = tuple(float(v) for v in vector)
        answer: Future[Trial] = Future()
        earlier = self._earlier(key, number)
        if earlier is not None:
            self.reused += 1
            answer.set_result(earlier)
            return answer
        with self._lock:
            if self._stopped is not None:
                answer.set_exception(self._stopped)
                return answer
            if number is None:
                number = self.next_trial
            self.next_trial = max(self.next_trial, number + 1)
            trial = number
            self._open[trial] = (answer, None)

        def done(outcome: Outcome) -> None:
            try:
                # A trial that ran is kept, even when nobody waits for it any more.
                recorded = self.results.record(outcome, iteration)
            except OSError as error:
                self.stop(CalibrationError(
                    f"cannot append trial {outcome.trial} to {self.results.out / 'trials.csv'}: {error.strerror or error}"))
                return
            except BaseException as error:
                self.stop(error)
                return
            self.policy.ran()
            self._answer(trial, recorded)

        def failed(error: BaseException) -> None:
            try:
                recorded = self.policy.take(error, iteration)
            except BaseException as final:
                self.stop(final)
                return
            self._answer(trial, recorded)

        handle = self.backend.submit(trial, vector, done, failed)
        with self._lock:
            if trial in self._open:
                self._open[trial] = (answer, handle)
            stopped = self._stopped is not None
        if stopped:
            handle.cancel()
        answer.add_done_callback(lambda f: handle.cancel() if f.cancelled() else None)
        return answer

    def _earlier(self, key: tuple[float, ...], number: int | None) -> Trial | None:
        if number is None:
            return self.by_values.get(key)
        earlier = self.by_number.get(number)
        if earlier is not None and earlier.values != key:
            raise CalibrationError(
                f"--resume: trial {number} in {self.results.out} has other parameter values than this run "
                "draws: it was made with another seed, --trials or parameter table"
            )
        return earlier

    def _answer(self, trial: int, recorded: Trial) -> None:
        self.on_trial(recorded)
        with self._lock:
            answer, _ = self._open.pop(trial, (None, None))
        if answer is not None:
            _settle(answer, recorded)

    def stop(self, error: BaseException) -> None:
        """Ends the run with ERROR: no trial starts any more, every trial
        still waited for is answered with ERROR, and those running end
        and are recorded."""
        with self._lock:
            if self._stopped is None:
                self._stopped = error
            first = self._stopped
            waiting = list(self._open.values())
            self._open.clear()
        for answer, handle in waiting:
            if handle is not None:
                handle.cancel()
            _settle(answer, first)

    def batch(self, iteration: int, first: int, sets: Sequence[Sequence[float]] | np.ndarray) -> list[Trial]:
        """The trials of SETS, numbered from FIRST on, in their order; the
        error that stopped the run where one did."""
        try:
            answers = [self.submit(values, iteration, first + offset) for offset, values in enumerate(sets)]
        except BaseException as error:
            self.stop(error)
            raise
        finished, _ = wait(answers, return_when=FIRST_EXCEPTION)
        for answer in answers:
            stopped = answer.exception() if answer in finished else None
            if stopped is not None:
                self.stop(stopped)
                raise stopped
        return [answer.result() for answer in answers]


def _settle(answer: Future[Trial], outcome: Trial | BaseException) -> None:
    """Answers a trial's future once; a future answered already, or given
    up by the search (cancelled), stays as it is."""
    try:
        if isinstance(outcome, BaseException):
            answer.set_exception(outcome)
        else:
            answer.set_result(outcome)
    except InvalidStateError:
        pass
