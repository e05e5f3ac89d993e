"""A bad trial does not end a long run: a model run that fails or hangs is
ended, recorded with its reason and no scores, and the run goes on; the run
stops on a broken setup or too many failures; a resumed run re-runs nothing
that ended."""

from __future__ import annotations

import csv
import os
import sys
import time
from pathlib import Path
from typing import Any

import pytest

pytest.importorskip("spotpy")

from support.model_programs import alive, program  # noqa: E402
from utility_calibration import job  # noqa: E402
from utility_calibration.swat2012 import model  # noqa: E402
from utility_calibration.errors import CalibrationError  # noqa: E402

# A model that runs the stand-in, except where the trial's ALPHA_BF (in the
# first HRU's .gw) says to fail or to hang; a hanging one starts a child of
# its own, which must be ended with it. Each run notes the value it saw; the
# first {good} runs are good whatever the value, so that the run has begun
# well before any failure.
WRAPPER = """import os, pathlib, subprocess, sys, time
line = next(l for l in pathlib.Path("000010001.gw").read_text().splitlines() if "| ALPHA_BF :" in l)
value = float(line.split("|")[0])
log = pathlib.Path(os.environ["STANDIN_SEEN"])
# This run's place among the runs, taken at once: two workers' runs that
# counted the log's lines could both count the same (a slow start).
earlier = 0
while True:
    try:
        os.close(os.open(f"{{log}}.{{earlier}}", os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        break
    except FileExistsError:
        earlier += 1
with log.open("a") as seen:
    seen.write(repr(value) + "\\n")
if earlier < {good}:
    pass
elif value > {fail}:
    print("the model read a bad value", file=sys.stderr)
    sys.exit(3)
elif value < {hang}:
    child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)"])
    with open(os.environ["STANDIN_PIDS"], "a") as pids:
        pids.write(f"{{os.getpid()}} {{child.pid}}\\n")
    time.sleep(600)
done = subprocess.run([sys.executable, {standin!r}, "."])
print("Execution successfully completed")
sys.exit(done.returncode)
"""


