"""The main job, in three phases: prepare (read the project, the observed
series and the table, plan and check the writes, open the results folder),
run (the search on the workers) and report."""

from __future__ import annotations

import uuid
from signal import SIGINT
from importlib import resources
from pathlib import Path
from dataclasses import dataclass, replace
from typing import Callable, Mapping, Sequence

# Every trial is scored with spotpy's objective functions, whichever
# algorithm runs: without spotpy the command stops here, and says so.
import spotpy  # noqa: F401

from .errors import CalibrationError
from . import interrupts, work_folders, work_place
from .interrupts import Interrupted
from .processes import end_running_models
from .observed import read_series
from .contract import Plan, ProjectKind
from .kinds import kind_of
from .periods import check_within, periods
from .options import Options
from .report import best_trials, plot, summary, summary_data, write_best, write_json, write_summary
from .results import Results, Trial, check_folder
from .aggregate import step_word
from .series import Fit, Scores, SeriesDefinition, fit_series, outlet_flow, read_observations
from .backends import Backend, ThreadBackend
from .checks_folder import ChecksFolder
from .progress import Progress
from .runner import Runner
from .trial import Workload, forget_logs
from .failures import FailurePolicy
from .algorithms import algorithm
from .algorithms.base import Algorithm, Finding, Planned, Search, Settings
from .report_data import page_data, title
from .report_html import Page, write_report
from .processes import executable
from .run_settings import Inputs, RunComplete, check_resume, started, store
from .path_limits import check_lengths
from .separation import check_apart
from .version import __version__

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
    base: Path  # the local workers' copies (a Dask worker chooses its own)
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


def _object_number(kind: ProjectKind, origin: Path, definition: SeriesDefinition) -> int:
    """The object's number; a kind that knows its objects' names (SWAT+)
    finds a name's."""
    if isinstance(definition.object, int):
        return definition.object
    find = getattr(kind, "object_number", None)
    if find is None:
        raise CalibrationError(f"series {definition.name}: object {definition.object!r} is not a number: {kind.name} "
                               f"numbers its {definition.object_name}s")
    number: int = find(origin, definition.file, definition.object, f"series {definition.name}")
    return number


def _work_base(options: Options, run_id: str, origin: Path) -> Path:
    """The local workers' copies: below --work-dir where it is given, in
    memory where they fit (work_place.py), in --out otherwise. A Dask
    worker chooses its own (dask_backend.py)."""
    memory = None
    if options.work is None and not (options.dask or options.scheduler or options.cluster):
        memory = work_place.memory_folder(options.workers, work_place.project_size(origin))
    if memory is not None:
        # A folder shared with every other program: named for the command.
        base = memory / f"utility-calibrate-{run_id}"
    else:
        base = (options.work or options.out).resolve() / f"work-{run_id}"
    if not (options.dask or options.scheduler or options.cluster):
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
    check_lengths([("--project", options.project), ("--out", options.out), ("--work-dir", options.work),
                   ("--swat", options.swat)])
    sample = options.project is None
    path = SAMPLE if options.project is None else options.project
    kind = kind or kind_of(path)
    origin = kind.find(path)
    check_apart(origin, options.out, options.work)
    definitions = tuple(replace(d, object_name=kind.object_name(d.file),
                                missing=tuple(dict.fromkeys((*d.missing, *options.missing))))
                        for d in _definitions(options, kind, origin, sample))
    dates, time_step = kind.dates(origin, [d.file for d in definitions])
    ranges = periods(options.calibration, options.validation, dates)
    check_within(ranges, dates, min(options.warm_up, len(dates) - 1))
    readers = tuple(
        (d.name, kind.reader(origin, d.file, d.variable, _object_number(kind, origin, d), f"series {d.name}"))
        for d in definitions
    )
    timestep = step_word(options.timestep, "--timestep") if options.timestep else None
    fitted = tuple(fit_series(d, dates, time_step, options.warm_up, ranges, kind.unit(origin, d.file, d.variable),
                              model=kind.name, timestep=timestep, coverage=options.coverage)
                   for d in definitions)
    fit = Fit(tuple(f for f in fitted if f.scored), ranges, options.objective, tuple(f for f in fitted if not f.scored))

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
    if len(fit.series) < chosen.minimum_series:
        raise CalibrationError(f"{chosen.name} needs at least {chosen.minimum_series} series, this run has {len(fit.series)}; "
                               "--observations gives several")
    inputs = Inputs(origin, parameter_path, tuple(d.observed for d in definitions if d.observed is not None),
                    executable(options.swat, "model") if options.swat is not None else None,
                    definitions[0].object if options.observations is None else None,
                    planned.iterations)
    now = started(options, inputs)
    # A resume that would change the run is refused before the model's checks and before anything is written.
    kept = check_resume(options.out, now, options.resume)
    with checks.folder("model") as scratch:
        for line in kind.verify(origin, plan, readers, model, scratch, options.workers):
            say(line)

    base = _work_base(options, run_id, origin)
    names = [f.name for f in fit.every]

    def scored(simulated: Mapping[str, Sequence[float]]) -> tuple[Scores, dict[str, float]]:
        found = fit.scores(simulated)
        return found, fit.combined(found)

    # Results-folder problems end the run here, before any trial.
    try:
        results = Results(options.out, [p.label for p in plan.parameters], dates, names, fit.period_names, scored,
                          options.resume, options.overwrite, scored_series=[f.name for f in fit.series],
                          simulations_csv=options.simulations_csv)
        if not kept:
            try:
                store(options.out, now, __version__)
            except BaseException:
                results.close()
                raise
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
        if options.cluster:
            from .slurm_cluster import start

            return start(ready.workload, ready.run_id, options)
        if options.dask or options.scheduler:
            try:
                from .dask_backend import DaskBackend
            except ImportError:
                raise CalibrationError("Dask is not installed: pip install 'dask[distributed]' (or the calibration extra)") from None
            return DaskBackend.start(ready.workload, ready.run_id, options.scheduler, options.workers, options.work)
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
        what = f"{fit.objective_of(fit.series[0])} of {d.variable} of {d.object_name} {d.object}"
    else:
        what = f"the weighted {fit.objective} of {len(fit.series)} series"
    coarser = [f"{f.name} {f.steps.step} ({f.steps.how} of the {f.steps.printed} values)"
               for f in fit.series if f.steps is not None and not f.steps.same]
    kept = [f"{len(fit.kept)} series without observations"] if fit.kept else []
    return f"{what} ({steps}{''.join('; ' + c for c in coarser + kept)})"


