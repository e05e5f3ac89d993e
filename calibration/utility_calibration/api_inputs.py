"""The API's tables and series, given as text, rows or values, written as the
files the command reads (a parameter table, a limits table, an observations
table, an observed CSV) into a scratch folder that lasts for the run. The
project's readers then check them as they check the command's files, and
their messages are put back in the words of the arguments: ``parameters row
2: ...`` rather than a scratch file's path."""

from __future__ import annotations

import datetime
import math
import numbers
import os
from pathlib import Path
from typing import Any, Iterable, Mapping, Sequence

from .errors import CalibrationError
from .observed import parse_date
from .series import NAME, SeriesDefinition, parse_observations

PARAMETER_KEYS = ("label", "low", "high")
LIMIT_KEYS = ("name", "min", "max")
OBSERVATION_KEYS = ("name", "file", "variable", "object", "observed", "weight", "unit", "objective")
OBSERVATION_DEFAULTS = {"weight": 1.0, "objective": None}


class Scratch:
    """The scratch folder, and how its files are named in messages."""

    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self.words: dict[str, str] = {}

    def write(self, name: str, text: str, rows: bool = False) -> Path:
        path = self.folder / name
        try:
            path.write_text(text + "\n", encoding="utf-8")
        except OSError as error:
            raise CalibrationError(f"cannot write {name} into {self.folder}: {error.strerror or error}") from None
        if rows:
            # The lines of the written table are the rows given, one each.
            self.words[f"{path} line "] = f"{name} row "
        self.words[f"{path}"] = name
        return path

    def reworded(self, message: str) -> str:
        """MESSAGE naming the arguments rather than the scratch files."""
        for written, said in self.words.items():
            message = message.replace(written, said)
        return message.replace(f"{self.folder}{os.sep}", "")


def as_path(value: object) -> Path | None:
    """VALUE as the path of a file where it is one rather than a table's
    text: a path object, or a string that names a file or is a single word."""
    if isinstance(value, os.PathLike):
        return Path(value)
    if isinstance(value, str) and "\n" not in value and (Path(value).is_file() or len(value.split()) <= 1):
        return Path(value)
    return None


def _rows(value: object, argument: str) -> list[Any]:
    """A table's rows: a DataFrame's records, a mapping's items, or the sequence itself."""
    if hasattr(value, "to_dict") and hasattr(value, "columns"):
        return list(value.to_dict("records"))  # a DataFrame
    if isinstance(value, Mapping):
        return [(key, *row) if isinstance(row, Sequence) and not isinstance(row, str) else (key, row)
                for key, row in value.items()]
    if isinstance(value, Iterable) and not isinstance(value, (str, bytes)):
        return list(value)
    raise CalibrationError(f"{argument} must be a path, a table's text or rows, not {type(value).__name__}")


def _fields(row: object, keys: Sequence[str], required: int, where: str, defaults: Mapping[str, Any]) -> dict[str, Any]:
    """ROW (a mapping of KEYS, or a sequence in their order) by key."""
    if isinstance(row, Mapping):
        unknown = [str(k) for k in row if k not in keys]
        if unknown:
            raise CalibrationError(f"{where}: unknown key {unknown[0]!r} (the keys: {', '.join(keys)})")
        found = {**defaults, **row}
    elif isinstance(row, Sequence) and not isinstance(row, str):
        if not required <= len(row) <= len(keys):
            count = f"{required}" if required == len(keys) else f"{required} to {len(keys)}"
            raise CalibrationError(f"{where}: expected {count} items ({', '.join(keys)}), got {len(row)}")
        found = {**defaults, **dict(zip(keys, row))}
    else:
        raise CalibrationError(f"{where}: expected a row of {', '.join(keys)}, got {row!r}")
    missing = [k for k in keys if k not in found]
    if missing:
        raise CalibrationError(f"{where}: no {missing[0]}")
    return found


def _word(value: object, key: str, where: str) -> str:
    text = str(value)
    if not text or len(text.split()) != 1 or "#" in text:
        raise CalibrationError(f"{where}: {key} {text!r} must be one word, without #")
    return text


def _number(value: object, key: str, where: str) -> str:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise CalibrationError(f"{where}: {key} {value!r} is not a number")
    return repr(float(value))


def parameter_table(value: object, scratch: Scratch, argument: str = "parameters") -> Path | None:
    """The parameter table: a path, its text, or rows of label, low and high
    (tuples, mappings, a mapping of label to (low, high), or a DataFrame);
    the label as a table line writes it, filters and all."""
    if value is None or as_path(value) is not None:
        return as_path(value)
    if isinstance(value, str):
        return scratch.write(argument, value)
    lines = []
    for number, row in enumerate(_rows(value, argument), 1):
        where = f"{argument} row {number}"
        found = _fields(row, PARAMETER_KEYS, 3, where, {})
        label = str(found["label"])
        if not label.strip() or "#" in label or "\n" in label:
            raise CalibrationError(f"{where}: label {label!r} is no table line's parameter")
        lines.append(f"{label} {_number(found['low'], 'low', where)} {_number(found['high'], 'high', where)}")
    return scratch.write(argument, "\n".join(lines), rows=True)


