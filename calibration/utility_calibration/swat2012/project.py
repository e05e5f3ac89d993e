"""A SWAT2012 project folder as it comes: where TxtInOut is, the run period
and printing (file.cio), the outlet reach (fig.fig), and the numbered model
input files with what each HRU is (land use, soil, hydrologic group, slope
class, subbasin)."""

from __future__ import annotations

import calendar
import datetime
import re
from dataclasses import dataclass
from pathlib import Path

import utility

from ..errors import CalibrationError

# Files the model writes into the project folder (output.hru, output.sub, ...)
# share extensions with input files; input files are told apart by their
# numbered names: SSSSSHHHH.ext, SSSSS the subbasin, HHHH the HRU (0000 for
# the subbasin's own files).
NUMBERED = re.compile(r"^(\d{5})(\d{4})\.([A-Za-z]+)$")
HRU_KINDS = frozenset({"hru", "gw", "mgt", "sol", "chm", "sep", "ops"})
SUBBASIN_KINDS = frozenset({"sub", "rte", "swq", "pnd", "wus", "wgn", "res", "lwq"})
BASIN_FILES = {"bsn": "basins.bsn", "wwq": "basins.wwq"}

TIME_STEPS = {0: "monthly", 1: "daily", 2: "yearly"}

# output.rch, output.sub, output.hru, output.rsv: 9 header lines before the first data line.
RCH_HEADER_LINES = 9


@dataclass(frozen=True)
class PrintedPeriod:
    """The simulated and printed period of file.cio."""

    first_year: int  # IYR
    years: int  # NBYR
    first_day: int  # IDAF
    last_day: int  # IDAL
    skip_years: int  # NYSKIP
    print_code: int  # IPRINT as the model takes it: 0 monthly, 1 daily, 2 yearly (read_period: 1 where ICALEN is 1)
    calendar_dates: int  # ICALEN: 1 prints month, day and year in daily output

    @property
    def time_step(self) -> str:
        return TIME_STEPS[self.print_code]

    @property
    def last_year(self) -> int:
        return self.first_year + self.years - 1

    def _days(self, year: int) -> tuple[datetime.date, datetime.date]:
        first = self.first_day if year == self.first_year else 1
        length = 366 if calendar.isleap(year) else 365
        last = min(self.last_day, length) if year == self.last_year else length
        start = datetime.date(year, 1, 1)
        return start + datetime.timedelta(days=first - 1), start + datetime.timedelta(days=last - 1)

    def days(self, year: int) -> range:
        """The simulated days of one year, as days of the year from 1."""
        first, last = self._days(year)
        return range(first.timetuple().tm_yday, last.timetuple().tm_yday + 1)

    def printed_years(self) -> range:
        return range(self.first_year + self.skip_years, self.last_year + 1)

    def steps(self, year: int) -> list[datetime.date]:
        """The printed time steps of one year, each as the date it starts on."""
        first, last = self._days(year)
        if self.print_code == 1:
            return [first + datetime.timedelta(days=n) for n in range((last - first).days + 1)]
        if self.print_code == 0:
            return [datetime.date(year, month, 1) for month in range(first.month, last.month + 1)]
        return [datetime.date(year, 1, 1)]

    def dates(self) -> list[datetime.date]:
        return [day for year in self.printed_years() for day in self.steps(year)]

    def line_ranges(self, objects: int) -> tuple[tuple[int, int], ...]:
        """The lines of the printed time steps in output.rch, output.sub,
        output.hru or output.rsv, OBJECTS lines a step.

        Daily output has one line per object and day. Monthly output follows
        each year's months with one line per object whose MON is the year
        (the year's summary), and yearly output is those lines alone; the
        averages after the last year (output.rsv prints none) are never a
        time step."""
        ranges: list[tuple[int, int]] = []
        line = RCH_HEADER_LINES + 1
        for year in self.printed_years():
            steps = len(self.steps(year))
            ranges.append((line, line + steps * objects - 1))
            line += steps * objects + (objects if self.print_code == 0 else 0)
        merged: list[tuple[int, int]] = []
        for first, last in ranges:
            if merged and merged[-1][1] + 1 == first:
                merged[-1] = (merged[-1][0], last)
            else:
                merged.append((first, last))
        return tuple(merged)

    def rch_ranges(self, reaches: int) -> tuple[tuple[int, int], ...]:
        return self.line_ranges(reaches)

    @property
    def flow_word(self) -> int:
        """FLOW_OUTcms among the words of an output.rch line: REACH, RCH, GIS,
        MON, AREA, FLOW_IN, FLOW_OUT; daily output with ICALEN 1 prints MO DA YR
        in place of MON."""
        return 9 if self.print_code == 1 and self.calendar_dates == 1 else 7


