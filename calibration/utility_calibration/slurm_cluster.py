"""--cluster slurm: the trials on Dask workers that run as SLURM batch jobs,
started through dask-jobqueue's SLURMCluster and configured as Dask users
configure it (the jobqueue.slurm section of Dask's config: a YAML file in
~/.config/dask/ or DASK_JOBQUEUE__SLURM__* variables), with --queue,
--walltime and --memory over it. The scheduler runs in this process; each
of the --workers jobs runs one worker process of one thread unless the
config gives cores or processes. Imported only for such a run.

SLURM does not tell Dask why a job never started or why it ended, so the
command asks squeue: while it waits for the first worker (bounded), and
during the run, which ends with an error once every job has ended (its
time limit, a node lost, cancelled) rather than wait for workers that will
not come."""

from __future__ import annotations

import logging
import os
import shutil
import signal
import threading
import time
from concurrent.futures import Future
from pathlib import Path
from typing import TYPE_CHECKING, Any, Sequence

from . import interrupts
from .backends import Done, Failed, Handle
from .batch_settings import check_memory, check_queue, check_walltime
from .errors import CalibrationError
from .options import Options
from .slurm_jobs import JobState, SqueueFailed, job_states, last_line, output_file, told
from .trial import Outcome, Values, Workload

if TYPE_CHECKING:
    from .dask_backend import DaskBackend, QuietLogs

SECTION = "jobqueue.slurm"
# Each job's memory where neither --memory nor the config gives one
# (dask-jobqueue requires it): a worker and one model run need far less.
MEMORY = "2GB"
# How long the command waits for the first worker to join: the bound and
# the config key (Dask's, under this command's name) that changes it.
START_WAIT_KEY = "utility-calibrate.job-start-wait"
START_WAIT = 600.0
# How often squeue is asked: while waiting for the first worker, and in
# the run (gently: a cluster's controller serves everyone).
LOOK_STARTING = 2.0
LOOK_RUNNING = 10.0
SUBMIT_SECONDS = 120.0


def _config(key: str) -> Any:
    import dask

    return dask.config.get(f"{SECTION}.{key}", None)


def _first_line(error: BaseException) -> str:
    return next((line.strip() for line in str(error).splitlines() if line.strip()), type(error).__name__)


def cluster_settings(options: Options) -> dict[str, Any]:
    """SLURMCluster's keywords: the flags over Dask's config; one worker
    process of one thread per job unless the config says otherwise."""
    memory = options.memory or _config("memory") or MEMORY
    walltime = options.walltime or _config("walltime")
    queue = options.queue or _config("queue")
    check_memory(memory, "--memory" if options.memory else f"{SECTION}.memory in Dask's config")
    if walltime is not None:
        check_walltime(walltime, "--walltime" if options.walltime else f"{SECTION}.walltime in Dask's config")
    if queue is not None:
        check_queue(queue, "--queue" if options.queue else f"{SECTION}.queue in Dask's config")
    # The scheduler's web server on a free port, unless the config gives one:
    # the usual 8787 may be another cluster's on the same login node.
    scheduler = {"dashboard_address": ":0", **(_config("scheduler-options") or {})}
    return dict(cores=_config("cores") or 1, processes=_config("processes") or 1, memory=memory, walltime=walltime,
                queue=queue, scheduler_options=scheduler)


def queue_words(settings: dict[str, Any]) -> str:
    return f"queue {settings['queue']}" if settings.get("queue") else "the default queue"


class Jobs:
    """The run's worker jobs, as SLURM knows them."""

    def __init__(self, cluster: Any, submitted_in: Path) -> None:
        self.cluster = cluster
        self.submitted_in = submitted_in

    def ids(self) -> list[str]:
        # The cluster's loop changes its dict of jobs: a copy of it.
        return [str(job.job_id) for job in list(self.cluster.workers.values()) if getattr(job, "job_id", None)]

    def states(self) -> dict[str, JobState]:
        return job_states(self.ids())

    def where_told(self, states: dict[str, JobState]) -> str:
        """Where the first ended job's output is, and its last line where it can be read."""
        ended = [state.job for state in states.values() if state.ended]
        if not ended:
            return ""
        path = output_file(ended[0], _config("log-directory"), _config("name"), self.submitted_in)
        line = last_line(path)
        return f"; job {ended[0]}'s output: {path}" + (f", ending {line!r}" if line else "")


