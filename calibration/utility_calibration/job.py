"""The main job, in three phases: prepare (read the project, the observed
series and the table, plan and check the writes, open the results folder),
run (the search on the workers) and report."""

from __future__ import annotations

import logging
import tempfile
import uuid
from importlib import resources
from pathlib import Path
from dataclasses import dataclass
from typing import Any, Callable

from . import table, writes
from .errors import CalibrationError
from .model import choose_model
from .observed import Matched, match, read_observed
from .options import Options
from .project import Period, find_txtinout, outlet_reach, reach_count, read_period
from .report import best_trials, plot, summary, write_best_flow
from .results import Results, Trial, check_folder
from .scores import scores
from .backends import Backend, DaskBackend, ThreadBackend
from .runner import Runner
from .trial import Job, Outcome, Series
from .search import minimum_trials, run_search

SAMPLE = Path(str(resources.files(__package__).joinpath("sample")))


class Progress:
    """tqdm's bar where tqdm is installed; nothing otherwise."""

    def __init__(self, total: int, show: bool, say: Callable[[str], None]) -> None:
        self.bar: Any = None
        if show:
            try:
                from tqdm import tqdm
            except ImportError:
                say("tqdm is not installed: running without a progress bar")
            else:
                self.bar = tqdm(total=total, unit="trial")

    def update(self) -> None:
        if self.bar is not None:
            self.bar.update(1)

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


def _dask_client(options: Options) -> tuple[Any, str]:
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        raise CalibrationError("Dask is not installed: pip install 'dask[distributed]' (or the calibration extra)") from None
    if options.scheduler:
        try:
            return Client(options.scheduler, timeout="10s"), f"the Dask scheduler {options.scheduler}"
        except OSError as error:
            raise CalibrationError(f"cannot reach the Dask scheduler {options.scheduler}: {error}") from error
    cluster = LocalCluster(n_workers=options.workers, threads_per_worker=1, processes=True,
                           dashboard_address=None, silence_logs=logging.CRITICAL)
    return Client(cluster), f"a local Dask cluster of {options.workers} workers"



@dataclass
class Prepared:
    """What the run and the report need, found before the first trial."""

    origin: Path
    period: Period
    reach: int
    observed_path: Path
    observed: dict[Any, float]
    matched: Matched
    plan: writes.Plan
    limits: table.Limits
    job: Job
    results: Results
    base: Path  # the local workers' copies
    run_id: str


def _observed(options: Options, sample: bool) -> Path:
    path = options.observed or (SAMPLE / "observed_flow.csv" if sample else None)
    if path is None:
        raise CalibrationError("give the observed flow of the outlet with --observed FILE (a CSV of date and value)")
    return path


def _work_base(options: Options, run_id: str) -> Path:
    base = (options.work or options.out).resolve() / f"work-{run_id}"
    if not (options.dask or options.scheduler):
        if options.work is not None and not options.work.is_dir():
            raise CalibrationError(f"--work-dir {options.work} is no folder")
        if options.work is None:
            check_folder(options.out)
        try:
            base.mkdir(parents=True)
        except OSError as error:
            raise CalibrationError(f"cannot make the working folder {base}: {error.strerror or error}") from None
    return base


def prepare(options: Options, say: Callable[[str], None]) -> Prepared:
    """Every check that can fail before the first trial."""
    sample = options.project is None
    origin = find_txtinout(SAMPLE if options.project is None else options.project)
    period = read_period(origin)
    dates = period.dates()
    reaches = reach_count(origin)
    reach = options.reach if options.reach is not None else outlet_reach(origin)
    if not 1 <= reach <= reaches:
        raise CalibrationError(f"reach {reach} is not among the {reaches} reaches of {origin}")

    observed_path = _observed(options, sample)
    observed = read_observed(observed_path, period.time_step)
    matched = match(dates, observed, options.warm_up, str(observed_path))

    parameter_path = options.parameters or (SAMPLE / "parameters.txt" if sample else None)
    plan = writes.plan_writes(origin, table.read_table(parameter_path))
    for line in plan.left_out:
        say(line)
    limits = table.read_limits(options.limits)
    with tempfile.TemporaryDirectory(prefix="calibrate-check-") as scratch:
        writes.check_writes(origin, plan, limits, Path(scratch))
    model = choose_model(options.swat)
    need = minimum_trials(options.algorithm, len(plan.parameters))
    if options.trials < need:
        raise CalibrationError(f"{options.algorithm} needs at least {need} trials for {len(plan.parameters)} parameters")

    run_id = uuid.uuid4().hex[:12]
    base = _work_base(options, run_id)
    # Results-folder problems end the run here, before any trial.
    try:
        results = Results(options.out, [p.label for p in plan.parameters], dates, options.resume, options.overwrite)
    except BaseException:
        if base.is_dir():
            base.rmdir()
        raise
    series = Series("output.rch", period.flow_word, reach, reaches, period.rch_ranges(reaches))
    job = Job(origin, plan.parameters, limits, plan.writes, series, len(dates), model)
    return Prepared(origin, period, reach, observed_path, observed, matched, plan, limits, job, results, base, run_id)


