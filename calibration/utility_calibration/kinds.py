"""The kinds of project the command calibrates, in the order they are asked
whether a folder is theirs: the kinds registered by a host first, then
SWAT+, then SWAT2012 (which takes any file.cio the others leave).

A new kind is a folder beside swat2012/ and swatplus/ with a kind that
fulfils contract.ProjectKind, and one entry here (or a host's
``register``)."""

from __future__ import annotations

from pathlib import Path

from .contract import ProjectKind
from .swat2012.kind import SWAT2012
from .swatplus.kind import SWATPLUS
from .errors import CalibrationError
from .txtinout import find_txtinout

KINDS: list[ProjectKind] = [SWATPLUS, SWAT2012]


def register(kind: ProjectKind) -> None:
    """Asks KIND first from now on (a host's own kind of project)."""
    if kind not in KINDS:
        KINDS.insert(0, kind)


def unregister(kind: ProjectKind) -> None:
    if kind in KINDS:
        KINDS.remove(kind)


def kind_of(path: Path) -> ProjectKind:
    """The first kind that recognises PATH as its project."""
    for kind in KINDS:
        if kind.recognises(path):
            return kind
    find_txtinout(path)  # says why no kind took it: no folder, or no file.cio
    names = " nor ".join(k.name for k in KINDS)
    raise CalibrationError(f"{path} is no {names} project")
