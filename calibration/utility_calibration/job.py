"""The main job, in three phases: prepare (read the project, the observed
series and the table, plan and check the writes, open the results folder),
run (the search on the workers) and report."""

from __future__ import annotations

import uuid
from importlib import resources
from pathlib import Path
from dataclasses import dataclass
from typing import Callable, Mapping, Sequence

# Every trial is scored with spotpy's objective functions, whichever
# algorithm runs: without spotpy the command stops here, and says so.
import spotpy  # noqa: F401

from .errors import CalibrationError
from .processes import end_running_models
from .observed import read_series
from .contract import Plan, ProjectKind
from .kinds import kind_of
from .swat2012.outputs import object_name
from .periods import check_within, periods
from .options import Options
from .report import best_trials, plot, summary, summary_data, write_best, write_json, write_summary
from .results import Results, Trial, check_folder
from .series import Fit, Scores, SeriesDefinition, fit_series, outlet_flow, read_observations
from .backends import Backend, DaskBackend, ThreadBackend
from .checks_folder import ChecksFolder
from .progress import Progress
from .runner import Runner
from .trial import Workload, forget_logs
from .failures import FailurePolicy
from .algorithms import algorithm
from .algorithms.base import Algorithm, Finding, Planned, Search, Settings
from .report_data import page_data, title
from .report_html import Page, write_report

SAMPLE = Path(str(resources.files(__package__).joinpath("sample")))


@dataclass
class Prepared:
    """What the run and the report need, found before the first trial."""

    origin: Path
    time_step: str
    fit: Fit
    plan: Plan
    workload: Workload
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


def _checks(options: Options, run_id: str) -> ChecksFolder:
    # The checks run where the workers' copies will: --work-dir, when it is a folder; --out otherwise.
    if options.work is not None and options.work.is_dir():
        return ChecksFolder(options.work, run_id)
    made = not options.out.exists()
    check_folder(options.out)
    return ChecksFolder(options.out, run_id, made)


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
    run_id = uuid.uuid4().hex[:12]
    checks = _checks(options, run_id)
    with checks.folder("writes") as scratch:
        kind.check(origin, plan, limits, scratch)
    model = kind.model(options.swat)
    chosen = algorithm(options.algorithm)
    need = chosen.minimum_trials(len(plan.parameters))
    if options.trials < need:
        raise CalibrationError(f"{chosen.name} needs at least {need} trials for {len(plan.parameters)} parameters")
    planned = chosen.planned(settings(options), len(plan.parameters))
    if planned.why:
        say(planned.why)
    if len(fitted) < chosen.minimum_series:
        raise CalibrationError(f"{chosen.name} needs at least {chosen.minimum_series} series; --observations gives them")
    with checks.folder("model") as scratch:
        for line in kind.verify(origin, plan, readers, model, scratch, options.workers):
            say(line)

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
    logs = options.out.resolve() / "logs"
    if not options.resume:
        forget_logs(logs)
    workload = Workload(origin, plan.parameters, limits, plan.writes, readers, len(dates), model, options.model_timeout,
                        logs)
    return Prepared(origin, time_step, fit, plan, workload, results, base, run_id)


def _backend(options: Options, ready: Prepared) -> Backend:
    try:
        if options.dask or options.scheduler:
            return DaskBackend.start(ready.workload, ready.run_id, options.scheduler, options.workers)
        return ThreadBackend(ready.workload, options.workers, ready.base)
    except BaseException as error:
        ready.results.status(f"failed before the first trial: {error}")
        ready.results.close()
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


def settings(options: Options) -> Settings:
    return Settings(options.trials, options.seed, options.iterations, options.behavioural)


@dataclass
class Ran:
    """What the search did, for the report."""

    algorithm: Algorithm
    finding: Finding
    reused: int = 0  # trials taken from an earlier run's results


def run(options: Options, ready: Prepared, say: Callable[[str], None]) -> Ran:
    """The search, every trial recorded as it ends."""
    chosen = algorithm(options.algorithm)
    planned: Planned = chosen.planned(settings(options), len(ready.plan.parameters))
    backend = _backend(options, ready)
    results, fit = ready.results, ready.fit
    count = f"{planned.iterations} iterations of {planned.trials} trials" if planned.iterations > 1 else f"{planned.trials} trials"
    say(
        f"calibrating {ready.origin} with {ready.workload.model.description}: {chosen.name}, {count} by "
        f"{_describe(fit)}, {ready.time_step}, on {backend.description}, seed {options.seed}"
    )
    bar = Progress(planned.total, options.progress, say, planned.iterations)
    failed = True
    try:
        runner = Runner(backend, results, FailurePolicy(results, planned.total, options.max_failures), bar.update)
        search = Search(ready.plan.parameters, runner, fit, settings(options), options.out, bar.line)
        ran = Ran(chosen, chosen.run(search), runner.reused)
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
    return ran


def report(options: Options, ready: Prepared, ran: Ran) -> list[str]:
    """summary.txt and summary.json, the best trial's series, the picture,
    and report.html."""
    trials: list[Trial] = [t for t in ready.results.trials if t.status == "ok"]
    model = ready.workload.model
    fit = ready.fit
    chosen, finding = ran.algorithm, ran.finding
    lines = summary(ready.plan.parameters, trials, fit, model.description)
    if ran.reused:
        lines.append(f"{ran.reused} trials taken from the results of the earlier run")
    lines += chosen.summary_lines(finding)
    out = options.out
    dates = ready.results.dates
    synthetic = options.project is None and options.observed is None and options.observations is None
    try:
        best = best_trials(trials)[0]
        write_best(out / "best.csv", dates, fit, best, chosen.bands(finding))
        data = summary_data(ready.plan.parameters, trials, fit, model.description)
        data["algorithm"] = chosen.name
        data.update(chosen.summary_json(finding))
        write_json(out / "summary.json", data)
        # The model's name before its path: SWAT, SWAT+.
        name = model.description.split(" (", 1)[0]
        picture = plot(out / "best.png", dates, fit, options.warm_up, trials, ready.time_step, model.is_standin, synthetic,
                       name)
        page = Page(page_data(ready.plan, ready.results.trials, best, fit, model.description, chosen.name, dates,
                              options.behavioural, title(options.project, chosen.name), ready.origin))
        try:
            html = write_report(out, page.title, chosen.report_sections(finding, page))
        except ImportError:
            html = None
        lines.append(f"results: {out / 'trials.csv'}, {out / 'best.csv'}, {out / 'summary.json'}")
        lines.append(f"picture: {picture}" if picture else "picture: none (matplotlib is not installed)")
        if html is not None:
            lines.append(f"report: {html}")
        write_summary(out / "summary.txt", lines)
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
