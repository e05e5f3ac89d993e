"""Interrupted is not failed. On SIGINT, SIGTERM or SIGHUP the command ends
the running models, records none of the trials they were running, says so
in status.txt and exits with 128 + the signal's number; a second signal
during that clean-up ends it at once. --resume runs the trials cut short,
and ends with the results of the same run uninterrupted, whatever the
algorithm."""

from __future__ import annotations

import csv
import dataclasses
import json
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Any, Callable, Iterator

import pytest

pytest.importorskip("spotpy")

from runner_fakes import FakeBackend, failure, outcome, results  # noqa: E402
from utility_calibration import algorithms, cli, interrupts, work_folders  # noqa: E402
from utility_calibration.errors import TrialFailed  # noqa: E402
from utility_calibration.failures import FailurePolicy  # noqa: E402
from utility_calibration.interrupts import Interrupted  # noqa: E402
from utility_calibration.runner import Runner  # noqa: E402
from utility_calibration.swat2012 import model  # noqa: E402
from utility_calibration.trial import MARKER  # noqa: E402

POSIX = pytest.mark.skipif(sys.platform == "win32", reason="signals to a process group, and the wrapper is a POSIX script")


@pytest.fixture(autouse=True)
def no_interruption() -> Iterator[None]:
    # The mark is process-wide: a test that sets it leaves none behind.
    interrupts.clear()
    yield
    interrupts.clear()


# --- the runner: a trial cut short is no result ---------------------------------

SETS = [[0.1 * k, 1.0 - 0.1 * k] for k in range(1, 7)]


def table(out: Path) -> list[tuple[int, str]]:
    with (out / "trials.csv").open(newline="", encoding="utf-8") as stream:
        return sorted((int(row["trial"]), row["status"]) for row in csv.DictReader(stream))


def fresh_runner(out: Path, backend: FakeBackend, resume: bool = False) -> Runner:
    recorded = results(out, resume=resume)
    return Runner(backend, recorded, FailurePolicy(recorded, 10, 0.5))


def test_a_trial_cut_short_by_the_interruption_is_neither_recorded_nor_counted(tmp_path: Path) -> None:
    backend = FakeBackend(plan={1: "ok"}, running=2)
    run = fresh_runner(tmp_path, backend)
    answers = [run.submit(values) for values in SETS[:4]]
    interrupts.receive(signal.SIGTERM)
    # Trial 2's model, ended by the command, exits as a killed one does.
    backend.end(2, TrialFailed("trial 2: SWAT failed (exit status -9)", 2, tuple(SETS[1]), "copy-1"))
    assert all(isinstance(a.exception(timeout=1), Interrupted) for a in answers[1:])
    assert backend.submitted[4].handle.cancelled  # waiting: it never starts
    # Trial 3 ended well meanwhile: it is a result.
    backend.end(3, "ok")
    with pytest.raises(Interrupted):
        run.submit(SETS[4])
    run.results.close()
    assert table(tmp_path) == [(1, "ok"), (3, "ok")]
    assert run.policy.failures == 0


@pytest.mark.parametrize("wait", ["batch", "one trial"])
def test_a_search_waiting_for_its_trials_hears_of_the_interruption(tmp_path: Path, wait: str) -> None:
    # Trials that run on (a Dask worker's): the signal handler only marks
    # the interruption, and the search must not wait for them.
    backend = FakeBackend(running=6)
    run = fresh_runner(tmp_path, backend)
    signalled = threading.Timer(0.2, interrupts.receive, (signal.SIGINT,))
    # Should the search not hear of it, the trials end, and the test fails rather than hangs.
    rescue = threading.Timer(30, lambda: [backend.end(n) for n in list(backend.submitted)])
    signalled.start()
    rescue.start()
    try:
        with pytest.raises(Interrupted):
            if wait == "batch":
                run.batch(1, 1, SETS)
            else:
                run.submit(SETS[0]).result()
    finally:
        rescue.cancel()
        run.results.close()
    assert table(tmp_path) == []


