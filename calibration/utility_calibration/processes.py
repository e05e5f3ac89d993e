"""Running a model in a working copy: in a process group (POSIX: a session)
of its own, so that a model that hangs is ended with everything it started,
and so that the terminal's Ctrl-C reaches the command, which ends the models
itself. Both kinds' models run through here."""

from __future__ import annotations

import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Any, Sequence

from . import interrupts, process_tree
from .errors import CalibrationError, ModelTimeout
from .reaper import REAPER


def _end_tree(process: subprocess.Popen[str]) -> None:
    """Ends the model and every process it started: its process group on
    POSIX (it was made the leader of a new session), its process tree on
    Windows."""
    if sys.platform == "win32":
        process_tree.end_tree(process.pid)
        process.kill()
        return
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        process.kill()


class _Running:
    """The model runs of this process: each runs in a session of its own,
    out of reach of the terminal's Ctrl-C, so the command ends them itself
    when it is interrupted; and once it is, a model that starts is ended
    at once. The lock is reentrant: the signal handler that ends the models
    runs in the main thread, which may hold it (a model run by the main
    thread itself)."""

    def __init__(self) -> None:
        self.lock = threading.RLock()
        self.processes: dict[subprocess.Popen[str], Path] = {}  # and the folder each runs in
        self.ended: set[subprocess.Popen[str]] = set()  # by end_all, not by their own end

    def add(self, process: subprocess.Popen[str], folder: Path) -> None:
        with self.lock:
            self.processes[process] = folder
            late = interrupts.received() is not None
        if late:
            self.end(process)

    def discard(self, process: subprocess.Popen[str]) -> bool:
        """Forgets PROCESS; True where it was ended by end_all."""
        with self.lock:
            self.processes.pop(process, None)
            ended = process in self.ended
            self.ended.discard(process)
        return ended

    def end(self, process: subprocess.Popen[str]) -> None:
        if process.poll() is None:
            with self.lock:
                self.ended.add(process)
            _end_tree(process)

    def end_all(self, within: Path | None = None) -> None:
        with self.lock:
            running = [p for p, folder in self.processes.items() if within is None or within in folder.parents]
        for process in running:
            self.end(process)


RUNNING = _Running()


def end_running_models(within: Path | None = None) -> None:
    """Ends every model run of this process with what it started (those in
    the folders below WITHIN, where given: one run's on a shared Dask
    worker). Called on an interruption, once it is marked (interrupts.py):
    the models it ends are interrupted, not failed, and none starts any
    more."""
    RUNNING.end_all(within)


# Windows' ERROR_INTERNAL_ERROR from CreateProcess: Wine gives it now and
# then where processes start at once, and a second start succeeds.
_START_AGAIN = 1359


def _start(command: Sequence[str], folder: Path, what: str, group: dict[str, Any]) -> subprocess.Popen[str]:
    for attempt in range(3):
        try:
            return subprocess.Popen(list(command), cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True, errors="replace", **group)
        except OSError as error:
            if getattr(error, "winerror", None) != _START_AGAIN or attempt == 2:
                raise CalibrationError(f"{what} could not be started: {error}") from error
            time.sleep(0.2)
    raise AssertionError("unreachable")


# The signals that interrupt the command (signals.py), by number.
_INTERRUPTING = {getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(signal, name)}
# How long a model's end by such a signal waits for the command's own
# handler, which runs in the main thread, to note it.
_NOTE_WAIT = 2.0


def _interrupt_reached_it(status: int | None) -> bool:
    """Whether a model that ended with STATUS was ended by the signal that
    interrupts the command: a model started just as the signal reached the
    command's process group may get it too, before it leads a session of
    its own, and die of it before the command's handler has run."""
    if status is None or status >= 0 or -status not in _INTERRUPTING:
        return False
    deadline = time.monotonic() + _NOTE_WAIT
    while interrupts.received() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    return interrupts.received() is not None


