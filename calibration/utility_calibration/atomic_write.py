"""The one way a file of the results (and of a working copy) is written
whole: through a temporary file created new beside it and renamed over it,
so that a reader finds the old file or the new one, never part of either,
and a failed write leaves no temporary file behind."""

from __future__ import annotations

import os
import secrets
import stat
from pathlib import Path


def write_text(path: Path, text: str, newline: str | None = None) -> None:
    """PATH's new TEXT in UTF-8. NEWLINE is open()'s: None turns each "\\n"
    into the platform's line end, as Path.write_text does; "" writes the
    text as it is (CSV text, whose rows end in "\\r\\n" already)."""
    temporary = path.with_name(f".{path.name}.{os.getpid()}.{secrets.token_hex(8)}.tmp")
    try:
        with temporary.open("x", encoding="utf-8", newline=newline) as stream:
            stream.write(text)
        # A file copied from a read-only origin stays read-only, and Windows
        # refuses to replace such a file.
        if path.exists() and not os.access(path, os.W_OK):
            os.chmod(path, path.stat().st_mode | stat.S_IWRITE)
        os.replace(temporary, path)
    finally:
        temporary.unlink(missing_ok=True)
