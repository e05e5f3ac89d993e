"""The calibration tests' machine has no memory-backed storage, unless a
test gives it some (``memory``): a run in the test's process keeps its
working copies in --out, where the tests look for them, and the copies a
failed run keeps never land in the real /dev/shm. Runs in processes of
their own (the command started as a program) see the machine as it is."""

from __future__ import annotations

import shutil
from pathlib import Path
from typing import Iterator

import pytest

from utility_calibration import work_folders, work_place


@pytest.fixture(scope="session", autouse=True)
def copies_kept_outside_the_tests_folders(tmp_path_factory: pytest.TempPathFactory) -> Iterator[None]:
    """A run that ends badly keeps its copies, and one in a process of its
    own keeps them where the machine puts them (/dev/shm): the copies the
    session's results folders note go with the session."""
    yield
    base = tmp_path_factory.getbasetemp()
    for note in base.rglob(work_folders.NOTE):
        for folder in work_folders.noted(note.parent):
            if not folder.is_relative_to(base):
                shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(autouse=True)
def no_memory_backed_storage(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(work_place, "memory_room", lambda: None)


@pytest.fixture
def memory(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """A folder of the test's that passes for the machine's memory-backed
    storage, with room for any copies."""
    folder = tmp_path / "memory"
    folder.mkdir()
    monkeypatch.setattr(work_place, "memory_room", lambda: work_place.Room(folder, 1 << 40))
    return folder
