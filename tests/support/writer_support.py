"""Calling write_value_to_file from tests, and checking what it left on disk."""

from __future__ import annotations

import os
from pathlib import Path

import numpy as np

import utility


def write(folder, file_name, names, base=None, indices=None, methods=None, locators=None, real=None,
          values=(0.0,)):
    """write_value_to_file with every list defaulting to one entry per name.

    ``indices`` defaults to 0 for every name, ``methods`` to 0 (replace),
    ``locators`` to none and ``real`` to 1 per locator.
    """
    names = list(names)
    if indices is None:
        indices = [0] * len(names)
    if methods is None:
        methods = [0] * len(names)
    if locators is None:
        locators = []
    if real is None:
        real = [1] * len(locators)
    if not isinstance(values, np.ndarray):
        values = np.asarray(values, dtype=np.float64)
    utility.write_value_to_file(str(folder), file_name, names, dict(base or {}), list(indices), list(methods),
                                list(locators), list(real), values)


def folder_snapshot(folder) -> dict:
    """Every entry below ``folder``: path relative to it, with "/" on every
    system -> bytes (None for a folder)."""
    folder = Path(folder)
    snapshot = {}
    for root, dirs, files in os.walk(folder):
        for d in dirs:
            snapshot[Path(os.path.relpath(os.path.join(root, d), folder)).as_posix()] = None
        for f in files:
            p = os.path.join(root, f)
            snapshot[Path(os.path.relpath(p, folder)).as_posix()] = Path(p).read_bytes()
    return snapshot


# A temporary file's name: stem, extension, ".tmp", then the write's own
# suffix (".", the process number, ".", 16 hexadecimal digits).
TEMPORARY_SUFFIX = r"\.\d+\.[0-9a-f]{16}"


def temporary_files(folder) -> list:
    """Names of temporary files (*.tmp*) anywhere below ``folder`` (folders so named aside)."""
    return sorted(str(p.relative_to(folder)) for p in Path(folder).rglob("*.tmp*") if not p.is_dir())
