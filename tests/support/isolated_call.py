"""Calls of the module in a child interpreter, for cases that could take
the interpreter down (a crash must fail one test, not end the run) or that
need a process of their own (a file-size limit, another user, a small
thread stack).

``run_isolated(calls, setup=...)`` starts ``sys.executable`` with the
module and NumPy imported, runs ``setup`` (Python source), then evaluates
each call expression in turn, on the main thread or on a thread with the
given stack size, and reports one outcome per call: ``("ok", repr of the
result)`` or ``(exception type name, message)``. The child's exit status
comes back too, so a test can tell a clean end from a crash, and an
outcome missing after a crash names the call that crashed.
"""

from __future__ import annotations

import json
import subprocess
import sys
from dataclasses import dataclass, field
from typing import List, Optional, Sequence, Tuple

_CHILD = r"""
import json, sys, threading
import numpy as np
import utility

setup, calls, stack = json.loads(sys.stdin.read())
env = {"np": np, "utility": utility}
exec(setup, env)

def one(call):
    try:
        text = repr(eval(call, env))
        return ["ok", text if len(text) <= 20000 else text[:20000] + "..."]
    except BaseException as e:
        return [type(e).__name__, str(e)[:20000]]

def job():
    for call in calls:
        sys.stdout.write(json.dumps(one(call)) + "\n")
        sys.stdout.flush()

if stack:
    threading.stack_size(stack)
    worker = threading.Thread(target=job)
    worker.start()
    worker.join()
else:
    job()
"""


@dataclass
class Isolated:
    returncode: int
    outcomes: List[Tuple[str, str]]
    calls: Sequence[str]
    stderr: str = field(repr=False)

    @property
    def crashed_call(self) -> Optional[str]:
        """The call that was running when the child died, if it died."""
        if self.returncode == 0 or len(self.outcomes) >= len(self.calls):
            return None
        return self.calls[len(self.outcomes)]

    def describe(self) -> str:
        return (f"child exited with {self.returncode}; crashed in {self.crashed_call!r}\n"
                f"stderr (end): {self.stderr[-3000:]}")


def run_isolated(calls: Sequence[str], setup: str = "", stack_size: int = 0, timeout: float = 300,
                 env=None) -> Isolated:
    """Runs ``calls`` (expressions) in a child interpreter; see the module
    docstring. ``stack_size`` 0 runs them on the child's main thread."""
    proc = subprocess.run(
        [sys.executable, "-c", _CHILD],
        input=json.dumps([setup, list(calls), stack_size]),
        capture_output=True, text=True, timeout=timeout, env=env)
    outcomes = [tuple(json.loads(line)) for line in proc.stdout.splitlines() if line.startswith("[")]
    return Isolated(proc.returncode, outcomes, list(calls), proc.stderr)
