"""The main job of the utility module: calibrating a SWAT2012 or SWAT+
project.

Parts: contract (what every kind of project gives the run) and kinds (the
list of kinds), with a folder per kind: swat2012/ and swatplus/ (each its
kind, project, parameter table, writes, outputs and model); observed (the
observed series), series and scores (the series' scores and the objective
functions), trial (the workload, the working copies and a trial's outcome),
backends and dask_backend (threads, Dask), runner (the one way trials run), algorithms (the
registry of algorithms, one module each), results (the results folder),
report (the summary and the picture), processes (a model run in its own
process group) and reaper (the models of a process killed before it could end
them), job (the phases of a run), options and cli (the command's
flags). Run it as ``utility-calibrate`` or ``python -m utility_calibration``,
or from Python: ``calibrate`` (api) takes what the flags take and returns
the results folder as DataFrames (results_frames); ``open_results`` reads
one an earlier run left.
"""

from typing import TYPE_CHECKING, Any

from .errors import CalibrationError
from .version import __version__

if TYPE_CHECKING:
    from .api import calibrate, open_results
    from .results_frames import CalibrationResults

__all__ = ["calibrate", "open_results", "CalibrationResults", "CalibrationError", "__version__"]

# The API and its frames are imported when first asked for: the package is
# imported by every run of the stand-in model too (swat2012/standin_model.py),
# which needs none of them, and the API's imports took most of that run's
# start.
_LATER = {"calibrate": "api", "open_results": "api", "CalibrationResults": "results_frames"}


def __getattr__(name: str) -> Any:
    if name in _LATER:
        from importlib import import_module

        value = getattr(import_module(f".{_LATER[name]}", __name__), name)
        globals()[name] = value
        return value
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
