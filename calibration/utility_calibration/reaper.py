"""The models of a process that dies without ending them (a Dask worker or
the command killed with SIGKILL: the out-of-memory killer, a batch system)
end with it: POSIX.

A small helper process, started with the first model, holds the read end
of a pipe whose write end only this process holds, and is told the process
group of each model as it starts and ends. However this process ends, the
kernel closes the pipe, and the helper ends the groups still running:
each model with whatever it started. A parent-death signal would end only
the model's own process, on Linux only, and would cost every model start a
fork of the whole process in place of the quick spawn."""

from __future__ import annotations

import os
import subprocess
import sys
import threading

# Reads "+GROUP" and "-GROUP" lines until the pipe closes, then ends the
# groups left. It imports nothing beyond what the interpreter starts with.
HELPER = """
import os, signal, sys
groups = set()
for line in sys.stdin:
    (groups.add if line[0] == "+" else groups.discard)(int(line[1:]))
for group in groups:
    try:
        os.killpg(group, signal.SIGKILL)
    except OSError:
        pass
"""


class Reaper:
    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._pipe: int | None = None
        self._helper: subprocess.Popen[bytes] | None = None
        self._failed = False

    def _tell(self, line: str) -> None:
        with self._lock:
            if self._pipe is None and not self._failed:
                self._start()
            if self._pipe is None:
                return
            try:
                os.write(self._pipe, line.encode("ascii"))
            except OSError:
                # The helper is gone (ended by hand): the models run as they did without it.
                self._close()
                self._failed = True

    def _start(self) -> None:
        try:
            # A session of its own: the terminal's Ctrl-C is the command's to handle.
            self._helper = subprocess.Popen([sys.executable, "-I", "-S", "-c", HELPER], stdin=subprocess.PIPE,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                            start_new_session=True)
        except OSError:
            self._failed = True
            return
        assert self._helper.stdin is not None
        self._pipe = self._helper.stdin.fileno()

    def _close(self) -> None:
        if self._helper is not None and self._helper.stdin is not None:
            try:
                self._helper.stdin.close()
            except OSError:
                pass
        self._pipe = None

    def ready(self) -> None:
        """The helper runs (before a model starts, so that none runs unwatched)."""
        with self._lock:
            if self._pipe is None and not self._failed:
                self._start()

    def watch(self, group: int) -> None:
        """GROUP ends with this process, should it end first."""
        self._tell(f"+{group}\n")

    def forget(self, group: int) -> None:
        """GROUP ended of itself."""
        self._tell(f"-{group}\n")

    def forked(self) -> None:
        """In a child of fork(): the pipe is the parent's to hold (a child
        holding it would keep the parent's models alive after it), and the
        child's models are its own."""
        self._lock = threading.Lock()
        self._close()
        self._helper, self._failed = None, False


REAPER = Reaper()
if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=REAPER.forked)
