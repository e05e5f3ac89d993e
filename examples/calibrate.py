"""Calibrate a SWAT project: the whole cycle the utility module is made for.

    python examples/calibrate.py                      # bundled sample, stand-in model
    python examples/calibrate.py --trials 200 --workers 4 --seed 1
    python examples/calibrate.py --project MYPROJECT --swat /path/to/swat2012
    python examples/calibrate.py --dask               # trials on a local Dask cluster
    python examples/calibrate.py --scheduler tcp://host:8786

The cycle:

1. each worker copies the untouched project (PROJECT/TxtInOut) once into its
   own working folder with ``copy_origin_to_tmp``;
2. every trial draws parameter values (a seeded Latin hypercube over the
   ranges of PROJECT/parameters.csv) and writes them into the working copy's
   .gw, .hru, .sol and .ops files with ``write_value_to_file``: a relative
   change of the origin's value, an amount added to it, or a replacement;
3. it runs the model in the working folder: the SWAT executable given with
   ``--swat``, otherwise the stand-in model examples/standin_model.py (NOT
   SWAT: a toy that reads the same files and writes output.rch in SWAT's
   layout, so that the cycle runs on any machine);
4. it reads the reach's simulated flow (FLOW_OUTcms) from output.rch with
   ``read_simulation`` and scores it against PROJECT/observed_flow.csv with
   the Nash-Sutcliffe efficiency.

At the end it prints the best parameter set and writes, to ``--out``
(default ./calibration-out): trials.csv (every trial's values and score),
best_flow.csv (observed and best simulated flow) and best_flow.png (their
plot).

Workers are threads by default (``--workers N``; the module releases the
interpreter lock while it copies, writes and reads, and the model runs as a
separate process). ``--scheduler ADDRESS`` sends the trials as tasks to an
existing Dask distributed cluster and ``--dask`` starts a local one; each
Dask worker thread keeps its own working copy in its temporary folder. The
workers must see the project folder and the model at the same paths as this
script (a shared file system) and have utility installed.

The project folder holds:

- TxtInOut/: the SWAT project, never changed;
- parameters.csv: one line per calibrated parameter: name, the files it is
  written to (a file name pattern such as ``*.gw``), the rule (replace,
  relative or additive), the low and high end of its range, and for .ops
  files the locator ``line_field`` of its field;
- observed_flow.csv: date and observed flow (m3/s), one line per printed
  time step of the model, in file order.

The simulated series is taken from output.rch as SWAT2012 prints it: 9
header lines, then one line per reach and time step for the printed years
(file.cio: NBYR, IYR, IDAF, IDAL, NYSKIP), daily (IPRINT 1) or monthly
(IPRINT 0, with a line per reach for each year after its months). The reach
count is the number of subbasins (``--reaches`` to override), the reach
``--reach`` (default 1), the word ``--column`` (default 7, FLOW_OUTcms;
with ``--swat`` and ICALEN 1 in file.cio the real model prints month, day
and year, so the default is then 9).

Optional packages (``pip install .[examples]``): tqdm for the progress bar
and matplotlib for the plot; without them the run goes on without the bar
and without the plot, saying so once. Dask (``dask[distributed]``) is needed
only for ``--dask`` and ``--scheduler``.

Bad input (a missing project folder, an unknown parameter name, a model
that fails) ends the run with a one-line error and exit status 2.
"""

from __future__ import annotations

import argparse
import csv
import math
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import uuid
from concurrent.futures import Future, ThreadPoolExecutor, as_completed
from dataclasses import dataclass, replace
from pathlib import Path
from typing import Any, Iterable, Iterator, Mapping, Protocol, Sequence, TypeVar

import numpy as np
import numpy.typing as npt

import utility

EXAMPLES = Path(__file__).resolve().parent
DEFAULT_PROJECT = EXAMPLES / "project"
STANDIN = EXAMPLES / "standin_model.py"

# The change-method codes of write_value_to_file.
RULES = {"replace": 0, "relative": 1, "additive": 2}

# output.rch: 9 header lines before the first reach line.
RCH_HEADER_LINES = 9

Values = npt.NDArray[np.float64]
T = TypeVar("T")


class CalibrationError(Exception):
    """Bad input or a failed trial; the message says what was wrong."""


