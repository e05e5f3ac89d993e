"""The optional KEY=VALUE words that may follow a table line's columns
(``missing=-999`` on a line of the observations table): each key known to
the table, each given once, each with a value. A table states its keys and
what each takes; the words that hold no ``=`` are left to the table."""

from __future__ import annotations

from typing import Mapping, Sequence

from .errors import CalibrationError


def split_settings(words: Sequence[str], known: Mapping[str, str], where: str) -> tuple[list[str], dict[str, str]]:
    """The plain words among WORDS, and the KEY=VALUE ones by key. KNOWN
    maps each key the table takes to an example of it, for the message
    that refuses another."""
    plain: list[str] = []
    settings: dict[str, str] = {}
    for word in words:
        key, sep, value = word.partition("=")
        if not sep:
            plain.append(word)
            continue
        key = key.strip().lower()
        if key not in known:
            examples = ", ".join(known.values())
            raise CalibrationError(f"{where}: {word!r} is no setting of this table (it takes {examples})")
        if not value:
            raise CalibrationError(f"{where}: {word!r} gives no value (such as {known[key]})")
        if key in settings:
            raise CalibrationError(f"{where}: {key}= is given twice")
        settings[key] = value
    return plain, settings


def numbers(text: str, key: str, where: str) -> tuple[float, ...]:
    """VALUE[,VALUE...] of a setting, as numbers."""
    found = []
    for part in text.split(","):
        try:
            found.append(float(part))
        except ValueError:
            raise CalibrationError(f"{where}: {key}={text}: {part!r} is not a number") from None
    return tuple(found)
