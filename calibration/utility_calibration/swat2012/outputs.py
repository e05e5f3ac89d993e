"""The model's output files a series is read from, and where a variable
lies in them.

SWAT2012 prints output.rch (one line per reach and step) and output.sub
(one line per subbasin and step) after 9 header lines; the ninth names the
columns. A data line's words are the line's label (REACH, BIGSUB), the
object's number, its GIS number, the date (MON, or MO DA YR for daily
output with ICALEN 1), then one value per column. The column names are
right-aligned in fields of a fixed width (12 in output.rch, 10 in
output.sub) and run together where a name fills its field
(``SOLPST_INmgSOLPST_OUTmg``), and some hold a blank (``TOT Nkg``, ``LAT
Q(mm)``): the header is read by its columns, and a blank in a name is read
as an underscore (``TOT_Nkg``).

output.sub's words are separable in the model this was verified on (SWAT2012
rev 670); some builds print the date and the area with no blank between
them, which merges two words: a trial's output is checked for it.
"""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import utility

from ..errors import CalibrationError

HEADER_LINES = 9


@dataclass(frozen=True)
class Layout:
    """One output file's columns."""

    label: str  # the first word of a data line
    width: int  # of each value column
    object_name: str  # what a line is of: "reach" or "subbasin"


LAYOUTS = {
    "output.rch": Layout("REACH", 12, "reach"),
    "output.sub": Layout("BIGSUB", 10, "subbasin"),
}


def object_name(file_name: str) -> str:
    """What a line of an output file is of: a reach or a subbasin."""
    found = LAYOUTS.get(file_name.lower())
    return found.object_name if found is not None else "object"


def layout(file_name: str, where: str) -> Layout:
    found = LAYOUTS.get(file_name.lower())
    if found is None:
        raise CalibrationError(f"{where}: the output file {file_name!r} is not one a series is read from ({', '.join(LAYOUTS)})")
    return found


def date_words(calendar_dates: bool) -> int:
    return 3 if calendar_dates else 1


def header_columns(header: str, calendar_dates: bool, width: int) -> list[str]:
    """The value columns' names of an output file's ninth line, read by its
    fields of WIDTH columns after the date (a blank in a name read as an
    underscore)."""
    date = "YR" if calendar_dates else "MON"
    padded = header.rstrip() + " "
    end = padded.find(f" {date} ")
    if end < 0:
        raise CalibrationError(f"the column header names no {date} date column: {header.strip()[:60]!r}")
    rest = padded[end + 1 + len(date) :].rstrip()
    rest = rest.rjust(-(-len(rest) // width) * width) if len(rest) % width else rest
    names = [rest[i : i + width].strip().replace(" ", "_") for i in range(0, len(rest), width)]
    if not names or not all(names):
        raise CalibrationError(f"cannot read the column header by its {width}-column fields: {header.strip()[:60]!r}")
    return names


def read_header(path: Path) -> str:
    try:
        with path.open(encoding="utf-8", errors="replace") as stream:
            lines = [stream.readline() for _ in range(HEADER_LINES + 1)]
    except OSError as error:
        raise CalibrationError(f"cannot read {path}: {error.strerror or error}") from None
    if not lines[-1].strip():
        raise CalibrationError(f"{path}: no data after its {HEADER_LINES} header lines")
    return lines[HEADER_LINES - 1].rstrip("\r\n")


def find_variable(columns: list[str], variable: str, where: str) -> int:
    """The position (from 0) of a variable among the value columns; the
    spelling of the header, in any case."""
    for number, name in enumerate(columns):
        if name.lower() == variable.lower():
            return number
    raise CalibrationError(f"{where}: no variable {variable} (the file has {', '.join(columns)})")


@dataclass(frozen=True)
class OutputReader:
    """Where one series lies in an output file: the variable, the object
    (reach or subbasin), the number of objects and the lines of the printed
    steps. The word is found from each trial's header."""

    file_name: str
    variable: str
    object: int
    objects: int
    ranges: tuple[tuple[int, int], ...]
    calendar_dates: bool

    def word(self, folder: Path) -> int:
        """The variable's word (from 1) in a data line of this trial's file."""
        path = folder / self.file_name
        where = str(path)
        header = read_header(path)
        columns = header_columns(header, self.calendar_dates, layout(self.file_name, where).width)
        position = find_variable(columns, self.variable, where)
        prefix = 3 + date_words(self.calendar_dates)
        with path.open(encoding="utf-8", errors="replace") as stream:
            for _ in range(HEADER_LINES):
                stream.readline()
            first = stream.readline().split()
        if len(first) != prefix + len(columns):
            raise CalibrationError(
                f"{where}: its first data line has {len(first)} words for {prefix} label and date words and "
                f"{len(columns)} columns: its words run together, and the series cannot be read by word"
            )
        return prefix + position + 1

    def read(self, folder: Path) -> list[float]:
        path = str(folder / self.file_name)
        word = self.word(folder)
        values: list[float] = []
        for first, last in self.ranges:
            values.extend(utility.read_simulation(path, word, self.object, self.objects, first, last))
        return values