def test_spotpy_trials_come_back_under_their_numbers_on_resume(tmp_path: Path) -> None:
    # Trial 3 was cut short: the resumed search asks for the same sets in
    # the same order, and trial 3 runs again as trial 3, not as trial 5.
    run = fresh_runner(tmp_path, FakeBackend(plan={1: "ok", 2: "ok", 4: "ok"}, running=4))
    for values in SETS[:4]:
        run.submit(values)
    run.results.close()
    assert table(tmp_path) == [(1, "ok"), (2, "ok"), (4, "ok")]
    backend = FakeBackend(plan={3: "ok", 5: "ok"})
    again = fresh_runner(tmp_path, backend, resume=True)
    answers = [again.submit(values).result(timeout=1) for values in SETS[:5]]
    assert [a.trial for a in answers] == [1, 2, 3, 4, 5] and sorted(backend.submitted) == [3, 5]
    again.results.close()
    assert table(tmp_path) == [(1, "ok"), (2, "ok"), (3, "ok"), (4, "ok"), (5, "ok")]


def test_a_resume_runs_again_the_trials_an_earlier_version_recorded_as_killed(tmp_path: Path) -> None:
    # Earlier versions recorded the trials an interruption cut short as
    # failed, their model killed (exit status -9): they never ended.
    first = results(tmp_path)
    first.record(outcome(1, SETS[0], 0.5))
    first.record_failure(TrialFailed("trial 2: the stand-in model failed in copy-2 (exit status -9): it printed nothing",
                                     2, tuple(SETS[1]), "copy-2"))
    first.record_failure(failure(3, SETS[2]))  # a model that failed of itself
    first.close()
    again = results(tmp_path, resume=True)
    again.close()
    assert [(t.trial, t.status) for t in again.trials] == [(1, "ok"), (3, "failed")]
    assert table(tmp_path) == [(1, "ok"), (3, "failed")]


# --- the command, interrupted as a terminal or a batch system does it ------------

# The stand-in, slowed so that trials are in flight when the signal comes.
# Each run notes its process id (its group's: it leads a session of its
# own). With STANDIN_ESCAPE it first starts a process out of its group that
# holds its output open and that it ends when it is done itself: a model
# ended with its group leaves it behind, and the command's clean-up waits
# for that output to end.
WRAPPER = """#!{python}
import os, subprocess, sys, time
noted = os.environ.get("STANDIN_PIDS")
if noted:
    with open(noted, "a") as pids:
        pids.write(f"{{os.getpid()}}\\n")
escape = os.environ.get("STANDIN_ESCAPE")
if escape:
    helper = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)"], start_new_session=True)
    with open(escape, "a") as pids:
        pids.write(f"{{helper.pid}}\\n")
time.sleep(float(os.environ.get("STANDIN_DELAY", "0")))
done = subprocess.run([sys.executable, {standin!r}, "."])
if escape:
    helper.kill()
    helper.wait()
print("Execution successfully completed")
sys.exit(done.returncode)
"""

SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP] if sys.platform != "win32" else []

# A short run of each algorithm, on two parameters; for nsga2, two series.
RUNS: dict[str, list[str]] = {
    "lhs": ["--trials", "6"],
    "sceua": ["--trials", "8"],  # the burn-in (5 trials), then the complex evolution (8)
    "dream": ["--trials", "14"],  # two generations of 7 chains
    "sufi2": ["--trials", "4", "--iterations", "2"],
    "sobol": ["--trials", "8"],
    "morris": ["--trials", "6"],
    "dds": ["--trials", "7"],
    "glue": ["--trials", "6", "--behavioural", "0.3"],
    "nsga2": ["--trials", "8", "--observations", "{observations}"],
}

PARAMETERS = """v__ALPHA_BF.gw    0.05  0.95
v__CONT_CN.ops   45    85
"""

OBSERVATIONS = """# name file variable object observed weight unit objective
flow      output.rch  FLOW_OUTcms  1  {observed}  1  m3/s  NSE
flow_kge  output.rch  FLOW_OUTcms  1  {observed}  1  m3/s  KGE
"""


