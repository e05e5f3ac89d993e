"""The API's keywords as Options: their names, types and defaults are
Options' own, so that a setting added there is a keyword of ``calibrate``
too. Each value is checked as the command checks its flag, and a bad one is
a CalibrationError that names the keyword."""

from __future__ import annotations

import dataclasses
import difflib
import datetime
import math
import numbers
import os
import re
from pathlib import Path
from typing import Any, Callable, Mapping

from . import algorithms, batch_settings
from .algorithms.base import OPTIONAL_SETTINGS
from .errors import CalibrationError
from .options import CLUSTERS, Options
from .scores import OBJECTIVES

FIELDS = {f.name: f for f in dataclasses.fields(Options)}
DEFAULTS: dict[str, Any] = {name: f.default for name, f in FIELDS.items()}


# The command's flags, as its messages name them: --warm-up, --work-dir.
FLAG = re.compile(r"--([a-z][a-z-]*[a-z])\b")
FLAG_FIELDS = {"work-dir": "work"}


def keyword_words(message: str) -> str:
    """MESSAGE, the command's, naming keywords where it names flags:
    ``reach`` for --reach, ``resume=True`` for --resume."""

    def keyword(found: re.Match[str]) -> str:
        name = FLAG_FIELDS.get(found.group(1), found.group(1).replace("-", "_"))
        if name not in FIELDS:
            return found.group(0)
        return f"{name}=True" if isinstance(DEFAULTS[name], bool) else name

    return FLAG.sub(keyword, message)


def _whole(value: object) -> int | None:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        return None
    return int(value)


def _real(value: object) -> float | None:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        return None
    return float(value)


def _path(value: object) -> Path | None:
    return Path(value) if isinstance(value, (str, os.PathLike)) else None


def _text(value: object) -> str | None:
    return value if isinstance(value, str) else None


def _flag(value: object) -> bool | None:
    return value if isinstance(value, bool) else None


# Options' field types (as written there: "int", "float | None", ...) and how
# a keyword's value becomes one, None where it cannot.
CONVERT: dict[str, tuple[str, Callable[[object], Any]]] = {
    "int": ("a whole number", _whole),
    "float": ("a number", _real),
    "Path": ("a path", _path),
    "str": ("text", _text),
    "bool": ("True or False", _flag),
}


def _period(name: str, value: object) -> object:
    """A period as FIRST:LAST, or as a pair (first, last) of dates, their
    text, or None for the printed period's end."""
    if not isinstance(value, (tuple, list)):
        return value
    if len(value) != 2:
        raise CalibrationError(f"{name} must be FIRST:LAST or a pair (first, last), not {value!r}")
    ends = []
    for end in value:
        if isinstance(end, datetime.datetime):
            end = end.date()
        if not (end is None or isinstance(end, (str, datetime.date))):
            raise CalibrationError(f"{name}: {end!r} is not a date")
        ends.append("" if end is None else str(end))
    return ":".join(ends)


def _share(value: object) -> object:
    """10 % as 0.1 or as the text "10%"."""
    if isinstance(value, str):
        try:
            return float(value[:-1]) / 100 if value.strip().endswith("%") else float(value)
        except ValueError:
            raise CalibrationError(f"max_failures {value!r}: give a share such as 0.1 or '10%', from 0 to 1") from None
    return value


def _converted(name: str, value: object) -> Any:
    if name in ("calibration", "validation"):
        value = _period(name, value)
    if name == "max_failures":
        value = _share(value)
    kinds = [k.strip() for k in str(FIELDS[name].type).split("|")]
    if value is None:
        if "None" in kinds:
            return None
        raise CalibrationError(f"{name} must be given, not None")
    known = [CONVERT[k] for k in kinds if k in CONVERT]
    if not known:  # a type this module does not know: taken as given
        return value
    for _, convert in known:
        found = convert(value)
        if found is not None:
            return found
    wanted = " or ".join(what for what, _ in known) + (" or None" if "None" in kinds else "")
    raise CalibrationError(f"{name} must be {wanted}, not {value!r}")


def _check(options: Options, given: Mapping[str, object]) -> None:
    """The command's checks of its flags, naming the keywords."""
    for name in ("trials", "workers", "iterations"):
        if getattr(options, name) < 1:
            raise CalibrationError(f"{name} must be at least 1, not {getattr(options, name)}")
    if options.warm_up < 0:
        raise CalibrationError(f"warm_up must be 0 or more, not {options.warm_up}")
    if options.model_timeout is not None and not (options.model_timeout > 0 and math.isfinite(options.model_timeout)):
        raise CalibrationError(f"model_timeout must be a number of seconds above 0, not {options.model_timeout}")
    if not 0 <= options.max_failures <= 1:
        raise CalibrationError(f"max_failures {given.get('max_failures')!r}: give a share such as 0.1 or '10%', "
                               "from 0 to 1")
    if options.algorithm not in algorithms.names():
        raise CalibrationError(f"algorithm {options.algorithm!r} is none of {', '.join(algorithms.names())}")
    if options.objective not in OBJECTIVES:
        raise CalibrationError(f"objective {options.objective!r} is none of {', '.join(OBJECTIVES)}")
    for one, other in (("observed", "observations"), ("dask", "scheduler"), ("dask", "cluster"), ("scheduler", "cluster"),
                       ("resume", "overwrite")):
        if getattr(options, one) not in (None, False) and getattr(options, other) not in (None, False):
            raise CalibrationError(f"give {one} or {other}, not both")
    if options.cluster is not None and options.cluster not in CLUSTERS:
        raise CalibrationError(f"cluster {options.cluster!r} is none of {', '.join(map(repr, CLUSTERS))}")
    for setting in ("queue", "walltime", "memory"):
        if getattr(options, setting) is not None and options.cluster is None:
            raise CalibrationError(f"{setting} goes with cluster={' or '.join(map(repr, CLUSTERS))}")
    batch_settings.check(options.queue, options.walltime, options.memory)
    chosen = algorithms.algorithm(options.algorithm)
    for setting in OPTIONAL_SETTINGS:
        set_here = getattr(options, setting) != DEFAULTS[setting]
        if set_here and setting not in chosen.takes:
            takers = " or ".join(repr(e.name) for e in algorithms.ENTRIES if setting in e.takes)
            raise CalibrationError(f"{setting} goes with algorithm {takers}")
        if not set_here and setting in chosen.requires:
            raise CalibrationError(f"algorithm {chosen.name!r} needs {setting}")


def options(given: Mapping[str, object], defaults: Mapping[str, object] | None = None) -> Options:
    """Options from the keywords GIVEN, the others at DEFAULTS (the API's
    own) or at Options' defaults."""
    unknown = sorted(set(given) - set(FIELDS))
    if unknown:
        close = difflib.get_close_matches(unknown[0], FIELDS, 1)
        meant = f"did you mean {close[0]!r}? " if close else ""
        raise CalibrationError(f"calibrate() has no keyword {unknown[0]!r}; {meant}its settings are {', '.join(FIELDS)}")
    values = {**(defaults or {}), **given}
    found = Options(**{name: _converted(name, value) for name, value in values.items()})
    _check(found, values)
    return found
