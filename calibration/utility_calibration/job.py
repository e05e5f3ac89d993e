"""The main job, in three phases: prepare (read the project, the observed
series and the table, plan and check the writes, open the results folder),
run (the search on the workers) and report."""

from __future__ import annotations

import json
import logging
import math
import tempfile
import threading
import uuid
from importlib import resources
from pathlib import Path
from dataclasses import dataclass, field
from typing import Any, Callable, Mapping, Sequence

from .errors import CalibrationError
from .processes import end_running_models
from .observed import read_series
from .contract import Plan, ProjectKind
from .kinds import kind_of
from .swat2012.outputs import object_name
from .periods import check_within, periods
from .options import Options
from .report import best_trials, plot, summary, summary_data, write_best
from .results import Results, Trial, check_folder
from .series import Fit, Scores, SeriesDefinition, fit_series, outlet_flow, read_observations
from .backends import Backend, DaskBackend, ThreadBackend
from .runner import Runner
from .trial import Job, Outcome
from .search import minimum_trials, run_search
from .failures import FailurePolicy
from .iterations import Iteration, TrialBatch, run_sufi2, table_name
from .report_data import indices_summary, iteration_line, iteration_summary, page_data
from .report_html import write_report
from .screening import design, indices_lines, run_screening

SAMPLE = Path(str(resources.files(__package__).joinpath("sample")))


class Progress:
    """tqdm's bar where tqdm is installed; nothing otherwise. The bar shows
    the iteration and the best objective so far; a line said meanwhile goes
    above the bar rather than through it."""

    def __init__(self, total: int, show: bool, say: Callable[[str], None], iterations: int = 1) -> None:
        self.bar: Any = None
        self.say = say
        self.iterations = iterations
        self.best = -math.inf
        self.lock = threading.Lock()
        if show:
            try:
                from tqdm import tqdm
            except ImportError:
                say("tqdm is not installed: running without a progress bar")
            else:
                self.bar = tqdm(total=total, unit="trial")

    def update(self, trial: Trial | None = None) -> None:
        if self.bar is None:
            return
        with self.lock:
            if trial is not None:
                if trial.status == "ok" and trial.objective > self.best:
                    self.best = trial.objective
                if self.iterations > 1:
                    self.bar.set_description(f"iteration {trial.iteration}/{self.iterations}", refresh=False)
                if math.isfinite(self.best):
                    self.bar.set_postfix_str(f"best {self.best:.4g}", refresh=False)
            self.bar.update(1)

    def line(self, text: str) -> None:
        if self.bar is not None:
            self.bar.write(text)
        else:
            self.say(text)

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
    time_step: str
    fit: Fit
    plan: Plan
    job: Job
    results: Results
    base: Path  # the local workers' copies
    run_id: str


def _definitions(options: Options, kind: ProjectKind, origin: Path, sample: bool) -> tuple[SeriesDefinition, ...]:
    if options.observations is not None:
        if options.reach is not None:
            raise CalibrationError("--reach goes with --observed: the observations table names each series' reach or subbasin")
        return read_observations(options.observations)
    path = options.observed or (SAMPLE / "observed_flow.csv" if sample else None)
    if path is None:
        raise CalibrationError("give the observed flow of the outlet with --observed FILE (a CSV of date and value, or an "
                               "RDB file), or several series with --observations FILE")
    reach = options.reach if options.reach is not None else kind.outlet(origin)
    file_name, variable = kind.flow(origin)
    _, time_step = kind.dates(origin, [file_name])
    return (outlet_flow(path, reach, read_series(path, time_step).unit or "m3/s", file_name, variable),)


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


