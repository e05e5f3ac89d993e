"""The settings a run was started with, kept in its results folder as
run.json, so that --resume goes on with the same run.

They are the settings that decide the trials' design and their scores: the
project, the parameter table, the limits, the observed files (and the
observations table) and the model by their content, and the others by
their values (the periods, the warm-up, the algorithm, the objective, the
trials, the iterations, the seed, the missing-value codes, ...); every
setting of Options not named in MAY_CHANGE, so that one added later is
kept too. A resume that differs in any of them is refused before any trial
with each difference and both values, and a resume of a complete run
changes nothing. A results folder of a version before run.json resumes as
it did.

run.json: ``{"format": 1, "version": ..., "settings": {FLAG: value},
"files": {FLAG: {file: SHA-256}}}``; a setting read from files is
``{"path": ..., "sha256": ...}``, the digest of all its files
(digests.py), which alone is compared.
"""

from __future__ import annotations

import csv
import dataclasses
import json
import math
import re
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Dict, Mapping

from .atomic_write import write_text
from .digests import Content, files_content, folder_content
from .errors import CalibrationError
from .options import Options
from .periods import parse_range
from .results import SIMULATIONS, STATUS, TRIALS

RUN_FILE = "run.json"
FORMAT = 1

# Settings that change neither the trials' design nor their scores: where
# and how the trials run, what the run shows, when it gives up, which files
# hold the simulated series.
MAY_CHANGE = frozenset({"workers", "dask", "scheduler", "cluster", "queue", "walltime", "memory", "work", "keep_work",
                        "progress", "model_timeout", "max_failures", "out", "resume", "overwrite", "simulations_csv"})
FLAGS = {"work": "--work-dir"}

Settings = Dict[str, Any]
Files = Dict[str, Mapping[str, str]]


class RunComplete(Exception):
    """--resume of a run that is complete: nothing to do."""


@dataclass(frozen=True)
class Inputs:
    """What the run reads, as found from the options."""

    origin: Path  # the project folder the working copies are copied from
    parameters: Path | None  # the parameter table's file; None: the kind's default table
    observed: tuple[Path, ...]  # every series' observed file
    model: str | None  # the model executable's full path; None: the stand-in model
    reach: int | str | None  # the object whose flow --observed holds
    iterations: int  # the iterations the algorithm plans


@dataclass(frozen=True)
class Started:
    settings: Settings
    files: Files


def flag(name: str) -> str:
    return FLAGS.get(name, "--" + name.replace("_", "-"))


def _content(path: Path, content: Content, settings: Settings, files: Files, name: str) -> None:
    settings[name] = {"path": str(path), "sha256": content.sha256}
    files[name] = dict(content.files)


def _file(path: Path) -> Content:
    return files_content({path.name: path})


def _period(name: str, text: str | None) -> str | None:
    if not text:
        return None
    period = parse_range(name, text)
    return f"{period.first or ''}:{period.last or ''}"


def _plain(value: Any) -> Any:
    if isinstance(value, Path):
        return str(value)
    if isinstance(value, (tuple, list)):
        return [_plain(v) for v in value]
    return value


def started(options: Options, inputs: Inputs) -> Started:
    """The settings of a run of OPTIONS that reads INPUTS, by flag."""
    settings: Settings = {}
    files: Files = {}
    for field in dataclasses.fields(Options):
        name = field.name
        key = flag(name)
        if name in MAY_CHANGE:
            continue
        if name == "project":
            _content(inputs.origin, folder_content(inputs.origin), settings, files, key)
        elif name == "parameters":
            if inputs.parameters is None:
                settings[key] = "the default table"
            else:
                _content(inputs.parameters, _file(inputs.parameters), settings, files, key)
        elif name == "limits":
            if options.limits is None:
                settings[key] = None
            else:
                _content(options.limits, _file(options.limits), settings, files, key)
        elif name == "observed":
            if options.observations is None:
                _content(inputs.observed[0], _file(inputs.observed[0]), settings, files, key)
            else:
                settings[key] = None
        elif name == "observations":
            if options.observations is None:
                settings[key] = None
            else:
                table = options.observations
                named = {table.name: table, **{_relative(p, table): p for p in inputs.observed}}
                _content(table, files_content(named), settings, files, key)
        elif name == "swat":
            if inputs.model is None:
                settings[key] = "the stand-in model"
            else:
                _content(Path(inputs.model), _file(Path(inputs.model)), settings, files, key)
        elif name == "reach":
            settings[key] = inputs.reach
        elif name in ("calibration", "validation"):
            settings[key] = _period(name, getattr(options, name))
        elif name == "behavioural":
            # The threshold decides the design only through the iterations
            # after the first; with one it chooses which of the same trials
            # count (GLUE's: --resume with another one analyses them again).
            if inputs.iterations > 1:
                settings[key] = options.behavioural
        elif name == "missing":
            settings[key] = sorted(options.missing)
        else:
            settings[key] = _plain(getattr(options, name))
    return Started(settings, files)


