"""The command on a Dask cluster started as users start one: `dask scheduler`
and three `dask worker` processes from the command line, on the loopback
interface only, and --scheduler. A run there gives what local threads give
with the same seed; a worker killed with SIGKILL while it runs a trial
loses no trial and leaves no model running; a trial whose workers all die
is no model failure; and a lost scheduler ends the command with one line,
after which --resume on another scheduler completes the run."""

from __future__ import annotations

import csv
import json
import os
import re
import signal
import subprocess
import sys
import time
from contextlib import contextmanager
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterator

import pytest

pytest.importorskip("spotpy")
pytest.importorskip("distributed", reason="the Dask cluster needs dask[distributed] (the calibration extra)")

from utility_calibration import cli, work_folders  # noqa: E402
from utility_calibration.swat2012 import model  # noqa: E402

POSIX = pytest.mark.skipif(sys.platform == "win32", reason="SIGKILL to one process, and the model is a POSIX script")

# Generous: CI runs this on two cores, beside other jobs.
PATIENCE = 120.0

PARAMETERS = """v__ALPHA_BF.gw    0.05  0.95
v__CONT_CN.ops   45    85
"""

# The stand-in behind a model that notes each run ("start PID PARENT
# TRIAL") and, while the control folder holds a file "hold", waits in a
# process of its own, as a wrapper script's model may ("held PID PARENT
# TRIAL CHILD"): trials in flight for as long as a test needs them, without
# a sleep to guess how long. The parent is the Dask worker's process; the
# trial is the one its working copy says it runs.
MODEL = """#!{python}
import os, subprocess, sys, time
control = {control!r}
hold = os.path.join(control, "hold")
with open("calibration-trial.txt", encoding="utf-8") as marker:
    trial = marker.read().split()[1].rstrip(":")
def note(what, *more):
    with open(os.path.join(control, "runs.txt"), "a", encoding="utf-8") as runs:
        runs.write(" ".join([what, str(os.getpid()), str(os.getppid()), trial, *more]) + "\\n")
note("start")
if os.path.exists(hold):
    waiting = subprocess.Popen([sys.executable, "-c", f"import os, time\\nwhile os.path.exists({{hold!r}}): time.sleep(0.01)"])
    note("held", str(waiting.pid))
    waiting.wait()
done = subprocess.run([sys.executable, {standin!r}, "."])
print("Execution successfully completed")
sys.exit(done.returncode)
"""


def wait_for(what: str, found: Callable[[], object], timeout: float = PATIENCE) -> object:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = found()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"no {what} after {timeout:g} s")


# --- the cluster, as users start one ------------------------------------------


def _environment(**more: str) -> dict[str, str]:
    # The workers import the package as the test does, from wherever they run.
    env = {**os.environ, **more}
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(str(Path(p).resolve()) for p in env["PYTHONPATH"].split(os.pathsep) if p)
    return env


def _start(argv: list[str], log: Path, env: dict[str, str]) -> subprocess.Popen[bytes]:
    group = {"creationflags": subprocess.CREATE_NEW_PROCESS_GROUP} if os.name == "nt" else {"start_new_session": True}  # type: ignore[attr-defined]
    with log.open("wb") as output:
        return subprocess.Popen([sys.executable, "-m", "dask", *argv], stdout=output, stderr=subprocess.STDOUT,
                                cwd=log.parent, env=env, **group)


def _stop(process: subprocess.Popen[bytes]) -> None:
    """Ends a scheduler, or a worker with its nanny (each leads a group of
    its own), at once; whatever it started goes with it."""
    if process.poll() is None:
        if os.name == "nt":
            process.kill()
        else:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    process.wait(timeout=PATIENCE)


@dataclass
class Cluster:
    folder: Path
    address: str = ""
    scheduler: subprocess.Popen[bytes] | None = None
    workers: list[subprocess.Popen[bytes]] = field(default_factory=list)

    def stop(self) -> None:
        for process in [*self.workers, *([self.scheduler] if self.scheduler else [])]:
            _stop(process)