# --- the calibration set -----------------------------------------------------


@dataclass(frozen=True)
class Parameter:
    name: str
    files: str  # file name pattern in TxtInOut, such as *.gw
    rule: str  # replace, relative or additive
    low: float
    high: float
    locator: str  # .ops files: "line_field"; empty otherwise

    @property
    def method(self) -> int:
        return RULES[self.rule]


def read_parameters(path: Path) -> tuple[Parameter, ...]:
    """The calibrated parameters listed in parameters.csv."""
    if not path.is_file():
        raise CalibrationError(f"no parameter table {path}")
    parameters = []
    with path.open(newline="", encoding="utf-8") as table:
        rows = csv.reader(line for line in table if line.strip() and not line.lstrip().startswith("#"))
        for row in rows:
            where = f"{path.name}, parameter {row[0].strip() if row else '?'}"
            if len(row) not in (5, 6):
                raise CalibrationError(f"{where}: expected name,files,rule,low,high[,locator], got {len(row)} fields")
            name, files, rule, low, high = (cell.strip() for cell in row[:5])
            locator = row[5].strip() if len(row) == 6 else ""
            if rule not in RULES:
                raise CalibrationError(f"{where}: unknown rule {rule!r} (replace, relative or additive)")
            try:
                low_value, high_value = float(low), float(high)
            except ValueError:
                raise CalibrationError(f"{where}: range {low!r} to {high!r} is not numeric") from None
            if not low_value < high_value:
                raise CalibrationError(f"{where}: low end {low_value} is not below high end {high_value}")
            if files.endswith(".ops") != bool(locator):
                raise CalibrationError(f"{where}: .ops files need a locator line_field, other files none")
            if files.endswith(".ops") and rule != "replace":
                raise CalibrationError(f"{where}: .ops fields take the drawn value itself (rule replace)")
            parameters.append(Parameter(name, files, rule, low_value, high_value, locator))
    if not parameters:
        raise CalibrationError(f"{path}: no parameters")
    return tuple(parameters)


@dataclass(frozen=True)
class FileWrite:
    """One write_value_to_file call of every trial: the parameters of one file."""

    file_name: str
    names: tuple[str, ...]
    base_values: Mapping[str, str]
    value_indices: tuple[int, ...]
    methods: tuple[int, ...]
    locators: tuple[str, ...]
    real_valued: tuple[int, ...]

    def apply(self, folder: Path, values: Values) -> None:
        utility.write_value_to_file(
            str(folder),
            self.file_name,
            list(self.names),
            dict(self.base_values),
            list(self.value_indices),
            list(self.methods),
            list(self.locators),
            list(self.real_valued),
            values,
        )


def ops_field(locator: str) -> int:
    """The field number of a locator "line_field" (read_value_swat has checked it).
    Fields 1 to 6 of an operations line are whole numbers, 7 to 12 real ones."""
    digits = re.match(r"\s*[-+]?\d+", locator.split("_", 1)[1])
    return int(digits.group()) if digits else 0


def plan_writes(origin: Path, parameters: Sequence[Parameter]) -> tuple[FileWrite, ...]:
    """Group the parameters by file and take their base values from the origin.

    The base value is always the untouched origin's, so a trial never
    compounds the one before it in the same working copy."""
    by_file: dict[str, list[int]] = {}
    for index, parameter in enumerate(parameters):
        matches = sorted(p.name for p in origin.glob(parameter.files) if p.is_file())
        if not matches:
            raise CalibrationError(f"parameter {parameter.name}: no file matches {parameter.files} in {origin}")
        for file_name in matches:
            by_file.setdefault(file_name, []).append(index)

    writes = []
    for file_name, indices in sorted(by_file.items()):
        names = [parameters[i].name for i in indices]
        locators = [parameters[i].locator for i in indices]
        ops = file_name.endswith(".ops")
        try:
            found = utility.read_value_swat(str(origin), file_name, names, locators if ops else [], 0)
        except (ValueError, IndexError, RuntimeError) as error:
            raise CalibrationError(f"{file_name}: {error}") from error
        for name in names:
            if not found.get(name):
                raise CalibrationError(f"unknown parameter {name}: {file_name} has no value for it")
        base = {} if ops else {name: " ".join(repr(v) for v in found[name]) for name in names}
        writes.append(
            FileWrite(
                file_name=file_name,
                names=tuple(names),
                base_values=base,
                value_indices=tuple(indices),
                methods=tuple(parameters[i].method for i in indices),
                locators=tuple(locators) if ops else (),
                real_valued=tuple(int(ops_field(loc) > 6) for loc in locators) if ops else (),
            )
        )
    return tuple(writes)


