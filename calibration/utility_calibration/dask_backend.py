"""Trials as tasks of a Dask cluster: the command's own local cluster
(--dask) or the workers of a scheduler (--scheduler). A worker plugin holds
each run's working copies on each worker; an interrupted run ends its
models there itself. Imported only for a run on Dask, which needs
dask[distributed]: the local workers (backends.py) need none of it."""

from __future__ import annotations

import itertools
import logging
import os
import shutil
import socket
import tempfile
from concurrent.futures import CancelledError
from contextlib import contextmanager
from pathlib import Path
from typing import Any, Callable, Iterator, Sequence

from distributed.client import ClosedClientError
from distributed.diagnostics.plugin import WorkerPlugin
from distributed.scheduler import KilledWorker

from . import interrupts, work_place
from .backends import Done, Failed, Handle, remove_folders, report
from .errors import CalibrationError
from .interrupts import Interrupted
from .processes import end_running_models
from .trial import Outcome, Values, WorkingCopies, Workload


def dask_work_base(run_id: str, work: Path | None, copies: int, size: int) -> Path:
    """The folder of the run's copies on this worker machine: below WORK
    where it is given (--work-dir, or the place the command chose for its
    own local cluster); else in memory where the worker's COPIES copies of
    a project of SIZE bytes fit (work_place.py), in the machine's temporary
    folder otherwise."""
    return (work or default_place(copies, size)) / f"utility-calibrate-{run_id}"


def default_place(copies: int, size: int) -> Path:
    return work_place.memory_folder(copies, size) or Path(tempfile.gettempdir())


def _check_work(work: Path | None, worker: Any) -> None:
    """WORK (--work-dir) a folder this worker may write in; one line naming
    the worker and the folder otherwise. Nothing is made yet: the copies'
    folder comes with the first trial, so that a run that ends here leaves
    nothing on the workers."""
    if work is None:
        return
    where = f"the Dask worker {getattr(worker, 'address', '?')} on {socket.gethostname()}"
    if not work.is_dir():
        raise CalibrationError(f"--work-dir {work} is no folder on {where}: give a folder every worker has")
    if not os.access(work, os.W_OK | os.X_OK):
        raise CalibrationError(f"--work-dir {work} is not writable on {where}: give a folder every worker may write in")


# The numbers of the copies this process makes: two workers of one process
# (an in-process cluster) name theirs after the same host and process.
_NUMBERS = itertools.count(1)


class CopiesPlugin(WorkerPlugin):
    """A Dask worker plugin holding the working copies of one run on one
    worker: each worker thread keeps its copy, made at its first trial and
    reused by the others, below the folder the worker chose as it joined
    the run. The copies live with the worker, not in a global of this
    module, so two runs in one process never share them."""

    def __init__(self, run_id: str, origin: Path, work: Path | None = None, size: int = 0,
                 detach: bool = False, place: Path | None = None) -> None:
        self.run_id = run_id
        self.origin = origin
        self.work = work  # --work-dir, a folder every worker has
        self.size = size  # the project's bytes, for the default place
        self.place = place  # chosen by the command for the workers of its own machine
        self.detach = detach  # a worker of the command's own local cluster
        self.copies: WorkingCopies | None = None
        self.error: CalibrationError | None = None  # why this worker cannot hold copies
        self.closing = False

    @property
    def name(self) -> str:
        return f"utility-copies-{self.run_id}"

    @property
    def base(self) -> Path | None:
        return self.copies.base if self.copies is not None else None

    def setup(self, worker: Any) -> None:
        prefix = f"{socket.gethostname()}-{os.getpid()}"
        threads = getattr(getattr(worker, "state", None), "nthreads", 1)
        try:
            _check_work(self.work, worker)
        except CalibrationError as error:
            # Raised to the command where the worker is there as the run
            # starts; kept for the trials of one that joins later.
            self.error = error
            raise
        base = dask_work_base(self.run_id, self.work or self.place, threads, self.size)
        self.copies = WorkingCopies(base, self.origin, prefix, _NUMBERS)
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
        if self.base is not None:
            shutil.rmtree(self.base, ignore_errors=True)

    def end_models(self) -> None:
        if self.base is not None:
            end_running_models(within=self.base.resolve())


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
    if copies is None:
        raise plugin.error or CalibrationError(f"trial {trial}: the Dask worker has no working copies")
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