def prepare(options: Options, say: Callable[[str], None], kind: ProjectKind | None = None) -> Prepared:
    """Every check that can fail before the first trial."""
    sample = options.project is None
    path = SAMPLE if options.project is None else options.project
    kind = kind or kind_of(path)
    origin = kind.find(path)
    definitions = _definitions(options, kind, origin, sample)
    dates, time_step = kind.dates(origin, [d.file for d in definitions])
    ranges = periods(options.calibration, options.validation)
    check_within(ranges, dates, min(options.warm_up, len(dates) - 1))
    readers = tuple(
        (d.name, kind.reader(origin, d.file, d.variable, d.object, f"series {d.name}")) for d in definitions
    )
    fitted = tuple(fit_series(d, dates, time_step, options.warm_up, ranges, kind.unit(origin, d.file, d.variable))
                   for d in definitions)
    fit = Fit(fitted, ranges, options.objective)

    parameter_path = options.parameters or (SAMPLE / "parameters.txt" if sample else None)
    plan = kind.plan(origin, kind.table(origin, parameter_path), definitions)
    for line in (*plan.left_out, *plan.notes):
        say(line)
    limits = kind.limits(options.limits)
    with tempfile.TemporaryDirectory(prefix="calibrate-check-") as scratch:
        kind.check(origin, plan, limits, Path(scratch))
    model = kind.model(options.swat)
    need = minimum_trials(options.algorithm, len(plan.parameters))
    if options.trials < need:
        raise CalibrationError(f"{options.algorithm} needs at least {need} trials for {len(plan.parameters)} parameters")
    # The model's checks run where the workers' copies will (--work-dir, when it is a folder).
    here = options.work if options.work is not None and options.work.is_dir() else None
    with tempfile.TemporaryDirectory(prefix="calibrate-check-", dir=here) as scratch:
        for line in kind.verify(origin, plan, readers, model, Path(scratch), options.workers):
            say(line)

    run_id = uuid.uuid4().hex[:12]
    base = _work_base(options, run_id)
    names = [f.name for f in fitted]

    def scored(simulated: Mapping[str, Sequence[float]]) -> tuple[Scores, dict[str, float]]:
        found = fit.scores(simulated)
        return found, fit.combined(found)

    # Results-folder problems end the run here, before any trial.
    try:
        results = Results(options.out, [p.label for p in plan.parameters], dates, names, fit.period_names, scored,
                          options.resume, options.overwrite)
    except BaseException:
        if base.is_dir():
            base.rmdir()
        raise
    job = Job(origin, plan.parameters, limits, plan.writes, readers, len(dates), model, options.model_timeout)
    return Prepared(origin, time_step, fit, plan, job, results, base, run_id)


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


def _describe(fit: Fit) -> str:
    steps = ", ".join(
        f"{p.name} {sum(len(f.matched[p.name].positions) for f in fit.series)} observed steps" for p in fit.periods
    )
    if len(fit.series) == 1:
        d = fit.series[0].definition
        what = f"{fit.objective_of(fit.series[0])} of {d.variable} of {object_name(d.file)} {d.object}"
    else:
        what = f"the weighted {fit.objective} of {len(fit.series)} series"
    return f"{what} ({steps})"


@dataclass
class Ran:
    """What the search did, for the report."""

    reused: int = 0  # trials taken from an earlier run's results
    iterations: list[Iteration] = field(default_factory=list)  # SUFI-2's
    indices: dict[str, Any] | None = None  # SALib's analysis


def _search(options: Options, ready: Prepared, backend: Backend, bar: Progress, planned: int) -> Ran:
    results, fit = ready.results, ready.fit
    policy = FailurePolicy(results, planned, options.max_failures)
    if options.algorithm == "sufi2":
        batch = TrialBatch(backend, results, bar.update, policy)

        def ended(iteration: Iteration) -> None:
            bar.line(iteration_line(iteration, options.iterations))

        done = run_sufi2(ready.plan.parameters, batch, fit, options.trials, options.iterations, options.seed,
                         options.behavioural, options.out, ended)
        return Ran(batch.reused, done)
    if options.algorithm in ("sobol", "morris"):
        batch = TrialBatch(backend, results, bar.update, policy)
        indices = run_screening(options.algorithm, ready.plan.parameters, batch, options.trials, options.seed)
        return Ran(batch.reused, indices=indices)

    def record(outcome: Outcome) -> None:
        try:
            trial = results.record(outcome)
        except OSError as error:
            raise CalibrationError(f"cannot append trial {outcome.trial} to {options.out / 'trials.csv'}: {error.strerror or error}") from None
        bar.update(trial)

    # A failed trial's series score as the worst objective; the bar counts it.
    policy.on_failed = bar.update
    worst = [math.nan] * len(fit.evaluation())
    runner = Runner(backend, record, fit.searched, results.recorded(), results.next_trial(), policy, worst)
    with (options.out / "spotpy.log").open("a", encoding="utf-8") as log:
        run_search(options.algorithm, ready.plan.parameters, runner, fit, options.trials, options.seed, log)
    return Ran(runner.reused)