PERIOD_NAMES = ["NBYR", "IYR", "IDAF", "IDAL", "NYSKIP", "IPRINT", "ICALEN"]


def read_period(folder: Path) -> PrintedPeriod:
    cio = folder / "file.cio"
    try:
        found = utility.read_value_swat(str(folder), "file.cio", PERIOD_NAMES, [], 0)
    except (ValueError, RuntimeError) as error:
        raise CalibrationError(f"{cio}: {error}") from error
    # Older file.cio files have no ICALEN line: such models print day numbers.
    values = {name: int(found[name][0]) for name in PERIOD_NAMES if found.get(name)}
    values.setdefault("ICALEN", 0)
    missing = [name for name in PERIOD_NAMES if name not in values]
    if missing:
        raise CalibrationError(f"{cio}: no value for {', '.join(missing)}")
    if values["IPRINT"] not in TIME_STEPS:
        raise CalibrationError(f"{cio}: IPRINT {values['IPRINT']} is not 0 (monthly), 1 (daily) or 2 (yearly)")
    period = PrintedPeriod(
        first_year=values["IYR"],
        years=values["NBYR"],
        first_day=values["IDAF"],
        last_day=values["IDAL"],
        skip_years=values["NYSKIP"],
        # ICALEN 1 makes the model print daily whatever IPRINT says: it sets
        # IPRINT to 1 (SWAT2012 rev 670, measured).
        print_code=1 if values["ICALEN"] == 1 else values["IPRINT"],
        calendar_dates=values["ICALEN"],
    )
    if period.years < 1 or not 0 <= period.skip_years < period.years:
        raise CalibrationError(f"{cio}: NYSKIP {period.skip_years} leaves no printed year of NBYR {period.years}")
    return period


@dataclass(frozen=True)
class Command:
    name: str
    code: int
    numbers: tuple[int, ...]  # the whole numbers after the code: hydrograph out, then inputs


def read_commands(folder: Path) -> list[Command]:
    """The commands of fig.fig; their file-name lines (indented) are skipped."""
    commands = []
    for line in (folder / "fig.fig").read_text(encoding="utf-8", errors="replace").splitlines():
        if not line.strip() or line[0].isspace():
            continue
        words = line.split()
        numbers = []
        for word in words[1:]:
            if not re.fullmatch(r"[-+]?\d+", word):
                break
            numbers.append(int(word))
        if numbers:
            commands.append(Command(words[0].lower(), numbers[0], tuple(numbers[1:])))
    return commands


# fig.fig codes: 1 subbasin, 2 route (hydrograph out, reach, hydrograph in),
# 3 routres (out, reservoir, in), 5 add (out, in, in), 14 saveconc, 0 finish.
ROUTE, ROUTRES, ADD = 2, 3, 5


def outlet_reach(folder: Path) -> int:
    """The reach the watershed's last hydrograph leaves through.

    The last hydrograph made by a route, routres or add command is the
    outlet's; it is followed back through reservoirs to the route command
    that made it."""
    if not (folder / "fig.fig").is_file():
        raise CalibrationError(f"{folder} has no fig.fig to find the outlet reach in: give --reach")
    made = {c.numbers[0]: c for c in read_commands(folder) if c.code in (ROUTE, ROUTRES, ADD) and len(c.numbers) >= 3}
    if not made:
        raise CalibrationError(f"{folder / 'fig.fig'} routes no reach: give --reach")
    hydrograph = list(made)[-1]
    for _ in range(len(made)):
        command = made.get(hydrograph)
        if command is None:
            break
        if command.code == ROUTE:
            return command.numbers[1]
        if command.code == ROUTRES:
            hydrograph = command.numbers[2]
            continue
        break
    raise CalibrationError(f"{folder / 'fig.fig'}: the outlet's hydrograph {hydrograph} comes from no single reach: give --reach")