def dask_copies_folder(name: str, dask_worker: Any = None) -> str | None:
    """Where this run's copies are on a Dask worker."""
    plugin = dask_worker.plugins.get(name) if dask_worker is not None else None
    base = plugin.base if isinstance(plugin, CopiesPlugin) else None
    return str(base) if base is not None else None


def remove_dask_copies(name: str, dask_worker: Any = None) -> None:
    plugin = dask_worker.plugins.get(name) if dask_worker is not None else None
    if plugin is not None:
        plugin.remove()


def _dask_error(error: BaseException, trial: int) -> BaseException:
    if isinstance(error, CalibrationError):
        return error
    if isinstance(error, KilledWorker):
        # Not the model's failure, and not recorded as one: the run stops,
        # and a resume runs the trial again.
        died = error.allowed_failures + 1
        return CalibrationError(
            f"trial {trial}: Dask gave up on it: {died} {'worker' if died == 1 else 'workers'} died while running it, "
            f"the last {error.last_worker.address} (the scheduler's distributed.scheduler.allowed-failures is "
            f"{error.allowed_failures}); the workers' logs say why, and --resume runs it again")
    # raised inside a task on another machine
    return CalibrationError(f"trial {trial}: Dask task failed: {type(error).__name__}: {error}")


class _Sent:
    """A trial sent to the scheduler. The command's own cancel is told
    apart from the one the client does to every task when it loses the
    scheduler."""

    def __init__(self, future: Any) -> None:
        self.future: Any = future  # None once it ended: its result is on a worker until let go
        self.withdrawn = False

    def cancel(self) -> bool:
        self.withdrawn = True
        if self.future is None:
            return False
        try:
            return bool(self.future.cancel())
        except ClosedClientError:
            return False  # the scheduler is lost: nothing runs it any more


def _cancel_reason(future: Any) -> str | None:
    # Dask keeps why it cancelled a task with the task's state only.
    reason = getattr(getattr(getattr(future, "_state", None), "exception", None), "reason", None)
    return reason if isinstance(reason, str) else None


