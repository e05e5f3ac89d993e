"""Trials as tasks of a Dask cluster: the command's own local cluster
(--dask) or the workers of a scheduler (--scheduler). A worker plugin holds
each run's working copies on each worker; an interrupted run ends its
models there itself. Imported only for a run on Dask, which needs
dask[distributed]: the local workers (backends.py) need none of it."""

from __future__ import annotations

import logging
import os
import shutil
import socket
import tempfile
from pathlib import Path
from typing import Any, Sequence

from distributed.diagnostics.plugin import WorkerPlugin

from . import interrupts
from .backends import Done, Failed, Handle, remove_folders, report
from .errors import CalibrationError
from .interrupts import Interrupted
from .processes import end_running_models
from .trial import Outcome, Values, WorkingCopies, Workload


def dask_work_base(run_id: str) -> Path:
    return Path(tempfile.gettempdir()) / f"utility-calibrate-{run_id}"


class CopiesPlugin(WorkerPlugin):
    """A Dask worker plugin holding the working copies of one run on one
    worker: each worker thread keeps its copy in the worker machine's
    temporary folder. The copies live with the worker, not in a global of
    this module, so two runs in one process never share them."""

    def __init__(self, run_id: str, origin: Path, detach: bool = False) -> None:
        self.run_id = run_id
        self.origin = origin
        self.detach = detach  # a worker of the command's own local cluster
        self.copies: WorkingCopies | None = None
        self.closing = False

    @property
    def name(self) -> str:
        return f"utility-copies-{self.run_id}"

    def setup(self, worker: Any) -> None:
        prefix = f"{socket.gethostname()}-{os.getpid()}"
        self.copies = WorkingCopies(dask_work_base(self.run_id), self.origin, prefix)
        if self.detach and hasattr(os, "setsid"):
            # The local cluster's workers start in the terminal's process
            # group: a session of their own keeps them, as the models, out
            # of reach of its signals (a SIGTERM would end a worker and leave
            # its model running). The command ends the models itself.
            try:
                os.setsid()
            except OSError:
                pass

    def teardown(self, worker: Any) -> None:
        # A worker that closes (its cluster ended, the command gone, its batch
        # job cancelled or at its time limit) leaves no model of the run
        # behind; the trials whose models it ends are the worker's loss, not
        # theirs: they run again elsewhere (dask_trial).
        self.closing = True
        self.end_models()

    def remove(self) -> None:
        shutil.rmtree(dask_work_base(self.run_id), ignore_errors=True)

    def end_models(self) -> None:
        end_running_models(within=dask_work_base(self.run_id).resolve())


def _plugin(name: str) -> CopiesPlugin:
    from distributed import get_worker

    plugin = get_worker().plugins[name]
    assert isinstance(plugin, CopiesPlugin)
    return plugin


def held(workload: Workload) -> Workload:
    """The workload, as the result of a task."""
    return workload


def dask_trial(workload: Workload, name: str, trial: int, values: Values) -> Outcome:
    """A trial as a Dask task, in the worker's working copy."""
    plugin = _plugin(name)
    copies = plugin.copies
    assert copies is not None  # set up when the plugin was registered
    try:
        return workload.run(copies.folder(), trial, values)
    except BaseException as error:
        if plugin.closing:
            # Ended by the worker's own close, not failed: back to the
            # scheduler, which runs it on another worker.
            from distributed import Reschedule

            raise Reschedule() from None
        if isinstance(error, Interrupted):
            # The worker's models were ended. Dask lets a KeyboardInterrupt
            # through and loses the worker with it: this is the task's error.
            raise CalibrationError(f"trial {trial}: its model was ended ({error})") from None
        raise


def end_dask_models(name: str, dask_worker: Any = None) -> None:
    """Ends the models this run's trials run on a Dask worker (interrupted)."""
    plugin = dask_worker.plugins.get(name) if dask_worker is not None else None
    if plugin is not None:
        plugin.end_models()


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

    def __init__(self, workload: Workload, client: Any, run_id: str, description: str, own: bool = False,
                 local: bool = False) -> None:
        self.client = client
        self.own = own  # the client (and its cluster) end with the backend
        self._description = description
        plugin = CopiesPlugin(run_id, workload.origin, detach=local)
        self.plugin_name = plugin.name
        self._folder = dask_work_base(run_id)
        client.register_plugin(plugin, name=plugin.name)
        # A task's result, not scattered data: the scheduler knows how to make
        # it again, so a worker that joins after every worker holding it was
        # lost (a batch job that started late) gets it rather than a lost
        # dependency, which would cancel its trials.
        self.workload = client.submit(held, workload, pure=False)
        self.futures: list[Any] = []

    @property
    def description(self) -> str:
        return self._description

    @property
    def folder(self) -> Path:
        return self._folder

    @classmethod
    def start(cls, workload: Workload, run_id: str, scheduler: str | None, workers: int) -> DaskBackend:
        """The backend on the Dask scheduler at SCHEDULER, or on a local
        cluster of WORKERS processes where SCHEDULER is None."""
        from distributed import Client, LocalCluster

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
            return cls(workload, client, run_id, where, own=True, local=not scheduler)
        except BaseException:
            _end_client(client)
            raise

    def submit(self, trial: int, values: Values, done: Done, failed: Failed) -> Handle:
        future = self.client.submit(dask_trial, self.workload, self.plugin_name, trial, values, pure=False)
        future.add_done_callback(lambda f: report(f, done, failed, _dask_error))
        self.futures.append(future)
        return future  # type: ignore[no-any-return]

    def close(self, keep: bool, earlier: Sequence[Path] = ()) -> None:
        try:
            self.client.cancel(self.futures)
            if interrupts.received() is not None:
                # The workers' models run on out of reach of the signal.
                self.client.run(end_dask_models, self.plugin_name)
            if not keep:
                self.client.run(remove_dask_copies, self.plugin_name)
            if earlier:
                self.client.run(remove_folders, list(earlier))
                remove_folders(earlier)  # a local cluster's workers, which may all have gone
        finally:
            if self.own:
                _end_client(self.client)


def _end_client(client: Any) -> None:
    client.close()
    if client.cluster is not None:
        client.cluster.close()
