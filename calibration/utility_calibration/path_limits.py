"""Windows' limit on the length of a path (MAX_PATH, 260 characters),
checked before a run begins, where the system keeps it: a path past it
fails in the middle of a run otherwise, in whichever call meets it first
and with that call's words. Windows takes longer paths only where long
paths are enabled (the LongPathsEnabled setting, Windows 10 1607 and
later); the module takes them everywhere (it adds the long-path prefix
itself), but the interpreter and the model do not."""

from __future__ import annotations

import sys
from pathlib import Path
from typing import Iterable

from .errors import CalibrationError

MAX_PATH = 260

# The room a folder needs beyond its own path for what goes into it: the
# project's file names, and what a run writes (its results, logs and working
# copies, such as work-<id>\copy-12\TxtInOut\000010001.sol).
ROOM = {"--project": 20, "--out": 60, "--work-dir": 60, "--swat": 0}


def long_paths_enabled() -> bool:
    """Whether this system takes paths past MAX_PATH (any but Windows does)."""
    if sys.platform == "win32":
        import winreg

        try:
            with winreg.OpenKey(winreg.HKEY_LOCAL_MACHINE, r"SYSTEM\CurrentControlSet\Control\FileSystem") as key:
                value, _ = winreg.QueryValueEx(key, "LongPathsEnabled")
        except OSError:
            return False
        return bool(value == 1)
    return True


def check_lengths(given: Iterable[tuple[str, Path | str | None]]) -> None:
    """Refuses a path (FLAG, PATH) that, with the room its contents need,
    would pass MAX_PATH on a system that keeps the limit."""
    paths = [(flag, Path(path)) for flag, path in given if path is not None]
    if not paths or long_paths_enabled():
        return
    for flag, path in paths:
        length = len(str(path.absolute()))
        if length + ROOM.get(flag, 0) >= MAX_PATH:
            room = f" with the {ROOM[flag]} characters the run needs in it" if ROOM.get(flag) else ""
            raise CalibrationError(f"{flag} {path} is {length} characters long{room}, past Windows' limit of "
                                   f"{MAX_PATH} characters for a path (MAX_PATH), which this system keeps: give a "
                                   f"shorter path, or enable long paths (LongPathsEnabled)")
