"""The choices of a calibration run, as the command's flags give them."""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

# The batch systems whose jobs the trials may run on (--cluster).
CLUSTERS = ("slurm",)


@dataclass(frozen=True)
class Options:
    project: Path | None = None  # None: the bundled sample
    parameters: Path | None = None
    limits: Path | None = None
    observed: Path | None = None  # the single series of a reach's flow
    observations: Path | None = None  # the observations table: several series
    calibration: str | None = None  # FIRST:LAST; None: the whole printed period
    validation: str | None = None  # FIRST:LAST; None: no validation period
    swat: str | None = None
    reach: int | None = None
    warm_up: int = 0
    missing: tuple[float, ...] = ()  # missing-value codes of every observed series, such as -999
    timestep: str | None = None  # day, month or year for every series that sets none; None: its observed file's
    coverage: float = 1.0  # the share of a step's days observed for observed values added up to it
    algorithm: str = "lhs"  # a name of the registry (algorithms/)
    objective: str = "NSE"
    trials: int = 40  # per iteration, for an algorithm with iterations
    iterations: int = 1  # for an algorithm that takes them
    behavioural: float | None = None  # the objective a behavioural trial reaches; None: every trial
    model_timeout: float | None = None  # seconds a model run may take; None: no limit
    max_failures: float = 0.1  # the share of the run's trials that may fail
    workers: int = 2
    seed: int = 2022
    out: Path = Path("calibration-out")
    resume: bool = False
    overwrite: bool = False
    dask: bool = False
    scheduler: str | None = None
    cluster: str | None = None  # "slurm": the workers as batch jobs (slurm_cluster.py); None: no batch cluster
    queue: str | None = None  # the batch cluster's queue (SLURM's partition); None: Dask's config, or the default queue
    walltime: str | None = None  # each worker job's time limit; None: Dask's config
    memory: str | None = None  # each worker job's memory, such as 4GB; None: Dask's config
    work: Path | None = None  # where the workers keep their copies (default: memory where they fit, else in out)
    keep_work: bool = False
    progress: bool = True
    simulations_csv: bool = True  # simulations.csv beside simulations.parquet; False: the Parquet store alone
