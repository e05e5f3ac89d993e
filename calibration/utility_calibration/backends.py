"""Where trials run: threads of this process, or the workers of a Dask
cluster (dask_backend.py, which only a run on Dask imports). A backend
takes a trial and two callbacks, and calls exactly one of them when the
trial ends: ``done(outcome)``, or ``failed(error)`` with a
CalibrationError, or Interrupted where the command's interruption ended the
trial's model (a trial that is cancelled before it starts calls neither).
When it closes it removes its working copies, unless told to keep them, and
the folders of earlier runs' copies it is given.
"""

from __future__ import annotations

import shutil
from concurrent.futures import Future, ThreadPoolExecutor
from pathlib import Path
from typing import Any, Callable, Protocol, Sequence

from .trial import Outcome, Values, WorkingCopies, Workload

Done = Callable[[Outcome], None]
Failed = Callable[[BaseException], None]


class Handle(Protocol):
    """A submitted trial."""

    def cancel(self) -> bool: ...


class Backend(Protocol):
    @property
    def description(self) -> str: ...

    @property
    def folders(self) -> Sequence[Path]:
        """Where the working copies are: one folder, or one for each place
        the workers of a cluster chose (each on its worker's machine)."""
        ...

    def submit(self, trial: int, values: Values, done: Done, failed: Failed) -> Handle: ...

    def close(self, keep: bool, earlier: Sequence[Path] = ()) -> None: ...


def remove_folders(folders: Sequence[Path]) -> None:
    """Removes working folders (earlier runs' copies), where they are."""
    for folder in folders:
        shutil.rmtree(folder, ignore_errors=True)


def report(future: Any, done: Done, failed: Failed, translate: Callable[[BaseException], BaseException]) -> None:
    """The one way both backends hand an ended trial on."""
    if future.cancelled():
        return
    error = future.exception()
    if error is not None:
        failed(translate(error))
        return
    done(future.result())


def _as_is(error: BaseException) -> BaseException:
    return error


class ThreadBackend:
    """Local workers: threads of this process. The module releases the
    interpreter lock while it copies, writes and reads, and the model runs
    as a process of its own, so threads keep the cores busy."""

    def __init__(self, workload: Workload, workers: int, base: Path) -> None:
        self.workload = workload
        self.workers = workers
        self.copies = WorkingCopies(base, workload.origin)
        self.pool = ThreadPoolExecutor(max_workers=workers, thread_name_prefix="trial")

    @property
    def description(self) -> str:
        return f"{self.workers} local workers"

    @property
    def folders(self) -> Sequence[Path]:
        return (self.copies.base,)

    def _trial(self, trial: int, values: Values) -> Outcome:
        return self.workload.run(self.copies.folder(), trial, values)

    def submit(self, trial: int, values: Values, done: Done, failed: Failed) -> Handle:
        future: Future[Outcome] = self.pool.submit(self._trial, trial, values)
        future.add_done_callback(lambda f: report(f, done, failed, _as_is))
        return future

    def close(self, keep: bool, earlier: Sequence[Path] = ()) -> None:
        self.pool.shutdown(wait=True, cancel_futures=True)
        remove_folders([*earlier, *(() if keep else (self.copies.base,))])
