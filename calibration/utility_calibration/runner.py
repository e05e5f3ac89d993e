"""Trials: one working copy per worker, each trial written there with the
module, the model run, the series read back; and the spotpy repeater that
hands a search's trials to local worker threads or to a Dask cluster."""

from __future__ import annotations

import itertools
import os
import shutil
import socket
import tempfile
import threading
import time
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Iterable, Iterator, Mapping, Protocol

import numpy as np
import numpy.typing as npt

import utility

from .errors import CalibrationError
from .model import Model
from .parameters import FileWrite, Parameter

Values = npt.NDArray[np.float64]

# Each working copy says in this file which trial it holds and how far it got.
MARKER = "calibration-trial.txt"


@dataclass(frozen=True)
class Series:
    """Where the scored reach's flow lies in output.rch."""

    file_name: str
    word: int
    reach: int
    reaches: int
    ranges: tuple[tuple[int, int], ...]

    def read(self, folder: Path) -> list[float]:
        path = str(folder / self.file_name)
        flow: list[float] = []
        for first, last in self.ranges:
            flow.extend(utility.read_simulation(path, self.word, self.reach, self.reaches, first, last))
        return flow


@dataclass(frozen=True)
class Outcome:
    trial: int
    copy: str
    values: tuple[float, ...]
    simulated: tuple[float, ...]
    model_seconds: float
    file_seconds: float


@dataclass(frozen=True)
class Job:
    """Everything a worker needs for a trial; plain data, so that it can be
    sent to Dask workers."""

    origin: Path
    parameters: tuple[Parameter, ...]
    limits: Mapping[str, tuple[float, float]]
    writes: tuple[FileWrite, ...]
    series: Series
    steps: int  # printed time steps the series must have
    model: Model

    def run(self, folder: Path, trial: int, values: Values) -> Outcome:
        marker = folder / MARKER
        try:
            marker.write_text(f"trial {trial}: being written\n", encoding="utf-8")
            start = time.perf_counter()
            for write in self.writes:
                write.apply(folder, self.parameters, self.limits, values)
            # A model run that fails to write must not leave the last trial's output to be read.
            (folder / self.series.file_name).unlink(missing_ok=True)
            marker.write_text(f"trial {trial}: written, model running\n", encoding="utf-8")
            written = time.perf_counter()
            self.model.run(folder)
            ran = time.perf_counter()
            simulated = self.series.read(folder)
            read = time.perf_counter()
        except CalibrationError as error:
            raise CalibrationError(f"trial {trial}: {error}") from error
        except (ValueError, IndexError, RuntimeError, OSError) as error:
            raise CalibrationError(f"trial {trial} in {folder}: {error}") from error
        if len(simulated) != self.steps:
            raise CalibrationError(
                f"trial {trial}: {folder / self.series.file_name} gave {len(simulated)} values for reach "
                f"{self.series.reach}; file.cio prints {self.steps} steps"
            )
        marker.write_text(f"trial {trial}: done\n", encoding="utf-8")
        return Outcome(
            trial, folder.name, tuple(float(v) for v in values), tuple(simulated), ran - written, (written - start) + (read - ran)
        )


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


class Pending(Protocol):
    def result(self) -> Outcome: ...

    def cancel(self) -> bool: ...


class Backend(Protocol):
    @property
    def description(self) -> str: ...

    def submit(self, trial: int, values: Values, done: Callable[[Pending], None]) -> Pending: ...

    def close(self, keep: bool) -> None: ...


class ThreadBackend:
    """Local workers: threads of this process. The module releases the
    interpreter lock while it copies, writes and reads, and the model runs
    as a process of its own, so threads keep the cores busy."""

    def __init__(self, job: Job, workers: int, base: Path) -> None:
        self.job = job
        self.workers = workers
        self.copies = WorkingCopies(base, job.origin)
        self.pool = ThreadPoolExecutor(max_workers=workers, thread_name_prefix="trial")

    @property
    def description(self) -> str:
        return f"{self.workers} local workers"

    def _trial(self, trial: int, values: Values) -> Outcome:
        return self.job.run(self.copies.folder(), trial, values)

    def submit(self, trial: int, values: Values, done: Callable[[Pending], None]) -> Pending:
        future = self.pool.submit(self._trial, trial, values)
        future.add_done_callback(done)
        return future

    def close(self, keep: bool) -> None:
        self.pool.shutdown(wait=True, cancel_futures=True)
        if not keep:
            shutil.rmtree(self.copies.base, ignore_errors=True)


