"""The model a trial runs: the SWAT executable, or the stand-in (not SWAT)
that lets the main job run on any machine."""

from __future__ import annotations

import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Protocol, Sequence

from .errors import CalibrationError

STANDIN = Path(__file__).resolve().parent / "standin_model.py"

# SWAT2012 ends a run it completed with this line; a run that stops on a
# read error may still exit with status 0.
SWAT_DONE = "Execution successfully completed"


class Model(Protocol):
    @property
    def description(self) -> str: ...

    @property
    def is_standin(self) -> bool: ...

    def run(self, folder: Path) -> None: ...


def run_command(command: Sequence[str], folder: Path, what: str, done_line: str | None = None) -> None:
    try:
        done = subprocess.run(list(command), cwd=folder, capture_output=True, text=True, errors="replace")
    except OSError as error:
        raise CalibrationError(f"{what} could not be started: {error}") from error
    output = done.stdout.strip()
    # The model's own report, beside the files it read, for the modeller to look at.
    (folder / "model.log").write_text(done.stdout, encoding="utf-8")
    (folder / "model.err").write_text(done.stderr, encoding="utf-8")
    if done.returncode != 0:
        last = (done.stderr.strip() or output or "no output").splitlines()[-1].strip()
        raise CalibrationError(f"{what} failed in {folder} (exit status {done.returncode}): {last}")
    if done_line is not None and not output.endswith(done_line):
        last = (output or "no output").splitlines()[-1].strip()
        raise CalibrationError(f"{what} did not complete in {folder}: its last line is {last!r}")


@dataclass(frozen=True)
class StandinModel:
    """standin_model.py, run by the worker's own interpreter."""

    script: str = str(STANDIN)

    @property
    def description(self) -> str:
        return "the stand-in model (not SWAT)"

    @property
    def is_standin(self) -> bool:
        return True

    def run(self, folder: Path) -> None:
        run_command([sys.executable, self.script, "."], folder, "the stand-in model")


@dataclass(frozen=True)
class SwatModel:
    """The SWAT executable, run in the working folder as SWAT expects."""

    executable: str

    @property
    def description(self) -> str:
        return f"SWAT ({self.executable})"

    @property
    def is_standin(self) -> bool:
        return False

    def run(self, folder: Path) -> None:
        run_command([self.executable], folder, "SWAT", SWAT_DONE)


def choose_model(swat: str | None) -> Model:
    if swat is None:
        return StandinModel()
    found = shutil.which(swat)
    if found is None:
        raise CalibrationError(f"no SWAT executable {swat}")
    return SwatModel(str(Path(found).resolve()))
