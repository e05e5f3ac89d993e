"""Whether the command was told to stop, and by which signal: Ctrl-C's
SIGINT, the SIGTERM a batch system sends at its time limit, the SIGHUP of a
closed terminal (Windows: Ctrl-C and Ctrl-Break). An interruption is not a
failure: the trials it cuts short are recorded nowhere, so that --resume
runs them again and ends where the run would have ended uninterrupted.

The mark is one process-wide value, set before the running models are
ended, so that every trial whose model dies after it knows why."""

from __future__ import annotations

import signal
from typing import Callable

_received: int | None = None  # the signal's number; set once, by the first signal
_parting: Callable[[], None] | None = None  # what a run says where the command ends at once


class Interrupted(KeyboardInterrupt):
    """The command was interrupted by the signal SIGNUM: raised where the
    search waits for its trials and where a trial's model was ended, and
    carried out of the run to the command's exit. A KeyboardInterrupt, so
    that what is written for Ctrl-C (the interpreter's, a notebook's)
    treats it so."""

    def __init__(self, signum: int = signal.SIGINT) -> None:
        super().__init__(signum)
        self.signum = int(signum)

    @property
    def name(self) -> str:
        return name(self.signum)

    @property
    def exit_status(self) -> int:
        """The shell's status of a command ended by the signal: 128 + its number."""
        return 128 + self.signum

    def __str__(self) -> str:
        return f"interrupted by {self.name}"


def name(signum: int) -> str:
    try:
        return signal.Signals(signum).name
    except ValueError:
        return f"signal {signum}"


def receive(signum: int) -> bool:
    """Marks the interruption by SIGNUM; True for the first signal, False
    where the command was interrupted already (the mark keeps the first)."""
    global _received
    if _received is not None:
        return False
    _received = int(signum)
    return True


def received() -> int | None:
    """The signal that interrupted the command, or None."""
    return _received


def check() -> None:
    """Raises Interrupted where the command was interrupted."""
    if _received is not None:
        raise Interrupted(_received)


def clear() -> None:
    """A new start: no interruption (each command, each run outside one)."""
    global _received
    _received = None


def parting(words: Callable[[], None] | None) -> None:
    """WORDS are what the running run writes (its status.txt) should the
    command end at once, before its clean-up could; None once it ran."""
    global _parting
    _parting = words


def part() -> None:
    """The running run's parting words, where it has any; on the way out,
    so that a failure to write them stops nothing."""
    words = _parting
    if words is not None:
        try:
            words()
        except Exception:
            pass
