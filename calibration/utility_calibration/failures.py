"""When a failed trial ends the run. A model run that fails or runs past
--model-timeout is recorded with its reason and no scores, and the run goes
on, unless no trial has run well yet (the setup is broken: the run stops
with that trial's error and records nothing of it, so that a resume after
the fix runs it) or more than --max-failures of the run's trials failed."""

from __future__ import annotations

import math
import threading

from .errors import CalibrationError, TrialFailed
from .results import Results, Trial


class FailurePolicy:
    def __init__(self, results: Results, planned: int, max_failures: float) -> None:
        self.results = results
        self.planned = planned
        self.max_failures = max_failures
        # At most this many may fail: the share of the trials the run plans.
        self.allowed = math.floor(max_failures * planned + 1e-9)
        self.lock = threading.Lock()
        self.succeeded = any(t.status == "ok" for t in results.trials)
        self.failures = sum(t.status != "ok" for t in results.trials)

    def ran(self) -> None:
        with self.lock:
            self.succeeded = True

    def take(self, error: BaseException, iteration: int = 1) -> Trial:
        """Records a failed trial and returns it, or raises the error that
        ends the run."""
        if not isinstance(error, TrialFailed):
            raise error
        with self.lock:
            if not self.succeeded:
                raise CalibrationError(f"{error} (no trial has run well yet: check the setup)") from error
            trial = self.results.record_failure(error, iteration)
            self.failures += 1
            if self.failures > self.allowed:
                share = f"{100 * self.max_failures:g} %"
                raise CalibrationError(
                    f"{self.failures} of the run's {self.planned} trials failed, more than --max-failures {share}; "
                    f"the last: {error}"
                ) from error
        return trial