@pytest.fixture(scope="module")
def setup(tmp_path_factory: pytest.TempPathFactory) -> dict[str, Path]:
    folder = tmp_path_factory.mktemp("setup")
    wrapper = folder / "slow-model.py"
    wrapper.write_text(WRAPPER.format(python=sys.executable, standin=str(model.STANDIN)), encoding="utf-8")
    wrapper.chmod(0o755)
    observations = folder / "observations.txt"
    observed = Path(cli.__file__).parent / "sample" / "observed_flow.csv"
    observations.write_text(OBSERVATIONS.format(observed=observed), encoding="utf-8")
    parameters = folder / "parameters.txt"
    parameters.write_text(PARAMETERS, encoding="utf-8")
    return {"wrapper": wrapper, "observations": observations, "parameters": parameters}


def flags(name: str, out: Path, setup: dict[str, Path], *more: str) -> list[str]:
    if name not in algorithms.names():
        pytest.skip(f"no {name} in this version's registry")
    run = [flag.format(observations=setup["observations"]) for flag in RUNS[name]]
    return ["--algorithm", name, *run, "--parameters", str(setup["parameters"]), "--swat", str(setup["wrapper"]),
            "--seed", "5", "--workers", "2",
            "--no-progress", "--out", str(out), *more]


def calibrate_here(argv: list[str]) -> int:
    # The pictures are not compared, and drawing them would take most of
    # each case's time: the report goes without them.
    with pytest.MonkeyPatch.context() as patch:
        patch.setitem(sys.modules, "matplotlib", None)
        return cli.main(argv)


@pytest.fixture(scope="module")
def whole(tmp_path_factory: pytest.TempPathFactory, setup: dict[str, Path]) -> Callable[[str], Path]:
    """The results of each algorithm's run uninterrupted, made once."""
    made: dict[str, Path] = {}

    def get(name: str) -> Path:
        if name not in made:
            out = tmp_path_factory.mktemp(f"whole-{name}") / "out"
            assert calibrate_here(flags(name, out, setup)) == 0
            made[name] = out
        return made[name]

    return get


def as_a_terminal_does() -> None:
    # A command started from a terminal takes each of these signals as it
    # comes; a test run in the background may have been told to ignore some.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)


def start(argv: list[str], tmp_path: Path, **env: str) -> subprocess.Popen[str]:
    given = {**os.environ, "STANDIN_DELAY": "0.3", "STANDIN_PIDS": str(tmp_path / "pids.txt"), **env}
    return subprocess.Popen([sys.executable, "-m", "utility_calibration", *argv], env=given, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, start_new_session=True, preexec_fn=as_a_terminal_does)


def rows(out: Path) -> dict[int, dict[str, str]]:
    """trials.csv by trial number (its rows come in the order the trials ended)."""
    try:
        with (out / "trials.csv").open(newline="", encoding="utf-8") as stream:
            found = list(csv.DictReader(stream))
    except OSError:
        return {}
    # A row cut short (by a second Ctrl-C) is none.
    return {int(row["trial"]): row for row in found if None not in row and None not in row.values()}


def in_flight(out: Path) -> set[int]:
    """The trials the working copies say are running their model."""
    running = set()
    for marker in (m for folder in work_folders.noted(out) for m in folder.glob(f"*/{MARKER}")):
        text = marker.read_text(encoding="utf-8", errors="replace")
        if text.endswith("model running\n"):
            running.add(int(text.split()[1].rstrip(":")))
    return running


def wait_for_trials_in_flight(process: subprocess.Popen[str], out: Path, ended: int,
                              helpers: Path | None = None) -> set[int]:
    """Waits for ENDED trials to be recorded and one more to be running its
    model (with its helper started, where HELPERS notes them); the running
    ones."""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and process.poll() is None:
        done = rows(out)
        running = in_flight(out) - set(done) if len(done) >= ended else set()
        if running and (helpers is None or len(noted_pids(helpers)) > len(done)):
            return running
        time.sleep(0.02)
    raise AssertionError(f"no trial in flight after {len(rows(out))} trials ended (exit status {process.poll()})")


def groups_left(leaders: list[int]) -> list[int]:
    """The processes still running in the models' groups (each model leads its own)."""
    proc = Path("/proc")
    if not proc.is_dir():
        left = []
        for leader in leaders:
            try:
                os.killpg(leader, 0)
                left.append(leader)
            except (ProcessLookupError, PermissionError):
                pass
        return left
    found = []
    for entry in proc.iterdir():
        try:
            state, _, group = (entry / "stat").read_text().rsplit(")", 1)[1].split()[:3]
        except (OSError, ValueError):
            continue
        if state != "Z" and int(group) in leaders:
            found.append(int(entry.name))
    return found