def reach_count(folder: Path) -> int:
    """output.rch prints one line per subbasin's reach: the subbasin commands
    of fig.fig, or where it has none the subbasins of the numbered files."""
    if (folder / "fig.fig").is_file():
        count = sum(1 for c in read_commands(folder) if c.code == 1)
        if count:
            return count
    subbasins = {int(m.group(1)) for p in folder.iterdir() if (m := NUMBERED.match(p.name))}
    if not subbasins:
        raise CalibrationError(f"{folder}: no subbasin or HRU files to count the reaches from")
    return max(subbasins)


def reservoir_count(folder: Path) -> int:
    """output.rsv prints one line per reservoir and step, reservoirs 1 to the
    highest number a routres command of fig.fig routes through; 0 where the
    project routes through none."""
    if not (folder / "fig.fig").is_file():
        return 0
    return max((c.numbers[1] for c in read_commands(folder) if c.code == ROUTRES and len(c.numbers) >= 3), default=0)


def printed_hrus(folder: Path) -> list[int]:
    """The HRUs output.hru prints each step, in its order: the numbers
    file.cio lists on the line after "HRU data to be printed" (those above
    0), or where it lists none every HRU, numbered from 1 in the order of
    their files."""
    cio = folder / "file.cio"
    try:
        lines = cio.read_text(encoding="utf-8", errors="replace").splitlines()
    except OSError as error:
        raise CalibrationError(f"cannot read {cio}: {error.strerror or error}") from None
    listed: list[int] = []
    for number, line in enumerate(lines):
        if line.strip().lower().startswith("hru data to be printed") and number + 1 < len(lines):
            listed = [int(word) for word in lines[number + 1].split() if re.fullmatch(r"[-+]?\d+", word)]
            break
    chosen = [hru for hru in listed if hru > 0]
    return chosen or list(range(1, len(model_files(folder, "hru")) + 1))


def model_files(folder: Path, extension: str) -> list[str]:
    """The model input files of one kind, by their numbered names; never
    an output file such as output.hru or output.sub."""
    kind = extension.lower()
    if kind in BASIN_FILES:
        return [BASIN_FILES[kind]] if (folder / BASIN_FILES[kind]).is_file() else []
    if kind not in HRU_KINDS | SUBBASIN_KINDS:
        known = ", ".join(sorted(HRU_KINDS | SUBBASIN_KINDS | set(BASIN_FILES)))
        raise CalibrationError(f"unknown file kind .{extension} (known: {known})")
    hru_level = kind in HRU_KINDS
    names = []
    for path in folder.iterdir():
        m = NUMBERED.match(path.name)
        if m and m.group(3) == extension and (m.group(2) != "0000") == hru_level and path.is_file():
            names.append(path.name)
    return sorted(names)


@dataclass(frozen=True)
class Hru:
    """What the filters of the parameter table select HRUs by."""

    stem: str  # SSSSSHHHH
    subbasin: int
    land_use: str  # Luse: of the title line
    soil: str  # " Soil Name:" of the .sol file
    hydrologic_group: str  # " Soil Hydrologic Group:" of the .sol file
    slope_class: str  # Slope: of the title line, such as 0-2


def _title_field(title: str, key: str) -> str:
    m = re.search(rf"\b{key}:\s*(\S+)", title)
    return m.group(1) if m else ""


def _first_lines(path: Path, count: int) -> list[str]:
    lines: list[str] = []
    try:
        with path.open(encoding="utf-8", errors="replace") as text:
            for line in text:
                lines.append(line.rstrip("\r\n"))
                if len(lines) == count:
                    break
    except OSError:
        pass
    return lines + [""] * (count - len(lines))


def read_hru(folder: Path, stem: str) -> Hru:
    title = _first_lines(folder / f"{stem}.hru", 1)[0]
    _, name_line, group_line = _first_lines(folder / f"{stem}.sol", 3)
    soil = name_line.split(":", 1)[1].strip() if ":" in name_line else ""
    group = group_line.split(":", 1)[1].strip() if ":" in group_line else ""
    return Hru(
        stem=stem,
        subbasin=int(stem[:5]),
        land_use=_title_field(title, "Luse"),
        soil=soil,
        hydrologic_group=group,
        slope_class=_title_field(title, "Slope"),
    )


def read_hrus(folder: Path) -> dict[str, Hru]:
    return {name[:9]: read_hru(folder, name[:9]) for name in model_files(folder, "hru")}