def changed_value(rule: str, base: float, value: float) -> float:
    """What write_value_to_file makes of a base value and a drawn value."""
    if rule == "relative":
        return (value + 1.0) * base
    if rule == "additive":
        return value + base
    return value


def check_writes(origin: Path, parameters: Sequence[Parameter], writes: Sequence[FileWrite]) -> None:
    """Write one probe trial into scratch copies of the files and read it back.

    The writer changes only values written with a decimal point: a whole
    number such as "2494 | DEP_IMP" is taken for an integer flag and left as
    it is. Such a parameter is refused here, rather than calibrated without
    ever changing."""
    probe = np.array([p.low + 0.37 * (p.high - p.low) for p in parameters], dtype=np.float64)
    with tempfile.TemporaryDirectory(prefix="calibrate-check-") as scratch:
        for write in writes:
            utility.copy_origin_to_tmp(str(origin / write.file_name), scratch)
            try:
                write.apply(Path(scratch), probe)
            except (ValueError, IndexError, RuntimeError) as error:
                raise CalibrationError(f"{write.file_name}: {error}") from error
            if write.locators:
                continue
            names = list(write.names)
            before = utility.read_value_swat(str(origin), write.file_name, names, [], 0)
            after = utility.read_value_swat(scratch, write.file_name, names, [], 0)
            for name, index in zip(names, write.value_indices):
                rule = parameters[index].rule
                meant = [changed_value(rule, b, float(probe[index])) for b in before[name]]
                unchanged = all(math.isclose(a, b, rel_tol=1e-9) for a, b in zip(after[name], before[name]))
                if unchanged and not all(math.isclose(m, b, rel_tol=1e-9) for m, b in zip(meant, before[name])):
                    raise CalibrationError(
                        f"parameter {name} in {write.file_name} cannot be written: its value has no decimal "
                        "point, and whole numbers are left alone as integer flags"
                    )


def latin_hypercube(parameters: Sequence[Parameter], trials: int, seed: int) -> Values:
    """trials x parameters values: each range cut into `trials` equal strata,
    one value drawn in each stratum, the strata shuffled per parameter."""
    rng = np.random.default_rng(seed)
    samples = np.empty((trials, len(parameters)), dtype=np.float64)
    for column, parameter in enumerate(parameters):
        strata = (rng.permutation(trials) + rng.random(trials)) / trials
        samples[:, column] = parameter.low + strata * (parameter.high - parameter.low)
    return samples


# --- the model and its output ---------------------------------------------


class Model(Protocol):
    @property
    def description(self) -> str: ...

    def run(self, folder: Path) -> None: ...


def run_command(command: Sequence[str], folder: Path, what: str) -> None:
    try:
        done = subprocess.run(list(command), cwd=folder, capture_output=True, text=True, errors="replace")
    except OSError as error:
        raise CalibrationError(f"{what} could not be started: {error}") from error
    if done.returncode != 0:
        last = (done.stderr.strip() or done.stdout.strip() or "no output").splitlines()[-1]
        raise CalibrationError(f"{what} failed in {folder} (exit status {done.returncode}): {last}")


@dataclass(frozen=True)
class StandinModel:
    """examples/standin_model.py, run by the worker's own interpreter."""

    script: str = str(STANDIN)

    @property
    def description(self) -> str:
        return "the stand-in model (not SWAT)"

    def run(self, folder: Path) -> None:
        run_command([sys.executable, self.script, "."], folder, "the stand-in model")


@dataclass(frozen=True)
class SwatModel:
    """The SWAT executable, run in the working folder as SWAT expects."""

    executable: str

    @property
    def description(self) -> str:
        return f"SWAT ({self.executable})"

    def run(self, folder: Path) -> None:
        run_command([self.executable], folder, "SWAT")


