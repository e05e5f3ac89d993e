"""The settings of --cluster's worker jobs that a run may give over Dask's
config (--queue, --walltime, --memory), checked when the command reads
them, before anything is written: the same checks are made of the values
Dask's config gives."""

from __future__ import annotations

import re

from .errors import CalibrationError

# SLURM's time formats: minutes, MM:SS, HH:MM:SS, D-HH, D-HH:MM, D-HH:MM:SS.
WALLTIME = re.compile(r"(\d+-\d+(:\d+){0,2}|\d+(:\d+){0,2}|UNLIMITED|INFINITE)", re.IGNORECASE)
# A size as Dask reads it: a number and a unit of bytes (4GB, 4 GiB, 500MB, 2e9).
MEMORY = re.compile(r"\d+(\.\d*)?(e\d+)?\s*([kmgtp]i?b?|b)?", re.IGNORECASE)
QUEUE = re.compile(r"[^\s,]+(,[^\s,]+)*")


def check_walltime(value: object, where: str = "--walltime") -> None:
    if not WALLTIME.fullmatch(str(value).strip()):
        raise CalibrationError(f"{where} {value!r}: give SLURM's time, such as 90 (minutes), 12:00:00 or 2-00:00:00")


def check_memory(value: object, where: str = "--memory") -> None:
    if not MEMORY.fullmatch(str(value).strip()):
        raise CalibrationError(f"{where} {value!r}: give a size such as 4GB")


def check_queue(value: object, where: str = "--queue") -> None:
    if not QUEUE.fullmatch(str(value)):
        raise CalibrationError(f"{where} {value!r}: give a queue's name (SLURM: a partition, or several joined by commas)")


def check(queue: str | None, walltime: str | None, memory: str | None) -> None:
    """The flags' values, where given."""
    if queue is not None:
        check_queue(queue)
    if walltime is not None:
        check_walltime(walltime)
    if memory is not None:
        check_memory(memory)
