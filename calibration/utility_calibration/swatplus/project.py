"""A SWAT+ TxtInOut folder as it comes: told apart from a SWAT2012 project
by file.cio, the simulated and printed period (time.sim, print.prt), the
object counts (object.cnt) and the channels with the one whose outflow
leaves the watershed (the connectivity files).

SWAT+ reads these files list-directed: words separated by blanks, a title
line first and, in the tables, a line of column names."""

from __future__ import annotations

import calendar
import datetime
from dataclasses import dataclass
from pathlib import Path

from ..errors import CalibrationError

FILE_CIO = "file.cio"

# file.cio: each line is a section name and the files of the section, in the
# order the model reads them; "null" where a file is not used.
SIMULATION = "simulation"  # time.sim, print.prt, object.prt, object.cnt, constituents.cs
CONNECT = "connect"
# The connect line's slots (counted from 0) of the files the outlet is found in.
RESERVOIR_CON_SLOT = 7
CHANDEG_CON_SLOT = 12
NULL = "null"

STEPS = ("daily", "monthly", "yearly")


def read_lines(path: Path) -> list[str]:
    try:
        return path.read_text(encoding="utf-8", errors="replace").splitlines()
    except FileNotFoundError:
        raise CalibrationError(f"no {path.name} in {path.parent}") from None
    except OSError as error:
        raise CalibrationError(f"cannot read {path}: {error}") from None


def read_file_cio(folder: Path) -> dict[str, list[str]]:
    """The file names of each section of file.cio (its title line skipped)."""
    sections: dict[str, list[str]] = {}
    for line in read_lines(folder / FILE_CIO)[1:]:
        words = line.split()
        if words:
            sections.setdefault(words[0].lower(), words[1:])
    return sections


def _named(names: list[str], slot: int) -> str | None:
    if slot < len(names) and names[slot].lower() != NULL:
        return names[slot]
    return None


def is_swatplus(folder: Path) -> bool:
    """SWAT+ when file.cio's simulation line names a time file and an object
    count file (time.sim, object.cnt); SWAT2012's file.cio has no such line."""
    if not (folder / FILE_CIO).is_file():
        return False
    try:
        names = read_file_cio(folder).get(SIMULATION, [])
    except CalibrationError:
        return False
    return _named(names, 0) is not None and _named(names, 3) is not None


def simulation_files(folder: Path) -> tuple[str, str, str]:
    """The names of the time, print and object count files file.cio gives."""
    names = read_file_cio(folder).get(SIMULATION, [])
    found = (_named(names, 0), _named(names, 1), _named(names, 3))
    for what, name in zip(("time.sim", "print.prt", "object.cnt"), found):
        if name is None:
            raise CalibrationError(f"{folder / FILE_CIO}: its simulation line names no {what}")
        if not (folder / name).is_file():
            raise CalibrationError(f"{folder / FILE_CIO} names {name}, which is not in {folder}")
    return found[0] or "", found[1] or "", found[2] or ""


def _whole(word: str, where: str) -> int:
    try:
        return int(word)
    except ValueError:
        raise CalibrationError(f"{where}: {word!r} is not a whole number") from None


def _numbers(path: Path, line_number: int, count: int) -> list[int]:
    lines = read_lines(path)
    where = f"{path.name} line {line_number}"
    if len(lines) < line_number or len(lines[line_number - 1].split()) < count:
        raise CalibrationError(f"{where}: expected {count} whole numbers")
    return [_whole(word, where) for word in lines[line_number - 1].split()[:count]]


def _day(year: int, day: int, where: str) -> datetime.date:
    length = 366 if calendar.isleap(year) else 365
    if not 1 <= day <= length:
        raise CalibrationError(f"{where}: day {day} is not in {year} (1 to {length})")
    return datetime.date(year, 1, 1) + datetime.timedelta(days=day - 1)


def _year_end(year: int) -> datetime.date:
    return datetime.date(year, 12, 31)


@dataclass(frozen=True)
class PrintedPeriod:
    """What time.sim simulates and print.prt prints."""

    start: datetime.date
    end: datetime.date
    skip_years: int  # print.prt nyskip: whole calendar years from the first simulated one
    window_start: datetime.date  # print.prt's printing window, within the simulation
    window_end: datetime.date
    interval: int  # print.prt: daily lines every interval days

    @property
    def printing_start(self) -> datetime.date:
        return max(self.start, datetime.date(self.start.year + self.skip_years, 1, 1))

    def dates(self, step: str) -> list[datetime.date]:
        """The time steps the model prints, each as the date it starts on.

        Daily lines are printed within the printing window, every interval
        days counted from its first day, after the skipped years. The window
        does not apply to monthly and yearly lines: a month is printed when
        the simulation reaches its last day after the skipped years (a last
        month cut short is not), a year at its end or at the simulation's."""
        first = self.printing_start
        if step == "daily":
            days: list[datetime.date] = []
            day = self.window_start
            while day <= self.window_end:
                if day >= first:
                    days.append(day)
                day += datetime.timedelta(days=self.interval)
            return days
        if step == "monthly":
            months: list[datetime.date] = []
            year, month = first.year, first.month
            while True:
                last = datetime.date(year, month, calendar.monthrange(year, month)[1])
                if last > self.end:
                    return months
                months.append(datetime.date(year, month, 1))
                year, month = (year + 1, 1) if month == 12 else (year, month + 1)
        if step == "yearly":
            return [datetime.date(year, 1, 1) for year in range(first.year, self.end.year + 1)]
        raise ValueError(step)


