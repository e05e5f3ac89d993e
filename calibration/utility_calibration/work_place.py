"""Where the working copies go when --work-dir does not say: memory-backed
storage where the machine has it and the copies fit, the caller's own
place otherwise (--out for local workers, a Dask worker's temporary
folder).

A trial replaces every file it writes, and on a disk each replacement
waits for the disk: ext4 writes a file renamed over another back at once,
which is what keeps a replaced file whole after a power cut. The project's
own files need that; working copies do not (a crash discards them, and the
origin is never written), and in memory the same trial's files take a
third of the time or less.

The rule, for COPIES working copies of a project of SIZE bytes: Linux's
/dev/shm, where it is a writable tmpfs and COPIES x (2 x SIZE + MARGIN)
is at most half its free space. A copy holds the project and what the model
prints into it (for SWAT about as much again, hence twice the project), the
margin covers a model that prints more, and half leaves the memory that
tmpfs shares with the models and everything else on the machine. Other
systems have no such folder: the copies go where they always went."""

from __future__ import annotations

import os
import sys
from dataclasses import dataclass
from pathlib import Path

MEMORY = Path("/dev/shm")
MARGIN = 64 << 20  # bytes a copy may print beyond twice the project


@dataclass(frozen=True)
class Room:
    """A memory-backed folder and its free bytes."""

    folder: Path
    free: int


def _mount_type(folder: Path) -> str | None:
    """The file system type of the mount at FOLDER, from the kernel's table
    (the last mount there is the one seen)."""
    found = None
    try:
        with open("/proc/self/mounts", encoding="utf-8", errors="replace") as stream:
            for line in stream:
                words = line.split()
                if len(words) >= 3 and words[1].replace("\\040", " ") == str(folder):
                    found = words[2]
    except OSError:
        return None
    return found


def memory_room() -> Room | None:
    """The machine's memory-backed folder with its free space, or None
    where there is none the command may write."""
    if not sys.platform.startswith("linux"):
        return None
    folder = Path(os.path.realpath(MEMORY))
    if not folder.is_dir() or not os.access(folder, os.W_OK | os.X_OK) or _mount_type(folder) != "tmpfs":
        return None
    try:
        stats = os.statvfs(folder)
    except OSError:
        return None
    return Room(folder, stats.f_bavail * stats.f_frsize)


def fits(copies: int, size: int, free: int) -> bool:
    """Whether COPIES copies of a project of SIZE bytes, with room for what
    the model prints, take at most half of FREE bytes."""
    return copies * (2 * size + MARGIN) <= free // 2


def project_size(origin: Path) -> int:
    """The bytes of every file below ORIGIN: what a working copy copies."""
    total = 0
    folders = [str(origin)]
    while folders:
        try:
            entries = os.scandir(folders.pop())
        except OSError:
            continue
        with entries:
            for entry in entries:
                try:
                    if entry.is_dir(follow_symlinks=False):
                        folders.append(entry.path)
                    else:
                        total += entry.stat(follow_symlinks=False).st_size
                except OSError:
                    continue
    return total


def memory_folder(copies: int, size: int) -> Path | None:
    """The memory-backed folder that holds COPIES copies of a project of
    SIZE bytes; None where there is none or they do not fit."""
    room = memory_room()
    if room is None or not fits(copies, size, room.free):
        return None
    return room.folder
