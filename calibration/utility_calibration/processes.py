"""Running a model in a working copy: in a process group (POSIX: a session)
of its own, so that a model that hangs is ended with everything it started,
and so that the terminal's Ctrl-C reaches the command, which ends the models
itself. Both kinds' models run through here."""

from __future__ import annotations

import os
import signal
import subprocess
import threading
from pathlib import Path
from typing import Any, Sequence

from .errors import CalibrationError, ModelTimeout


def _end_tree(process: subprocess.Popen[str]) -> None:
    """Ends the model and every process it started: its process group on
    POSIX (it was made the leader of a new session), its process tree on
    Windows."""
    if os.name == "nt":
        subprocess.run(["taskkill", "/T", "/F", "/PID", str(process.pid)], capture_output=True, check=False)
        process.kill()
        return
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        process.kill()


class _Running:
    """The model runs of this process: each runs in a session of its own,
    out of reach of the terminal's Ctrl-C, so the command ends them itself
    when it is interrupted."""

    def __init__(self) -> None:
        self.lock = threading.Lock()
        self.processes: set[subprocess.Popen[str]] = set()

    def add(self, process: subprocess.Popen[str]) -> None:
        with self.lock:
            self.processes.add(process)

    def discard(self, process: subprocess.Popen[str]) -> None:
        with self.lock:
            self.processes.discard(process)

    def end_all(self) -> None:
        with self.lock:
            running = list(self.processes)
        for process in running:
            if process.poll() is None:
                _end_tree(process)


RUNNING = _Running()


def end_running_models() -> None:
    """Ends every model run of this process with what it started."""
    RUNNING.end_all()


def run_command(command: Sequence[str], folder: Path, what: str, done_line: str | None = None,
                timeout: float | None = None) -> None:
    # A group of its own, so that a model that hangs is ended with whatever
    # it started, and so that it gets no signal meant for this process.
    group: dict[str, Any] = (
        {"creationflags": subprocess.CREATE_NEW_PROCESS_GROUP} if os.name == "nt" else {"start_new_session": True}  # type: ignore[attr-defined]
    )
    try:
        process = subprocess.Popen(list(command), cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   errors="replace", **group)
    except OSError as error:
        raise CalibrationError(f"{what} could not be started: {error}") from error
    late = False
    RUNNING.add(process)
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
        RUNNING.discard(process)
    output = stdout.strip()
    # The model's own report, beside the files it read, for the modeller to look at.
    (folder / "model.log").write_text(stdout, encoding="utf-8")
    (folder / "model.err").write_text(stderr, encoding="utf-8")
    if late:
        raise ModelTimeout(f"{what} ran past --model-timeout {timeout:g} s in {folder} and was ended")
    if process.returncode != 0:
        last = (stderr.strip() or output or "no output").splitlines()[-1].strip()
        raise CalibrationError(f"{what} failed in {folder} (exit status {process.returncode}): {last}")
    if done_line is not None and not output.endswith(done_line):
        last = (output or "no output").splitlines()[-1].strip()
        raise CalibrationError(f"{what} did not complete in {folder}: its last line is {last!r}")
