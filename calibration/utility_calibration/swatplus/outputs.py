"""The SWAT+ output tables a series is read from, and the print.prt rows
that make the model print them.

An output table has a title line, a line of column names and a line of
units, then one line per printed time step and object, the objects in the
order the model reads them. Column positions change between model
revisions, so a column is found by its name in line 2; every name is one
word, and so is every value (the object's name too), so the column's
position among the names is its word number in every line."""

from __future__ import annotations

import datetime
import re
from dataclasses import dataclass
from pathlib import Path
from typing import Iterable

import utility

from ..errors import CalibrationError
from .changes import write_atomically
from .project import PrintedPeriod, object_position, read_lines, simulation_files

HEADER_LINES = 3

# The output files a series can come from and the print.prt row that
# prints them. The SWAT-DEG channel row prints both the channel and the
# channel morphology tables.
TABLES = ("channel_sd", "channel_sdmorph", "basin_wb", "lsunit_wb", "hru_wb", "aquifer", "reservoir")
OUTPUT = re.compile(r"(" + "|".join(TABLES) + r")_(day|mon|yr)\.txt")
PRINT_ROWS = {table: table for table in TABLES} | {"channel_sdmorph": "channel_sd"}
STEPS = {"day": "daily", "mon": "monthly", "yr": "yearly"}
# print.prt: the object rows' columns after the name.
PRINT_COLUMNS = ("daily", "monthly", "yearly", "avann")


@dataclass(frozen=True)
class OutputFile:
    name: str
    row: str  # the print.prt row
    step: str  # daily, monthly or yearly


def output_file(name: str) -> OutputFile:
    m = OUTPUT.fullmatch(name)
    if not m:
        raise CalibrationError(
            f"{name} is no SWAT+ output a series is read from ({', '.join(t + '_day.txt' for t in TABLES)}, "
            "and their _mon.txt and _yr.txt)"
        )
    return OutputFile(name, PRINT_ROWS[m.group(1)], STEPS[m.group(2)])


def header_lines(path: Path) -> list[str]:
    """The title, the column names and the units of an output table."""
    try:
        with path.open(encoding="utf-8", errors="replace") as stream:
            lines = [stream.readline().rstrip("\r\n") for _ in range(HEADER_LINES)]
    except FileNotFoundError:
        raise CalibrationError(f"the model wrote no {path.name} in {path.parent}") from None
    except OSError as error:
        raise CalibrationError(f"cannot read {path}: {error.strerror or error}") from None
    if not lines[1].strip():
        raise CalibrationError(f"{path}: no column names (line 2)")
    return lines


def column_number(path: Path, column: str) -> int:
    """The word number (from 1) of COLUMN in the lines of an output table."""
    names = [w.lower() for w in header_lines(path)[1].split()]
    found = [n for n, name in enumerate(names, 1) if name == column.lower()]
    if len(found) == 1:
        return found[0]
    if found:
        raise CalibrationError(f"{path}: {len(found)} columns are named {column} (words {', '.join(map(str, found))})")
    numeric = [name for name in names[7:] if name != "null"]
    raise CalibrationError(f"{path}: no column {column} (its columns: {' '.join(numeric)})")


def column_unit(path: Path, column: str) -> str | None:
    """The unit line 3 gives COLUMN: the unit written under its name (the
    model aligns some units to the right of their column, some to the
    left, so the one whose characters overlap the name's is taken)."""
    lines = header_lines(path)
    names = [m for m in re.finditer(r"\S+", lines[1]) if m.group().lower() == column.lower()]
    if len(names) != 1:
        return None
    start, end = names[0].span()
    units = [m.group() for m in re.finditer(r"\S+", lines[2]) if m.start() < end and start < m.end()]
    return units[0].replace("^", "") if len(units) == 1 else None


@dataclass(frozen=True)
class OutputReader:
    """The read_simulation call of one series: the column is found by its
    name in each run's output, the channel by its position among those
    printed, the lines from the printed steps."""

    file_name: str
    variable: str
    object: int  # the object's id
    position: int
    count: int
    first_line: int
    last_line: int
    dates: tuple[datetime.date, ...]

    def word(self, folder: Path) -> int:
        return column_number(folder / self.file_name, self.variable)

    def read(self, folder: Path) -> list[float]:
        return utility.read_simulation(
            str(folder / self.file_name), self.word(folder), self.position, self.count, self.first_line, self.last_line
        )


def output_reader(folder: Path, period: PrintedPeriod, file_name: str, column: str, wanted: int | str) -> OutputReader:
    """How to read one object's column of an output table (the object by
    its id or its name). FOLDER is a project (the objects) or a run of it
    (the column is checked in its output where it has one)."""
    output = output_file(file_name)
    if (folder / file_name).is_file():
        column_number(folder / file_name, column)
    position, count, number = object_position(folder, output.row, wanted)
    dates = period.dates(output.step)
    if not dates:
        raise CalibrationError(f"{folder}: print.prt and time.sim print no {output.step} step")
    first = HEADER_LINES + 1
    return OutputReader(file_name, column, number, position, count, first, first + len(dates) * count - 1, tuple(dates))


