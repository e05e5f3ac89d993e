"""The command: flags, then the main job."""

from __future__ import annotations

import argparse
import dataclasses
import math
import sys
from pathlib import Path
from typing import Any, NoReturn, Sequence

from . import algorithms, batch_settings
from .api import run
from .algorithms.base import OPTIONAL_SETTINGS
from .errors import CalibrationError
from .interrupts import Interrupted
from .options import CLUSTERS, Options
from .signals import handled
from .scores import OBJECTIVES
from .version import DISTRIBUTION, __version__

PROG = "utility-calibrate"


class _Parser(argparse.ArgumentParser):
    """A command-line error is one line, as every other failure of the
    command is, where argparse would print the usage first."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {' '.join(message.splitlines())}; see {self.prog} --help\n")


def _share(text: str) -> float | None:
    """10% or 0.1; None where it is no share from 0 to 1."""
    try:
        value = float(text[:-1]) / 100 if text.strip().endswith("%") else float(text)
    except ValueError:
        return None
    return value if 0 <= value <= 1 else None


# The command's defaults are Options' own.
DEFAULTS: dict[str, Any] = {f.name: f.default for f in dataclasses.fields(Options)}


def _algorithm_help() -> str:
    entries = "; ".join(f"{entry.name}: {entry.help}" for entry in algorithms.ENTRIES)
    return f"{entries} (default {DEFAULTS['algorithm']})"


def _takers(setting: str) -> str:
    return " or ".join(entry.name for entry in algorithms.ENTRIES if setting in entry.takes)


def _required(setting: str) -> str:
    """'; NAME needs it' for the algorithms that require SETTING."""
    names = " and ".join(entry.name for entry in algorithms.ENTRIES if setting in entry.requires)
    return f"; {names} {'need' if ' and ' in names else 'needs'} it" if names else ""


def _check_settings(parser: argparse.ArgumentParser, args: argparse.Namespace) -> None:
    """The optional settings go with the algorithms that take them, and
    those an algorithm requires are given."""
    chosen = algorithms.algorithm(args.algorithm)
    for setting in OPTIONAL_SETTINGS:
        flag = "--" + setting.replace("_", "-")
        given = getattr(args, setting) != DEFAULTS[setting]
        if given and setting not in chosen.takes:
            parser.error(f"{flag} goes with --algorithm {_takers(setting)}")
        if not given and setting in chosen.requires:
            parser.error(f"--algorithm {chosen.name} needs {flag}")


# The flags of the few settings of --cluster's jobs people change from run to run.
BATCH_FLAGS = {"--queue": "each job's queue (SLURM's partition) (default: Dask's config, else the cluster's default)",
               "--walltime": "each job's time limit, such as 12:00:00 (default: Dask's config)",
               "--memory": "each job's memory, such as 4GB (default: Dask's config, else 2GB)"}


def parse_arguments(argv: Sequence[str] | None) -> Options:
    parser = _Parser(
        prog=PROG,
        description="Calibrate a SWAT2012 or SWAT+ project: write trial parameter values with the utility module, run the "
        "model, score the simulated series against observations. With no flags: the bundled sample and the stand-in "
        "model (not SWAT).",
    )
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__} ({DISTRIBUTION} {__version__})")
    project = parser.add_argument_group("the project")
    project.add_argument("--project", type=Path, help="a SWAT2012 or SWAT+ TxtInOut folder, or a folder holding one (default: the bundled sample)")
    given = project.add_mutually_exclusive_group()
    given.add_argument("--observed", type=Path, help="the observed flow of the reach: a CSV of date and value in m3/s, or a "
                       "daily-values RDB file (ft3/s); gaps allowed")
    given.add_argument("--observations", type=Path, metavar="FILE", help="table of the series to fit, a line each: name file "
                       "variable object observed weight unit [objective]")
    project.add_argument("--parameters", type=Path, help="parameter table, lines such as 'r__CN2.mgt -0.2 0.2' (SWAT+: 'r__cn2.hru -0.2 0.2') (default: the streamflow table)")
    project.add_argument("--limits", type=Path, help="lines 'NAME min max' that replace or add to the physical limits (SWAT2012; SWAT+ takes cal_parms.cal's)")
    project.add_argument("--swat", metavar="PATH", help="the SWAT2012 or SWAT+ executable (default: the stand-in model, not SWAT)")
    project.add_argument("--reach", type=int, help="reach (SWAT+: channel) whose flow --observed holds (default: the outlet, from fig.fig or chandeg.con)")
    project.add_argument("--warm-up", type=int, default=DEFAULTS["warm_up"], metavar="STEPS",
                         help=f"printed time steps left out of the scores (default {DEFAULTS['warm_up']})")
    project.add_argument("--missing", type=float, action="append", default=[], metavar="VALUE",
                         help="a missing-value code of the observed files, such as -999, taken as a gap (repeatable; the "
                         "observations table's missing=VALUE gives one series its own); a negative flow, load or "
                         "concentration is refused otherwise")
    project.add_argument("--timestep", choices=("day", "month", "year"), help="the time step of every series that sets "
                         "none in the observations table (default: its observed file's dates), such as month to score "
                         "daily observations as monthly values")
    project.add_argument("--coverage", type=float, default=DEFAULTS["coverage"], metavar="SHARE",
                         help="the share of a month's or year's days that must be observed for observed values added up "
                         f"to it to count (default {DEFAULTS['coverage']:g}: every day)")
    search = parser.add_argument_group("the search")
    search.add_argument("--algorithm", choices=algorithms.names(), default=DEFAULTS["algorithm"], help=_algorithm_help())
    search.add_argument("--objective", choices=OBJECTIVES, default=DEFAULTS["objective"],
                        help=f"objective function of the series that name none (default {DEFAULTS['objective']})")
    search.add_argument("--calibration", metavar="FIRST:LAST", help="the period the search sees, such as "
                        "1983-01-01:1984-12-31 (default: the whole printed period)")
    search.add_argument("--validation", metavar="FIRST:LAST", help="a period scored apart, never searched")
    search.add_argument("--trials", type=int, default=DEFAULTS["trials"],
                        help=f"number of trials; with {_takers('iterations')}, of each iteration (default {DEFAULTS['trials']})")
    search.add_argument("--iterations", type=int, default=DEFAULTS["iterations"], metavar="K",
                        help=f"{_takers('iterations')}: iterations, each sampling the ranges the one before suggests "
                        f"(default {DEFAULTS['iterations']})")
    search.add_argument("--behavioural", type=float, default=DEFAULTS["behavioural"], metavar="VALUE",
                        help=f"{_takers('behavioural')}: the objective a trial must reach to count in the band "
                        f"(scores best at 0: at most VALUE in size; default: every trial{_required('behavioural')})")
    search.add_argument("--seed", type=int, default=DEFAULTS["seed"], help=f"random seed of the search (default {DEFAULTS['seed']})")
    work = parser.add_argument_group("the work")
    work.add_argument("--model-timeout", type=float, metavar="SECONDS", help="end a model run that takes longer, with "
                      "every process it started, and record the trial as failed (default: no limit)")
    work.add_argument("--max-failures", default=f"{100 * DEFAULTS['max_failures']:g}%", metavar="SHARE",
                      help="the share of the trials that may fail (a model error or a timeout) before the run stops, as "
                      f"10%% or 0.1 (default {100 * DEFAULTS['max_failures']:g}%%); the run stops anyway when no trial "
                      "has run well before the first failure")
    work.add_argument("--workers", type=int, default=DEFAULTS["workers"],
                      help=f"local workers, each with its own working copy; with --cluster, the batch jobs "
                      f"(default {DEFAULTS['workers']})")
    cluster = work.add_mutually_exclusive_group()
    cluster.add_argument("--dask", action="store_true", help="run the trials on a local Dask cluster of --workers processes")
    cluster.add_argument("--scheduler", metavar="ADDRESS", help="run the trials on the workers of this Dask scheduler")
    cluster.add_argument("--cluster", choices=CLUSTERS, help="run the trials on --workers Dask workers started as batch "
                         "jobs of this kind through dask-jobqueue, configured by the jobqueue section of Dask's config")
    for flag, what in BATCH_FLAGS.items():
        work.add_argument(flag, metavar=flag[2:].upper(), help=f"--cluster: {what}")
    work.add_argument("--work-dir", type=Path, metavar="DIR", help="folder for the workers' copies, on every Dask worker too (default: /dev/shm where "
                      "the copies fit, else in --out; on Dask the worker's temporary folder)")
    work.add_argument("--keep-work", action="store_true", help="keep the working copies (kept anyway when a run fails)")
    work.add_argument("--no-progress", action="store_true", help="no progress bar")
    results = parser.add_argument_group("the results")
    results.add_argument("--out", type=Path, default=DEFAULTS["out"], help=f"results folder (default ./{DEFAULTS['out']})")
    again = results.add_mutually_exclusive_group()
    again.add_argument("--resume", action="store_true", help="go on from the trials already in --out")
    again.add_argument("--overwrite", action="store_true", help="remove the results already in --out and start again")
    results.add_argument("--no-simulations-csv", action="store_true", help="write the simulated series to "
                         "simulations.parquet alone, not to simulations.csv too (which is text: over a gigabyte for "
                         "thousands of trials of daily series)")
    args = parser.parse_args(argv)
    for option in ("trials", "workers", "iterations"):
        if getattr(args, option) < 1:
            parser.error(f"--{option} must be at least 1")
    if args.warm_up < 0:
        parser.error("--warm-up must be 0 or more")
    if args.model_timeout is not None and not (args.model_timeout > 0 and math.isfinite(args.model_timeout)):
        parser.error("--model-timeout must be a number of seconds above 0")
    if not 0 < args.coverage <= 1:
        parser.error("--coverage must be a share above 0 and at most 1, such as 0.9")
    share = _share(args.max_failures)
    if share is None:
        parser.error(f"--max-failures {args.max_failures!r}: give a share such as 10% or 0.1, from 0 to 1")
    _check_settings(parser, args)
    for flag in BATCH_FLAGS:
        if getattr(args, flag[2:]) is not None and args.cluster is None:
            parser.error(f"{flag} goes with --cluster {' or '.join(CLUSTERS)}")
    try:
        batch_settings.check(args.queue, args.walltime, args.memory)
    except CalibrationError as error:
        parser.error(str(error))
    return Options(
        project=args.project, parameters=args.parameters, limits=args.limits, observed=args.observed,
        observations=args.observations, calibration=args.calibration, validation=args.validation, swat=args.swat,
        reach=args.reach, warm_up=args.warm_up, timestep=args.timestep, coverage=args.coverage, algorithm=args.algorithm, objective=args.objective, trials=args.trials,
        iterations=args.iterations, behavioural=args.behavioural, model_timeout=args.model_timeout, max_failures=share,
        workers=args.workers, seed=args.seed, out=args.out, resume=args.resume, overwrite=args.overwrite,
        dask=args.dask, scheduler=args.scheduler, cluster=args.cluster, queue=args.queue, walltime=args.walltime,
        memory=args.memory, work=args.work_dir, keep_work=args.keep_work, progress=not args.no_progress,
        missing=tuple(args.missing), simulations_csv=not args.no_simulations_csv,
    )


def _printable_streams() -> None:
    """What the command prints (≥, ³, a project's names) is not lost to an
    encoding error where its output goes to a file or a pipe on Windows,
    which encodes it in the system's code page (cp1252 and the like): a
    character the code page lacks is printed as '?'."""
    for stream in (sys.stdout, sys.stderr):
        reconfigure = getattr(stream, "reconfigure", None)
        encoding = (getattr(stream, "encoding", None) or "utf-8").lower().replace("-", "").replace("_", "")
        if reconfigure is not None and encoding != "utf8":
            reconfigure(errors="replace")


def main(argv: Sequence[str] | None = None) -> int:
    _printable_streams()
    options = parse_arguments(argv)
    # The handlers stay while the command says how it ended: a second
    # signal then ends it at once, as during the clean-up.
    with handled(PROG):
        try:
            lines = run(options, say=print).lines
        except CalibrationError as error:
            print(f"{PROG}: error: {error}", file=sys.stderr)
            return 2
        except KeyboardInterrupt as error:
            # Interrupted is not failed: the trials cut short are recorded nowhere, and --resume runs them.
            stopped = error if isinstance(error, Interrupted) else Interrupted()
            print(f"{PROG}: interrupted by {stopped.name}; the trials that ended are in {options.out}, and --resume "
                  "runs the others", file=sys.stderr)
            return stopped.exit_status
    print("\n".join(lines))
    return 0
