"""Where a project's model folder is: the folder holding file.cio, as both
SWAT2012 and SWAT+ name their TxtInOut, given itself, the folder above it,
or the root of an ArcSWAT or QSWAT project."""

from __future__ import annotations

from pathlib import Path

from .errors import CalibrationError

FILE_CIO = "file.cio"

# Below the root folder of an ArcSWAT or QSWAT project, the model's folder
# of its default scenario.
SCENARIO = Path("Scenarios", "Default", "TxtInOut")


def places(path: Path) -> tuple[Path, ...]:
    return (path, path / "TxtInOut", path / SCENARIO)


def txtinout(path: Path) -> Path | None:
    """PATH itself, PATH/TxtInOut or an ArcSWAT or QSWAT project's
    PATH/Scenarios/Default/TxtInOut, the first that holds file.cio; None for
    none."""
    for folder in places(path):
        if (folder / FILE_CIO).is_file():
            return folder.resolve()
    return None


def find_txtinout(path: Path) -> Path:
    """The folder holding file.cio, as txtinout finds it."""
    if not path.is_dir():
        raise CalibrationError(f"no project folder {path}")
    found = txtinout(path)
    if found is None:
        raise CalibrationError(f"{path} is no SWAT project: no file.cio in it, in {path / 'TxtInOut'} nor in "
                               f"{path / SCENARIO} (an ArcSWAT or QSWAT project's)")
    return found
