"""The calibration tests' machine has no memory-backed storage, unless a
test gives it some (``memory``): a run in the test's process keeps its
working copies in --out, where the tests look for them, and the copies a
failed run keeps never land in the real /dev/shm. Runs in processes of
their own (the command started as a program, a local Dask cluster's
workers) see the machine as it is."""

from __future__ import annotations

from pathlib import Path

import pytest

from utility_calibration import work_place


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
