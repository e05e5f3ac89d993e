"""The Python API, for scripts and notebooks: ``calibrate`` runs what
``utility-calibrate`` runs and hands back the results folder as DataFrames;
``open_results`` reads one an earlier run left. The command is ``run`` with
the flags' Options and the lines printed.

Every failure is a CalibrationError whose message names what was wrong;
nothing is printed unless ``say`` is given (and a progress bar with
``progress=True``).
"""

from __future__ import annotations

import tempfile
from inspect import signature
from pathlib import Path
from typing import Any, Callable

from .api_inputs import Scratch, limits_table, observations_table, observed_file, parameter_table
from .api_options import DEFAULTS, keyword_words, options as checked_options
from .errors import CalibrationError
from .options import Options
from .results_frames import CalibrationResults

Say = Callable[[str], None]


def run(options: Options, say: Say | None = None) -> CalibrationResults:
    """The run the command's flags describe (OPTIONS): the lines it says go
    to SAY as well as into the results' ``messages``."""
    try:
        # The job imports spotpy, which scores every trial.
        from . import job
    except ImportError as error:
        raise CalibrationError(f"{error.name or error} is not installed: pip install 'swat-utility[calibration]'") from None
    said: list[str] = []

    def tell(line: str) -> None:
        said.append(line)
        if say is not None:
            say(line)

    lines = job.calibrate(options, tell)
    return CalibrationResults(options.out, lines, said)


def calibrate(project: str | Path | None = None, parameters: object = None, observed: object = None,
              observations: object = None, *, limits: object = None, progress: bool = False, say: Say | None = None,
              **settings: Any) -> CalibrationResults:
    """Calibrates PROJECT (a SWAT2012 or SWAT+ TxtInOut folder, or a folder
    holding one; None: the bundled sample with the stand-in model) and
    returns its results folder as DataFrames.

    PARAMETERS: the parameter table, as the path of a table file, its text
    (``"r__CN2.mgt -0.2 0.2\\nv__ALPHA_BF.gw 0.05 0.95"``), or rows of label,
    low and high (tuples, dicts, a dict of label to (low, high), or a
    DataFrame); None: the default table.

    OBSERVED: the outlet's flow, as a CSV or RDB file or a mapping of date
    to value in m3/s (a dict or a pandas Series; NaN is a gap).
    OBSERVATIONS instead: several series, as the path of an observations
    table, its text, or rows of name, file, variable, object, observed (a
    path or a mapping of date to value), weight (default 1), unit and
    objective (default the run's). LIMITS: the physical limits, as a path,
    text, or rows of name, min and max (or a dict of name to (min, max)).

    SETTINGS: any other field of Options by its name, at its default there
    unless given: {settings}. A period (calibration, validation) is
    "FIRST:LAST" or a pair of dates; max_failures 0.1 or "10%". PROGRESS
    shows the progress bar; SAY gets each line the run says.
    """
    with tempfile.TemporaryDirectory(prefix="calibrate-inputs-") as folder:
        scratch = Scratch(Path(folder).resolve())
        try:
            given = {
                "project": project,
                "parameters": parameter_table(parameters, scratch),
                "limits": limits_table(limits, scratch),
                "observed": observed_file(observed, scratch),
                "observations": observations_table(observations, scratch),
                **settings,
            }
            chosen = checked_options(given, {"progress": progress})
            return run(chosen, say)
        except CalibrationError as error:
            # Named as the call names them: keywords, and the tables and
            # series given as text or values.
            error.args = (keyword_words(scratch.reworded(str(error))),)
            raise


if calibrate.__doc__:  # not under python -OO
    calibrate.__doc__ = calibrate.__doc__.replace("{settings}", ", ".join(
        f"{name} ({str(default) if isinstance(default, Path) else default!r})" for name, default in DEFAULTS.items()
        if name not in signature(calibrate).parameters))


def open_results(folder: str | Path) -> CalibrationResults:
    """The results folder of an earlier run (of the command or of ``calibrate``)."""
    return CalibrationResults.open(folder)
