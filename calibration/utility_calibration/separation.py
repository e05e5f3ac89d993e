"""The project is never written: the folders a run writes (--out, and
--work-dir for the working copies) lie apart from the project folder the
working copies are copied from, neither inside it nor holding it. Checked
before anything is made, with the paths as the system resolves them, so
that a link or a relative path is seen for what it names."""

from __future__ import annotations

from pathlib import Path

from .errors import CalibrationError


def _within(inner: Path, outer: Path) -> bool:
    return inner == outer or outer in inner.parents


def check_apart(origin: Path, out: Path, work: Path | None) -> None:
    project = origin.resolve()
    for name, folder in (("--out", out), ("--work-dir", work)):
        if folder is None:
            continue
        where = folder.resolve()
        if _within(where, project):
            raise CalibrationError(f"{name} {folder} lies inside the project {origin}, which a run never writes: "
                                   f"give {name} a folder outside it")
        if _within(project, where):
            raise CalibrationError(f"the project {origin} lies inside {name} {folder}, which the run writes: "
                                   f"give {name} a folder apart from the project")
