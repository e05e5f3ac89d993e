"""What a trial does to a SWAT+ working copy, and what the calibration
finds out before the first trial: the changes checked against
cal_parms.cal, the project's own records, the print.prt rows the series
need, an untouched run (the values every probe is compared with) and each
parameter tried alone."""

from __future__ import annotations

from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Mapping, Sequence

import numpy as np
import numpy.typing as npt

from ..errors import CalibrationError
from ..contract import Reader
from ..trial import WorkingCopies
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
from .outputs import OutputReader, output_file, print_changes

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

    def touches(self, position: int) -> bool:
        # Every parameter of the table is a record of calibration.cal.
        return True

    def prepare(self, folder: Path) -> list[str]:
        name_chg_files(folder)
        return print_changes(folder, self.prints)

    def apply(self, folder: Path, parameters: object, limits: object,
              values: Sequence[float] | npt.NDArray[np.float64]) -> None:
        self.prepare(folder)
        write_calibration(folder / self.file_name, self.own, self.changes, [float(v) for v in values])

    def apply_some(self, folder: Path, changes: Sequence[Change], values: Sequence[float]) -> None:
        """Only CHANGES (a probe, or none for the untouched run)."""
        self.prepare(folder)
        write_calibration(folder / self.file_name, self.own, changes, values)


def read_changes(origin: Path, text: str, source: str) -> tuple[tuple[Change, ...], list[str]]:
    """The table's changes, their names checked against the project's
    cal_parms.cal, and a line for each range it clamps."""
    cal_parms, _ = chg_files(origin)
    limits_name = cal_parms or DEFAULT_NAMES[0]
    limits = read_cal_parms(origin / limits_name)
    changes = check_changes(parse_table(text, source), limits, origin / limits_name)
    return changes, clamp_notes(changes, limits)


def make_write(origin: Path, changes: Sequence[Change], files: Sequence[str]) -> CalibrationWrite:
    """The trial's write for the series of FILES (output tables)."""
    _, calibration = chg_files(origin)
    # Records the model never read (no chg line names the file) are not the project's.
    own = read_own_records(origin / calibration) if calibration and (origin / calibration).is_file() else EMPTY
    prints = tuple(dict.fromkeys((output_file(f).row, output_file(f).step) for f in files))
    return CalibrationWrite(calibration or DEFAULT_NAMES[1], own, tuple(changes), prints)


def check(write: CalibrationWrite, origin: Path, series: Sequence[tuple[str, Reader]], run: Callable[[Path], None],
          scratch: Path, workers: int) -> tuple[list[str], Path]:
    """The untouched run (each series must give a value per printed step),
    then each parameter alone on WORKERS threads against it; the lines to
    say (print.prt's changes, the parameters that changed nothing) and the
    folder of the untouched run."""
    copies = WorkingCopies(scratch, origin, "probe")
    first = copies.folder()
    # print.prt's changes were said with the plan, before any model ran.
    write.prepare(first)
    write.apply_some(first, [], [])
    run(first)
    untouched = {name: read.read(first) for name, read in series}
    for name, read in series:
        if isinstance(read, OutputReader) and len(untouched[name]) != len(read.dates):
            raise CalibrationError(
                f"series {name}: the untouched run's {read.file_name} has {len(untouched[name])} values for object "
                f"{read.object}, and time.sim with print.prt print {len(read.dates)} steps"
            )

    def one(job: tuple[Change, float]) -> Mapping[str, Sequence[float]]:
        folder = copies.folder()
        write.apply_some(folder, [job[0]], [job[1]])
        run(folder)
        return {name: read.read(folder) for name, read in series}

    jobs = [(change, value) for change in write.changes for value in probe_values(change)]
    with ThreadPoolExecutor(max_workers=max(1, workers), thread_name_prefix="probe") as pool:
        results = iter(list(pool.map(one, jobs)))
    probed = [[next(results) for _ in probe_values(change)] for change in write.changes]
    line = without_effect(write.changes, untouched, probed)
    return [line] if line else [], first
