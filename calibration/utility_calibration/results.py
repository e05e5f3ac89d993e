"""The results folder: every trial appended as it ends, at full precision,
so that an interrupted run keeps what it did and --resume goes on from it."""

from __future__ import annotations

import csv
import datetime
import io
import os
import threading
from dataclasses import dataclass
from pathlib import Path
from typing import Mapping, Sequence, TextIO

from .errors import CalibrationError
from .scores import SCORES
from .trial import Outcome

TRIALS = "trials.csv"
SIMULATIONS = "simulations.csv"
STATUS = "status.txt"
# What a finished run writes from its trials; an earlier run's are removed
# at the start, so that they never pass for this run's.
REPORT_FILES = ("best_flow.csv", "best_flow.png", "summary.txt")

def _full(value: float) -> str:
    # repr gives the shortest text that reads back as the same double.
    return repr(float(value))


@dataclass(frozen=True)
class Trial:
    trial: int
    copy: str
    values: tuple[float, ...]
    scores: Mapping[str, float]
    simulated: tuple[float, ...]
    model_seconds: float
    file_seconds: float


def check_folder(out: Path) -> None:
    """Problems with the results folder, found before the first trial."""
    if out.exists() and not out.is_dir():
        raise CalibrationError(f"--out {out} is a file, not a folder")
    try:
        out.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        raise CalibrationError(f"cannot make the results folder {out}: {error.strerror or error}") from None
    probe = out / f".write-test-{os.getpid()}"
    try:
        probe.write_text("", encoding="utf-8")
        probe.unlink()
    except OSError as error:
        raise CalibrationError(f"cannot write into the results folder {out}: {error.strerror or error}") from None
    for name in (TRIALS, SIMULATIONS, STATUS, *REPORT_FILES):
        path = out / name
        if path.exists() and (path.is_dir() or not os.access(path, os.W_OK)):
            raise CalibrationError(f"cannot write {path}")


class Results:
    """trials.csv: trial, working copy, each parameter's value, the four
    scores, the seconds of the model and of the file work. simulations.csv:
    trial and the simulated flow of every printed step. status.txt: running,
    complete or failed."""

    def __init__(self, out: Path, labels: Sequence[str], dates: Sequence[datetime.date], resume: bool, overwrite: bool) -> None:
        self.out = out
        self.labels = list(labels)
        self.header = ["trial", "copy", *self.labels, *SCORES, "model_s", "files_s"]
        self.sim_header = ["trial", *(d.isoformat() for d in dates)]
        self.trials: list[Trial] = []
        self._lock = threading.Lock()
        check_folder(out)
        existing = (out / TRIALS).exists() or (out / SIMULATIONS).exists()
        if existing and not (resume or overwrite):
            raise CalibrationError(
                f"{out} holds the results of an earlier run: give --resume to go on with it, "
                "--overwrite to start again, or another --out"
            )
        for name in REPORT_FILES:
            (out / name).unlink(missing_ok=True)
        if existing and resume:
            self.trials = self._read()
            self._rewrite()
        else:
            for name in (TRIALS, SIMULATIONS):
                (out / name).unlink(missing_ok=True)
        self._trials_file = self._open(TRIALS, self.header)
        self._sims_file = self._open(SIMULATIONS, self.sim_header)
        self.status("running")

    def _open(self, name: str, header: list[str]) -> TextIO:
        path = self.out / name
        try:
            new = not path.exists() or path.stat().st_size == 0
            stream = path.open("a", newline="", encoding="utf-8")
        except OSError as error:
            raise CalibrationError(f"cannot write {path}: {error.strerror or error}") from None
        if new:
            csv.writer(stream).writerow(header)
            stream.flush()
        return stream

    def _read(self) -> list[Trial]:
        """The trials of an earlier run that reached both files."""
        try:
            with (self.out / TRIALS).open(newline="", encoding="utf-8") as table:
                rows = list(csv.reader(table))
            with (self.out / SIMULATIONS).open(newline="", encoding="utf-8") as table:
                sim_rows = list(csv.reader(table))
        except OSError as error:
            raise CalibrationError(f"--resume: cannot read the results in {self.out}: {error.strerror or error}") from None
        if not rows or rows[0] != self.header:
            raise CalibrationError(f"--resume: {self.out / TRIALS} was made with other parameters than these ({', '.join(self.labels)})")
        if not sim_rows or sim_rows[0] != self.sim_header:
            raise CalibrationError(f"--resume: {self.out / SIMULATIONS} was made for other printed dates")
        simulated: dict[int, tuple[float, ...]] = {}
        for row in sim_rows[1:]:
            if len(row) == len(self.sim_header):
                simulated[int(row[0])] = tuple(float(v) for v in row[1:])
        trials = []
        count = len(self.labels)
        for row in rows[1:]:
            # A row cut short by an interruption is left out, and so is a
            # trial whose flow was not written.
            if len(row) != len(self.header) or int(row[0]) not in simulated:
                continue
            values = tuple(float(v) for v in row[2 : 2 + count])
            found = {name: float(v) for name, v in zip(SCORES, row[2 + count : 2 + count + len(SCORES)])}
            trials.append(Trial(int(row[0]), row[1], values, found, simulated[int(row[0])], float(row[-2]), float(row[-1])))
        return trials

    def _rewrite(self) -> None:
        """The earlier run's whole trials alone, each file replaced in one
        step, so that a row cut short by the interruption is gone."""
        for name, header, rows in (
            (SIMULATIONS, self.sim_header, [self._sim_row(t) for t in self.trials]),
            (TRIALS, self.header, [self._trial_row(t) for t in self.trials]),
        ):
            path = self.out / name
            fresh = path.with_name(name + ".resume")
            with fresh.open("w", newline="", encoding="utf-8") as stream:
                stream.write(self._csv(header))
                stream.writelines(rows)
            os.replace(fresh, path)

    @staticmethod
    def _csv(row: Sequence[object]) -> str:
        text = io.StringIO()
        csv.writer(text).writerow(row)
        return text.getvalue()

    def _sim_row(self, trial: Trial) -> str:
        return self._csv([trial.trial, *(_full(v) for v in trial.simulated)])

    def _trial_row(self, trial: Trial) -> str:
        return self._csv(
            [trial.trial, trial.copy, *(_full(v) for v in trial.values), *(_full(trial.scores[n]) for n in SCORES),
             f"{trial.model_seconds:.3f}", f"{trial.file_seconds:.3f}"]
        )

    def record(self, outcome: Outcome, found: Mapping[str, float]) -> Trial:
        trial = Trial(outcome.trial, outcome.copy, outcome.values, dict(found), outcome.simulated, outcome.model_seconds, outcome.file_seconds)
        sim_row, trial_row = self._sim_row(trial), self._trial_row(trial)
        with self._lock:
            # The flow first: a trial row is only there once its flow is.
            self._sims_file.write(sim_row)
            self._sims_file.flush()
            self._trials_file.write(trial_row)
            self._trials_file.flush()
            self.trials.append(trial)
        return trial

    def recorded(self) -> dict[tuple[float, ...], tuple[float, ...]]:
        return {t.values: t.simulated for t in self.trials}

    def next_trial(self) -> int:
        return max((t.trial for t in self.trials), default=0) + 1

    def status(self, text: str) -> None:
        (self.out / STATUS).write_text(text + "\n", encoding="utf-8")

    def close(self) -> None:
        self._trials_file.close()
        self._sims_file.close()
