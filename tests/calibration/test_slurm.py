"""--cluster slurm on a real single-node SLURM (tools/slurm/cluster.sh starts
munged, slurmctld and slurmd as root on loopback and stops them at the end),
the command run as users run it, its jobs configured through Dask's config
(a jobqueue YAML file, DASK_* variables); and the parts that need no SLURM:
the flags over the config, the watch over the jobs.

Skipped, with the reason, where SLURM cannot run: not root, no slurmctld
(Debian: apt-get install slurm-wlm munge), no dask-jobqueue."""

from __future__ import annotations

import csv
import importlib.util
import json
import os
import signal
import subprocess
import sys
import threading
import time
from concurrent.futures import Future
from pathlib import Path
from typing import Any, Iterator

import pytest

pytest.importorskip("spotpy")
# Not imported here: its import sets a SIGINT handler (slurm_cluster_class puts the one found back).
if importlib.util.find_spec("dask_jobqueue") is None:
    pytest.skip("dask-jobqueue is not installed", allow_module_level=True)

from utility_calibration import job  # noqa: E402
from utility_calibration.errors import CalibrationError  # noqa: E402
from utility_calibration.options import Options  # noqa: E402
from utility_calibration.slurm_cluster import SlurmBackend, cluster_settings, slurm_cluster_class  # noqa: E402
from utility_calibration.slurm_jobs import GONE, JobState  # noqa: E402
from utility_calibration.swat2012 import model  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
CLUSTER_SH = ROOT / "tools" / "slurm" / "cluster.sh"
TRIALS = 6

# The stand-in, after a pause the environment gives (the jobs inherit it):
# time for a test to act while trials run.
SLOW_SWAT = """#!/bin/sh
sleep "${{TRIAL_PAUSE:-0}}"
"{python}" "{standin}" . || exit 1
echo " Execution successfully completed"
"""


class Slurm:
    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self.conf = folder / "slurm.conf"

    def env(self, **more: str) -> dict[str, str]:
        return {**os.environ, "SLURM_CONF": str(self.conf), **more}

    def jobs(self) -> dict[str, str]:
        """Every job the cluster knows: its id and state."""
        done = subprocess.run(["squeue", "--noheader", "--states=all", "--format=%i %T"], env=self.env(),
                              capture_output=True, text=True, check=True, timeout=30)
        return dict(line.split() for line in done.stdout.splitlines() if line.strip())

    def alive(self) -> dict[str, str]:
        return {j: s for j, s in self.jobs().items() if s in ("PENDING", "CONFIGURING", "RUNNING", "COMPLETING")}


@pytest.fixture(scope="module")
def slurm(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Slurm]:
    if sys.platform != "linux":
        pytest.skip("the SLURM test cluster is Linux's (Debian's slurm-wlm and munge)")
    folder = tmp_path_factory.mktemp("slurm")
    started = subprocess.run(["bash", str(CLUSTER_SH), "start", str(folder)], capture_output=True, text=True, timeout=120)
    if started.returncode == 77:
        pytest.skip(f"no SLURM here: {started.stderr.strip()}")
    assert started.returncode == 0, f"SLURM did not start:\n{started.stderr}"
    try:
        yield Slurm(folder)
    finally:
        stopped = subprocess.run(["bash", str(CLUSTER_SH), "stop", str(folder)], capture_output=True, text=True, timeout=120)
        assert stopped.returncode == 0, stopped.stderr
        for name in ("munged", "slurmctld", "slurmd"):
            assert not (folder / f"{name}.pid").exists(), f"{name} still runs"