def _backend(options: Options, ready: Prepared) -> tuple[Backend, Any]:
    client: Any = None
    try:
        if options.dask or options.scheduler:
            client, where = _dask_client(options)
            return DaskBackend(ready.job, client, ready.run_id, where), client
        return ThreadBackend(ready.job, options.workers, ready.base), None
    except BaseException as error:
        ready.results.status(f"failed before the first trial: {error}")
        ready.results.close()
        if client is not None:
            client.close()
        raise


def run(options: Options, ready: Prepared, say: Callable[[str], None]) -> Runner:
    """The search, every trial recorded as it ends."""
    backend, client = _backend(options, ready)
    results, matched = ready.results, ready.matched
    say(
        f"calibrating {ready.origin} with {ready.job.model.description}: {options.algorithm}, {options.trials} trials by "
        f"{options.objective} of reach {ready.reach} ({ready.period.time_step}, {len(matched.dates)} observed steps), "
        f"on {backend.description}, seed {options.seed}"
    )
    bar = Progress(options.trials, options.progress, say)

    def record(outcome: Outcome) -> None:
        simulated = [outcome.simulated[i] for i in matched.positions]
        try:
            results.record(outcome, scores(matched.observed, simulated))
        except OSError as error:
            raise CalibrationError(f"cannot append trial {outcome.trial} to {options.out / 'trials.csv'}: {error.strerror or error}") from None
        bar.update()

    def scored(simulated: tuple[float, ...]) -> list[float]:
        return [simulated[i] for i in matched.positions]

    runner = Runner(backend, record, scored, results.recorded(), results.next_trial())
    failed = True
    try:
        with (options.out / "spotpy.log").open("a", encoding="utf-8") as log:
            run_search(options.algorithm, ready.plan.parameters, runner, matched.observed, options.objective,
                       options.trials, options.seed, log)
        failed = False
    except BaseException as error:
        results.status(f"failed after {len(results.trials)} trials: {error or type(error).__name__}")
        raise
    finally:
        bar.close()
        backend.close(keep=options.keep_work or failed)
        results.close()
        if client is not None:
            client.close()
            if client.cluster is not None:
                client.cluster.close()
    return runner


def report(options: Options, ready: Prepared, runner: Runner) -> list[str]:
    """summary.txt, the best trial's series and the picture."""
    trials: list[Trial] = ready.results.trials
    model = ready.job.model
    lines = summary(ready.plan.parameters, trials, options.objective, model.description)
    if runner.reused:
        lines.append(f"{runner.reused} trials taken from the results of the earlier run")
    best_flow = options.out / "best_flow.csv"
    dates = ready.period.dates()
    label = ("observed (synthetic: the stand-in with known values)" if options.project is None
             else f"observed ({ready.observed_path.name})")
    try:
        write_best_flow(best_flow, dates, ready.observed, best_trials(trials, options.objective)[0])
        picture = plot(options.out / "best_flow.png", dates, ready.observed, options.warm_up, trials, options.objective,
                       ready.reach, ready.period.time_step, model.is_standin, label)
        lines.append(f"results: {options.out / 'trials.csv'}, {best_flow}")
        lines.append(f"picture: {picture}" if picture else "picture: none (matplotlib is not installed)")
        (options.out / "summary.txt").write_text("\n".join(lines) + "\n", encoding="utf-8")
        ready.results.status(f"complete: {len(trials)} trials")
    except OSError as error:
        raise CalibrationError(
            f"the {len(trials)} trials are in {options.out / 'trials.csv'}, but the report could not be written: "
            f"{error.strerror or error}"
        ) from None
    return lines


def calibrate(options: Options, say: Callable[[str], None] = print) -> list[str]:
    ready = prepare(options, say)
    runner = run(options, ready, say)
    return report(options, ready, runner)