@dataclass(frozen=True)
class Series:
    """Where one reach's flow lies in output.rch, and how to read it."""

    file_name: str
    column: int
    reach: int
    reaches: int
    ranges: tuple[tuple[int, int], ...]  # line ranges holding time steps only

    def read(self, folder: Path) -> list[float]:
        path = str(folder / self.file_name)
        flow: list[float] = []
        for first, last in self.ranges:
            flow.extend(utility.read_simulation(path, self.column, self.reach, self.reaches, first, last))
        return flow


def output_ranges(origin: Path, reaches: int) -> tuple[tuple[int, int], ...]:
    """The output.rch lines of the printed time steps, from file.cio.

    Daily output has one line per reach and day; monthly output follows each
    year's months with one annual line per reach, which the ranges leave out."""
    try:
        cio = utility.read_value_swat(str(origin), "file.cio", ["NBYR", "IYR", "IDAF", "IDAL", "NYSKIP", "IPRINT"], [], 0)
    except ValueError as error:
        raise CalibrationError(f"{origin / 'file.cio'}: {error}") from error
    missing = [k for k in ("NBYR", "IYR", "IDAF", "IDAL", "NYSKIP", "IPRINT") if k not in cio]
    if missing:
        raise CalibrationError(f"{origin / 'file.cio'}: no value for {', '.join(missing)}")
    years, first_year = int(cio["NBYR"][0]), int(cio["IYR"][0])
    first_day, last_day, skip, print_code = (int(cio[k][0]) for k in ("IDAF", "IDAL", "NYSKIP", "IPRINT"))
    if print_code not in (0, 1):
        raise CalibrationError(f"file.cio: IPRINT {print_code}; only daily (1) or monthly (0) output can be scored")
    ranges = []
    line = RCH_HEADER_LINES + 1
    for year in range(first_year + skip, first_year + years):
        if print_code == 1:
            first = first_day if year == first_year else 1
            leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
            last = last_day if year == first_year + years - 1 else 365 + leap
            steps = last - first + 1
        else:
            steps = 12
        ranges.append((line, line + steps * reaches - 1))
        line += steps * reaches + (reaches if print_code == 0 else 0)
    merged: list[tuple[int, int]] = []
    for first, last in ranges:
        if merged and merged[-1][1] + 1 == first:
            merged[-1] = (merged[-1][0], last)
        else:
            merged.append((first, last))
    return tuple(merged)


def count_reaches(origin: Path) -> int:
    """One reach per subbasin: the subbasin numbers of the .sub files (SSSSS0000.sub),
    or where there are none, of the HRU files."""
    for pattern in ("*.sub", "*.hru"):
        numbers = {int(p.stem[:5]) for p in origin.glob(pattern) if len(p.stem) == 9 and p.stem.isdigit()}
        if numbers:
            return max(numbers)
    raise CalibrationError(f"{origin}: no subbasin or HRU files to count the reaches from")


def read_observed(path: Path) -> tuple[tuple[str, ...], tuple[float, ...]]:
    if not path.is_file():
        raise CalibrationError(f"no observed series {path}")
    dates, flow = [], []
    with path.open(newline="", encoding="utf-8") as table:
        rows = csv.reader(line for line in table if line.strip() and not line.lstrip().startswith("#"))
        for number, row in enumerate(rows, 1):
            if number == 1 and row and row[0].strip().lower() == "date":
                continue
            try:
                dates.append(row[0].strip())
                flow.append(float(row[1]))
            except (IndexError, ValueError):
                raise CalibrationError(f"{path.name}: row {number} is not date,flow: {','.join(row)}") from None
    if len(flow) < 2:
        raise CalibrationError(f"{path.name}: fewer than two observations")
    return tuple(dates), tuple(flow)


def nash_sutcliffe(simulated: Sequence[float], observed: Sequence[float]) -> float:
    sim = np.asarray(simulated, dtype=np.float64)
    obs = np.asarray(observed, dtype=np.float64)
    spread = float(np.sum((obs - obs.mean()) ** 2))
    if spread == 0.0:
        raise CalibrationError("the observed series is constant: the Nash-Sutcliffe efficiency is undefined")
    return 1.0 - float(np.sum((sim - obs) ** 2)) / spread


