"""What a trial does to a SWAT+ working copy, and what the calibration
finds out before the first trial: the changes checked against
cal_parms.cal, the project's own records, the print.prt rows the series
need, an untouched run (the columns and units of the series, the values
every probe is compared with) and each parameter tried alone."""

from __future__ import annotations

import threading
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Mapping, Sequence

import utility

from ..errors import CalibrationError
from .changes import (
    DEFAULT_NAMES,
    EMPTY,
    Change,
    OwnRecords,
    check_changes,
    chg_files,
    clamp_notes,
    name_chg_files,
    parse_table,
    read_cal_parms,
    read_own_records,
    write_calibration,
)
from .effect import probe_values, without_effect
from .outputs import SeriesRead, column_unit, output_file, print_changes, series_read
from .project import Period, read_period

# Streamflow: the parameters and ranges a SWAT+ calibration commonly starts with.
DEFAULT_TABLE = """\
r__cn2.hru        -0.2   0.2
v__esco.hru        0.01  1
v__epco.hru        0.01  1
v__petco.hru       0.7   1.3
v__perco.hru       0.01  1
v__alpha.aqu       0.01  1
v__revap_co.aqu    0.02  0.2
r__awc.sol        -0.2   0.2
r__k.sol          -0.5   0.5
v__surlag.bsn      0.05 24
"""


@dataclass(frozen=True)
class CalibrationWrite:
    """A trial's write: calibration.cal in the working copy, the project's
    records first. Each trial also makes sure the copy's file.cio names it
    and its print.prt prints what the series need (a copy is made once and
    reused, and these are rewritten only when they lack it)."""

    file_name: str  # calibration.cal as file.cio names it
    own: OwnRecords
    changes: tuple[Change, ...]
    prints: tuple[tuple[str, str], ...]  # print.prt rows and steps

    def prepare(self, folder: Path) -> list[str]:
        name_chg_files(folder)
        return print_changes(folder, self.prints)

    def apply(self, folder: Path, parameters: object, limits: object, values: Sequence[float]) -> None:
        self.prepare(folder)
        write_calibration(folder / self.file_name, self.own, self.changes, [float(v) for v in values])

    def apply_some(self, folder: Path, changes: Sequence[Change], values: Sequence[float]) -> None:
        """Only CHANGES (a probe, or none for the untouched run)."""
        self.prepare(folder)
        write_calibration(folder / self.file_name, self.own, changes, values)


@dataclass(frozen=True)
class SeriesSpec:
    name: str
    file_name: str  # channel_sd_day.txt, ...
    variable: str  # a column name, such as flo_out
    channel: int


def plan(origin: Path, table_text: str, source: str, specs: Sequence[SeriesSpec]) -> tuple[CalibrationWrite, list[str]]:
    """The trial's write, and a line for each range cal_parms.cal clamps."""
    cal_parms, calibration = chg_files(origin)
    limits_name = cal_parms or DEFAULT_NAMES[0]
    limits = read_cal_parms(origin / limits_name)
    changes = check_changes(parse_table(table_text, source), limits, origin / limits_name)
    # Records the model never read (no chg line names the file) are not the project's.
    own = read_own_records(origin / calibration) if calibration and (origin / calibration).is_file() else EMPTY
    steps = {output_file(s.file_name).step for s in specs}
    if len(steps) > 1:
        raise CalibrationError(f"the series mix {' and '.join(sorted(steps))} outputs: one time step per calibration")
    prints = tuple(dict.fromkeys((output_file(s.file_name).row, output_file(s.file_name).step) for s in specs))
    return CalibrationWrite(calibration or DEFAULT_NAMES[1], own, changes, prints), clamp_notes(changes, limits)


class Copies:
    """One copy of the origin per thread below BASE, reused by its runs."""

    def __init__(self, base: Path, origin: Path) -> None:
        self.base, self.origin = base, origin
        self._local = threading.local()
        self._lock = threading.Lock()
        self._count = 0

    def folder(self) -> Path:
        folder: Path | None = getattr(self._local, "folder", None)
        if folder is None:
            with self._lock:
                self._count += 1
                folder = self.base / f"probe-{self._count}"
            self.base.mkdir(parents=True, exist_ok=True)
            try:
                utility.copy_origin_to_tmp(str(self.origin), str(folder))
            except RuntimeError as error:
                raise CalibrationError(f"cannot copy {self.origin} to {folder}: {error}") from error
            self._local.folder = folder
        return folder


@dataclass(frozen=True)
class Checked:
    period: Period
    series: tuple[tuple[str, SeriesRead], ...]
    units: dict[str, str | None]  # by series name, from the output's unit line
    untouched: dict[str, list[float]]
    said: list[str]  # print.prt changes, and the parameters that changed nothing


def check(origin: Path, write: CalibrationWrite, specs: Sequence[SeriesSpec], run: Callable[[Path], None],
          scratch: Path, workers: int, probe: bool = True) -> Checked:
    """The untouched run, the series read from it, and each parameter alone
    (on WORKERS threads) against it."""
    period = read_period(origin)
    copies = Copies(scratch, origin)
    first = copies.folder()
    said = write.prepare(first)
    write.apply_some(first, [], [])
    run(first)
    series = tuple((s.name, series_read(first, period, s.file_name, s.variable, s.channel)) for s in specs)
    untouched = {name: read.read(first) for name, read in series}
    for name, read in series:
        if len(untouched[name]) != len(read.dates):
            raise CalibrationError(
                f"series {name}: the untouched run's {read.file_name} has {len(untouched[name])} values for channel "
                f"{read.object}, and time.sim with print.prt print {len(read.dates)} steps"
            )
    units = {s.name: column_unit(first / s.file_name, s.variable) for s in specs}
    if probe:
        def one(job: tuple[Change, float]) -> Mapping[str, Sequence[float]]:
            folder = copies.folder()
            write.apply_some(folder, [job[0]], [job[1]])
            run(folder)
            return {name: read.read(folder) for name, read in series}

        jobs = [(change, value) for change in write.changes for value in probe_values(change)]
        with ThreadPoolExecutor(max_workers=max(1, workers), thread_name_prefix="probe") as pool:
            results = list(pool.map(one, jobs))
        probed: list[list[Mapping[str, Sequence[float]]]] = []
        for change in write.changes:
            probed.append([results.pop(0) for _ in probe_values(change)])
        line = without_effect(write.changes, untouched, probed)
        if line:
            said.append(line)
    return Checked(period, series, units, untouched, said)