@contextmanager
def cluster(folder: Path, workers: int = 3, **config: str) -> Iterator[Cluster]:
    """A scheduler and WORKERS workers of one thread each, started as the
    Dask documentation starts them, on 127.0.0.1 with no dashboard; CONFIG
    sets Dask settings of them all (DASK_... variables). All of them end
    when it does, whatever happened."""
    folder.mkdir(parents=True, exist_ok=True)
    env = _environment(**{f"DASK_{name.upper()}": value for name, value in config.items()})
    made = Cluster(folder)
    address_file = folder / "scheduler.json"
    try:
        # The scheduler's web server runs without the dashboard too: on the loopback, on a free port.
        made.scheduler = _start(["scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                 "--dashboard-address", "127.0.0.1:0", "--scheduler-file", str(address_file)],
                                folder / "scheduler.log", env)

        def address() -> str:
            assert made.scheduler is not None and made.scheduler.poll() is None, (folder / "scheduler.log").read_text()
            try:
                return str(json.loads(address_file.read_text(encoding="utf-8"))["address"])
            except (OSError, ValueError, KeyError):
                return ""

        made.address = str(wait_for("scheduler file", address))
        for number in range(1, workers + 1):
            made.workers.append(_start(["worker", "--scheduler-file", str(address_file), "--nthreads", "1",
                                        "--nworkers", "1", "--host", "127.0.0.1", "--no-dashboard"],
                                       folder / f"worker-{number}.log", env))
        from distributed import Client

        with Client(made.address, timeout=PATIENCE) as client:
            client.wait_for_workers(workers, timeout=PATIENCE)
        yield made
    finally:
        made.stop()


@pytest.fixture(scope="module")
def three(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Cluster]:
    with cluster(tmp_path_factory.mktemp("cluster")) as made:
        yield made


# --- the runs ------------------------------------------------------------------


@pytest.fixture(scope="module")
def setup(tmp_path_factory: pytest.TempPathFactory) -> dict[str, Path]:
    folder = tmp_path_factory.mktemp("setup")
    control = folder / "control"
    control.mkdir()
    swat = folder / "held-model.py"
    swat.write_text(MODEL.format(python=sys.executable, control=str(control), standin=str(model.STANDIN)),
                    encoding="utf-8")
    swat.chmod(0o755)
    parameters = folder / "parameters.txt"
    parameters.write_text(PARAMETERS, encoding="utf-8")
    return {"swat": swat, "control": control, "parameters": parameters}


@pytest.fixture
def control(setup: dict[str, Path]) -> Iterator[Path]:
    """The held model's control folder, empty; whatever a test holds is let go at its end."""
    folder = setup["control"]
    for path in folder.iterdir():
        path.unlink()
    yield folder
    (folder / "hold").unlink(missing_ok=True)


def runs(control: Path, what: str = "start") -> list[tuple[int, ...]]:
    """The model runs noted: (process, its parent: the worker, trial), and
    for a held one the process it waits in."""
    try:
        lines = (control / "runs.txt").read_text(encoding="utf-8").splitlines()
    except OSError:
        return []
    return [tuple(int(n) for n in fields) for kind, *fields in (line.split() for line in lines) if kind == what]


def flags(out: Path, setup: dict[str, Path], *more: str, model: bool = True) -> list[str]:
    # SUFI-2: trials sent in batches, and a parameter table each iteration.
    return ["--algorithm", "sufi2", "--trials", "4", "--iterations", "2", "--seed", "7", "--workers", "2",
            "--parameters", str(setup["parameters"]), *(["--swat", str(setup["swat"])] if model else []),
            "--no-progress", "--out", str(out), *more]


def calibrate_here(argv: list[str]) -> int:
    # The pictures are not compared, and drawing them would take most of the time.
    with pytest.MonkeyPatch.context() as patch:
        patch.setitem(sys.modules, "matplotlib", None)
        return cli.main(argv)


# The command's own entry point, without the pictures (as calibrate_here).
COMMAND = "import sys; sys.modules['matplotlib'] = None; from utility_calibration import cli; sys.exit(cli.main())"


def start(argv: list[str]) -> subprocess.Popen[str]:
    """The command in a process of its own, as a user starts it."""
    return subprocess.Popen([sys.executable, "-c", COMMAND, *argv], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, env=_environment())


def ended(process: subprocess.Popen[str]) -> str:
    try:
        _, err = process.communicate(timeout=PATIENCE)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return err


@pytest.fixture(scope="module")
def whole(tmp_path_factory: pytest.TempPathFactory, setup: dict[str, Path]) -> Path:
    """The run of the held model (never held) on local threads, uninterrupted."""
    out = tmp_path_factory.mktemp("whole") / "out"
    assert calibrate_here(flags(out, setup)) == 0
    return out


def rows(out: Path) -> list[dict[str, str]]:
    with (out / "trials.csv").open(newline="", encoding="utf-8") as stream:
        return list(csv.DictReader(stream))


def by_trial(out: Path) -> dict[int, dict[str, str]]:
    """trials.csv by trial, where and how long each ran aside; each trial once."""
    found = rows(out)
    table = {int(row["trial"]): {k: v for k, v in row.items() if k not in ("copy", "model_s", "files_s")}
             for row in found}
    assert len(table) == len(found), "a trial recorded twice"
    return table


def same_results(out: Path, reference: Path) -> None:
    assert by_trial(out) == by_trial(reference)
    assert all(row["status"] == "ok" for row in rows(out))
    assert json.loads((out / "summary.json").read_text()) == json.loads((reference / "summary.json").read_text())
    tables = sorted(p.name for p in reference.glob("iteration-*-parameters.txt"))
    assert tables and sorted(p.name for p in out.glob("iteration-*-parameters.txt")) == tables
    for name in ["best.csv", *tables]:
        assert (out / name).read_text() == (reference / name).read_text(), name
    assert (sorted((out / "simulations.csv").read_text().splitlines())
            == sorted((reference / "simulations.csv").read_text().splitlines()))


def running(pid: int) -> bool:
    """Whether process PID runs (a zombie, ended but not yet reaped by its
    new parent, does not)."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return False
    except OSError:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return False
        return True
    return state != "Z"


# --- the tests -------------------------------------------------------------------


def test_a_cluster_started_from_the_command_line_gives_what_threads_give(tmp_path: Path, three: Cluster,
                                                                          setup: dict[str, Path]) -> None:
    # The stand-in model itself: this one runs wherever Dask does.
    threads, dask = tmp_path / "threads", tmp_path / "dask"
    assert calibrate_here(flags(threads, setup, model=False)) == 0
    assert calibrate_here(flags(dask, setup, "--scheduler", three.address, model=False)) == 0
    same_results(dask, threads)
    # The trials ran on the cluster's workers (a copy each, named after its host and process).
    assert {row["copy"] for row in rows(dask)}.isdisjoint(row["copy"] for row in rows(threads))


# What is killed: the worker's process (the out-of-memory killer's choice:
# its nanny starts another), or the `dask worker` command itself, the
# nanny, whose worker then ends at once (the cluster has one worker less
# from then on).
KILLED = ["worker process", "dask worker command"]


@POSIX
@pytest.mark.parametrize("killed", KILLED)
def test_a_worker_killed_mid_run_loses_no_trial_and_leaves_no_model(tmp_path: Path, three: Cluster,
                                                                   setup: dict[str, Path], control: Path,
                                                                   whole: Path, killed: str) -> None:
    import psutil  # Dask's own dependency

    out = tmp_path / "out"
    (control / "hold").touch()
    process = start(flags(out, setup, "--scheduler", three.address))
    try:
        # A trial on every worker, each model waiting.
        running_now = len(three.workers) - sum(w.poll() is not None for w in three.workers)
        held = wait_for(f"{running_now} models running",
                        lambda: (lambda h: h if len(h) >= running_now else None)(runs(control, "held")))
        model_pid, worker, trial, child = held[0]  # type: ignore[index]
        os.kill(worker if killed == "worker process" else psutil.Process(worker).ppid(), signal.SIGKILL)
        # The killed worker's model does not run on, nor what it started
        # (the worker could not end them itself).
        wait_for(f"end of the killed worker's model {model_pid} and its process {child}",
                 lambda: not running(model_pid) and not running(child), timeout=30)
        (control / "hold").unlink()
        err = ended(process)
    finally:
        if process.poll() is None:
            process.kill()
    assert process.returncode == 0, err
    same_results(out, whole)
    # Its trial ran again, on another worker.
    again = [parent for _, parent, number in runs(control) if number == trial]
    assert len(again) == 2 and again[1] != worker


@POSIX
def test_a_trial_dask_gives_up_on_is_no_model_failure(tmp_path: Path, setup: dict[str, Path], control: Path) -> None:
    out = tmp_path / "out"
    (control / "hold").touch()
    # A scheduler that gives a task up the first time its worker dies.
    with cluster(tmp_path / "cluster", workers=1, distributed__scheduler__allowed_failures="0") as fragile:
        process = start(flags(out, setup, "--scheduler", fragile.address))
        try:
            ((_, worker, trial, _),) = wait_for("a model running", lambda: runs(control, "held"))  # type: ignore[misc]
            os.kill(worker, signal.SIGKILL)
            err = ended(process)
        finally:
            if process.poll() is None:
                process.kill()
    assert process.returncode == 2 and err.count("\n") == 1, err
    # The trial named is the held one, or one the scheduler had queued on the same worker.
    named = re.fullmatch(r"utility-calibrate: error: trial (\d+): Dask gave up on it: 1 worker died while running it, "
                         r"the last tcp://127\.0\.0\.1:\d+ .*; the workers' logs say why, and --resume runs it again\n",
                         err)
    assert named is not None, err
    # Recorded as nothing, neither failed nor run: a resume runs them.
    assert {trial, int(named.group(1))}.isdisjoint(int(row["trial"]) for row in rows(out))
    assert all(row["status"] == "ok" for row in rows(out))
    assert (out / "status.txt").read_text().startswith(f"failed after {len(rows(out))} trials: trial {named.group(1)}: "
                                                       "Dask gave up")


@POSIX
def test_a_lost_scheduler_ends_the_run_and_a_resume_on_another_completes_it(tmp_path: Path, three: Cluster,
                                                                            setup: dict[str, Path], control: Path,
                                                                            whole: Path) -> None:
    out = tmp_path / "out"
    with cluster(tmp_path / "cluster", workers=2) as lost:
        process = start(flags(out, setup, "--scheduler", lost.address))
        try:
            # Some trials recorded, then one held in flight.
            wait_for("two trials recorded", lambda: (out / "trials.csv").exists() and len(rows(out)) >= 2)
            (control / "hold").touch()
            wait_for("a model running", lambda: runs(control, "held"))
            assert lost.scheduler is not None
            os.kill(lost.scheduler.pid, signal.SIGKILL)
            err = ended(process)
        finally:
            if process.poll() is None:
                process.kill()
    assert process.returncode == 2 and err.count("\n") == 1, err
    assert err.startswith(f"utility-calibrate: error: lost the connection to the Dask scheduler {lost.address} "), err
    # Its records are whole lines, of trials that ran well.
    with (out / "trials.csv").open(newline="", encoding="utf-8") as stream:
        table = list(csv.reader(stream))
    assert len(table) > 2 and all(len(row) == len(table[0]) for row in table)
    recorded = rows(out)
    assert all(row["status"] == "ok" for row in recorded)
    assert (out / "status.txt").read_text().startswith(f"failed after {len(recorded)} trials: lost the connection")
    (control / "hold").unlink()

    # Another scheduler, at another address, with other workers: the settings that decide the trials are the same.
    assert three.address != lost.address
    assert calibrate_here([*flags(out, setup), "--scheduler", three.address, "--resume"]) == 0
    same_results(out, whole)
    assert (out / "status.txt").read_text() == (whole / "status.txt").read_text()
    assert not (out / work_folders.NOTE).exists()