# --- one trial ------------------------------------------------------------


@dataclass(frozen=True)
class Setup:
    origin: Path
    parameters: tuple[Parameter, ...]
    writes: tuple[FileWrite, ...]
    series: Series
    dates: tuple[str, ...]
    observed: tuple[float, ...]
    model: Model


@dataclass(frozen=True)
class TrialResult:
    trial: int
    values: tuple[float, ...]
    nse: float
    simulated: tuple[float, ...]


def run_trial(setup: Setup, folder: Path, trial: int, values: Values) -> TrialResult:
    """Write one trial's values into the working copy, run the model, score its flow."""
    try:
        for write in setup.writes:
            write.apply(folder, values)
        # A model run that fails to write must not leave the last trial's output to be scored.
        (folder / setup.series.file_name).unlink(missing_ok=True)
        setup.model.run(folder)
        simulated = setup.series.read(folder)
    except CalibrationError as error:
        raise CalibrationError(f"trial {trial}: {error}") from error
    except (ValueError, IndexError, RuntimeError, OSError) as error:
        raise CalibrationError(f"trial {trial} in {folder}: {error}") from error
    if len(simulated) != len(setup.observed):
        raise CalibrationError(
            f"trial {trial}: {setup.series.file_name} gave {len(simulated)} values for reach "
            f"{setup.series.reach}, the observed series has {len(setup.observed)}"
        )
    return TrialResult(trial, tuple(float(v) for v in values), nash_sutcliffe(simulated, setup.observed), tuple(simulated))


def working_copy(base: Path, origin: Path) -> Path:
    """This thread's working folder: copied from the origin at its first trial,
    reused by its later ones (each trial rewrites every calibrated value)."""
    folder = base / f"{socket.gethostname()}-{os.getpid()}-{threading.get_ident()}"
    if not folder.exists():
        base.mkdir(parents=True, exist_ok=True)
        try:
            utility.copy_origin_to_tmp(str(origin), str(folder))
        except RuntimeError as error:
            raise CalibrationError(str(error)) from error
    return folder


def trial_in_copy(setup: Setup, base: Path, trial: int, values: Values) -> TrialResult:
    return run_trial(setup, working_copy(base, setup.origin), trial, values)


def dask_work_base(run_id: str) -> Path:
    return Path(tempfile.gettempdir()) / f"utility-calibrate-{run_id}"


def dask_trial(setup: Setup, run_id: str, trial: int, values: Values) -> TrialResult:
    """A trial as a Dask task: the working copy lives in the worker's temporary folder."""
    return trial_in_copy(setup, dask_work_base(run_id), trial, values)


def remove_dask_copies(run_id: str) -> None:
    shutil.rmtree(dask_work_base(run_id), ignore_errors=True)


# --- running the trials -----------------------------------------------------


def progress(items: Iterable[T], total: int, show: bool) -> Iterator[T]:
    if show:
        try:
            from tqdm import tqdm
        except ImportError:
            print("tqdm is not installed: running without a progress bar", file=sys.stderr)
        else:
            yield from tqdm(items, total=total, unit="trial")
            return
    yield from items


def run_threads(setup: Setup, samples: Values, workers: int, base: Path, show_progress: bool = False) -> list[TrialResult]:
    results = []
    with ThreadPoolExecutor(max_workers=workers) as pool:
        futures: list[Future[TrialResult]] = [
            pool.submit(trial_in_copy, setup, base, trial, samples[trial]) for trial in range(len(samples))
        ]
        try:
            for future in progress(as_completed(futures), len(futures), show_progress):
                results.append(future.result())
        except BaseException:
            for future in futures:
                future.cancel()
            raise
    return sorted(results, key=lambda r: r.trial)


def run_dask(setup: Setup, samples: Values, client: Any, show_progress: bool = False) -> list[TrialResult]:
    from distributed import as_completed as dask_completed

    run_id = uuid.uuid4().hex[:12]
    shared = client.scatter(setup, broadcast=True)
    futures = [client.submit(dask_trial, shared, run_id, trial, samples[trial], pure=False) for trial in range(len(samples))]
    results = []
    try:
        for future in progress(dask_completed(futures), len(futures), show_progress):
            try:
                results.append(future.result())
            except CalibrationError:
                raise
            except Exception as error:  # raised inside a task on another machine
                raise CalibrationError(f"Dask task failed: {type(error).__name__}: {error}") from error
    finally:
        client.cancel(futures)
        client.run(remove_dask_copies, run_id)
    return sorted(results, key=lambda r: r.trial)


