"""The model a SWAT2012 trial runs: the SWAT executable, or the stand-in (not
SWAT) that lets the main job run on any machine."""

from __future__ import annotations

import sys
from dataclasses import dataclass
from pathlib import Path

from ..contract import Model
from ..processes import executable, run_command

STANDIN = Path(__file__).resolve().parent / "standin_model.py"

# SWAT2012 ends a run it completed with this line; a run that stops on a
# read error may still exit with status 0.
SWAT_DONE = "Execution successfully completed"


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

    def run(self, folder: Path, timeout: float | None = None) -> None:
        run_command([sys.executable, self.script, "."], folder, "the stand-in model", timeout=timeout)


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

    def run(self, folder: Path, timeout: float | None = None) -> None:
        run_command([self.executable], folder, "SWAT", SWAT_DONE, timeout)


def choose_model(swat: str | None) -> Model:
    if swat is None:
        return StandinModel()
    return SwatModel(executable(swat, "SWAT"))