def _recording(job_class: Any) -> Any:
    """dask-jobqueue's job class, keeping what sbatch said where it refused
    the job: the cluster's loop would only log it, and wait for a worker
    that will not come."""
    from distributed.core import Status

    class RecordingJob(job_class):  # type: ignore[misc]
        refused: BaseException | None = None

        async def start(self) -> None:
            try:
                await super().start()
            except RuntimeError as error:
                self.refused = error
                self.status = Status.running  # as the cluster expects of a started job; it has no id to cancel

        async def close(self) -> None:
            await super().close()
            # As a closed worker says (the cluster checks it of those it still knows).
            self.status = Status.closed

    return RecordingJob


def _sbatch_said(error: BaseException) -> str:
    text = str(error)
    said = text.split("stderr:", 1)[1] if "stderr:" in text else text
    return next((line.strip() for line in said.splitlines() if line.strip()), _first_line(error))


def _submit(cluster: Any, jobs: int) -> None:
    """Asks for JOBS worker jobs and waits until sbatch has taken them all,
    or refused one (a queue that does not exist, a limit): said now."""
    cluster.scale(jobs=jobs)
    deadline = time.monotonic() + SUBMIT_SECONDS
    while True:
        made = list(cluster.workers.values())
        refused = [job.refused for job in made if getattr(job, "refused", None) is not None]
        if refused:
            raise CalibrationError(f"sbatch refused the worker jobs: {_sbatch_said(refused[0])}")
        if len(made) >= jobs and all(getattr(job, "job_id", None) for job in made):
            return
        if time.monotonic() > deadline:
            raise CalibrationError(f"sbatch took {len(made)} of the {jobs} worker jobs within {SUBMIT_SECONDS:g} s")
        interrupts.check()
        time.sleep(0.05)


def _wait_for_a_worker(client: Any, jobs: Jobs, where: str, bound: float) -> None:
    """Returns once a worker has joined; an error where every job ended
    first, or none started within BOUND seconds."""
    deadline = time.monotonic() + bound
    look = 0.0
    said = "nothing yet"
    while True:
        interrupts.check()
        if client.nthreads():
            return
        now = time.monotonic()
        if now >= look:
            look = now + LOOK_STARTING
            try:
                states = jobs.states()
            except SqueueFailed as error:
                said = f"squeue failed: {error}"
            else:
                said = told(states)
                if states and all(state.ended for state in states.values()):
                    raise CalibrationError(f"the SLURM worker jobs ended before a worker joined: {said}"
                                           f"{jobs.where_told(states)}")
        if now >= deadline:
            raise CalibrationError(f"no SLURM worker job started within {bound:g} s on {where}: squeue says {said} "
                                   f"(the jobs were cancelled; a longer wait is {START_WAIT_KEY} in Dask's config)")
        time.sleep(0.2)