def local_dask_client(workers: int, processes: bool = True) -> Any:
    import logging

    from distributed import Client, LocalCluster

    cluster = LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=processes,
        dashboard_address=None,
        silence_logs=logging.CRITICAL,
    )
    return Client(cluster)


# --- setting up and reporting ---------------------------------------------


def load_setup(
    project: Path,
    swat: str | None = None,
    reach: int = 1,
    reaches: int | None = None,
    column: int | None = None,
) -> Setup:
    origin = project / "TxtInOut"
    if not project.is_dir():
        raise CalibrationError(f"no project folder {project}")
    if not (origin / "file.cio").is_file():
        raise CalibrationError(f"{origin} is no SWAT project folder (no file.cio)")
    parameters = read_parameters(project / "parameters.csv")
    writes = plan_writes(origin, parameters)
    check_writes(origin, parameters, writes)
    dates, observed = read_observed(project / "observed_flow.csv")

    model: Model
    if swat is None:
        model = StandinModel()
    else:
        found = shutil.which(swat)
        if found is None:
            raise CalibrationError(f"no SWAT executable {swat}")
        model = SwatModel(str(Path(found).resolve()))
    if column is None:
        calendar_dates = utility.read_value_swat(str(origin), "file.cio", ["ICALEN"], [], 0).get("ICALEN", [0.0])[0]
        column = 9 if swat is not None and calendar_dates == 1 else 7
    reach_count = reaches if reaches is not None else count_reaches(origin)
    if not 1 <= reach <= reach_count:
        raise CalibrationError(f"reach {reach} is not among the {reach_count} reaches")
    series = Series("output.rch", column, reach, reach_count, output_ranges(origin, reach_count))
    return Setup(origin.resolve(), parameters, writes, series, dates, observed, model)


def best_of(results: Sequence[TrialResult]) -> TrialResult:
    return max(results, key=lambda r: r.nse)


def report(setup: Setup, results: Sequence[TrialResult], out: Path) -> list[str]:
    """Write the trial table, the best flow and its plot; return the summary lines."""
    out.mkdir(parents=True, exist_ok=True)
    best = best_of(results)
    names = [p.name for p in setup.parameters]
    with (out / "trials.csv").open("w", newline="", encoding="utf-8") as table:
        writer = csv.writer(table)
        writer.writerow(["trial", *names, "nse"])
        for r in results:
            writer.writerow([r.trial, *(f"{v:.6g}" for v in r.values), f"{r.nse:.6f}"])
    with (out / "best_flow.csv").open("w", newline="", encoding="utf-8") as table:
        writer = csv.writer(table)
        writer.writerow(["date", "observed_cms", "simulated_cms"])
        writer.writerows(zip(setup.dates, setup.observed, best.simulated))

    lines = [f"best trial {best.trial} of {len(results)}: Nash-Sutcliffe efficiency {best.nse:.4f}"]
    for parameter, value in zip(setup.parameters, best.values):
        meaning = {
            "replace": f"set to {value:.6g}",
            "relative": f"origin value x {1 + value:.4f}",
            "additive": f"origin value {value:+.6g}",
        }[parameter.rule]
        where = f"{parameter.files}" + (f" field {parameter.locator}" if parameter.locator else "")
        lines.append(f"  {parameter.name:<10} {value:>12.6g}  {parameter.rule:<8} {meaning}  ({where})")
    lines.append(f"trials: {out / 'trials.csv'}")
    plot = plot_best(setup, best, out / "best_flow.png")
    lines.append(f"plot: {plot}" if plot else "plot: none (matplotlib is not installed)")
    return lines


