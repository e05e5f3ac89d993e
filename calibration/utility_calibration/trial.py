"""A trial: the workload, everything a worker needs for the run's trials
(plain data, so that it can be sent to Dask workers), the working copies a
trial runs in, and its outcome.

A trial writes the parameter values into its working copy with the module,
runs the model there, and reads the simulated series back. The model's
output of a trial that failed or ran past its time is kept in the results
folder (logs/trial-N.log and .err), since the working copy's is overwritten
by the copy's next trial, and the reason names the kept files."""

from __future__ import annotations

import itertools
import shutil
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Iterator, Mapping, Sequence

import numpy as np
import numpy.typing as npt

import utility

from .errors import CalibrationError, ModelTimeout, TrialFailed
from .contract import Model, Parameter, Reader, Write

Values = npt.NDArray[np.float64]


# Each working copy says in this file which trial it holds and how far it got.
MARKER = "calibration-trial.txt"
# The model's output in a working copy (processes.run_command writes them).
MODEL_LOGS = ("model.log", "model.err")


def kept_logs(logs: Path, trial: int) -> tuple[Path, Path]:
    """Where a failed trial's model.log and model.err are kept."""
    return logs / f"trial-{trial}.log", logs / f"trial-{trial}.err"


def forget_logs(logs: Path) -> None:
    """Removes the kept logs of an earlier run, so that none passes for this run's."""
    for path in logs.glob("trial-*.*"):
        if path.suffix in (".log", ".err"):
            path.unlink(missing_ok=True)


@dataclass(frozen=True)
class Outcome:
    trial: int
    copy: str
    values: tuple[float, ...]
    simulated: dict[str, tuple[float, ...]]  # by series name: a value per printed step
    model_seconds: float
    file_seconds: float


@dataclass(frozen=True)
class Workload:
    """Everything a worker needs for the run's trials; plain data, so that
    it can be sent to Dask workers."""

    origin: Path
    parameters: tuple[Parameter, ...]
    limits: Mapping[str, tuple[float, float]]
    writes: Sequence[Write]
    series: tuple[tuple[str, Reader], ...]  # by series name
    steps: int  # printed time steps each series must have
    model: Model
    timeout: float | None = None  # seconds a model run may take; None: no limit
    logs: Path | None = None  # where a failed trial's model output is kept; None: nowhere

    def run(self, folder: Path, trial: int, values: Values) -> Outcome:
        """The trial's outcome; TrialFailed where its writes, its model run
        or its reading failed (the run records it and may go on)."""
        key = tuple(float(v) for v in values)
        try:
            return self._run(folder, trial, values, key)
        except ModelTimeout as error:
            raise TrialFailed(self._keep(folder, trial, f"trial {trial}: {error}"), trial, key, folder.name,
                              "timeout") from error
        except TrialFailed:
            raise
        except CalibrationError as error:
            raise TrialFailed(self._keep(folder, trial, str(error)), trial, key, folder.name) from error

    def _keep(self, folder: Path, trial: int, message: str) -> str:
        """MESSAGE naming the kept copies of the model's output of the trial
        in FOLDER, where the model ran (the copy's output is this trial's:
        the trial removed the one before)."""
        made = [folder / name for name in MODEL_LOGS]
        if self.logs is None or not any(path.exists() for path in made):
            return message
        kept = kept_logs(self.logs, trial)
        try:
            self.logs.mkdir(parents=True, exist_ok=True)
            for source, target in zip(made, kept):
                if source.exists():
                    shutil.copyfile(source, target)
                else:
                    target.write_text("", encoding="utf-8")
        except OSError as error:
            return f"{message} (its output could not be kept in {self.logs}: {error.strerror or error})"
        for source, target in zip(made, kept):
            message = message.replace(str(source), str(target))
        if str(kept[0]) not in message:
            message += f" (its output: {kept[0]} and {kept[1]})"
        return message

    def _run(self, folder: Path, trial: int, values: Values, key: tuple[float, ...]) -> Outcome:
        marker = folder / MARKER
        try:
            marker.write_text(f"trial {trial}: being written\n", encoding="utf-8")
            # The last trial's model output is not to be kept as this one's.
            for name in MODEL_LOGS:
                (folder / name).unlink(missing_ok=True)
            start = time.perf_counter()
            for write in self.writes:
                write.apply(folder, self.parameters, self.limits, values)
            # A model run that fails to write must not leave the last trial's output to be read.
            for file_name in {output.file_name for _, output in self.series}:
                (folder / file_name).unlink(missing_ok=True)
            marker.write_text(f"trial {trial}: written, model running\n", encoding="utf-8")
            written = time.perf_counter()
            self.model.run(folder, self.timeout)
            ran = time.perf_counter()
            simulated = {name: tuple(output.read(folder)) for name, output in self.series}
            read = time.perf_counter()
        except ModelTimeout:
            raise
        except CalibrationError as error:
            raise CalibrationError(f"trial {trial}: {error}") from error
        except (ValueError, IndexError, RuntimeError, OSError) as error:
            raise CalibrationError(f"trial {trial} in {folder}: {error}") from error
        for name, output in self.series:
            if len(simulated[name]) != self.steps:
                raise CalibrationError(
                    f"trial {trial}: {folder / output.file_name} gave {len(simulated[name])} values of {output.variable} "
                    f"for {name} (object {output.object}); the project prints {self.steps} steps "
                    "(file.cio; SWAT+: time.sim and print.prt)"
                )
        marker.write_text(f"trial {trial}: done\n", encoding="utf-8")
        return Outcome(trial, folder.name, key, simulated, ran - written, (written - start) + (read - ran))


class WorkingCopies:
    """One working copy per worker thread below BASE, copied from the origin
    at the thread's first trial and reused by its later ones (each trial
    rewrites every calibrated value from the origin's)."""

    def __init__(self, base: Path, origin: Path, prefix: str = "copy", numbers: Iterator[int] | None = None) -> None:
        self.base = base
        self.origin = origin
        self.prefix = prefix
        self._local = threading.local()
        # NUMBERS: where copies of other runs share the prefix and the base's folder.
        self._numbers = numbers if numbers is not None else itertools.count(1)
        self._lock = threading.Lock()

    def folder(self) -> Path:
        folder: Path | None = getattr(self._local, "folder", None)
        if folder is None:
            with self._lock:
                folder = self.base / f"{self.prefix}-{next(self._numbers)}"
            self.base.mkdir(parents=True, exist_ok=True)
            try:
                utility.copy_origin_to_tmp(str(self.origin), str(folder))
            except RuntimeError as error:
                raise CalibrationError(f"cannot copy {self.origin} to {folder}: {error}") from error
            self._local.folder = folder
        return folder