@pytest.fixture(scope="module")
def dask_config(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """A Dask config folder as users keep one: the workers on loopback, each
    job's memory within the test node's."""
    folder = tmp_path_factory.mktemp("dask-config")
    (folder / "jobqueue.yaml").write_text("jobqueue:\n  slurm:\n    interface: lo\n    memory: 1GB\n", encoding="utf-8")
    return folder


@pytest.fixture(scope="module")
def slow_swat(tmp_path_factory: pytest.TempPathFactory) -> Path:
    swat = tmp_path_factory.mktemp("swat") / "swat"
    swat.write_text(SLOW_SWAT.format(python=sys.executable, standin=model.STANDIN), encoding="utf-8")
    swat.chmod(0o755)
    return swat


def command(slurm: Slurm, dask_config: Path, cwd: Path, *flags: str, **env: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-m", "utility_calibration", "--no-progress", *flags], cwd=cwd,
                          env=slurm.env(DASK_CONFIG=str(dask_config), **env), capture_output=True, text=True, timeout=300)


def rows(out: Path, name: str = "trials.csv") -> list[dict[str, str]]:
    with (out / name).open(newline="", encoding="utf-8") as table:
        return list(csv.DictReader(table))


def by_trial(out: Path) -> list[dict[str, str]]:
    """trials.csv by trial, less where and how long each ran."""
    kept = [{k: v for k, v in r.items() if k not in ("copy", "model_s", "files_s")} for r in rows(out)]
    return sorted(kept, key=lambda r: int(r["trial"]))


def the_same_results(out: Path, reference: Path) -> None:
    assert by_trial(out) == by_trial(reference)
    assert json.loads((out / "summary.json").read_text()) == json.loads((reference / "summary.json").read_text())
    assert rows(out, "best.csv") == rows(reference, "best.csv")
    assert (out / "status.txt").read_text() == (reference / "status.txt").read_text()


def threads_run(out: Path, **given: Any) -> Path:
    job.calibrate(Options(out=out, progress=False, trials=TRIALS, **given), say=lambda line: None)
    return out


def test_a_calibration_on_slurm_jobs_equals_one_on_local_threads(slurm: Slurm, dask_config: Path, tmp_path: Path) -> None:
    before = set(slurm.jobs())
    done = command(slurm, dask_config, tmp_path, "--cluster", "slurm", "--workers", "2", "--trials", str(TRIALS),
                   "--out", str(tmp_path / "out"))
    assert done.returncode == 0, done.stderr
    # Only the command's own lines: nothing of the scheduler's or the cluster's logs.
    assert done.stderr == ""
    assert "on 2 SLURM worker jobs on the default queue" in done.stdout
    the_same_results(tmp_path / "out", threads_run(tmp_path / "threads"))
    jobs = {j: s for j, s in slurm.jobs().items() if j not in before}
    # Two jobs, one worker each, ended with the run.
    assert len(jobs) == 2 and set(jobs.values()) <= {"CANCELLED", "COMPLETED"}, jobs


def test_a_job_lost_loses_no_trial_and_once_all_are_lost_the_resume_completes_the_run(
        slurm: Slurm, dask_config: Path, slow_swat: Path, tmp_path: Path) -> None:
    out, trials = tmp_path / "out", 2 * TRIALS
    flags = ["--cluster", "slurm", "--workers", "2", "--trials", str(trials), "--swat", str(slow_swat), "--out", str(out)]
    before = set(slurm.jobs())

    def cancel(how_many: int | None, once: int) -> None:
        """Cancels the first HOW_MANY of the run's jobs (None: all) once ONCE trials are recorded."""
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not ((out / "trials.csv").exists() and len(rows(out)) >= once):
            time.sleep(0.05)
        jobs = sorted((j for j in slurm.alive() if j not in before), key=int)[:how_many]
        subprocess.run(["scancel", *jobs], env=slurm.env(), check=True)

    def cancel_one_then_the_other() -> None:
        cancel(1, 1)
        cancel(None, 3)

    cancelling = threading.Thread(target=cancel_one_then_the_other)
    cancelling.start()
    ended = command(slurm, dask_config, tmp_path, *flags, TRIAL_PAUSE="0.5")
    cancelling.join()
    assert ended.returncode == 2, ended.stderr
    assert ended.stderr.count("\n") == 1, ended.stderr
    assert ended.stderr.startswith("utility-calibrate: error: every SLURM worker job of the run has ended: job "), ended.stderr
    assert "CANCELLED" in ended.stderr and "'s output: " in ended.stderr
    assert ended.stderr.endswith("; --resume goes on with new jobs\n")
    # The trials of the job lost first ran on the other: none failed, none twice.
    recorded = [int(r["trial"]) for r in rows(out)]
    assert 3 <= len(recorded) < trials and len(set(recorded)) == len(recorded)
    assert all(r["status"] == "ok" for r in rows(out))

    resumed = command(slurm, dask_config, tmp_path, *flags, "--resume")
    assert resumed.returncode == 0, resumed.stderr
    assert f"{len(recorded)} trials taken from the results of the earlier run" in resumed.stdout
    job.calibrate(Options(out=tmp_path / "threads", progress=False, trials=trials, swat=str(slow_swat)),
                  say=lambda line: None)
    the_same_results(out, tmp_path / "threads")
    assert not slurm.alive()


def test_ctrl_c_interrupts_a_run_on_slurm_jobs_and_cancels_them(
        slurm: Slurm, dask_config: Path, slow_swat: Path, tmp_path: Path) -> None:
    out = tmp_path / "out"
    before = set(slurm.jobs())
    running = subprocess.Popen(
        [sys.executable, "-m", "utility_calibration", "--no-progress", "--cluster", "slurm", "--trials", str(2 * TRIALS),
         "--swat", str(slow_swat), "--out", str(out)], cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        text=True, env=slurm.env(DASK_CONFIG=str(dask_config), TRIAL_PAUSE="0.5"))
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and not ((out / "trials.csv").exists() and rows(out)):
        time.sleep(0.05)
    running.send_signal(signal.SIGINT)
    _, err = running.communicate(timeout=120)
    # The command's own interruption, not dask-jobqueue's exit on SIGINT.
    assert running.returncode == 128 + signal.SIGINT, err
    assert err.startswith("utility-calibrate: interrupted by SIGINT; the trials that ended are in ") and err.count("\n") == 1
    assert (out / "status.txt").read_text().startswith("interrupted")
    assert all(r["status"] == "ok" for r in rows(out))
    assert not [j for j in slurm.alive() if j not in before]


# Each row: the flags and the DASK_ variables of a run whose jobs never give a
# worker, and what its one line of error says.
JOBS_THAT_GIVE_NO_WORKER = [
    (["--queue", "nope"], {}, ["sbatch refused the worker jobs: sbatch: error: invalid partition specified: nope"]),
    # sbatch's own words for a job asking more memory than any node has.
    (["--memory", "100GB"], {}, ["sbatch refused the worker jobs: ", "can not be satisfied"]),
    (["--queue", "debug"], {"DASK_JOBQUEUE__SLURM__JOB_EXTRA_DIRECTIVES": '["--hold"]',
                            "DASK_UTILITY_CALIBRATE__JOB_START_WAIT": "3"},
     ["no SLURM worker job started within 3 s on queue debug: squeue says job ", " PENDING (JobHeldUser), job ",
      "(the jobs were cancelled; a longer wait is utility-calibrate.job-start-wait in Dask's config)"]),
    ([], {"DASK_JOBQUEUE__SLURM__PYTHON": "/nowhere/python"},
     ["the SLURM worker jobs ended before a worker joined: job ", " (NonZeroExitCode), job ",
      "'s output: ", "slurm-", ".out, ending ", "/nowhere/python: No such file or directory"]),
]


@pytest.mark.parametrize("flags, env, said", JOBS_THAT_GIVE_NO_WORKER)
def test_jobs_that_give_no_worker_end_the_run_with_what_slurm_said(
        slurm: Slurm, dask_config: Path, tmp_path: Path, flags: list[str], env: dict[str, str], said: list[str]) -> None:
    started = time.monotonic()
    done = command(slurm, dask_config, tmp_path, "--cluster", "slurm", "--trials", "2", "--out", str(tmp_path / "out"),
                   *flags, **env)
    assert done.returncode == 2
    assert done.stderr.count("\n") == 1 and done.stderr.startswith("utility-calibrate: error: "), done.stderr
    for words in said:
        assert words in done.stderr, done.stderr
    assert time.monotonic() - started < 60
    assert not slurm.alive()  # the jobs that were taken were cancelled


# --- without SLURM ---

def test_no_sbatch_is_one_line_naming_it(tmp_path: Path) -> None:
    done = subprocess.run([sys.executable, "-m", "utility_calibration", "--cluster", "slurm", "--trials", "2",
                           "--no-progress", "--out", str(tmp_path / "out")], cwd=tmp_path, capture_output=True,
                          text=True, timeout=300, env={**os.environ, "PATH": str(tmp_path)})
    assert done.returncode == 2
    assert done.stderr == ("utility-calibrate: error: --cluster slurm: no sbatch on PATH: run the command where SLURM's "
                           "commands are (a login node of the cluster)\n")


def test_no_dask_jobqueue_names_the_extra(tmp_path: Path) -> None:
    script = ("import sys; sys.modules['dask_jobqueue'] = None; from utility_calibration.cli import main; "
              "sys.exit(main(sys.argv[1:]))")
    done = subprocess.run([sys.executable, "-c", script, "--cluster", "slurm", "--no-progress", "--out",
                           str(tmp_path / "out")], capture_output=True, text=True, timeout=300)
    assert done.returncode == 2
    assert done.stderr == ("utility-calibrate: error: --cluster slurm: dask-jobqueue is not installed: "
                           "pip install 'swat-utility[calibration]'\n")


# Each row: Dask's config, the run's flags, and what the job script asks SLURM for and runs.
SETTINGS = [
    ({}, {}, ["#SBATCH --cpus-per-task=1", "#SBATCH --mem=2G", "--nthreads 1"],
     ["#SBATCH -p", "--nworkers"]),
    ({"queue": "long", "walltime": "02:00:00", "memory": "8GB", "cores": 4}, {},
     ["#SBATCH -p long", "#SBATCH --cpus-per-task=4", "#SBATCH --mem=8G", "#SBATCH -t 02:00:00", "--nthreads 4"],
     ["--nworkers"]),
    ({"queue": "long", "walltime": "02:00:00", "memory": "8GB", "cores": 4, "processes": 2},
     {"queue": "short", "walltime": "1-00:00:00", "memory": "3GB"},
     ["#SBATCH -p short", "#SBATCH -t 1-00:00:00", "#SBATCH --mem=3G", "--nthreads 2", "--nworkers 2"], ["-p long"]),
]


@pytest.mark.parametrize("config, flags, asked, not_asked", SETTINGS)
def test_the_flags_go_over_dask_s_config_and_a_job_is_one_worker_of_one_thread_by_default(
        config: dict[str, Any], flags: dict[str, str], asked: list[str], not_asked: list[str]) -> None:
    import dask

    SLURMCluster = slurm_cluster_class()
    # A user's own config aside: the settings the rows leave out at none.
    unset = {key: None for key in ("queue", "memory", "cores", "processes")}
    with dask.config.set({f"jobqueue.slurm.{key}": value for key, value in {**unset, **config}.items()}):
        settings = cluster_settings(Options(cluster="slurm", **flags))
        with SLURMCluster(**settings) as cluster:  # a scheduler, and no job asked for
            script = cluster.job_script()
    for line in asked:
        assert line in script, script
    for line in not_asked:
        assert line not in script, script


@pytest.mark.parametrize("key, value, message", [
    ("memory", "plenty", "jobqueue.slurm.memory in Dask's config 'plenty': give a size such as 4GB"),
    ("walltime", "2h", "jobqueue.slurm.walltime in Dask's config '2h': give SLURM's time"),
])
def test_a_bad_setting_in_dask_s_config_is_named(key: str, value: str, message: str) -> None:
    import dask

    with dask.config.set({f"jobqueue.slurm.{key}": value}), pytest.raises(CalibrationError, match=message):
        cluster_settings(Options(cluster="slurm"))


class FakeDask:
    """A DaskBackend whose trials end when the test says."""

    description = "fake"
    folder = Path("nowhere")

    def __init__(self) -> None:
        self.trials: dict[int, tuple[Any, Any]] = {}
        self.closed = False

    def submit(self, trial: int, values: Any, done: Any, failed: Any) -> Future[Any]:
        self.trials[trial] = (done, failed)
        return Future()

    def close(self, keep: bool, earlier: Any = ()) -> None:
        self.closed = True


class Said:
    def __init__(self) -> None:
        self.done: list[Any] = []
        self.failed: list[BaseException] = []
        self.event = threading.Event()

    def on_done(self, outcome: Any) -> None:
        self.done.append(outcome)

    def on_failed(self, error: BaseException) -> None:
        self.failed.append(error)
        self.event.set()


class FakeJobs:
    def __init__(self, **states: JobState) -> None:
        self.now = states

    def states(self) -> dict[str, JobState]:
        return dict(self.now)

    def where_told(self, states: dict[str, JobState]) -> str:
        return "; job 7's output: slurm-7.out"


def test_once_every_job_has_ended_the_trials_waited_for_fail_and_so_do_later_ones() -> None:
    jobs = FakeJobs(**{"7": JobState("7", "RUNNING"), "8": JobState("8", "PENDING", "Priority")})
    fake, said = FakeDask(), Said()
    backend = SlurmBackend(fake, jobs, look=0.01)  # type: ignore[arg-type]
    try:
        backend.submit(1, None, said.on_done, said.on_failed)  # type: ignore[arg-type]
        backend.submit(2, None, said.on_done, said.on_failed)  # type: ignore[arg-type]
        fake.trials[1][0]("outcome 1")
        jobs.now["7"] = JobState("7", "TIMEOUT")
        time.sleep(0.2)
        assert said.failed == []  # job 8 may still start
        jobs.now["8"] = JobState("8", GONE)
        assert said.event.wait(5)
        assert said.done == ["outcome 1"] and len(said.failed) == 1
        assert str(said.failed[0]) == ("every SLURM worker job of the run has ended: job 7 TIMEOUT, job 8 ended "
                                       "(squeue no longer lists it); job 7's output: slurm-7.out; --resume goes on "
                                       "with new jobs")
        # The trial's own end, should it come after all, is not a second answer.
        fake.trials[2][1](RuntimeError("worker lost"))
        assert len(said.failed) == 1
        backend.submit(3, None, said.on_done, said.on_failed)  # type: ignore[arg-type]
        assert len(said.failed) == 2 and said.failed[1] is said.failed[0] and 3 not in fake.trials
    finally:
        backend.close(keep=False)
    assert fake.closed


def test_a_worker_that_joins_after_the_first_was_lost_still_gets_the_workload(tmp_path: Path) -> None:
    # As SLURM jobs do: the first worker joins, the trials start, a later one
    # joins, and the first is lost before the later one ran a trial.
    import logging

    import numpy as np
    from distributed import Client, LocalCluster

    from utility_calibration.dask_backend import DaskBackend

    ready = job.prepare(Options(out=tmp_path / "out", progress=False, trials=2), say=lambda line: None)
    cluster = LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=":0",
                           silence_logs=logging.CRITICAL)
    client = Client(cluster)
    backend = DaskBackend(ready.workload, client, ready.run_id, "a late worker", own=True, local=True)
    try:
        first = list(client.scheduler_info()["workers"])[0]
        cluster.scale(2)
        client.wait_for_workers(2, timeout=60)
        os.kill(client.run(os.getpid, workers=[first])[first], signal.SIGKILL)
        ended: Future[Any] = Future()
        values = np.array([(p.low + p.high) / 2 for p in ready.workload.parameters])
        backend.submit(1, values, ended.set_result, ended.set_exception)
        assert ended.result(timeout=60).trial == 1
    finally:
        backend.close(keep=False)
        ready.results.close()
