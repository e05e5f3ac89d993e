"""The model's output tables a series is read from, where a variable lies in
them, and what its values are (unit, and how the model makes a month or a
year of its days).

SWAT2012 prints output.rch (reaches), output.sub (subbasins), output.hru
(HRUs) and output.rsv (reservoirs) after 9 header lines; the ninth names the
columns. A data line is the line's label (REACH, BIGSUB, RES; output.hru the
HRU's land use, then its number, GIS number, subbasin and management
number), the object's number, the date, then one value per column. The date
is MON (the month, the year on the summary lines, the day of the year in
daily output with ICALEN 0), or MO DA YR in daily output with ICALEN 1;
output.rsv always prints MON, in daily output the day of the year, and ends
its daily lines with the year.

The column names are right-aligned in fields of a fixed width (12 in
output.rch and output.rsv, 10 in output.sub and output.hru) and run together
where a name fills its field (``SOLPST_INmgSOLPST_OUTmg``,
``SURQ_GENmmSURQ_CNTmm``), and some hold a blank (``TOT Nkg``, ``LAT
Q(mm)``): the header is read by its fields, and a blank in a name is read as
an underscore (``TOT_Nkg``). A column's place is its field's, never its
index among the header's words.

The values of output.rch and output.rsv (E12.4: at most 11 characters in a
12-column field) are always words apart, so read_simulation reads them by
word. In output.sub and output.hru the date is an integer right-aligned
against the area, which fills its field (``.45201E+04``), so where MON is
printed the two run together (``    1.45201E+04`` is month 1,
``1982.45201E+04`` the year 1982): such lines are cut after MON at the
column the model prints it to, and the values after it are read as words,
each line checked to have one per column and to be of the object asked for.
(A word offset of one less would read most such files, but not a line where
a value fills its field and touches the one before it, as a negative E10.3
or an overflow does: that line would shift every later column, without a
sign.) With MO DA YR their words are apart, and read_simulation reads them
(the first line is checked for words that run together).
"""

from __future__ import annotations

import datetime
import itertools
import re
from dataclasses import dataclass
from pathlib import Path

import utility

from ..errors import CalibrationError
from .project import PrintedPeriod, printed_hrus, reach_count, reservoir_count

HEADER_LINES = 9


@dataclass(frozen=True)
class Layout:
    """One output file's lines, as SWAT2012 rev 670 prints them."""

    label: str  # the first word of a data line ("" where it is the HRU's land use)
    width: int  # of each header field
    object_name: str  # what a line is of
    words: int  # the words before the date
    calendar: bool  # daily output with ICALEN 1 prints MO DA YR in place of MON
    # The column after MON where the first value touches it, so that MON-dated
    # lines are cut there; None where the words are always apart.
    date_end: int | None
    trailing: int  # words after the values on daily lines (output.rsv: the year)
    number: tuple[int, int] = (0, 0)  # the columns of the object's number, where lines are cut


LAYOUTS = {
    "output.rch": Layout("REACH", 12, "reach", 3, True, None, 0),
    # BIGSUB, subbasin (i5), GIS (i9), MON in columns 21-24, the area from 25.
    "output.sub": Layout("BIGSUB", 10, "subbasin", 3, True, 25, 0, (6, 11)),
    # land use (a4), HRU (i5: 5 digits touch the land use), GIS, subbasin,
    # management, MON in columns 30-33, the area from 34.
    "output.hru": Layout("", 10, "HRU", 5, True, 34, 0, (4, 9)),
    "output.rsv": Layout("RES", 12, "reservoir", 2, False, None, 1),
}


def object_name(file_name: str) -> str:
    """What a line of an output file is of: a reach, subbasin, HRU or reservoir."""
    found = LAYOUTS.get(file_name.lower())
    return found.object_name if found is not None else "object"


def layout(file_name: str, where: str) -> Layout:
    found = LAYOUTS.get(file_name.lower())
    if found is None:
        raise CalibrationError(f"{where}: the output file {file_name!r} is not one a series is read from ({', '.join(LAYOUTS)})")
    return found


# --- what a variable's values are ---------------------------------------------

MEAN, SUM, LAST = "mean", "sum", "last"

