"""Fixtures of the module's tests."""

import os
import shutil
import tempfile
from pathlib import Path

import pytest


@pytest.fixture
def memory_dir(tmp_path):
    """A scratch folder in memory (/dev/shm) where the machine has one, so
    that many small files or a few very large ones spare the disk;
    otherwise pytest's own temporary folder."""
    shm = Path("/dev/shm")
    if shm.is_dir() and os.access(shm, os.W_OK):
        folder = Path(tempfile.mkdtemp(prefix="utility-tests-", dir=shm))
        yield folder
        shutil.rmtree(folder, ignore_errors=True)
    else:
        yield tmp_path