def run_command(command: Sequence[str], folder: Path, what: str, done_line: str | None = None,
                timeout: float | None = None) -> None:
    interrupts.check()
    # A group of its own, so that a model that hangs is ended with whatever
    # it started, and so that it gets no signal meant for this process.
    group: dict[str, Any] = (
        {"creationflags": subprocess.CREATE_NEW_PROCESS_GROUP} if os.name == "nt" else {"start_new_session": True}  # type: ignore[attr-defined]
    )
    if os.name != "nt":
        REAPER.ready()
    process = _start(command, folder, what, group)
    late = False
    if os.name != "nt":
        REAPER.watch(process.pid)  # its group's number: it leads a session of its own
    RUNNING.add(process, folder.resolve())
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        late = True
        _end_tree(process)
        stdout, stderr = process.communicate()
    except BaseException:
        # Interrupted (Ctrl-C): the model does not outlive the command.
        _end_tree(process)
        process.wait()
        raise
    finally:
        ended = RUNNING.discard(process)
        if os.name != "nt":
            REAPER.forget(process.pid)
    if ended or _interrupt_reached_it(process.returncode):
        # Ended by the command's interruption: not the model's failure.
        raise interrupts.Interrupted(interrupts.received() or signal.SIGINT)
    output = stdout.strip()
    # The model's own report, beside the files it read, for the modeller to look at.
    (folder / "model.log").write_text(stdout, encoding="utf-8")
    (folder / "model.err").write_text(stderr, encoding="utf-8")
    if late:
        raise ModelTimeout(f"{what} ran past --model-timeout {timeout:g} s in {folder} and was ended")
    logs = f"(its output: {folder / 'model.log'} and {folder / 'model.err'})"
    if process.returncode != 0:
        raise CalibrationError(f"{what} failed in {folder} (exit status {process.returncode}): "
                               f"{error_line(stdout, stderr)} {logs}")
    if done_line is not None and not output.endswith(done_line):
        raise CalibrationError(f"{what} did not complete in {folder}: {last_words(stdout)} {logs}")


# Lines a crashing Fortran program prints after its own message: the
# runtime's backtrace, not the model's reason.
FRAME = re.compile(r"^\s*(#\d+\s+0x[0-9a-fA-F]+|Backtrace for this error|Program received signal|Error termination|"
                   r"Note: The following floating-point exceptions)")
# The model's own words for a stop: SWAT's and SWAT+'s messages say one of these.
SAYS_ERROR = re.compile(r"error|abort|stop|cannot|not found|failed|invalid", re.IGNORECASE)


def _lines(text: str) -> list[str]:
    return [line.strip() for line in text.splitlines() if line.strip() and not FRAME.match(line)]


def error_line(stdout: str, stderr: str) -> str:
    """The line that says why the model stopped: the last line of either
    stream that reads as an error (a backtrace's frames are not), else the
    last line it printed."""
    lines = _lines(stdout) + _lines(stderr)
    for line in reversed(lines):
        if SAYS_ERROR.search(line):
            return line
    if lines:
        return lines[-1]
    return "it printed nothing"


def last_words(stdout: str) -> str:
    lines = _lines(stdout)
    return f"its last line is {lines[-1]!r}" if lines else "it printed nothing"


def executable(path: str, what: str) -> str:
    """The full path of the model's executable PATH, or an error that says
    how to fix it."""
    found = shutil.which(path)
    if found is not None:
        return str(Path(found).resolve())
    given = Path(path)
    if given.is_file() and not os.access(given, os.X_OK):
        fix = "" if os.name == "nt" else f": chmod +x {given}"
        raise CalibrationError(f"the {what} executable {given} is not executable{fix}")
    if given.is_dir():
        raise CalibrationError(f"the {what} executable {given} is a folder: give the model's program file")
    raise CalibrationError(f"no {what} executable {path}")