class DaskBackend:
    """Trials as tasks of a Dask cluster (a local one, or any scheduler the
    workers of a cluster joined). The workers must see the project and the
    model at the same paths (a shared file system)."""

    def __init__(self, workload: Workload, client: Any, run_id: str, description: str, own: bool = False,
                 local: bool = False, work: Path | None = None, workers: int = 1) -> None:
        self.client = client
        self.own = own  # the client (and its cluster) end with the backend
        self._description = description
        size = work_place.project_size(workload.origin)
        # The command's own cluster shares its machine: the place is chosen
        # once, for all of its WORKERS' copies together.
        place = default_place(workers, size) if local and work is None else None
        plugin = CopiesPlugin(run_id, workload.origin, work.resolve() if work is not None else None, size,
                              detach=local, place=place)
        self.plugin_name = plugin.name
        client.register_plugin(plugin, name=plugin.name)
        found = client.run(dask_copies_folder, plugin.name)
        self._folders = tuple(sorted({Path(f) for f in found.values() if f is not None}))
        # A task's result, not scattered data: the scheduler knows how to make
        # it again, so a worker that joins after every worker holding it was
        # lost (a batch job that started late) gets it rather than a lost
        # dependency, which would cancel its trials.
        self.workload = client.submit(held, workload, pure=False)
        self.futures: set[Any] = set()  # the trials sent and not ended, for the close to cancel
        self.lost: CalibrationError | None = None  # the scheduler, and how
        self.restore_logs: Callable[[], None] = _nothing
        self.closing = False

    @property
    def description(self) -> str:
        return self._description

    @property
    def folders(self) -> Sequence[Path]:
        return self._folders

    @classmethod
    def start(cls, workload: Workload, run_id: str, scheduler: str | None, workers: int,
              work: Path | None = None) -> DaskBackend:
        """The backend on the Dask scheduler at SCHEDULER, or on a local
        cluster of WORKERS processes where SCHEDULER is None; the workers'
        copies below WORK (--work-dir) where it is given."""
        quiet = QuietLogs()
        try:
            backend = cls._start(workload, run_id, scheduler, workers, work)
        except BaseException:
            quiet.restore()
            raise
        backend.restore_logs = quiet.restore
        return backend

    @classmethod
    def _start(cls, workload: Workload, run_id: str, scheduler: str | None, workers: int,
               work: Path | None) -> DaskBackend:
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
            return cls(workload, client, run_id, where, own=True, local=not scheduler, work=work, workers=workers)
        except OSError as error:
            with _quiet():
                _end_client(client)
            raise CalibrationError(f"lost the connection to {where} while sending it the run: {error}") from None
        except BaseException:
            _end_client(client)
            raise

    def submit(self, trial: int, values: Values, done: Done, failed: Failed) -> Handle:
        if self.lost is None and self.client.status not in ("running", "newly-created"):
            # Lost before this trial: a task sent now would never be answered.
            self._lose(trial, None)
        if self.lost is not None:
            raise self.lost
        try:
            future = self.client.submit(dask_trial, self.workload, self.plugin_name, trial, values, pure=False)
        except ClosedClientError:
            raise self._lose(trial, None) from None
        sent = _Sent(future)

        def ended(future: Any) -> None:
            try:
                _ended(future)
            finally:
                # A result the client holds on to stays in a worker's memory.
                self.futures.discard(future)
                sent.future = None

        def _ended(future: Any) -> None:
            if future.cancelled():
                if not (sent.withdrawn or self.closing):
                    failed(self._lose(trial, _cancel_reason(future)))
                return
            try:
                report(future, done, failed, lambda error: _dask_error(error, trial))
            except (CancelledError, OSError, ClosedClientError):
                # Its result was still on the way (fetched through the
                # scheduler) when the scheduler was lost.
                failed(self._lose(trial, None))

        self.futures.add(future)
        future.add_done_callback(ended)
        return sent

    def _lose(self, trial: int, reason: str | None) -> CalibrationError:
        """The error of a trial the scheduler dropped: every task of a
        client that lost its scheduler is cancelled at once, and no result
        comes back any more."""
        if reason in (None, "scheduler-connection-lost"):
            what = f"lost the connection to {self._description}"
        else:
            what = f"{self._description} cancelled its tasks ({reason})"
        error = CalibrationError(f"{what} during trial {trial}; the trials that ended are recorded, and --resume "
                                 "runs the others (with --scheduler, on any scheduler)")
        if self.lost is None:
            self.lost = error
        return self.lost

    def close(self, keep: bool, earlier: Sequence[Path] = ()) -> None:
        self.closing = True
        if self.lost is not None:
            # Nothing on the workers is in reach any more. The client, told to
            # close while it tries to reach the scheduler again, logs that
            # attempt's end as an error: the command has said what happened.
            try:
                if self.own:
                    with _quiet():
                        _end_client(self.client)
            finally:
                self.restore_logs()
            return
        try:
            self.client.cancel(list(self.futures))
            if interrupts.received() is not None:
                # The workers' models run on out of reach of the signal.
                self.client.run(end_dask_models, self.plugin_name)
            if not keep:
                self.client.run(remove_dask_copies, self.plugin_name)
            if earlier:
                self.client.run(remove_folders, list(earlier))
                remove_folders(earlier)  # a local cluster's workers, which may all have gone
        finally:
            try:
                if self.own:
                    _end_client(self.client)
            finally:
                self.restore_logs()


def _nothing() -> None:
    pass


class QuietLogs:
    """The scheduler and the cluster run in this process, and log to its
    root logger where one is set up before distributed is imported (spotpy
    sets one): their messages are kept from the command's output while the
    cluster runs, as the command reports what it needs to itself."""

    NAMES = ("distributed", "dask_jobqueue")

    def __init__(self, names: Sequence[str] = NAMES, level: int = logging.CRITICAL) -> None:
        self.levels = {name: logging.getLogger(name).level for name in names}
        for name in names:
            logging.getLogger(name).setLevel(level)

    def restore(self) -> None:
        for name, level in self.levels.items():
            logging.getLogger(name).setLevel(level)


@contextmanager
def _quiet() -> Iterator[None]:
    """Not even the errors of a client that closes while it tries to reach
    a lost scheduler again: the command has said what happened."""
    quiet = QuietLogs(("distributed", "distributed.client"), logging.CRITICAL + 1)
    try:
        yield
    finally:
        quiet.restore()


def _end_client(client: Any) -> None:
    client.close()
    if client.cluster is not None:
        client.cluster.close()
