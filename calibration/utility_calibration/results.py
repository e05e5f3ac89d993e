"""The results folder: every trial appended as it ends, at full precision,
so that an interrupted run keeps what it did and --resume goes on from it."""

from __future__ import annotations

import csv
import datetime
from array import array
import io
import math
import os
import threading
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Mapping, Sequence, TextIO

from .atomic_write import write_text
from .errors import CalibrationError, TrialFailed
from .periods import CALIBRATION
from .scores import OBJECTIVES
from .series import Scores
from .simulations_store import STORE, SimulationsStore, available, read as read_store, remove as remove_store
from .trial import Outcome

TRIALS = "trials.csv"
SIMULATIONS = "simulations.csv"
STATUS = "status.txt"
# What a finished run writes from its trials; an earlier run's are removed
# at the start, so that they never pass for this run's (best_flow.* are the
# names of earlier versions).
REPORT_FILES = ("best.csv", "best.png", "summary.txt", "summary.json", "report.html", "best_flow.csv", "best_flow.png")

# The reason of a failed trial whose model was killed (SIGKILL) rather than
# failed: what an interruption did to the models it ended.
KILLED = "(exit status -9)"

Scored = Callable[[Mapping[str, Sequence[float]]], "tuple[Scores, dict[str, float]]"]


def compact(values: Sequence[float]) -> array[float]:
    """A series' values as the results keep them: 8 bytes a value, where a
    tuple of floats takes 32 (the run keeps every trial's series, for its
    search and its report)."""
    return array("d", values)


def full(value: float) -> str:
    # repr gives the shortest text that reads back as the same double.
    return repr(float(value))


@dataclass(frozen=True)
class Trial:
    """A recorded trial: its parameter values, its scores by series, period
    and objective, its combined goodness by period, and its simulated
    values by series (one per printed step)."""

    trial: int
    copy: str
    values: tuple[float, ...]
    scores: Scores
    combined: dict[str, float]
    simulated: dict[str, array[float]]  # a value per printed step (compact)
    model_seconds: float
    file_seconds: float
    iteration: int = 1  # of an algorithm that runs iterations; 1 otherwise
    status: str = "ok"  # or failed, timeout
    reason: str = ""  # why it failed

    @property
    def goodness(self) -> float:
        """The combined goodness of the calibration period, the one the
        search goes by (larger is better; -inf for a failed trial)."""
        return self.combined[CALIBRATION]


def score_columns(series: Sequence[str], periods: Sequence[str]) -> list[str]:
    """trials.csv's score columns: the combined objective of each period,
    then SERIES.PERIOD.OBJECTIVE for every objective function."""
    return [*(f"objective.{p}" for p in periods),
            *(f"{s}.{p}.{name}" for s in series for p in periods for name in OBJECTIVES)]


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
    store = out / STORE
    if store.exists() and not (store.is_dir() and os.access(store, os.W_OK)):
        raise CalibrationError(f"cannot write {store}: it is to be a folder of Parquet files")


