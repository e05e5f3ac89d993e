"""A trial: the workload, everything a worker needs for the run's trials
(plain data, so that it can be sent to Dask workers), the working copies a
trial runs in, and its outcome.

A trial writes the parameter values into its working copy with the module,
runs the model there, and reads the simulated series back."""

from __future__ import annotations

import itertools
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Mapping, Protocol, Sequence

import numpy as np
import numpy.typing as npt

import utility

from .errors import CalibrationError, ModelTimeout, TrialFailed
from .model import Model
from .table import Limits, Parameter

Values = npt.NDArray[np.float64]


class Reader(Protocol):
    """Reads one series from a trial's output."""

    @property
    def file_name(self) -> str: ...

    @property
    def variable(self) -> str: ...

    @property
    def object(self) -> int: ...

    def read(self, folder: Path) -> list[float]: ...


class Write(Protocol):
    """Writes a trial's parameter values into one file of a working copy."""

    @property
    def file_name(self) -> str: ...

    def touches(self, position: int) -> bool:
        """Whether the parameter at POSITION of the table changes this file."""
        ...

    def apply(self, folder: Path, parameters: Sequence[Parameter], limits: Limits, values: Values) -> None: ...


# Each working copy says in this file which trial it holds and how far it got.
MARKER = "calibration-trial.txt"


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

    def run(self, folder: Path, trial: int, values: Values) -> Outcome:
        """The trial's outcome; TrialFailed where its writes, its model run
        or its reading failed (the run records it and may go on)."""
        key = tuple(float(v) for v in values)
        try:
            return self._run(folder, trial, values, key)
        except ModelTimeout as error:
            raise TrialFailed(f"trial {trial}: {error}", trial, key, folder.name, "timeout") from error
        except TrialFailed:
            raise
        except CalibrationError as error:
            raise TrialFailed(str(error), trial, key, folder.name) from error

    def _run(self, folder: Path, trial: int, values: Values, key: tuple[float, ...]) -> Outcome:
        marker = folder / MARKER
        try:
            marker.write_text(f"trial {trial}: being written\n", encoding="utf-8")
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

    def __init__(self, base: Path, origin: Path, prefix: str = "copy") -> None:
        self.base = base
        self.origin = origin
        self.prefix = prefix
        self._local = threading.local()
        self._numbers = itertools.count(1)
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