class SlurmBackend:
    """A DaskBackend on the run's SLURM jobs, and a watch on them: once
    every job has ended, the trials waited for fail with what squeue says,
    and so does every trial sent after."""

    def __init__(self, dask: DaskBackend, jobs: Jobs, look: float = LOOK_RUNNING, quiet: QuietLogs | None = None) -> None:
        self.dask = dask
        self.jobs = jobs
        self.look = look
        self.quiet = quiet
        self._lock = threading.Lock()
        self._waiting: dict[int, Failed] = {}
        self._ended: CalibrationError | None = None
        self._closing = threading.Event()
        self._watch = threading.Thread(target=self._watching, name="slurm-jobs", daemon=True)
        self._watch.start()

    @property
    def description(self) -> str:
        return self.dask.description

    @property
    def folders(self) -> Sequence[Path]:
        return self.dask.folders

    def submit(self, trial: int, values: Values, done: Done, failed: Failed) -> Handle:
        with self._lock:
            ended = self._ended
            if ended is None:
                self._waiting[trial] = failed
        if ended is not None:
            failed(ended)
            gone: Future[Outcome] = Future()
            return gone

        def finished(outcome: Outcome) -> None:
            if self._take(trial) is not None:
                done(outcome)

        def lost(error: BaseException) -> None:
            if self._take(trial) is not None:
                failed(error)

        return self.dask.submit(trial, values, finished, lost)

    def _take(self, trial: int) -> Failed | None:
        with self._lock:
            return self._waiting.pop(trial, None)

    def _watching(self) -> None:
        while not self._closing.wait(self.look):
            try:
                states = self.jobs.states()
            except SqueueFailed:
                continue  # the controller busy or restarting: asked again later
            if states and all(state.ended for state in states.values()):
                self._all_ended(CalibrationError(f"every SLURM worker job of the run has ended: {told(states)}"
                                                 f"{self.jobs.where_told(states)}; --resume goes on with new jobs"))
                return

    def _all_ended(self, error: CalibrationError) -> None:
        with self._lock:
            self._ended = error
            waiting = list(self._waiting.values())
            self._waiting.clear()
        for failed in waiting:
            failed(error)

    def close(self, keep: bool, earlier: Sequence[Path] = ()) -> None:
        self._closing.set()
        self._watch.join()
        try:
            # The Dask backend's client ends the cluster, which cancels the jobs.
            self.dask.close(keep, earlier)
        finally:
            if self.quiet is not None:
                self.quiet.restore()


def slurm_cluster_class() -> Any:
    """dask-jobqueue's SLURMCluster. Its import sets a SIGINT handler of its
    own, for the processes of its runners (sys.exit on Ctrl-C), that would
    replace the command's (an interruption the run knows from a failure) and
    a host program's: the handler found is put back."""
    found = signal.getsignal(signal.SIGINT)
    try:
        from dask_jobqueue.slurm import SLURMCluster
    finally:
        if found is not None and signal.getsignal(signal.SIGINT) is not found:
            signal.signal(signal.SIGINT, found)
    return SLURMCluster


def start(workload: Workload, run_id: str, options: Options) -> SlurmBackend:
    """The backend on --workers new SLURM jobs, once the first has joined."""
    try:
        SLURMCluster = slurm_cluster_class()
        from distributed import Client

        from .dask_backend import DaskBackend, QuietLogs
    except ImportError as error:
        name = "dask-jobqueue" if (error.name or "").startswith("dask_jobqueue") else (error.name or str(error))
        raise CalibrationError(f"--cluster slurm: {name} is not installed: pip install 'swat-utility[calibration]'") from None
    except ValueError as error:  # its signal handler, set outside the main thread
        raise CalibrationError(f"--cluster slurm: dask-jobqueue cannot be imported outside the main thread ({error}): "
                               "import dask_jobqueue in the main thread first") from None
    for program in ("sbatch", "squeue", "scancel"):
        if shutil.which(program) is None:
            raise CalibrationError(f"--cluster slurm: no {program} on PATH: run the command where SLURM's commands are "
                                   "(a login node of the cluster)")
    import dask

    settings = cluster_settings(options)
    where = queue_words(settings)
    quiet = QuietLogs()
    try:
        cluster = SLURMCluster(job_cls=_recording(SLURMCluster.job_cls), **settings)
    except (ValueError, TypeError) as error:
        quiet.restore()
        raise CalibrationError(f"--cluster slurm: the settings of {SECTION} in Dask's config: {_first_line(error)}") from None
    client = None
    try:
        jobs = Jobs(cluster, Path(os.getcwd()))
        _submit(cluster, options.workers)
        client = Client(cluster)
        _wait_for_a_worker(client, jobs, where, float(dask.config.get(START_WAIT_KEY, START_WAIT)))
        described = f"{options.workers} SLURM worker jobs on {where}"
        backend = DaskBackend(workload, client, run_id, described, own=True, work=options.work)
    except BaseException:
        if client is not None:
            client.close()
        cluster.close()  # cancels the jobs
        quiet.restore()
        raise
    return SlurmBackend(backend, jobs, quiet=quiet)