class Results:
    """trials.csv: trial, iteration, status (ok, failed, timeout), the reason
    of a failure, working copy, each parameter's
    value, the combined objective of the calibration period, the scores
    (score_columns), the seconds of the model and of the file work.
    simulations.csv: a row per trial and series: trial, series, and the
    simulated value of every printed step (unless SIMULATIONS_CSV is
    false). simulations.parquet (where pyarrow is installed): the same
    values as rows of trial, series, date and value (simulations_store).
    status.txt: running, complete, failed, or interrupted (by a signal: the
    trials it cut short are in none of the files, and --resume runs them).

    A trial's series are written before its row of trials.csv, so that
    every trial there has its series: a kill leaves at most a trial's series
    without its row, which --resume drops and runs again."""

    def __init__(self, out: Path, labels: Sequence[str], dates: Sequence[datetime.date], series: Sequence[str],
                 periods: Sequence[str], scored: Scored, resume: bool, overwrite: bool,
                 scored_series: Sequence[str] | None = None, simulations_csv: bool = True) -> None:
        self.out = out
        self.csv = simulations_csv
        self.labels = list(labels)
        self.series = list(series)  # in simulations.csv
        # in trials.csv's scores: a series without observations has none
        self.scored_series = list(series if scored_series is None else scored_series)
        self.periods = list(periods)
        self.scored = scored
        self.header = ["trial", "iteration", "status", "reason", "copy", *self.labels, "objective",
                       *score_columns(self.scored_series, periods), "model_s", "files_s"]
        self.dates = list(dates)
        self.sim_header = ["trial", "series", *(d.isoformat() for d in dates)]
        self.trials: list[Trial] = []
        self._lock = threading.Lock()
        check_folder(out)
        self.store = SimulationsStore(out / STORE, self.series, self.dates) if available() else None
        if self.store is None and not self.csv:
            raise CalibrationError("pyarrow is not installed: without it the simulated series go to simulations.csv "
                                   "alone (pip install 'swat-utility[calibration]')")
        existing = any((out / name).exists() for name in (TRIALS, SIMULATIONS, STORE))
        if existing and not (resume or overwrite):
            raise CalibrationError(
                f"{out} holds the results of an earlier run: give --resume to go on with it, "
                "--overwrite to start again, or another --out"
            )
        for name in REPORT_FILES:
            (out / name).unlink(missing_ok=True)
        # The suggested tables of an algorithm's iterations too: the run writes its own again, and an
        # earlier run's later iterations must not pass for this run's.
        for path in out.glob("iteration-*-parameters.txt"):
            path.unlink(missing_ok=True)
        if existing and resume:
            self.trials = self._read()
            self._rewrite()
        else:
            for name in (TRIALS, SIMULATIONS):
                (out / name).unlink(missing_ok=True)
            if self.store is not None:
                self.store.start()
            else:
                # An earlier run's store must not pass for this run's.
                remove_store(out / STORE)
        self._trials_file = self._open(TRIALS, self.header)
        self._sims_file = self._open(SIMULATIONS, self.sim_header) if self.csv else None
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
        """The trials of an earlier run whose series it wrote too."""
        try:
            with (self.out / TRIALS).open(newline="", encoding="utf-8") as table:
                rows = list(csv.reader(table))
        except OSError as error:
            raise CalibrationError(f"--resume: cannot read the results in {self.out}: {error.strerror or error}") from None
        # The columns an algorithm added after the header's when the run
        # ended are worked out again at the end of this one: left out here.
        if rows and len(rows[0]) > len(self.header) and rows[0][: len(self.header)] == self.header:
            width = len(rows[0])
            rows = [row[: len(self.header)] if len(row) == width else [] for row in rows]
        if not rows or rows[0] != self.header:
            raise CalibrationError(f"--resume: {self.out / TRIALS} was made with other parameters, series or periods than these ({', '.join(self.labels)}; {', '.join(self.series)}; {', '.join(self.periods)})")
        simulated = self._read_series()
        trials = []
        count = len(self.labels)
        for row in rows[1:]:
            # A row cut short by an interruption is left out, and so is a
            # trial whose series were not all written.
            if len(row) != len(self.header):
                continue
            values = tuple(float(v) for v in row[5 : 5 + count])
            if row[2] != "ok" and KILLED in row[3]:
                # Earlier versions recorded the trials an interruption cut short
                # as failed, their model killed: they did not end, and run again.
                continue
            if row[2] != "ok":
                # A failed trial has no series; it ended, and is not run again.
                trials.append(self._failed(int(row[0]), row[4], values, int(row[1]), row[2], row[3]))
                continue
            if len(simulated.get(int(row[0]), {})) != len(self.series):
                continue
            sims = simulated[int(row[0])]
            found, combined = self.scored(sims)
            trials.append(Trial(int(row[0]), row[4], values, found, combined, sims, float(row[-2]), float(row[-1]),
                                int(row[1]), row[2]))
        return trials

    def _read_series(self) -> dict[int, dict[str, array[float]]]:
        """The earlier run's series by trial and name, those whole in each
        file that holds them: simulations.parquet (where pyarrow is
        installed) and simulations.csv (an earlier version's folder has it
        alone, a run without the CSV the store alone). A series the two do
        not both hold runs again, so that they agree once more."""
        store, path = self.out / STORE, self.out / SIMULATIONS
        found: list[dict[int, dict[str, array[float]]]] = []
        if store.is_dir():
            if self.store is None and not path.exists():
                raise CalibrationError(f"--resume: the simulated series are in {store}, and pyarrow is not installed "
                                       "(pip install 'swat-utility[calibration]')")
            if self.store is not None:
                try:
                    found.append(read_store(store, self.dates).by_trial())
                except CalibrationError as error:
                    raise CalibrationError(f"--resume: {error}") from None
        if path.exists() or not found:
            found.append(self._read_csv(path))
        simulated = found[0]
        for other in found[1:]:
            simulated = {n: {s: v for s, v in sims.items() if s in other.get(n, {})} for n, sims in simulated.items()}
        return {n: {s: v for s, v in sims.items() if s in self.series} for n, sims in simulated.items()}

    def _read_csv(self, path: Path) -> dict[int, dict[str, array[float]]]:
        try:
            with path.open(newline="", encoding="utf-8") as table:
                sim_rows = list(csv.reader(table))
        except OSError as error:
            raise CalibrationError(f"--resume: cannot read the results in {self.out}: {error.strerror or error}") from None
        if not sim_rows or sim_rows[0] != self.sim_header:
            raise CalibrationError(f"--resume: {path} was made for other printed dates")
        simulated: dict[int, dict[str, array[float]]] = {}
        for row in sim_rows[1:]:
            if len(row) == len(self.sim_header):
                simulated.setdefault(int(row[0]), {})[row[1]] = compact([float(v) for v in row[2:]])
        return simulated

    def _failed(self, number: int, copy: str, values: tuple[float, ...], iteration: int, status: str, reason: str) -> Trial:
        # The worst objective in every period, so that a search that meets
        # it moves away.
        return Trial(number, copy, values, {}, {p: -math.inf for p in self.periods}, {}, 0.0, 0.0, iteration, status, reason)

    def _rewrite(self) -> None:
        """The earlier run's whole trials alone, each file replaced in one
        step, so that a row cut short by the interruption is gone; the
        series first, as a trial's are written. An earlier version's
        folder gets its store here; a run without the CSV removes an
        earlier one, which would lack this run's trials (the store holds
        its series)."""
        ran = [t for t in self.trials if t.status == "ok"]
        if self.store is not None:
            self.store.replace((t.trial, t.simulated) for t in ran)
        if self.csv:
            write_text(self.out / SIMULATIONS, self._csv(self.sim_header) + "".join(self._sim_rows(t) for t in ran),
                       newline="")
        else:
            (self.out / SIMULATIONS).unlink(missing_ok=True)
        write_text(self.out / TRIALS, self._csv(self.header) + "".join(self._trial_row(t) for t in self.trials),
                   newline="")

    @staticmethod
    def _csv(row: Sequence[object]) -> str:
        text = io.StringIO()
        csv.writer(text).writerow(row)
        return text.getvalue()

    def _sim_rows(self, trial: Trial) -> str:
        return "".join(self._csv([trial.trial, name, *(full(v) for v in trial.simulated[name])]) for name in self.series)

    def _trial_row(self, trial: Trial, added: Sequence[str] = ()) -> str:
        if trial.status != "ok":
            empty = [""] * (1 + len(score_columns(self.scored_series, self.periods)))
            return self._csv([trial.trial, trial.iteration, trial.status, trial.reason, trial.copy,
                              *(full(v) for v in trial.values), *empty, "", "", *added])
        scores = [trial.combined[p] for p in self.periods]
        scores += [trial.scores[s][p][name] for s in self.scored_series for p in self.periods for name in OBJECTIVES]
        return self._csv(
            [trial.trial, trial.iteration, trial.status, "", trial.copy, *(full(v) for v in trial.values),
             full(trial.goodness), *(full(v) for v in scores), f"{trial.model_seconds:.3f}", f"{trial.file_seconds:.3f}",
             *added]
        )

    def add_columns(self, columns: Mapping[str, Mapping[int, str]]) -> None:
        """trials.csv again, once the run is over, with COLUMNS after the
        others (a cell by trial number, empty where a trial has none); the
        rows stay as they were, in their order. Nothing where COLUMNS is
        empty."""
        if not columns:
            return
        names = list(columns)
        rows = [self._trial_row(t, [columns[name].get(t.trial, "") for name in names]) for t in self.trials]
        write_text(self.out / TRIALS, self._csv([*self.header, *names]) + "".join(rows), newline="")

    def record(self, outcome: Outcome, iteration: int = 1) -> Trial:
        found, combined = self.scored(outcome.simulated)
        simulated = {name: compact(values) for name, values in outcome.simulated.items()}
        trial = Trial(outcome.trial, outcome.copy, outcome.values, found, combined, simulated,
                      outcome.model_seconds, outcome.file_seconds, iteration)
        sim_rows = self._sim_rows(trial) if self._sims_file is not None else ""
        trial_row = self._trial_row(trial)
        with self._lock:
            # The series first: a trial row is only there once its series are.
            if self.store is not None:
                try:
                    self.store.append(trial.trial, trial.simulated)
                except OSError as error:
                    raise CalibrationError(f"cannot append trial {trial.trial} to {self.store.folder}: "
                                           f"{error.strerror or error}") from None
            if self._sims_file is not None:
                self._sims_file.write(sim_rows)
                self._sims_file.flush()
            self._trials_file.write(trial_row)
            self._trials_file.flush()
            self.trials.append(trial)
        return trial

    def record_failure(self, error: TrialFailed, iteration: int = 1) -> Trial:
        """A trial whose model run failed or ran too long: its values and
        the reason, no scores and no series."""
        reason = " ".join(str(error).split())
        trial = self._failed(error.trial, error.copy, error.values, iteration, error.status, reason)
        row = self._trial_row(trial)
        with self._lock:
            self._trials_file.write(row)
            self._trials_file.flush()
            self.trials.append(trial)
        return trial

    def recorded(self) -> dict[tuple[float, ...], dict[str, array[float]]]:
        """The series of every trial that ran, by its values; a failed trial
        by an empty mapping."""
        return {t.values: t.simulated for t in self.trials}

    def numbered(self) -> dict[int, Trial]:
        return {t.trial: t for t in self.trials}

    def status(self, text: str) -> None:
        write_text(self.out / STATUS, text + "\n")

    def close(self) -> None:
        with self._lock:
            if self.store is not None:
                self.store.close()
            self._trials_file.close()
            if self._sims_file is not None:
                self._sims_file.close()