def _copies(folders: Sequence[Path]) -> str:
    """Where the working copies are, for the line the run starts with."""
    return f" (working copies in {'; '.join(str(f) for f in folders)})" if folders else ""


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
        f"{_describe(fit)}, {ready.time_step}, on {backend.description}{_copies(backend.folders)}, seed {options.seed}"
    )
    bar = Progress(planned.total, options.progress, say, planned.iterations)
    complete = False
    stopped: Interrupted | None = None
    bare = False  # the interpreter's own Ctrl-C, which nobody else clears
    earlier = work_folders.noted(results.out)
    # Should a second signal end the command before the clean-up could.
    interrupts.parting(lambda: results.status(_interrupted(results, Interrupted(interrupts.received() or SIGINT))))
    try:
        for folder in backend.folders:
            work_folders.note(results.out, folder)
        interrupts.check()
        runner = Runner(backend, results, FailurePolicy(results, planned.total, options.max_failures), bar.update)
        search = Search(ready.plan.parameters, runner, fit, settings(options), options.out, bar.line)
        ran = Ran(chosen, chosen.run(search), runner.reused)
        complete = True
    except KeyboardInterrupt as error:
        if isinstance(error, Interrupted):
            stopped = error
        else:
            # The interpreter's own Ctrl-C (a call from a program, with no
            # handler of the command's): marked before the models end, so that
            # none of them is taken for failed.
            bare, stopped = True, Interrupted()
            interrupts.receive(stopped.signum)
        # The models run out of reach of the signal: they end now rather
        # than when each is done.
        end_running_models()
        results.status(_interrupted(results, stopped))
        if bare:
            raise stopped from error
        raise
    except BaseException as error:
        results.status(f"failed after {len(results.trials)} trials: {str(error) or type(error).__name__}")
        raise
    finally:
        bar.close()
        # A run that completes the results removes every run's copies
        # (unless told to keep them); one that does not keeps its own, for a
        # look or for the resume.
        removes = complete and not options.keep_work
        backend.close(keep=not removes, earlier=[f for f in earlier if f not in backend.folders] if removes else [])
        if removes:
            work_folders.forget(results.out)
        results.close()
        if stopped is not None:
            # The trials that ended during the clean-up are counted too.
            results.status(_interrupted(results, stopped))
        interrupts.parting(None)
        if bare:
            interrupts.clear()
    return ran


def _interrupted(results: Results, stopped: Interrupted) -> str:
    return f"interrupted after {len(results.trials)} trials ({stopped.name})"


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
        ready.results.add_columns(chosen.trial_columns(finding))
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
    try:
        ready = prepare(options, say)
    except RunComplete as complete:
        return [str(complete)]
    ran = run(options, ready, say)
    return report(options, ready, ran)
