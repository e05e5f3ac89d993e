"""The SWAT+ executable, run in a working copy as the model expects: it
reads file.cio in the folder it starts in and writes every output there."""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

from ..errors import CalibrationError
from ..processes import error_line, run_command

# SWAT+ prints this line when a run completes, then the date and time of
# the simulation; a run stopped by a read error may still exit with status 0.
DONE = "Execution successfully completed"
TAIL_LINES = 5


@dataclass(frozen=True)
class SwatPlusModel:
    executable: str

    @property
    def description(self) -> str:
        return f"SWAT+ ({self.executable})"

    @property
    def is_standin(self) -> bool:
        return False

    def run(self, folder: Path, timeout: float | None = None) -> None:
        run_command([self.executable], folder, "SWAT+", timeout=timeout)
        log = (folder / "model.log").read_text(encoding="utf-8", errors="replace").strip().splitlines()
        if not any(DONE in line for line in log[-TAIL_LINES:]):
            err = (folder / "model.err").read_text(encoding="utf-8", errors="replace")
            raise CalibrationError(f"SWAT+ did not complete in {folder}: {error_line(chr(10).join(log), err)} "
                                   f"(its output: {folder / 'model.log'} and {folder / 'model.err'})")
