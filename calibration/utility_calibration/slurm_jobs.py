"""What SLURM says of a run's worker jobs: their states as squeue gives
them, told in a line, and where a job's output went. Only the command asks
(the workers need none of it), with the user's own squeue."""

from __future__ import annotations

import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Mapping, Sequence

# The states of a job that has ended or is ending: its worker is gone or
# going, and SLURM will not start it again. Every other state (PENDING,
# CONFIGURING, RUNNING, SUSPENDED, REQUEUED, ...) may still give a worker.
ENDED = frozenset({"BOOT_FAIL", "CANCELLED", "COMPLETED", "COMPLETING", "DEADLINE", "FAILED", "NODE_FAIL",
                   "OUT_OF_MEMORY", "PREEMPTED", "REVOKED", "SPECIAL_EXIT", "STOPPED", "TIMEOUT"})

# squeue's own words for a job it no longer knows (ended long enough ago to
# be forgotten, MinJobAge): not a failure of squeue's.
FORGOTTEN = "Invalid job id"

SQUEUE_SECONDS = 30

GONE = "GONE"  # the state of a job squeue no longer lists


@dataclass(frozen=True)
class JobState:
    job: str
    state: str  # squeue's %T, such as PENDING; GONE for a job squeue no longer lists
    reason: str = ""  # squeue's %r, such as Resources or NonZeroExitCode; "None" where it gives none

    @property
    def ended(self) -> bool:
        return self.state in ENDED or self.state == GONE

    def __str__(self) -> str:
        if self.state == GONE:
            return f"job {self.job} ended (squeue no longer lists it)"
        why = f" ({self.reason})" if self.reason and self.reason != "None" else ""
        return f"job {self.job} {self.state}{why}"


class SqueueFailed(Exception):
    """squeue could not say (no controller, no squeue): the jobs' states are unknown."""


def parse_squeue(text: str, jobs: Sequence[str]) -> dict[str, JobState]:
    """The states of JOBS from squeue's lines "ID|STATE|REASON"; a job
    not among them has gone."""
    found: dict[str, JobState] = {}
    for line in text.splitlines():
        parts = line.strip().split("|")
        if len(parts) >= 2 and parts[0] in jobs:
            found[parts[0]] = JobState(parts[0], parts[1], parts[2] if len(parts) > 2 else "")
    return {job: found.get(job, JobState(job, GONE)) for job in jobs}


def job_states(jobs: Sequence[str]) -> dict[str, JobState]:
    """What squeue says of JOBS now (SqueueFailed where it cannot say)."""
    if not jobs:
        return {}
    command = ["squeue", "--noheader", "--states=all", f"--jobs={','.join(jobs)}", "--format=%i|%T|%r"]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=SQUEUE_SECONDS)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise SqueueFailed(f"squeue: {error}") from None
    if done.returncode != 0:
        said = " ".join(done.stderr.split()) or f"exit status {done.returncode}"
        if FORGOTTEN in said:
            # Every job it was asked of is forgotten (one it knew would be listed).
            return {job: JobState(job, GONE) for job in jobs}
        raise SqueueFailed(said)
    return parse_squeue(done.stdout, jobs)


def told(states: Mapping[str, JobState]) -> str:
    """The states as a line: "job 5 PENDING (Resources), job 6 RUNNING"."""
    return ", ".join(str(state) for state in states.values()) or "no job"


def output_file(job: str, log_directory: str | None, name: str | None, submitted_in: Path) -> Path:
    """Where a worker job's output goes: dask-jobqueue's log directory
    where one is set (its NAME-ID.err, the worker's own messages), else
    SLURM's slurm-ID.out in the folder it was submitted from."""
    if log_directory:
        return Path(log_directory) / f"{name or 'worker'}-{job}.err"
    return submitted_in / f"slurm-{job}.out"


def last_line(path: Path) -> str | None:
    """The last line a job's output file holds, where it can be read here."""
    try:
        with path.open("rb") as file:
            file.seek(0, 2)
            file.seek(max(0, file.tell() - 4096))
            lines = [line.strip() for line in file.read().decode("utf-8", "replace").splitlines() if line.strip()]
    except OSError:
        return None
    return lines[-1] if lines else None