# The units the end of a header name gives, in any case; longer endings first.
UNIT_ENDINGS = (
    ("mg/m3", "mg/m3"), ("mic/l", "ug/L"), ("mg/l", "mg/L"), ("kg/ha", "kg/ha"), ("kg/h", "kg/ha"),
    ("t/ha", "t/ha"), ("(mm)", "mm"), ("cms", "m3/s"), ("tons", "tons"), ("ppm", "ppm"), ("degc", "degC"),
    ("dgc", "degC"), ("km2", "km2"), ("m3", "m3"), ("mm", "mm"), ("kg", "kg"), ("mg", "mg"), ("ct", "ct"),
)
UNIT_NAMES = {"secchidepthm": "m"}  # the one name whose unit is a bare m

# How the model makes a month, a year and the period's averages of a
# variable's days, by its unit: the mean of rates, concentrations and
# temperatures, the sum of amounts (loads, depths of water, volumes of
# precipitation, evaporation and seepage). Measured on rev 670 against every
# column of the four files: flows, concentrations and loads follow this on
# all 24 months, except that rev 670 divides February's sum by 27 for the
# means (1982: FLOW_OUTcms printed 1.98, the 28 days' mean 1.9095).
AGGREGATE_BY_UNIT = {
    "m3/s": MEAN, "mg/L": MEAN, "ug/L": MEAN, "ppm": MEAN, "mg/m3": MEAN, "degC": MEAN,
    "tons": SUM, "kg": SUM, "mg": SUM, "ct": SUM, "kg/ha": SUM, "t/ha": SUM, "mm": SUM, "m3": SUM,
    "km2": LAST, "m": LAST,
}
# Storages print the last day's value. SW_INITmm prints the mean of the days'
# (measured). SNOmm and BIOMt/ha (the whole output.hru) are storages too; not
# measured, since the measured project prints 20 columns of output.hru.
# WTMPdegc and NO3ConcMg/l of output.rch, CBODU mg/L and DOXQ mg/L of
# output.sub: the model's months are not an aggregate of its days (measured);
# the mean of the days is what a daily print gives.
AGGREGATE_BY_NAME = {
    "swmm": LAST, "sw_endmm": LAST, "sa_stmm": LAST, "da_stmm": LAST, "volumem3": LAST, "snomm": LAST,
    "biomt/ha": LAST, "sw_initmm": MEAN,
}


def variable_unit(file_name: str, variable: str) -> str | None:
    """The unit of VARIABLE of an output file, from the end of its header
    name (``FLOW_OUTcms``: m3/s; ``LAT_Q(mm)``: mm; ``SURQ_GENmm``: mm);
    None where the file is not one of LAYOUTS or the name ends in no unit."""
    if file_name.lower() not in LAYOUTS:
        return None
    name = variable.strip().lower().replace(" ", "_")
    if name in UNIT_NAMES:
        return UNIT_NAMES[name]
    for ending, unit in UNIT_ENDINGS:
        if name.endswith(ending):
            return unit
    return None


def variable_aggregate(file_name: str, variable: str) -> str | None:
    """How the model's monthly and yearly lines make VARIABLE of its days:
    "mean", "sum" or "last" (the last day's value); None where the unit is
    unknown. The period's averages line is the mean of the years' values
    (the last year's for "last")."""
    unit = variable_unit(file_name, variable)
    if unit is None:
        return None
    return AGGREGATE_BY_NAME.get(variable.strip().lower().replace(" ", "_"), AGGREGATE_BY_UNIT.get(unit))


# --- the header ---------------------------------------------------------------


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


# --- the reader -----------------------------------------------------------------

# A number of a Fortran E edit whose exponent has three digits loses its E:
# 0.1000-119.
NO_E = re.compile(rb"([-+]?(?:\d+\.?\d*|\.\d+))([-+]\d+)")


def fortran_number(word: bytes, path: Path, line: int) -> float:
    try:
        return float(word)
    except ValueError:
        pass
    m = NO_E.fullmatch(word)
    if m is None:
        text = word.decode("ascii", "replace")
        raise CalibrationError(f"{path} line {line}: {text!r} is not a number")
    return float(m.group(1)) * 10.0 ** int(m.group(2))


