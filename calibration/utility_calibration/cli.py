"""The command: flags, then the main job."""

from __future__ import annotations

import argparse
import sys
from pathlib import Path
from typing import Sequence

from .errors import CalibrationError
from .options import ALGORITHMS, OBJECTIVES, Options

PROG = "utility-calibrate"


def parse_arguments(argv: Sequence[str] | None) -> Options:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Calibrate a SWAT2012 project: write trial parameter values with the utility module, run the "
        "model, score the simulated series against observations. With no flags: the bundled sample and the stand-in "
        "model (not SWAT).",
    )
    project = parser.add_argument_group("the project")
    project.add_argument("--project", type=Path, help="a TxtInOut folder, or a folder holding one (default: the bundled sample)")
    given = project.add_mutually_exclusive_group()
    given.add_argument("--observed", type=Path, help="the observed flow of the reach: a CSV of date and value in m3/s, or a "
                       "daily-values RDB file (ft3/s); gaps allowed")
    given.add_argument("--observations", type=Path, metavar="FILE", help="table of the series to fit, a line each: name file "
                       "variable object observed weight unit [objective]")
    project.add_argument("--parameters", type=Path, help="parameter table, lines such as 'r__CN2.mgt -0.2 0.2' (default: the streamflow table)")
    project.add_argument("--limits", type=Path, help="lines 'NAME min max' that replace or add to the physical limits")
    project.add_argument("--swat", metavar="PATH", help="the SWAT executable (default: the stand-in model, not SWAT)")
    project.add_argument("--reach", type=int, help="reach whose flow --observed holds (default: the outlet, from fig.fig)")
    project.add_argument("--warm-up", type=int, default=0, metavar="STEPS", help="printed time steps left out of the scores (default 0)")
    search = parser.add_argument_group("the search")
    search.add_argument("--algorithm", choices=ALGORITHMS, default="lhs", help="spotpy algorithm (default lhs)")
    search.add_argument("--objective", choices=OBJECTIVES, default="NSE",
                        help="objective function of the series that name none (default NSE)")
    search.add_argument("--calibration", metavar="FIRST:LAST", help="the period the search sees, such as "
                        "1983-01-01:1984-12-31 (default: the whole printed period)")
    search.add_argument("--validation", metavar="FIRST:LAST", help="a period scored apart, never searched")
    search.add_argument("--trials", type=int, default=40, help="number of trials (default 40)")
    search.add_argument("--seed", type=int, default=2022, help="random seed of the search (default 2022)")
    work = parser.add_argument_group("the work")
    work.add_argument("--workers", type=int, default=2, help="local workers, each with its own working copy (default 2)")
    cluster = work.add_mutually_exclusive_group()
    cluster.add_argument("--dask", action="store_true", help="run the trials on a local Dask cluster of --workers processes")
    cluster.add_argument("--scheduler", metavar="ADDRESS", help="run the trials on the workers of this Dask scheduler")
    work.add_argument("--work-dir", type=Path, metavar="DIR", help="folder for the local workers' copies, such as /dev/shm (default: in --out)")
    work.add_argument("--keep-work", action="store_true", help="keep the working copies (kept anyway when a run fails)")
    work.add_argument("--no-progress", action="store_true", help="no progress bar")
    results = parser.add_argument_group("the results")
    results.add_argument("--out", type=Path, default=Path("calibration-out"), help="results folder (default ./calibration-out)")
    again = results.add_mutually_exclusive_group()
    again.add_argument("--resume", action="store_true", help="go on from the trials already in --out")
    again.add_argument("--overwrite", action="store_true", help="remove the results already in --out and start again")
    args = parser.parse_args(argv)
    for option in ("trials", "workers"):
        if getattr(args, option) < 1:
            parser.error(f"--{option} must be at least 1")
    if args.warm_up < 0:
        parser.error("--warm-up must be 0 or more")
    return Options(
        project=args.project, parameters=args.parameters, limits=args.limits, observed=args.observed,
        observations=args.observations, calibration=args.calibration, validation=args.validation, swat=args.swat,
        reach=args.reach, warm_up=args.warm_up, algorithm=args.algorithm, objective=args.objective, trials=args.trials,
        workers=args.workers, seed=args.seed, out=args.out, resume=args.resume, overwrite=args.overwrite,
        dask=args.dask, scheduler=args.scheduler, work=args.work_dir, keep_work=args.keep_work, progress=not args.no_progress,
    )


def main(argv: Sequence[str] | None = None) -> int:
    options = parse_arguments(argv)
    try:
        from .job import calibrate
    except ImportError as error:
        print(f"{PROG}: error: {error.name or error} is not installed: pip install 'swat-utility[calibration]'", file=sys.stderr)
        return 2
    try:
        lines = calibrate(options)
    except CalibrationError as error:
        print(f"{PROG}: error: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted; the trials that ended are in {options.out}", file=sys.stderr)
        return 130
    print("\n".join(lines))
    return 0
