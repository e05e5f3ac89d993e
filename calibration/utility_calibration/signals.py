"""The command's handlers of the signals that ask it to stop: SIGINT
(Ctrl-C), SIGTERM (a batch system's time limit, kill), SIGHUP (the terminal
closed) and Windows' SIGBREAK (Ctrl-Break); those the platform has, and
none the command was started to ignore (nohup's SIGHUP, the SIGINT of a
job a shell started in the background).

The first signal marks the interruption (interrupts.py) and ends the
running models, which run out of the terminal's reach: the handler does no
more, since it may run between any two steps of the main thread. The run
notices where it waits for its trials, records none of those cut short,
writes status.txt and ends with 128 + the signal's number. A second signal,
during that clean-up, ends the command at once."""

from __future__ import annotations

import contextlib
import os
import signal
import threading
from types import FrameType
from typing import Any, Callable, Iterator

from . import interrupts
from .processes import end_running_models

NAMES = ("SIGINT", "SIGTERM", "SIGHUP", "SIGBREAK")


def _handler(prog: str) -> Callable[[int, FrameType | None], None]:
    def handle(signum: int, frame: FrameType | None) -> None:
        first = interrupts.receive(signum)
        end_running_models()
        if not first:
            # Whatever the clean-up waits for, it waits no more. The trials
            # cut short are recorded nowhere; status.txt says interrupted.
            interrupts.part()
            os.write(2, f"{prog}: interrupted again by {interrupts.name(signum)}: ended at once\n".encode())
            os._exit(128 + (interrupts.received() or signum))

    return handle


@contextlib.contextmanager
def handled(prog: str) -> Iterator[None]:
    """The command's handlers, in place while it runs, and the earlier ones
    after; PROG names the command in the line a second signal prints.
    Handlers can only be set from the main thread: elsewhere the
    interpreter's own (Ctrl-C's KeyboardInterrupt) stay."""
    interrupts.clear()
    saved: dict[int, Any] = {}
    if threading.current_thread() is threading.main_thread():
        handle = _handler(prog)
        for name in NAMES:
            number = getattr(signal, name, None)
            if number is None or signal.getsignal(number) == signal.SIG_IGN:
                continue
            saved[number] = signal.signal(number, handle)
    try:
        yield
    finally:
        for number, earlier in saved.items():
            signal.signal(number, signal.SIG_DFL if earlier is None else earlier)
        interrupts.clear()
