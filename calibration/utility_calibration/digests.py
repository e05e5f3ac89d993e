"""The content of the files a run reads, as SHA-256 digests: one file, or
every input file of a project folder (each by its name, and one digest of
them all), so that a resumed run can tell the same inputs from changed
ones whatever their paths, sizes or times."""

from __future__ import annotations

import fnmatch
import hashlib
import os
import re
from dataclasses import dataclass
from pathlib import Path
from typing import Mapping

from .errors import CalibrationError

# Files the models (and a trial) write into a project folder, whose content
# no trial reads: left out, so that running the model in the project
# between two runs does not pass for a change of its inputs. SWAT2012
# prints output.rch, output.std, hyd.out, input.std ...; SWAT+ its tables
# channel_sd_day.txt, basin_wb_aa.csv, files_out.out, mgt_out.txt,
# erosion.txt and fortran units fort.N.
MODEL_WRITES = (
    "output.*", "outputb.*", "*.out", "input.std",
    "*_day.txt", "*_mon.txt", "*_yr.txt", "*_aa.txt", "*_day.csv", "*_mon.csv", "*_yr.csv", "*_aa.csv",
    "mgt_out.txt", "erosion.txt", "fort.*",
    "calibration-trial.txt", "model.log", "model.err",
)

_MODEL_WRITES = re.compile("|".join(fnmatch.translate(pattern) for pattern in MODEL_WRITES))
_CHUNK = 1 << 16


def file_digest(path: Path | str) -> str:
    digest = hashlib.sha256()
    try:
        with open(path, "rb", buffering=0) as stream:
            # Most project files are small: one read each, into one buffer.
            buffer = bytearray(_CHUNK)
            view = memoryview(buffer)
            while True:
                size = stream.readinto(buffer)
                if not size:
                    break
                digest.update(view[:size])
    except OSError as error:
        raise CalibrationError(f"cannot read {path}: {error.strerror or error}") from None
    return digest.hexdigest()


@dataclass(frozen=True)
class Content:
    """The digest of all the files (by name, in order of names), and each
    file's own."""

    sha256: str
    files: Mapping[str, str]


def combined(files: Mapping[str, str]) -> str:
    digest = hashlib.sha256()
    for name in sorted(files):
        digest.update(name.encode("utf-8") + b"\0" + files[name].encode("ascii") + b"\n")
    return digest.hexdigest()


def files_content(files: Mapping[str, Path | str]) -> Content:
    """The content of the files by the names given them."""
    found = {name: file_digest(files[name]) for name in sorted(files)}
    return Content(combined(found), found)


def _inputs(folder: str, below: str = "") -> dict[str, Path | str]:
    found: dict[str, Path | str] = {}
    try:
        entries = list(os.scandir(folder))
    except OSError as error:
        raise CalibrationError(f"cannot read the project folder {folder}: {error.strerror or error}") from None
    for entry in entries:
        name = below + entry.name
        if entry.is_dir():
            found.update(_inputs(entry.path, name + "/"))
        elif entry.is_file() and not _MODEL_WRITES.match(entry.name.lower()):
            found[name] = entry.path
    return found


def folder_content(folder: Path) -> Content:
    """The project's input files, its subfolders' too; each working copy
    holds them all, and any of them may change what a trial gives."""
    return files_content(_inputs(str(folder)))