@pytest.fixture
def flaky(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Any:
    def make(fail: float = 2.0, hang: float = -1.0, good: int = 2) -> Path:
        return program(tmp_path / f"flaky-{fail}-{hang}-{good}",
                       WRAPPER.format(fail=fail, hang=hang, good=good, standin=str(model.STANDIN)))

    monkeypatch.setenv("STANDIN_SEEN", str(tmp_path / "seen.txt"))
    monkeypatch.setenv("STANDIN_PIDS", str(tmp_path / "pids.txt"))
    return make


def rows(out: Path) -> list[dict[str, str]]:
    with (out / "trials.csv").open(newline="", encoding="utf-8") as stream:
        return sorted(csv.DictReader(stream), key=lambda r: int(r["trial"]))


def seen(tmp_path: Path) -> list[float]:
    path = tmp_path / "seen.txt"
    return [float(v) for v in path.read_text().split()] if path.exists() else []


def calibrate(out: Path, swat: Path, **given: Any) -> list[str]:
    given.setdefault("workers", 2)
    return job.calibrate(job.Options(out=out, progress=False, swat=str(swat), **given), say=lambda line: None)


@pytest.mark.parametrize("algorithm, trials, iterations", [
    ("lhs", 20, 1),  # spotpy's search takes a failed trial as the worst score
    ("sufi2", 10, 2),  # SUFI-2 leaves it out of the band, the regression and the update
])
def test_failing_and_hanging_trials_are_recorded_and_the_run_goes_on(tmp_path: Path, flaky: Any, algorithm: str,
                                                                      trials: int, iterations: int) -> None:
    out = tmp_path / "out"
    started = time.monotonic()
    # ALPHA_BF is searched in 0.05..0.95: about one trial in nine fails, one in nine hangs.
    calibrate(out, flaky(fail=0.85, hang=0.15), algorithm=algorithm, trials=trials, iterations=iterations,
              model_timeout=3.0, max_failures=0.5, seed=7)
    found = rows(out)
    assert len(found) == trials * iterations
    statuses = {r["status"] for r in found}
    assert statuses <= {"ok", "failed", "timeout"} and {"failed", "timeout"} <= statuses
    first_two = seen(tmp_path)[:2]
    for row in found:
        value = float(row["v__ALPHA_BF.gw"])
        if any(abs(value - v) < 1e-4 for v in first_two):
            continue  # the first two runs are good whatever their value
        expected = "failed" if value > 0.85 else "timeout" if value < 0.15 else "ok"
        # The .gw file holds ALPHA_BF with 4 decimals: values at the edges may round across.
        if abs(value - 0.85) > 1e-3 and abs(value - 0.15) > 1e-3:
            assert row["status"] == expected, row
        if row["status"] == "ok":
            assert row["reason"] == "" and row["objective"] != ""
        else:
            assert row["objective"] == "" and row["flow_1.calibration.NSE"] == ""
            assert f"trial {row['trial']}" in row["reason"]
            assert ("exit status 3" in row["reason"]) if row["status"] == "failed" else ("--model-timeout 3 s" in row["reason"])
    # The hanging model and the child it started were both ended.
    pids = [int(p) for p in (tmp_path / "pids.txt").read_text().split()]
    assert pids and not any(alive(p) for p in pids)
    assert time.monotonic() - started < 120
    assert (out / "status.txt").read_text().startswith("complete")


def test_a_resumed_run_reruns_nothing_that_ended(tmp_path: Path, flaky: Any) -> None:
    out = tmp_path / "out"
    swat = flaky(fail=0.8)
    calibrate(out, swat, trials=12, max_failures=0.5, seed=3)
    first = rows(out)
    assert any(r["status"] == "failed" for r in first)
    runs = len(seen(tmp_path))
    calibrate(out, swat, trials=12, max_failures=0.5, seed=3, resume=True)
    assert len(seen(tmp_path)) == runs  # not one model run more
    assert [(r["trial"], r["status"], r["reason"]) for r in rows(out)] == [(r["trial"], r["status"], r["reason"]) for r in first]


@pytest.mark.parametrize("fail, good, share, message", [
    (0.0, 0, 0.5, r"exit status 3\).*no trial has run well yet"),  # every trial fails: a broken setup stops at the first
    (0.3, 2, 0.1, "trials failed, more than --max-failures 10 %"),  # most fail: the run stops past the share
])
def test_the_run_stops_on_a_broken_setup_or_too_many_failures(tmp_path: Path, flaky: Any, fail: float, good: int,
                                                             share: float, message: str) -> None:
    out = tmp_path / "out"
    with pytest.raises(CalibrationError, match=message):
        calibrate(out, flaky(fail=fail, good=good), trials=20, max_failures=share, seed=5, workers=1)
    assert (out / "status.txt").read_text().startswith("failed after")
    assert len(seen(tmp_path)) < 20  # it stopped, not ran on


def test_max_failures_and_timeout_flags(tmp_path: Path) -> None:
    from utility_calibration import cli

    assert cli.parse_arguments(["--max-failures", "25%"]).max_failures == 0.25
    assert cli.parse_arguments(["--max-failures", "0.05", "--model-timeout", "90"]).model_timeout == 90.0
    for bad in (["--max-failures", "150%"], ["--max-failures", "ten"], ["--model-timeout", "0"]):
        with pytest.raises(SystemExit):
            cli.parse_arguments(bad)


def _console() -> bool:
    """Whether this process has a console that a Ctrl-C can be sent to (a
    Windows program under Wine has one only where Wine runs on a terminal)."""
    import ctypes

    return bool(ctypes.WinDLL("kernel32").GetConsoleWindow())


# How the test presses the keys: POSIX's Ctrl-C is SIGINT to the command;
# Windows' is the console's CTRL_C_EVENT to every program on the console
# (this one ignores it), Ctrl-Break is CTRL_BREAK_EVENT to the command's
# own process group.
KEYS = [pytest.param("ctrl-c", id="ctrl-c"),
        pytest.param("ctrl-break", id="ctrl-break", marks=[
            pytest.mark.skipif(os.name != "nt", reason="Ctrl-Break is Windows' (SIGBREAK)"),
            pytest.mark.under_wine("Wine 8 sends no CTRL_BREAK_EVENT: GenerateConsoleCtrlEvent fails with an invalid "
                                   "handle for it, to a process group and to the whole console")])]


@pytest.mark.parametrize("key", KEYS)
def test_ctrl_c_ends_the_running_models_with_the_command(tmp_path: Path, flaky: Any, key: str) -> None:
    import signal
    import subprocess

    if os.name == "nt" and key == "ctrl-c" and not _console():
        pytest.skip("Wine delivers a console's Ctrl-C only to programs run on a terminal, and this one runs on none "
                    "(tools/windows/run_console_tests.sh runs this test on one)")
    # Every run hangs (with a child of its own) after the first two.
    swat = flaky(hang=2.0)
    out = tmp_path / "out"
    group = {"creationflags": subprocess.CREATE_NEW_PROCESS_GROUP} if key == "ctrl-break" else {}  # type: ignore[attr-defined]
    process = subprocess.Popen([sys.executable, "-m", "utility_calibration", "--swat", str(swat), "--trials", "8",
                                "--no-progress", "--out", str(out)], cwd=tmp_path, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True, **group)
    pids = tmp_path / "pids.txt"
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and len(pids.read_text().split() if pids.exists() else []) < 4:
        time.sleep(0.05)
    started = time.monotonic()
    if os.name != "nt":
        process.send_signal(signal.SIGINT)
        expected = 128 + signal.SIGINT
    elif key == "ctrl-break":
        process.send_signal(signal.CTRL_BREAK_EVENT)  # type: ignore[attr-defined]
        expected = 128 + signal.SIGBREAK  # type: ignore[attr-defined]
    else:
        import ctypes

        earlier = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            assert ctypes.WinDLL("kernel32").GenerateConsoleCtrlEvent(signal.CTRL_C_EVENT, 0)  # type: ignore[attr-defined]
            time.sleep(1)
        finally:
            signal.signal(signal.SIGINT, earlier)
        expected = 128 + signal.SIGINT
    try:
        _, err = process.communicate(timeout=60)
        ended = time.monotonic() - started
        left = [int(p) for p in pids.read_text().split() if alive(int(p))]
    finally:
        # Whatever the outcome, this test leaves nothing running.
        if process.poll() is None:
            process.kill()
            process.wait()
        for pid in (int(p) for p in pids.read_text().split()):
            if alive(pid):
                os.kill(pid, signal.SIGTERM if os.name == "nt" else signal.SIGKILL)
    assert process.returncode == expected and "interrupted" in err, err
    # It did not wait for the hanging models (600 s), and none of them, nor their children, is left.
    assert ended < 30 and left == []
    assert (out / "status.txt").read_text().startswith("interrupted after 2 trials")