@dataclass(frozen=True)
class PrintPlan:
    """The lines of print.prt a series depends on."""

    labels_line: int  # index of the line after "csvout dbout cdfout": its second word is use_obj_labels
    rows: dict[str, int]  # object row name -> line index


def _print_plan(path: Path, lines: list[str]) -> PrintPlan:
    labels = objects = None
    for index, line in enumerate(lines):
        first = line.split()[0].lower() if line.split() else ""
        if first == "csvout" and labels is None:
            labels = index + 1
        elif first == "objects" and objects is None:
            objects = index
    if labels is None or labels >= len(lines) or len(lines[labels].split()) < 2 or objects is None:
        raise CalibrationError(f"{path}: no csvout line with use_obj_labels, or no objects line")
    rows: dict[str, int] = {}
    for index in range(objects + 1, len(lines)):
        words = lines[index].split()
        if words:
            rows.setdefault(words[0].lower(), index)
    return PrintPlan(labels, rows)


def print_changes(folder: Path, needs: Iterable[tuple[str, str]], write: bool = True) -> list[str]:
    """Make FOLDER's print.prt print each (row, step) of NEEDS; one line for
    each change made (none made where WRITE is False: the lines alone).

    Unless use_obj_labels is y the model takes print.prt's rows by their
    position, in an order of its revision's own, which a file written for
    another revision does not keep (a row marked y may then print nothing);
    so the labels are switched on, and the model reads each row as it is
    labelled. With labels it stops at a row whose label comes twice, which
    it passes over by position (a project's doubled _salt and _cs rows): the
    later ones are left out."""
    path = folder / simulation_files(folder)[1]
    lines = read_lines(path)
    needs = list(needs)
    plan = _print_plan(path, lines)
    done: list[str] = []
    for row, step in needs:
        if row not in plan.rows:
            raise CalibrationError(f"{path}: no {row} row to print {step} output with")
        index = plan.rows[row]
        words = lines[index].split()
        column = 1 + PRINT_COLUMNS.index(step)
        if len(words) <= column:
            raise CalibrationError(f"{path}: the {row} row has no {step} column")
        if words[column].lower() == "y":
            continue
        words[column] = "y"
        lines[index] = f"{words[0]:<25}" + "".join(f"{w:>14}" for w in words[1:])
        done.append(f"{path.name}: {row} {step} output switched on in the working copy")
    labels = lines[plan.labels_line].split()
    if needs and labels[1].lower() != "y":
        labels[1] = "y"
        lines[plan.labels_line] = "".join(f"{w:<14}" for w in labels).rstrip()
        done.append(f"{path.name}: rows read by their labels (use_obj_labels y) in the working copy")
        repeated = _repeated_rows(lines, plan)
        if repeated:
            shown = ", ".join(f"{lines[i].split()[0]} (line {i + 1})" for i in repeated)
            done.append(f"{path.name}: repeated rows left out in the working copy, which the model refuses with labels: {shown}")
            lines = [line for i, line in enumerate(lines) if i not in set(repeated)]
    if done and write:
        write_atomically(path, "".join(line + "\n" for line in lines))
    return done


def _repeated_rows(lines: list[str], plan: PrintPlan) -> list[int]:
    """The indexes of object rows whose label an earlier row has."""
    seen: set[str] = set()
    found = []
    first = min(plan.rows.values(), default=len(lines))
    for index in range(first, len(lines)):
        words = lines[index].split()
        if not words:
            continue
        label = words[0].lower()
        if label in seen:
            found.append(index)
        seen.add(label)
    return found


FLOW = "flo_out"
FLOW_FILES = {"daily": "channel_sd_day.txt", "monthly": "channel_sd_mon.txt", "yearly": "channel_sd_yr.txt"}


def default_flow_file(folder: Path) -> str:
    """The channel table the outlet's flow is read from when the user names
    none: the step print.prt prints it at (daily first), daily where it
    prints none or its rows are not read by their labels."""
    path = folder / simulation_files(folder)[1]
    lines = read_lines(path)
    plan = _print_plan(path, lines)
    index = plan.rows.get("channel_sd")
    if index is None or lines[plan.labels_line].split()[1].lower() != "y":
        return FLOW_FILES["daily"]
    words = lines[index].split()
    for step in ("daily", "monthly", "yearly"):
        column = 1 + PRINT_COLUMNS.index(step)
        if len(words) > column and words[column].lower() == "y":
            return FLOW_FILES[step]
    return FLOW_FILES["daily"]