def plot_best(setup: Setup, best: TrialResult, path: Path) -> Path | None:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return None
    from datetime import date

    try:
        x: list[Any] = [date.fromisoformat(d) for d in setup.dates]
    except ValueError:
        x = list(range(1, len(setup.dates) + 1))
    figure, axes = plt.subplots(figsize=(10, 4))
    axes.plot(x, setup.observed, color="black", linewidth=0.8, label="observed")
    axes.plot(x, best.simulated, color="tab:blue", linewidth=0.8, label=f"best simulated (trial {best.trial})")
    axes.set_ylabel("flow (m3/s)")
    axes.set_title(f"Reach {setup.series.reach}: Nash-Sutcliffe efficiency {best.nse:.3f}, {setup.model.description}")
    axes.legend(loc="upper right")
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)
    return path


def parse_arguments(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        description="Calibrate a SWAT project with the utility module (see the module docstring of this script)."
    )
    parser.add_argument("--project", type=Path, default=DEFAULT_PROJECT, help="folder with TxtInOut/, parameters.csv, observed_flow.csv (default: the bundled sample)")
    parser.add_argument("--trials", type=int, default=40, help="number of trials (default 40)")
    parser.add_argument("--workers", type=int, default=2, help="worker threads, or local Dask workers (default 2)")
    parser.add_argument("--seed", type=int, default=2022, help="seed of the Latin hypercube (default 2022)")
    parser.add_argument("--out", type=Path, default=Path("calibration-out"), help="folder for the results (default ./calibration-out)")
    parser.add_argument("--swat", metavar="PATH", help="the SWAT executable (default: the stand-in model, not SWAT)")
    parser.add_argument("--reach", type=int, default=1, help="reach whose flow is scored (default 1)")
    parser.add_argument("--reaches", type=int, help="number of reaches in output.rch (default: number of subbasins)")
    parser.add_argument("--column", type=int, help="word of FLOW_OUTcms in output.rch lines (default 7, or 9 for SWAT with ICALEN 1)")
    cluster = parser.add_mutually_exclusive_group()
    cluster.add_argument("--scheduler", metavar="ADDRESS", help="run the trials on this Dask distributed scheduler")
    cluster.add_argument("--dask", action="store_true", help="run the trials on a local Dask cluster of --workers processes")
    parser.add_argument("--keep-work", action="store_true", help="keep the thread workers' working copies in --out")
    parser.add_argument("--no-progress", action="store_true", help="no progress bar")
    args = parser.parse_args(argv)
    for option in ("trials", "workers"):
        if getattr(args, option) < 1:
            parser.error(f"--{option} must be at least 1")
    return args


def calibrate(args: argparse.Namespace) -> list[str]:
    setup = load_setup(args.project, args.swat, args.reach, args.reaches, args.column)
    samples = latin_hypercube(setup.parameters, args.trials, args.seed)
    show = not args.no_progress
    where = f"{args.workers} threads"
    if args.scheduler or args.dask:
        try:
            import distributed  # noqa: F401
        except ImportError:
            raise CalibrationError("Dask is not installed: pip install 'dask[distributed]' (or the examples extra)") from None
        where = f"Dask scheduler {args.scheduler}" if args.scheduler else f"a local Dask cluster of {args.workers} workers"
    print(f"calibrating {setup.origin} with {setup.model.description}: {args.trials} trials on {where}, seed {args.seed}")

    if args.scheduler or args.dask:
        from distributed import Client

        try:
            client = Client(args.scheduler, timeout="10s") if args.scheduler else local_dask_client(args.workers)
        except OSError as error:
            raise CalibrationError(f"cannot reach the Dask scheduler {args.scheduler}: {error}") from error
        try:
            results = run_dask(setup, samples, client, show)
        finally:
            client.close()
            if args.dask and client.cluster is not None:
                client.cluster.close()
    else:
        args.out.mkdir(parents=True, exist_ok=True)
        base = Path(tempfile.mkdtemp(prefix="work-", dir=args.out))
        try:
            results = run_threads(setup, samples, args.workers, base, show)
        finally:
            if not args.keep_work:
                shutil.rmtree(base, ignore_errors=True)
    return report(setup, results, args.out)


def main(argv: Sequence[str] | None = None) -> int:
    args = parse_arguments(argv)
    try:
        lines = calibrate(args)
    except CalibrationError as error:
        print(f"calibrate.py: error: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("calibrate.py: interrupted", file=sys.stderr)
        return 130
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
