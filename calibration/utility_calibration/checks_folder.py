"""The folders the checks before the first trial work in: under --work-dir
(where the workers' copies will be) or --out, never in the system's
temporary folder, so that every file a run writes lies where its user said.
A check that passes leaves nothing; one that fails keeps its folder for a
look, and its message names it."""

from __future__ import annotations

import contextlib
import shutil
from pathlib import Path
from typing import Iterator

from .errors import CalibrationError


class ChecksFolder:
    """check-RUN_ID below BASE, a folder of its own for each check. Where
    BASE is made for the checks (a new --out), it goes with them, so that a
    run that ends before the first trial for another reason leaves no
    results folder behind."""

    def __init__(self, base: Path, run_id: str, made_base: bool = False) -> None:
        self.base = base.resolve()
        self.made_base = made_base
        self.root = self.base / f"check-{run_id}"

    @contextlib.contextmanager
    def folder(self, name: str) -> Iterator[Path]:
        """The folder of one check: removed when the check passes (or is
        interrupted), kept when it fails with a CalibrationError, whose
        message then names it."""
        folder = self.root / name
        try:
            folder.mkdir(parents=True)
        except OSError as error:
            raise CalibrationError(f"cannot make the folder of the checks before the first trial {folder}: "
                                   f"{error.strerror or error}") from None
        try:
            yield folder
        except CalibrationError as error:
            raise CalibrationError(f"{error} (the check's files are kept in {folder})") from error
        except BaseException:
            self._remove(folder)
            raise
        self._remove(folder)

    def _remove(self, folder: Path) -> None:
        shutil.rmtree(folder, ignore_errors=True)
        with contextlib.suppress(OSError):
            self.root.rmdir()  # only once it is empty
            if self.made_base:
                self.base.rmdir()