def read_period(folder: Path) -> PrintedPeriod:
    time_name, print_name, _ = simulation_files(folder)
    where = f"{folder / time_name} line 3"
    day_start, year_start, day_end, year_end = _numbers(folder / time_name, 3, 5)[:4]
    # A day of 0 is the year's first day at the start and its last at the end.
    start = _day(year_start, day_start or 1, where)
    end = _day(year_end, day_end, where) if day_end else _year_end(year_end)
    if end < start:
        raise CalibrationError(f"{where}: the simulation ends ({end}) before it starts ({start})")

    where = f"{folder / print_name} line 3"
    skip, p_day_start, p_year_start, p_day_end, p_year_end, interval = _numbers(folder / print_name, 3, 6)
    # Zeros in the printing window stand for the simulation's own bounds.
    window_start = start
    if p_year_start:
        window_start = max(start, _day(p_year_start, p_day_start or 1, where))
    window_end = end
    if p_year_end:
        window_end = min(end, _day(p_year_end, p_day_end, where) if p_day_end else _year_end(p_year_end))
    if interval < 1:
        raise CalibrationError(f"{where}: the printing interval {interval} is not a whole number of days from 1")
    if skip < 0 or start.year + skip > end.year:
        raise CalibrationError(
            f"{where}: nyskip {skip} skips every simulated year ({start.year} to {end.year} in {time_name})"
        )
    return PrintedPeriod(start, end, skip, window_start, window_end, interval)


def read_table(path: Path) -> tuple[list[str], list[list[str]]]:
    """A SWAT+ table: the column names of line 2 (lower case) and the words
    of each line after it."""
    lines = read_lines(path)
    if len(lines) < 2:
        raise CalibrationError(f"{path}: no line of column names (line 2)")
    return [w.lower() for w in lines[1].split()], [line.split() for line in lines[2:] if line.strip()]


def read_object_counts(folder: Path) -> dict[str, int]:
    """object.cnt: how many objects of each kind the model reads (its row of
    counts, by the column names; counts it leaves out are 0)."""
    _, _, name = simulation_files(folder)
    path = folder / name
    header, rows = read_table(path)
    if not rows:
        raise CalibrationError(f"{path}: no line of counts (line 3)")
    counts: dict[str, int] = {}
    # The first column is the watershed's name.
    for column, word in zip(header[1:], rows[0][1:]):
        try:
            counts[column] = int(float(word))
        except ValueError:
            raise CalibrationError(f"{path} line 3: {column} {word!r} is not a number") from None
    return counts


@dataclass(frozen=True)
class Outflow:
    kind: str  # the receiving object's type: sdc (a SWAT-DEG channel), res, aqu, ...
    number: int
    hydrograph: str
    fraction: float


@dataclass(frozen=True)
class Connection:
    """One row of a connectivity file (*.con)."""

    number: int  # id
    name: str
    outflows: tuple[Outflow, ...]


def read_connections(path: Path, count: int | None = None) -> list[Connection]:
    """The rows of a connectivity file, in the order the model reads them
    (COUNT rows where object.cnt gives it)."""
    header, rows = read_table(path)
    if "out_tot" not in header:
        raise CalibrationError(f"{path}: no out_tot among its column names (line 2)")
    out_tot = header.index("out_tot")
    if count is not None:
        if len(rows) < count:
            raise CalibrationError(f"{path}: {len(rows)} rows, and object.cnt counts {count}")
        rows = rows[:count]
    connections = []
    for line, words in enumerate(rows, 3):
        where = f"{path.name} line {line}"
        if len(words) <= out_tot:
            raise CalibrationError(f"{where}: no out_tot (word {out_tot + 1})")
        total = _whole(words[out_tot], where)
        flows = words[out_tot + 1:]
        if total < 0 or len(flows) < 4 * total:
            raise CalibrationError(f"{where}: out_tot {total} and {len(flows) // 4} outflows (obj_typ obj_id hyd_typ frac)")
        outflows = []
        for n in range(total):
            kind, number, hydrograph, fraction = flows[4 * n:4 * n + 4]
            try:
                outflows.append(Outflow(kind.lower(), _whole(number, where), hydrograph, float(fraction)))
            except ValueError:
                raise CalibrationError(f"{where}: outflow fraction {fraction!r} is not a number") from None
        connections.append(Connection(_whole(words[0], where), words[1], tuple(outflows)))
    return connections