def run(options: Options, ready: Prepared, say: Callable[[str], None]) -> Ran:
    """The search, every trial recorded as it ends."""
    backend, client = _backend(options, ready)
    results, fit = ready.results, ready.fit
    iterations = options.iterations if options.algorithm == "sufi2" else 1
    planned = options.trials
    if options.algorithm in ("sobol", "morris"):
        # The largest balanced design that fits in --trials.
        planned = len(design(options.algorithm, ready.plan.parameters, options.trials, options.seed)[1])
    count = f"{iterations} iterations of {planned} trials" if iterations > 1 else f"{planned} trials"
    say(
        f"calibrating {ready.origin} with {ready.job.model.description}: {options.algorithm}, {count} by "
        f"{_describe(fit)}, {ready.time_step}, on {backend.description}, seed {options.seed}"
    )
    bar = Progress(planned * iterations, options.progress, say, iterations)
    failed = True
    try:
        ran = _search(options, ready, backend, bar, planned * iterations)
        failed = False
    except BaseException as error:
        if isinstance(error, KeyboardInterrupt):
            # The models run out of reach of Ctrl-C; the local ones end now
            # rather than when each is done.
            end_running_models()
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
    return ran


def report(options: Options, ready: Prepared, ran: Ran) -> list[str]:
    """summary.txt and summary.json, the best trial's series, the picture,
    and report.html."""
    trials: list[Trial] = [t for t in ready.results.trials if t.status == "ok"]
    model = ready.job.model
    fit = ready.fit
    lines = summary(ready.plan.parameters, trials, fit, model.description)
    if ran.reused:
        lines.append(f"{ran.reused} trials taken from the results of the earlier run")
    labels = [p.label for p in ready.plan.parameters]
    for iteration in ran.iterations:
        lines.append(iteration_line(iteration, len(ran.iterations)))
    if ran.indices:
        lines += indices_lines(ran.indices)
    if ran.iterations:
        last = ran.iterations[-1]
        lines.append(f"suggested ranges: {options.out / table_name(last.number)}")
        for note in last.update.notes:
            lines.append(f"  {note}")
    out = options.out
    dates = ready.results.dates
    synthetic = options.project is None and options.observed is None and options.observations is None
    try:
        best = best_trials(trials)[0]
        bands = ran.iterations[-1].bands if ran.iterations else None
        write_best(out / "best.csv", dates, fit, best, bands)
        data = summary_data(ready.plan.parameters, trials, fit, model.description)
        data["algorithm"] = options.algorithm
        if ran.iterations:
            data["iterations"] = [iteration_summary(it, labels) for it in ran.iterations]
        if ran.indices:
            data["indices"] = indices_summary(ran.indices)
        (out / "summary.json").write_text(json.dumps(data, indent=2) + "\n", encoding="utf-8")
        # The model's name before its path: SWAT, SWAT+.
        name = model.description.split(" (", 1)[0]
        picture = plot(out / "best.png", dates, fit, options.warm_up, trials, ready.time_step, model.is_standin, synthetic,
                       name)
        title = f"{ready.origin}: {options.algorithm}"
        page = page_data(ready.plan, ready.results.trials, best, fit, model.description, options.algorithm, dates,
                         ran.iterations, options.behavioural, ran.indices, title)
        try:
            html = write_report(out, page)
        except ImportError:
            html = None
        lines.append(f"results: {out / 'trials.csv'}, {out / 'best.csv'}, {out / 'summary.json'}")
        lines.append(f"picture: {picture}" if picture else "picture: none (matplotlib is not installed)")
        if html is not None:
            lines.append(f"report: {html}")
        (out / "summary.txt").write_text("\n".join(lines) + "\n", encoding="utf-8")
        failed = len(ready.results.trials) - len(trials)
        ready.results.status(f"complete: {len(ready.results.trials)} trials" + (f", {failed} failed" if failed else ""))
    except OSError as error:
        raise CalibrationError(
            f"the {len(trials)} trials are in {out / 'trials.csv'}, but the report could not be written: "
            f"{error.strerror or error}"
        ) from None
    return lines


def calibrate(options: Options, say: Callable[[str], None] = print) -> list[str]:
    ready = prepare(options, say)
    ran = run(options, ready, say)
    return report(options, ready, ran)
