"""Stand-in model programs written in Python, made runnable as the model
the command starts (--swat) on every system, and whether a process noted
by one of them still runs."""

from __future__ import annotations

import os
import sys
from pathlib import Path


def program(script: Path, code: str) -> Path:
    """CODE (Python) as a program at SCRIPT: on POSIX the script itself, with
    this interpreter in its first line; on Windows, which runs no script as
    a program, an .exe beside it that runs it with this interpreter (the
    launcher pip puts in front of an entry point, which takes any path, where
    a batch file would read its own text in the console's code page)."""
    script.parent.mkdir(parents=True, exist_ok=True)
    if os.name != "nt":
        script.write_text(f"#!{sys.executable}\n{code}", encoding="utf-8")
        script.chmod(0o755)
        return script
    from pip._vendor.distlib.scripts import ScriptMaker

    source = script.parent / f"{script.name}-source" / f"{script.name}.py"
    source.parent.mkdir(parents=True, exist_ok=True)
    source.write_text(f"#!python\n{code}", encoding="utf-8")
    maker = ScriptMaker(str(source.parent), str(script.parent), add_launchers=True)
    maker.executable = sys.executable
    maker.variants = {""}
    made = [Path(p) for p in maker.make(source.name) if p.lower().endswith(".exe")]
    assert made, f"no launcher made for {source}"
    return made[0]


def alive(pid: int) -> bool:
    """Whether the process PID runs (a zombie does not: it ended, only its
    parent has not yet reaped it)."""
    if os.name == "nt":
        import ctypes

        kernel32 = ctypes.WinDLL("kernel32")
        kernel32.OpenProcess.restype = ctypes.c_void_p
        handle = kernel32.OpenProcess(0x1000, False, pid)  # PROCESS_QUERY_LIMITED_INFORMATION
        if not handle:
            return False
        try:
            code = ctypes.c_ulong()
            kernel32.GetExitCodeProcess(ctypes.c_void_p(handle), ctypes.byref(code))
            return code.value == 259  # STILL_ACTIVE
        finally:
            kernel32.CloseHandle(ctypes.c_void_p(handle))
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    stat = Path(f"/proc/{pid}/stat")
    return not (stat.exists() and stat.read_text().split(")")[-1].split()[0] == "Z")
