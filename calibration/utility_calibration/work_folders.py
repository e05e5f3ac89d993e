"""The working folders of the runs that made a results folder, noted in
it (.work-folders, a path a line) as each run starts. A run that does not
end well leaves its copies behind: an interrupted one, for the resume
(which may be a while); a killed one, because it could not remove them; a
failed one, for a look. The run that completes the results removes them
all, wherever they are (--work-dir, memory, a Dask worker's temporary
folder).

Only folders named as the runs name them are ever removed, whatever the
note says."""

from __future__ import annotations

import re
from pathlib import Path

from .errors import CalibrationError

NOTE = ".work-folders"
# work-RUN: in --out or --work-dir; utility-calibrate-RUN: in a folder the
# machine shares (memory, the temporary folder) or a Dask worker's --work-dir.
NAMES = re.compile(r"(work|utility-calibrate)-[0-9a-f]{12}")


def note(out: Path, folder: Path) -> None:
    """Notes FOLDER, where this run's copies are, in the results folder OUT."""
    try:
        with (out / NOTE).open("a", encoding="utf-8") as stream:
            stream.write(f"{folder}\n")
    except OSError as error:
        raise CalibrationError(f"cannot write {out / NOTE}: {error.strerror or error}") from None


def noted(out: Path) -> list[Path]:
    """The working folders noted in OUT, each once, in the order of the runs."""
    try:
        lines = (out / NOTE).read_text(encoding="utf-8").splitlines()
    except OSError:
        return []
    found: list[Path] = []
    for line in lines:
        path = Path(line.strip())
        if line.strip() and path.is_absolute() and NAMES.fullmatch(path.name) and path not in found:
            found.append(path)
    return found


def forget(out: Path) -> None:
    """Once the folders noted are removed: the note too."""
    (out / NOTE).unlink(missing_ok=True)