def limits_table(value: object, scratch: Scratch) -> Path | None:
    """Limits: a path, its text, or rows of name, min and max (or a mapping
    of name to (min, max))."""
    if value is None or as_path(value) is not None:
        return as_path(value)
    if isinstance(value, str):
        return scratch.write("limits", value)
    lines = []
    for number, row in enumerate(_rows(value, "limits"), 1):
        where = f"limits row {number}"
        found = _fields(row, LIMIT_KEYS, 3, where, {})
        lines.append(f"{_word(found['name'], 'name', where)} {_number(found['min'], 'min', where)} "
                     f"{_number(found['max'], 'max', where)}")
    return scratch.write("limits", "\n".join(lines), rows=True)


def _day(value: object, where: str) -> str:
    if isinstance(value, datetime.datetime):
        return value.date().isoformat()
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, str):
        try:
            return parse_date(value).isoformat()
        except ValueError:
            pass
    raise CalibrationError(f"{where}: {value!r} is not a date (YYYY-MM-DD)")


def _series_text(values: object, where: str) -> str:
    """A mapping of date to value (a dict, a pandas Series) as the CSV the
    command reads; NaN or None is a gap."""
    items = getattr(values, "items", None)
    if items is None or isinstance(values, (str, bytes)):
        raise CalibrationError(f"{where} must be a path or a mapping of date to value, not {type(values).__name__}")
    lines = ["date,value"]
    for key, value in items():
        day = _day(key, where)
        if value is None or (isinstance(value, numbers.Real) and math.isnan(value)):
            lines.append(f"{day},")
        elif isinstance(value, bool) or not isinstance(value, numbers.Real):
            raise CalibrationError(f"{where}: the value of {day}, {value!r}, is not a number")
        else:
            lines.append(f"{day},{float(value)!r}")
    return "\n".join(lines)


def observed_file(value: object, scratch: Scratch, name: str = "observed", where: str = "observed") -> Path | None:
    """One observed series: the path of a CSV or RDB file, or values by date
    (written as NAME.csv)."""
    if value is None:
        return None
    if isinstance(value, (str, os.PathLike)):
        return Path(value)
    return scratch.write(f"{name}.csv", _series_text(value, where))


def _observed_text(path: Path, where: str) -> str:
    """PATH as the observations table holds it: absolute, one word."""
    text = str(path if path.is_absolute() else Path.cwd() / path)
    if len(text.split()) != 1:
        raise CalibrationError(f"{where}: the observed file {text} has a space in its path, which the observations "
                               "table cannot hold")
    return text


def _line(d: SeriesDefinition) -> str:
    observed = "-" if d.observed is None else _observed_text(d.observed, f"observations, series {d.name}")
    settings = [*([f"missing={','.join(repr(v) for v in d.missing)}"] if d.missing else []),
                *([f"step={d.step}"] if d.step else []), *([f"aggregate={d.aggregate}"] if d.aggregate else [])]
    return " ".join([d.name, d.file, d.variable, str(d.object), observed, repr(d.weight), d.unit,
                     *([d.objective] if d.objective else []), *settings])


def observations_table(value: object, scratch: Scratch) -> Path | None:
    """The observations table: a path, its text (observed files relative to
    the working folder), or rows of name, file, variable, object, observed
    (a path, or values by date), weight (default 1), unit and objective
    (default the run's)."""
    if value is None or as_path(value) is not None:
        return as_path(value)
    if isinstance(value, str):
        # Read from the scratch folder, the table names its observed files
        # as they are from the working folder.
        found = parse_observations(value, "observations", Path.cwd())
        return scratch.write("observations", "\n".join(_line(d) for d in found))
    lines = []
    for number, row in enumerate(_rows(value, "observations"), 1):
        where = f"observations row {number}"
        fields = _fields(row, OBSERVATION_KEYS, 7, where, OBSERVATION_DEFAULTS)
        name = _word(fields["name"], "name", where)
        if not NAME.fullmatch(name):
            raise CalibrationError(f"{where}: the name {name!r} is not a word of letters, digits, _ . or -")
        given = fields["observed"]
        if isinstance(given, (str, os.PathLike)):
            observed = _observed_text(Path(given), where)
        elif given is None:
            raise CalibrationError(f"{where}: no observed")
        else:
            # Beside the table, named from it: the scratch folder's own path may hold a space.
            observed = scratch.write(f"observed-{name}.csv", _series_text(given, f"{where}: observed")).name
        words = [name, *(_word(fields[k], k, where) for k in ("file", "variable", "object")), observed,
                 _number(fields["weight"], "weight", where), _word(fields["unit"], "unit", where)]
        if fields["objective"] is not None:
            words.append(_word(fields["objective"], "objective", where))
        lines.append(" ".join(words))
    text = "\n".join(lines)
    try:
        parse_observations(text, "observations", scratch.folder)  # checked as a table is, before the run
    except CalibrationError as error:
        raise CalibrationError(str(error).replace("observations line ", "observations row ")) from None
    return scratch.write("observations", text, rows=True)
