"""Where trials run: threads of this process, or the workers of a Dask
cluster. A backend takes a trial and two callbacks, and calls exactly one of
them when the trial ends: ``done(outcome)``, or ``failed(error)`` with a
CalibrationError (a trial that is cancelled before it starts calls neither).
"""

from __future__ import annotations

import logging
import os
import shutil
import socket
import tempfile
from concurrent.futures import Future, ThreadPoolExecutor
from pathlib import Path
from typing import Any, Callable, Protocol

from .errors import CalibrationError
from .trial import Outcome, Values, WorkingCopies, Workload

try:
    from distributed.diagnostics.plugin import WorkerPlugin
except ImportError:  # Dask is optional: the local workers need none of it
    WorkerPlugin = object  # type: ignore[misc,assignment]

Done = Callable[[Outcome], None]
Failed = Callable[[BaseException], None]


class Handle(Protocol):
    """A submitted trial."""

    def cancel(self) -> bool: ...


class Backend(Protocol):
    @property
    def description(self) -> str: ...

    def submit(self, trial: int, values: Values, done: Done, failed: Failed) -> Handle: ...

    def close(self, keep: bool) -> None: ...


def _report(future: Any, done: Done, failed: Failed, translate: Callable[[BaseException], BaseException]) -> None:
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

    def _trial(self, trial: int, values: Values) -> Outcome:
        return self.workload.run(self.copies.folder(), trial, values)

    def submit(self, trial: int, values: Values, done: Done, failed: Failed) -> Handle:
        future: Future[Outcome] = self.pool.submit(self._trial, trial, values)
        future.add_done_callback(lambda f: _report(f, done, failed, _as_is))
        return future

    def close(self, keep: bool) -> None:
        self.pool.shutdown(wait=True, cancel_futures=True)
        if not keep:
            shutil.rmtree(self.copies.base, ignore_errors=True)


def dask_work_base(run_id: str) -> Path:
    return Path(tempfile.gettempdir()) / f"utility-calibrate-{run_id}"


class CopiesPlugin(WorkerPlugin):
    """A Dask worker plugin holding the working copies of one run on one
    worker: each worker thread keeps its copy in the worker machine's
    temporary folder. The copies live with the worker, not in a global of
    this module, so two runs in one process never share them."""

    def __init__(self, run_id: str, origin: Path) -> None:
        self.run_id = run_id
        self.origin = origin
        self.copies: WorkingCopies | None = None

    @property
    def name(self) -> str:
        return f"utility-copies-{self.run_id}"

    def setup(self, worker: Any) -> None:
        prefix = f"{socket.gethostname()}-{os.getpid()}"
        self.copies = WorkingCopies(dask_work_base(self.run_id), self.origin, prefix)

    def remove(self) -> None:
        shutil.rmtree(dask_work_base(self.run_id), ignore_errors=True)


def _plugin(name: str) -> CopiesPlugin:
    from distributed import get_worker

    plugin = get_worker().plugins[name]
    assert isinstance(plugin, CopiesPlugin)
    return plugin


def dask_trial(workload: Workload, name: str, trial: int, values: Values) -> Outcome:
    """A trial as a Dask task, in the worker's working copy."""
    copies = _plugin(name).copies
    assert copies is not None  # set up when the plugin was registered
    return workload.run(copies.folder(), trial, values)


def remove_dask_copies(name: str, dask_worker: Any = None) -> None:
    plugin = dask_worker.plugins.get(name) if dask_worker is not None else None
    if plugin is not None:
        plugin.remove()


def _dask_error(error: BaseException) -> BaseException:
    if isinstance(error, CalibrationError):
        return error
    # raised inside a task on another machine
    return CalibrationError(f"Dask task failed: {type(error).__name__}: {error}")


class DaskBackend:
    """Trials as tasks of a Dask cluster (a local one, or any scheduler the
    workers of a cluster joined). The workers must see the project and the
    model at the same paths (a shared file system)."""

    def __init__(self, workload: Workload, client: Any, run_id: str, description: str, own: bool = False) -> None:
        self.client = client
        self.own = own  # the client (and its cluster) end with the backend
        self._description = description
        plugin = CopiesPlugin(run_id, workload.origin)
        self.plugin_name = plugin.name
        client.register_plugin(plugin, name=plugin.name)
        self.workload = client.scatter(workload, broadcast=True)
        self.futures: list[Any] = []

    @property
    def description(self) -> str:
        return self._description

    @classmethod
    def start(cls, workload: Workload, run_id: str, scheduler: str | None, workers: int) -> DaskBackend:
        """The backend on the Dask scheduler at SCHEDULER, or on a local
        cluster of WORKERS processes where SCHEDULER is None."""
        try:
            from distributed import Client, LocalCluster
        except ImportError:
            raise CalibrationError("Dask is not installed: pip install 'dask[distributed]' (or the calibration extra)") from None
        if scheduler:
            try:
                client = Client(scheduler, timeout="10s")
            except OSError as error:
                raise CalibrationError(f"cannot reach the Dask scheduler {scheduler}: {error}") from error
            where = f"the Dask scheduler {scheduler}"
        else:
            # The scheduler's web server on a free port: the usual 8787 may be
            # another cluster's on the same machine.
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                   dashboard_address=":0", silence_logs=logging.CRITICAL)
            client, where = Client(cluster), f"a local Dask cluster of {workers} workers"
        try:
            return cls(workload, client, run_id, where, own=True)
        except BaseException:
            _end_client(client)
            raise

    def submit(self, trial: int, values: Values, done: Done, failed: Failed) -> Handle:
        future = self.client.submit(dask_trial, self.workload, self.plugin_name, trial, values, pure=False)
        future.add_done_callback(lambda f: _report(f, done, failed, _dask_error))
        self.futures.append(future)
        return future  # type: ignore[no-any-return]

    def close(self, keep: bool) -> None:
        try:
            self.client.cancel(self.futures)
            if not keep:
                self.client.run(remove_dask_copies, self.plugin_name)
        finally:
            if self.own:
                _end_client(self.client)


def _end_client(client: Any) -> None:
    client.close()
    if client.cluster is not None:
        client.cluster.close()