_dask_copies: dict[str, WorkingCopies] = {}
_dask_lock = threading.Lock()


def dask_work_base(run_id: str) -> Path:
    return Path(tempfile.gettempdir()) / f"utility-calibrate-{run_id}"


def dask_trial(job: Job, run_id: str, trial: int, values: Values) -> Outcome:
    """A trial as a Dask task: each worker thread keeps its working copy in
    the worker machine's temporary folder."""
    with _dask_lock:
        copies = _dask_copies.get(run_id)
        if copies is None:
            prefix = f"{socket.gethostname()}-{os.getpid()}"
            copies = _dask_copies[run_id] = WorkingCopies(dask_work_base(run_id), job.origin, prefix)
    return job.run(copies.folder(), trial, values)


def remove_dask_copies(run_id: str) -> None:
    with _dask_lock:
        _dask_copies.pop(run_id, None)
    shutil.rmtree(dask_work_base(run_id), ignore_errors=True)


class DaskBackend:
    """Trials as tasks of a Dask cluster (a local one, or any scheduler the
    workers of a cluster joined). The workers must see the project and the
    model at the same paths (a shared file system)."""

    def __init__(self, job: Job, client: Any, run_id: str, description: str) -> None:
        self.client = client
        self.run_id = run_id
        self._description = description
        self.job = client.scatter(job, broadcast=True)
        self.futures: list[Any] = []

    @property
    def description(self) -> str:
        return self._description

    def submit(self, trial: int, values: Values, done: Callable[[Pending], None]) -> Pending:
        future = self.client.submit(dask_trial, self.job, self.run_id, trial, values, pure=False)
        future.add_done_callback(done)
        self.futures.append(future)
        return DaskPending(future)

    def close(self, keep: bool) -> None:
        self.client.cancel(self.futures)
        if not keep:
            self.client.run(remove_dask_copies, self.run_id)


class DaskPending:
    def __init__(self, future: Any) -> None:
        self.future = future

    def result(self) -> Outcome:
        try:
            outcome: Outcome = self.future.result()
        except CalibrationError:
            raise
        except Exception as error:  # raised inside a task on another machine
            raise CalibrationError(f"Dask task failed: {type(error).__name__}: {error}") from error
        return outcome

    def cancel(self) -> bool:
        return bool(self.future.cancel())


class Runner:
    """Numbers the trials, sends them to the backend, and hands each outcome
    to RECORD as soon as it ends. Parameter sets already in the results (a
    resumed run) are answered from there without running the model again."""

    def __init__(
        self,
        backend: Backend,
        record: Callable[[Outcome], None],
        scored: Callable[[tuple[float, ...]], list[float]],
        recorded: Mapping[tuple[float, ...], tuple[float, ...]],
        first_trial: int,
    ) -> None:
        self.backend = backend
        self.record = record
        self.scored = scored
        self.recorded = dict(recorded)
        self.next_trial = first_trial
        self.reused = 0
        self.pending: list[Pending] = []

    def submit(self, values: Iterable[float]) -> Future[list[float]]:
        vector = np.array([float(v) for v in values], dtype=np.float64)
        key = tuple(float(v) for v in vector)
        answer: Future[list[float]] = Future()
        if key in self.recorded:
            self.reused += 1
            answer.set_result(self.scored(self.recorded[key]))
            return answer
        trial = self.next_trial
        self.next_trial += 1

        def done(pending: Pending) -> None:
            if pending.cancelled() if isinstance(pending, Future) else False:
                return
            try:
                outcome = pending.result() if isinstance(pending, Future) else DaskPending(pending).result()
                # A trial that ran is kept, even when nobody waits for it any more.
                self.record(outcome)
                result: list[float] = self.scored(outcome.simulated)
            except BaseException as error:  # handed to the thread that waits for this trial
                # No trial starts after a failure; those running end and are kept.
                for other in self.pending:
                    other.cancel()
                if not answer.done():
                    answer.set_exception(error)
                return
            if not answer.done():
                answer.set_result(result)

        pending = self.backend.submit(trial, vector, done)
        self.pending.append(pending)
        answer.add_done_callback(lambda f: pending.cancel() if f.cancelled() else None)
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