def _relative(path: Path, table: Path) -> str:
    try:
        return path.relative_to(table.resolve().parent).as_posix()
    except ValueError:
        return str(path)


# --- the comparison -----------------------------------------------------------------

def _is_content(value: Any) -> bool:
    return isinstance(value, dict) and "sha256" in value


def _same(old: Any, new: Any) -> bool:
    if _is_content(old) and _is_content(new):
        return bool(old["sha256"] == new["sha256"])
    return bool(old == new)


def _number(value: float) -> str:
    short = f"{value:g}"
    return short if float(short) == value else repr(value)


def shown(value: Any) -> str:
    if value is None:
        return "none"
    if _is_content(value):
        return f"{value['path']} (SHA-256 {str(value['sha256'])[:12]})"
    if isinstance(value, bool):
        return "on" if value else "off"
    if isinstance(value, float) and math.isfinite(value):
        return _number(value)
    if isinstance(value, list):
        return ",".join(shown(v) for v in value) if value else "none"
    return str(value)


def _changed(old: Mapping[str, str], new: Mapping[str, str]) -> str:
    """Which files differ: changed, added, removed (three of each by name)."""
    parts = []
    for what, names in (("changed", [n for n in old.keys() & new.keys() if old[n] != new[n]]),
                        ("added", list(new.keys() - old.keys())), ("removed", list(old.keys() - new.keys()))):
        if names:
            names.sort()
            more = f" and {len(names) - 3} more" if len(names) > 3 else ""
            parts.append(f"{', '.join(names[:3])}{more} {what}")
    return f": {'; '.join(parts)}" if parts else ""


def differences(before: Started, now: Started) -> list[str]:
    """Each setting that differs, as 'FLAG OLD, not NEW'. A setting the
    earlier run did not store (a version before it) is not compared."""
    found = []
    for key, old in before.settings.items():
        if key not in now.settings:
            continue
        new = now.settings[key]
        if _same(old, new):
            continue
        detail = _changed(before.files.get(key, {}), now.files.get(key, {})) if _is_content(old) and _is_content(new) else ""
        found.append(f"{key} {shown(old)}, not {shown(new)}{detail}")
    return found


def _read(path: Path) -> Started:
    try:
        data = json.loads(path.read_text(encoding="utf-8"))
        settings, files = data["settings"], data.get("files", {})
        if not isinstance(settings, dict) or not isinstance(files, dict):
            raise ValueError("settings and files are not tables")
    except (OSError, UnicodeDecodeError, ValueError, KeyError, TypeError) as error:
        raise CalibrationError(f"--resume: cannot read the run's settings {path}: {error}; --overwrite starts the run again") from None
    return Started(settings, files)


def _complete(out: Path) -> str | None:
    """'N trials' where status.txt says the run completed with N trials and
    trials.csv still holds them whole; None otherwise."""
    try:
        status = (out / STATUS).read_text(encoding="utf-8").strip()
        said = re.fullmatch(r"complete: (\d+) trials.*", status)
        if said is None:
            return None
        with (out / TRIALS).open(newline="", encoding="utf-8") as stream:
            rows = list(csv.reader(stream))
    except (OSError, UnicodeDecodeError, csv.Error):
        return None
    whole = sum(1 for row in rows[1:] if rows and len(row) == len(rows[0]))
    return status[len("complete: "):] if whole == int(said.group(1)) else None


def check_resume(out: Path, now: Started, resume: bool) -> bool:
    """Before anything is written: a --resume that would change the run in
    OUT is refused, and one of a complete run raises RunComplete. True
    where run.json holds these settings already."""
    if not resume or not ((out / TRIALS).exists() or (out / SIMULATIONS).exists()):
        return False
    path = out / RUN_FILE
    if not path.is_file():
        # The results of a version before run.json resume as they did.
        return False
    found = differences(_read(path), now)
    if found:
        raise CalibrationError(
            f"--resume: the run was started with {'; '.join(found)} (the settings in {path}: give them again, "
            "or --overwrite to start again)"
        )
    ran = _complete(out)
    if ran is not None:
        raise RunComplete(f"--resume: the run in {out} is complete ({ran}): nothing was changed; --overwrite starts it again")
    return True


def store(out: Path, now: Started, version: str) -> None:
    data = {"format": FORMAT, "version": version, "settings": now.settings, "files": now.files}
    try:
        write_text(out / RUN_FILE, json.dumps(data, indent=1) + "\n")
    except OSError as error:
        raise CalibrationError(f"cannot write {out / RUN_FILE}: {error.strerror or error}") from None