def noted_pids(path: Path) -> list[int]:
    return [int(p) for p in path.read_text().split()] if path.exists() else []


def without_timings(out: Path) -> dict[int, dict[str, str]]:
    return {n: {k: v for k, v in row.items() if k not in ("copy", "model_s", "files_s")} for n, row in rows(out).items()}


def same_results(out: Path, whole: Path) -> None:
    assert without_timings(out) == without_timings(whole)
    assert sorted((out / "simulations.csv").read_text().splitlines()) == sorted((whole / "simulations.csv").read_text().splitlines())
    assert json.loads((out / "summary.json").read_text()) == json.loads((whole / "summary.json").read_text())
    tables = sorted(p.name for p in whole.glob("iteration-*-parameters.txt"))
    assert sorted(p.name for p in out.glob("iteration-*-parameters.txt")) == tables
    for name in ["best.csv", "status.txt", *tables]:
        assert (out / name).read_text() == (whole / name).read_text(), name


def end_whatever_is_left(process: subprocess.Popen[str], *pids: int) -> None:
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    for pid in pids:
        try:
            os.killpg(pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


def interrupt(argv: list[str], tmp_path: Path, signum: signal.Signals) -> str:
    """Runs the command, sends it SIGNUM as a terminal (or a batch system)
    does, to its process group, once trials are in flight, and checks what
    it left; its error output."""
    out = tmp_path / "out"
    process = start(argv, tmp_path)
    try:
        cut = wait_for_trials_in_flight(process, out, ended=2)
        os.killpg(process.pid, signum)
        _, err = process.communicate(timeout=60)
        left = groups_left(noted_pids(tmp_path / "pids.txt"))
    finally:
        end_whatever_is_left(process, *noted_pids(tmp_path / "pids.txt"))
    assert process.returncode == 128 + signum, err
    assert err.rstrip().splitlines()[-1].startswith(f"utility-calibrate: interrupted by {signum.name};"), err
    recorded = rows(out)
    assert (out / "status.txt").read_text() == f"interrupted after {len(recorded)} trials ({signum.name})\n"
    assert all(row["status"] == "ok" for row in recorded.values())
    assert not cut & set(recorded)  # the trials cut short are nowhere
    assert left == []  # nor is any model
    return err


def resume_to_the_end(argv: list[str], out: Path, whole: Path) -> None:
    copies = work_folders.noted(out)
    assert copies and all(folder.is_dir() for folder in copies)  # kept for the resume
    assert calibrate_here([*argv, "--resume"]) == 0
    same_results(out, whole)
    # The interrupted run's working copies went with it.
    assert not any(folder.exists() for folder in copies) and not (out / work_folders.NOTE).exists()
    assert list(out.glob("work-*")) == []


@POSIX
@pytest.mark.parametrize("signum", SIGNALS, ids=[s.name for s in SIGNALS])
@pytest.mark.parametrize("name", list(RUNS))
def test_interrupt_then_resume_gives_the_uninterrupted_results(tmp_path: Path, setup: dict[str, Path],
                                                              whole: Callable[[str], Path], name: str,
                                                              signum: signal.Signals) -> None:
    argv = flags(name, tmp_path / "out", setup)
    err = interrupt(argv, tmp_path, signum)
    assert err.count("\n") == 1, err  # the one line
    resume_to_the_end(argv, tmp_path / "out", whole(name))


@POSIX
def test_trials_cut_short_on_dask_workers_are_not_recorded(tmp_path: Path, setup: dict[str, Path],
                                                           whole: Callable[[str], Path]) -> None:
    pytest.importorskip("distributed")
    argv = flags("lhs", tmp_path / "out", setup)
    interrupt([*argv, "--dask"], tmp_path, signal.SIGINT)
    # Resumed on local workers: the trials are the same wherever they run.
    resume_to_the_end(argv, tmp_path / "out", whole("lhs"))


@POSIX
def test_a_second_ctrl_c_during_the_clean_up_ends_the_command_at_once(tmp_path: Path, setup: dict[str, Path],
                                                                     whole: Callable[[str], Path]) -> None:
    out = tmp_path / "out"
    argv = flags("lhs", out, setup)
    escaped = tmp_path / "escaped.txt"
    process = start(argv, tmp_path, STANDIN_ESCAPE=str(escaped))
    try:
        cut = wait_for_trials_in_flight(process, out, ended=2, helpers=escaped)
        os.killpg(process.pid, signal.SIGINT)
        # The clean-up waits for the output of the models, which the
        # escaped processes hold open for ten minutes.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not (out / "status.txt").read_text().startswith("interrupted"):
            time.sleep(0.02)
        time.sleep(0.5)
        assert process.poll() is None, "the clean-up did not wait: nothing for a second Ctrl-C to cut short"
        os.killpg(process.pid, signal.SIGINT)
        _, err = process.communicate(timeout=30)
    finally:
        end_whatever_is_left(process, *noted_pids(tmp_path / "pids.txt"), *noted_pids(escaped))
    assert process.returncode == 130 and "interrupted again by SIGINT: ended at once" in err, err
    recorded = rows(out)
    assert (out / "status.txt").read_text() == f"interrupted after {len(recorded)} trials (SIGINT)\n"
    assert all(row["status"] == "ok" for row in recorded.values()) and not cut & set(recorded)

    assert calibrate_here([*argv, "--resume"]) == 0
    same_results(out, whole("lhs"))


@POSIX
def test_the_interpreters_own_ctrl_c_is_an_interruption_too(tmp_path: Path, setup: dict[str, Path],
                                                            monkeypatch: pytest.MonkeyPatch) -> None:
    # A program that calls the job itself (a notebook) keeps its own Ctrl-C:
    # the interpreter's KeyboardInterrupt, raised where the search waits.
    import _thread

    from utility_calibration import job

    monkeypatch.setenv("STANDIN_DELAY", "0.3")
    monkeypatch.setitem(sys.modules, "matplotlib", None)  # no pictures: see calibrate_here
    out = tmp_path / "out"
    options = job.Options(out=out, swat=str(setup["wrapper"]), parameters=setup["parameters"], trials=8, seed=5,
                          progress=False)

    def press_ctrl_c() -> None:
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not (len(rows(out)) >= 2 and in_flight(out) - set(rows(out))):
            time.sleep(0.02)
        _thread.interrupt_main()

    threading.Thread(target=press_ctrl_c, daemon=True).start()
    with pytest.raises(Interrupted) as raised:
        job.calibrate(options, say=lambda line: None)
    assert raised.value.signum == signal.SIGINT
    recorded = rows(out)
    assert (out / "status.txt").read_text() == f"interrupted after {len(recorded)} trials (SIGINT)\n"
    assert recorded and all(row["status"] == "ok" for row in recorded.values())
    # The mark does not outlive the run: the next one runs.
    assert interrupts.received() is None
    assert len(job.calibrate(dataclasses.replace(options, resume=True), say=lambda line: None)) > 0
    assert len(rows(out)) == 8


@pytest.mark.skipif(os.name == "nt", reason="a model ended by a POSIX signal is POSIX's")
@pytest.mark.parametrize("interrupted", [True, False])
def test_model_killed_by_the_interrupting_signal_is_no_model_failure(tmp_path, interrupted):
    # A model started just as the terminal's SIGHUP reached the command's
    # process group gets it too, before it leads a session of its own, and
    # may die of it before the command's handler (main thread) has noted it.
    from utility_calibration import errors, processes

    def note_later() -> None:
        time.sleep(0.3)
        interrupts.receive(signal.SIGHUP)

    interrupts.clear()
    noter = threading.Thread(target=note_later) if interrupted else None
    if noter is not None:
        noter.start()
    try:
        model = [sys.executable, "-c", "import os, signal; os.kill(os.getpid(), signal.SIGHUP)"]
        expected = interrupts.Interrupted if interrupted else errors.CalibrationError
        with pytest.raises(expected) as caught:
            processes.run_command(model, tmp_path, "SWAT")
        if not interrupted:
            # Nobody interrupted the command: a model another hand ended failed.
            assert "exit status -1" in str(caught.value)
    finally:
        if noter is not None:
            noter.join()
        interrupts.clear()
