"""The one error the calibration command reports."""


class CalibrationError(Exception):
    """Bad input or a failed trial; the message says what was wrong."""


class TrialFailed(CalibrationError):
    """One trial's model run or reading failed, or ran past its time: the
    run records it and may go on. The values go with it, so that the trial
    can be recorded where it is caught (a Dask worker's error travels back
    by pickling, hence __reduce__)."""

    def __init__(self, message: str, trial: int, values: tuple[float, ...], copy: str, status: str = "failed") -> None:
        super().__init__(message)
        self.trial = trial
        self.values = values
        self.copy = copy
        self.status = status  # failed, or timeout

    def __reduce__(self) -> tuple[type, tuple[str, int, tuple[float, ...], str, str]]:
        return (type(self), (str(self), self.trial, self.values, self.copy, self.status))


class ModelTimeout(CalibrationError):
    """The model ran past --model-timeout and was ended."""