@dataclass(frozen=True)
class OutputReader:
    """Where one series lies in an output file: the variable, the object
    (its number in the file), the lines of each printed step and the lines
    of the printed steps. The column is found from each trial's header."""

    file_name: str
    variable: str
    object: int  # as the file numbers it: reach, subbasin, HRU or reservoir
    objects: int  # lines each printed step
    ranges: tuple[tuple[int, int], ...]
    calendar_dates: bool  # MO DA YR in place of MON
    position: int = 0  # the object's line among each step's, from 1; 0: its number
    dates: tuple[datetime.date, ...] = ()  # the printed steps, each the date it starts on
    time_step: str = ""  # daily, monthly or yearly: the printed step

    @property
    def line(self) -> int:
        return self.position or self.object

    def _columns(self, path: Path) -> list[str]:
        return header_columns(read_header(path), self.calendar_dates, layout(self.file_name, str(path)).width)

    def word(self, folder: Path) -> int:
        """The variable's word (from 1) in a data line of this trial's file."""
        path = folder / self.file_name
        where = str(path)
        kind = layout(self.file_name, where)
        columns = self._columns(path)
        position = find_variable(columns, self.variable, where)
        prefix = kind.words + date_words(self.calendar_dates)
        with path.open(encoding="utf-8", errors="replace") as stream:
            for _ in range(HEADER_LINES):
                stream.readline()
            first = stream.readline().split()
        if not prefix + len(columns) <= len(first) <= prefix + len(columns) + kind.trailing:
            raise CalibrationError(
                f"{where}: its first data line has {len(first)} words for {prefix} label and date words and "
                f"{len(columns)} columns: its words run together, and the series cannot be read by word"
            )
        return prefix + position + 1

    def read(self, folder: Path) -> list[float]:
        path = folder / self.file_name
        kind = layout(self.file_name, str(path))
        if kind.date_end is not None and not self.calendar_dates:
            return self._read_by_position(path, kind.date_end, slice(*kind.number))
        word = self.word(folder)
        values: list[float] = []
        for first, last in self.ranges:
            values.extend(utility.read_simulation(str(path), word, self.line, self.objects, first, last))
        return values

    def _read_by_position(self, path: Path, date_end: int, number_columns: slice) -> list[float]:
        """The lines whose MON touches the first value: cut after MON, each
        line's values one a column, its object the reader's."""
        columns = self._columns(path)
        index = find_variable(columns, self.variable, str(path))
        values: list[float] = []
        try:
            with path.open("rb") as stream:
                consumed = 0
                for first, last in self.ranges:
                    for number in range(first + self.line - 1, last + 1, self.objects):
                        text = next(itertools.islice(stream, number - consumed - 1, None), None)
                        if text is None:
                            return values
                        consumed = number
                        words = text[date_end:].split()
                        if len(words) != len(columns):
                            raise CalibrationError(
                                f"{path} line {number}: {len(words)} values after the date for the {len(columns)} columns "
                                "of its header: its values run together"
                            )
                        if text[number_columns].strip() != str(self.object).encode():
                            raise CalibrationError(
                                f"{path} line {number} is not of {object_name(self.file_name)} {self.object}: the file "
                                "prints other objects than the project (file.cio, fig.fig) says"
                            )
                        values.append(fortran_number(words[index], path, number))
        except OSError as error:
            raise CalibrationError(f"cannot read {path}: {error.strerror or error}") from None
        return values


def printed_reader(period: PrintedPeriod, file_name: str, variable: str, number: int, position: int,
                   objects: int) -> OutputReader:
    """The reader of VARIABLE of object NUMBER, the POSITION-th of the
    OBJECTS lines of each step the period prints."""
    kind = layout(file_name, file_name)
    calendar = kind.calendar and period.print_code == 1 and period.calendar_dates == 1
    return OutputReader(file_name, variable, number, objects, period.line_ranges(objects), calendar, position,
                        tuple(period.dates()), period.time_step)


def object_lines(origin: Path, file_name: str, number: int, where: str) -> tuple[int, int]:
    """Object NUMBER's line among each printed step's lines, and their
    count: reaches and subbasins one a subbasin of fig.fig, HRUs those
    file.cio prints, reservoirs those fig.fig routes through."""
    kind = layout(file_name, where)
    name = kind.object_name
    if name == "HRU":
        printed = printed_hrus(origin)
        if number not in printed:
            shown = ", ".join(map(str, printed[:20])) + (" ..." if len(printed) > 20 else "")
            raise CalibrationError(f"{where}: HRU {number} is not among the HRUs output.hru prints ({shown}; file.cio "
                                   "lists them after \"HRU data to be printed\", every HRU where it lists none)")
        return printed.index(number) + 1, len(printed)
    objects = reservoir_count(origin) if name == "reservoir" else reach_count(origin)
    if name == "reservoir" and objects == 0:
        raise CalibrationError(f"{where}: the project routes through no reservoir (fig.fig has no routres command): "
                               "output.rsv prints no line to read")
    if not 1 <= number <= objects:
        plural = {"reach": "reaches"}.get(name, f"{name}s")
        raise CalibrationError(f"{where}: {name} {number} is not among the {objects} {plural} of the project")
    return number, objects
