"""The one way a search's trials run: numbered, sent to a backend, each
recorded (and so scored) once as it ends, and handed back to the search as
the recorded trial, whose goodness the search reads.

Two calls feed it: ``batch`` for a set of parameter vectors numbered in
advance (the iterations of a Latin hypercube, a sensitivity design), which waits for all of
them; and ``submit`` for spotpy's trials, numbered as they come. Both take
the same paths when a trial ends: done (recorded, the run has run well),
failed (the failure policy records it and lets the run go on, or stops
it), stop (no trial starts any more; those running end and are kept) and
cancel (a trial nobody waits for any more does not start).

An interruption (interrupts.py) is none of these: a trial that ends
badly once the command is interrupted was cut short, and is neither
recorded nor counted, so that --resume runs it again; the search, waiting
for its trials, is told at once (Interrupted), whatever the trials do.

Trials are numbered by their place in the search: a batch's by its first
number, spotpy's in the order they are asked for. A resumed run asks for
the same sets in the same order, so each comes back under its number."""

from __future__ import annotations

import signal
import threading
from concurrent.futures import FIRST_EXCEPTION, Future, InvalidStateError, wait
from concurrent.futures import TimeoutError as Late
from typing import TYPE_CHECKING, Callable, Iterable, Sequence

import numpy as np

from . import interrupts
from .backends import Backend, Handle
from .errors import CalibrationError
from .failures import FailurePolicy
from .results import Results, Trial
from .trial import Outcome

# How often a search waiting for its trials looks for an interruption: the
# signal handler only marks it, and trials on other machines (Dask) may run
# on for hours.
LOOK = 0.1

if TYPE_CHECKING:
    _Future = Future[Trial]
else:
    _Future = Future


class Answer(_Future):
    """A trial's future whose wait for the result ends with Interrupted as
    soon as the command is interrupted."""

    def result(self, timeout: float | None = None) -> Trial:
        if timeout is not None:
            return super().result(timeout)
        while True:
            try:
                return super().result(LOOK)
            except Late:
                interrupts.check()


class Runner:
    """Runs the trials of one search on BACKEND, records them in RESULTS
    and tells ON_TRIAL of each trial recorded (the progress bar). A trial
    the results already hold (a resumed run) is answered from there
    without running the model again: by its number, provided it has the
    same values (one of spotpy's, in results an earlier version numbered
    otherwise, by its values alone)."""

    def __init__(self, backend: Backend, results: Results, policy: FailurePolicy,
                 on_trial: Callable[[Trial], None] = lambda trial: None) -> None:
        self.backend = backend
        self.results = results
        self.policy = policy
        self.on_trial = on_trial
        self.by_number = results.numbered()
        self.by_values = {t.values: t for t in results.trials}
        self.taken = set(self.by_number)  # the numbers of the results and of the trials sent
        self.asked = 0  # spotpy's trials asked for so far
        self.reused = 0
        self._lock = threading.Lock()
        self._open: dict[int, tuple[Future[Trial], Handle | None]] = {}
        self._stopped: BaseException | None = None

    def submit(self, values: Iterable[float], iteration: int = 1, number: int | None = None) -> Future[Trial]:
        """The trial of VALUES, numbered NUMBER (where None, by its place
        among spotpy's trials); its future holds the recorded trial, or the
        error that stopped the run (Interrupted where the command was
        interrupted). Cancelling the future cancels a trial that has not
        started."""
        vector = np.array([float(v) for v in values], dtype=np.float64)
        key = tuple(float(v) for v in vector)
        answer: Future[Trial] = Answer()
        self._unless_interrupted()
        numbered = number is not None
        if number is None:
            self.asked += 1
            number = self.asked
        earlier = self._earlier(key, number, numbered)
        if earlier is not None:
            self.reused += 1
            answer.set_result(earlier)
            return answer
        with self._lock:
            if self._stopped is not None:
                answer.set_exception(self._stopped)
                return answer
            if number in self.taken and not numbered:
                # The results number their trials otherwise (an earlier
                # version's): the new one takes the next free number.
                number = max(self.taken) + 1
            self.taken.add(number)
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
            if interrupts.received() is not None or isinstance(error, KeyboardInterrupt):
                # Cut short by the interruption: not a result. Nothing of it is
                # recorded, and the search waiting for it is told.
                self.stop(error if isinstance(error, interrupts.Interrupted)
                          else interrupts.Interrupted(interrupts.received() or signal.SIGINT))
                return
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
        answer.add_done_callback(lambda f: self._withdraw(trial) if f.cancelled() else None)
        return answer

    def _withdraw(self, trial: int) -> None:
        # The handle is looked up, not held by the answer's callback: an
        # answer the search keeps would keep the backend's future and the
        # trial's outcome with it (every series, all run long).
        with self._lock:
            _, handle = self._open.get(trial, (None, None))
        if handle is not None:
            handle.cancel()

    def _earlier(self, key: tuple[float, ...], number: int, numbered: bool) -> Trial | None:
        """The recorded trial NUMBER, where it has the values KEY. A
        spotpy trial (not NUMBERED in advance) may be found by its values
        alone, in results numbered otherwise."""
        earlier = self.by_number.get(number)
        if earlier is not None and earlier.values == key:
            return earlier
        if not numbered:
            return self.by_values.get(key)
        if earlier is not None:
            raise CalibrationError(
                f"--resume: trial {number} in {self.results.out} has other parameter values than this run "
                "draws: it was made with another seed, --trials or parameter table"
            )
        return None

    def _unless_interrupted(self) -> None:
        """Once the command is interrupted, no trial starts and the
        search is told (Interrupted)."""
        signum = interrupts.received()
        if signum is not None:
            error = interrupts.Interrupted(signum)
            self.stop(error)
            raise error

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
        while True:
            finished, waiting = wait(answers, timeout=LOOK, return_when=FIRST_EXCEPTION)
            for answer in answers:
                stopped = answer.exception() if answer in finished else None
                if stopped is not None:
                    self.stop(stopped)
                    raise stopped
            if not waiting:
                return [answer.result() for answer in answers]
            self._unless_interrupted()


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
