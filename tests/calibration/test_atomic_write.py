"""The one write of a whole results file: the new text replaces the old in
one step, and a write that fails leaves the old file and no temporary file."""

from __future__ import annotations

from pathlib import Path

import pytest

from utility_calibration.atomic_write import write_text


def test_the_text_replaces_the_file(tmp_path: Path) -> None:
    path = tmp_path / "summary.txt"
    path.write_text("old\n", encoding="utf-8")
    write_text(path, "new ü\n")
    assert path.read_text(encoding="utf-8") == "new ü\n"
    write_text(path, "a,b\r\n", newline="")
    assert path.read_bytes() == b"a,b\r\n"
    assert [p.name for p in tmp_path.iterdir()] == ["summary.txt"]


def test_a_failed_write_leaves_the_old_file_and_nothing_else(tmp_path: Path) -> None:
    path = tmp_path / "summary.txt"
    path.write_text("old\n", encoding="utf-8")
    with pytest.raises(UnicodeEncodeError):
        write_text(path, "half \ud800 written")  # a lone surrogate has no UTF-8
    assert path.read_text(encoding="utf-8") == "old\n"
    assert [p.name for p in tmp_path.iterdir()] == ["summary.txt"]
