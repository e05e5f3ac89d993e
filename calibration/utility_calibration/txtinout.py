"""Where a project's model folder is: the folder holding file.cio, as both
SWAT2012 and SWAT+ name their TxtInOut."""

from __future__ import annotations

from pathlib import Path

from .errors import CalibrationError

FILE_CIO = "file.cio"


def txtinout(path: Path) -> Path | None:
    """PATH itself or PATH/TxtInOut, whichever holds file.cio; None for neither."""
    for folder in (path, path / "TxtInOut"):
        if (folder / FILE_CIO).is_file():
            return folder.resolve()
    return None


def find_txtinout(path: Path) -> Path:
    """The folder holding file.cio: PATH itself or PATH/TxtInOut."""
    if not path.is_dir():
        raise CalibrationError(f"no project folder {path}")
    found = txtinout(path)
    if found is None:
        raise CalibrationError(f"{path} is no SWAT project: no file.cio in it nor in {path / 'TxtInOut'}")
    return found
