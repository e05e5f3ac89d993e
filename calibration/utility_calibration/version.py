"""The version of the distribution the command is installed with."""

from __future__ import annotations

from importlib import metadata

DISTRIBUTION = "swat-utility"

try:
    __version__ = metadata.version(DISTRIBUTION)
except metadata.PackageNotFoundError:  # run from the source tree, not installed
    __version__ = "0+unknown"