def _connect_file(folder: Path, slot: int) -> Path | None:
    name = _named(read_file_cio(folder).get(CONNECT, []), slot)
    return folder / name if name else None


def channels(folder: Path) -> list[Connection]:
    """The SWAT-DEG channels (chandeg.con), in the order the model reads and
    prints them."""
    path = _connect_file(folder, CHANDEG_CON_SLOT)
    count = read_object_counts(folder).get("lcha", 0)
    if path is None or count == 0:
        raise CalibrationError(
            f"{folder}: file.cio names no channel connectivity file (chandeg.con) or object.cnt counts no channel (lcha)"
        )
    return read_connections(path, count)


def channel_position(folder: Path, number: int) -> tuple[int, int]:
    """The channel's position among the printed channels (from 1), and how
    many are printed."""
    found = channels(folder)
    for position, channel in enumerate(found, 1):
        if channel.number == number:
            return position, len(found)
    raise CalibrationError(f"channel {number} is not among the {len(found)} channels of {folder}")


def outlet_channel(folder: Path) -> int:
    """The channel whose outflow leaves the watershed: it sends its water to
    no object, or only through reservoirs that send theirs to none."""
    chans = channels(folder)
    reservoirs: dict[int, Connection] = {}
    res_path = _connect_file(folder, RESERVOIR_CON_SLOT)
    if res_path is not None and res_path.is_file():
        count = read_object_counts(folder).get("res", 0)
        reservoirs = {r.number: r for r in read_connections(res_path, count)}

    def leaves(outflows: tuple[Outflow, ...], seen: frozenset[int]) -> bool:
        for flow in outflows:
            if flow.kind != "res" or flow.number in seen or flow.number not in reservoirs:
                return False
            if not leaves(reservoirs[flow.number].outflows, seen | {flow.number}):
                return False
        return True

    outlets = [c for c in chans if leaves(c.outflows, frozenset())]
    if len(outlets) == 1:
        return outlets[0].number
    if not outlets:
        raise CalibrationError(f"{folder}: every channel sends its water on (chandeg.con), none leaves the watershed: give --reach")
    listed = ", ".join(f"{c.number} ({c.name})" for c in outlets)
    raise CalibrationError(f"{folder}: the water leaves the watershed through channels {listed}: give --reach")


# The objects of each output table, by its print.prt row: the connect line's
# slot of their connectivity file, object.cnt's count of them, and what
# messages call them. basin_wb prints the one watershed.
OBJECT_FILES = {
    "hru_wb": (0, "hru", "HRU"),
    "lsunit_wb": (2, "rtu", "routing unit"),
    "aquifer": (4, "aqu", "aquifer"),
    "reservoir": (RESERVOIR_CON_SLOT, "res", "reservoir"),
    "channel_sd": (CHANDEG_CON_SLOT, "lcha", "channel"),
}
BASIN = "basin_wb"


def object_kind(row: str) -> str:
    """What the objects of a print.prt row's tables are called."""
    return "basin" if row == BASIN else OBJECT_FILES[row][2]


def printed_objects(folder: Path, row: str) -> list[tuple[int, str]]:
    """The id and name of each object the tables of ROW list, in the order
    the model prints them (that of their connectivity file)."""
    if row == BASIN:
        _, _, name = simulation_files(folder)
        _, rows = read_table(folder / name)
        return [(1, rows[0][0] if rows and rows[0] else "basin")]
    slot, count_name, what = OBJECT_FILES[row]
    path = _connect_file(folder, slot)
    count = read_object_counts(folder).get(count_name, 0)
    if path is None or count == 0:
        raise CalibrationError(f"{folder}: file.cio names no {what} connectivity file, or object.cnt counts no {what} ({count_name})")
    _, rows = read_table(path)
    if len(rows) < count:
        raise CalibrationError(f"{path}: {len(rows)} rows, and object.cnt counts {count}")
    found = []
    for line, words in enumerate(rows[:count], 3):
        if len(words) < 2:
            raise CalibrationError(f"{path.name} line {line}: no id and name")
        found.append((_whole(words[0], f"{path.name} line {line}"), words[1]))
    return found


def object_position(folder: Path, row: str, wanted: int | str) -> tuple[int, int, int]:
    """The position (from 1) among the printed objects of ROW of the object
    whose id or name is WANTED, how many are printed, and its id."""
    found = printed_objects(folder, row)
    for position, (number, name) in enumerate(found, 1):
        if (number == wanted) if isinstance(wanted, int) else (name.lower() == wanted.lower()):
            return position, len(found), number
    what = object_kind(row)
    listed = ", ".join(f"{n} {name}" for n, name in found[:8]) + (", ..." if len(found) > 8 else "")
    raise CalibrationError(f"{what} {wanted} is not among the {len(found)} {what}s of {folder} ({listed})")
