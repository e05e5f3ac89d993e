"""The calibration workload the command's benchmarks share: a SWAT2012
project, five parameters in .mgt, .gw, .hru and .sol, two series of
output.rch (one on the bundled sample, which has one reach), and a model that sleeps a fixed time and then writes the
outputs of a real run into its folder.

The model is a shell script that notes when each run starts and ends (one
line each in a log), so that the command's own work per trial can be told
from the model's: the time a working copy waits between the end of one
model run and the start of its next is what the command spends on the
trial's files, its scores and its records.

    from calibration_workload import Workload
    workload = Workload.prepare(folder, project=None, sleep=1.0)
    figures = workload.run(["--workers", "2"], out=folder / "out")

The project defaults to the real 807-HRU project where it lies beside this
repository (../shared/swat-project), the bundled sample otherwise. The
outputs the model writes are made once, by the stand-in model, on the
project as it is.
"""

from __future__ import annotations

import datetime
import os
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
REAL_PROJECT = REPO.parent / "shared" / "swat-project" / "TxtInOut"
SAMPLE_PROJECT = REPO / "calibration" / "utility_calibration" / "sample" / "TxtInOut"
STANDIN = REPO / "calibration" / "utility_calibration" / "swat2012" / "standin_model.py"

PARAMETERS = """\
r__CN2.mgt        -0.2  0.2
v__ALPHA_BF.gw     0    1
v__GW_DELAY.gw    30  450
r__HRU_SLP.hru    -0.2  0.2
r__SOL_AWC.sol    -0.2  0.2
"""

# The model: the run's start and end noted in the log, the sleep, the
# outputs of a real run copied in as the model would write them.
MODEL = """\
#!/bin/sh
echo "start $(date +%s.%N) $(pwd)" >> "{log}"
sleep {sleep}
cp "{outputs}/output.rch" "{outputs}/output.sub" .
echo "  Execution successfully completed"
echo "end $(date +%s.%N) $(pwd)" >> "{log}"
"""

OUTPUTS = ("output.rch", "output.sub")


def default_project() -> Path:
    return REAL_PROJECT if (REAL_PROJECT / "file.cio").exists() else SAMPLE_PROJECT


@dataclass(frozen=True)
class Figures:
    """One run of the command: wall seconds, the model runs, the median
    model time and the median work per trial beyond it."""

    wall: float
    runs: int
    model: float  # median seconds of a model run
    work: float  # median seconds between a copy's model runs
    model_total: float  # sum of the model runs' seconds

    def efficiency(self, workers: int) -> float:
        """wall / (model time / workers): 1 where the workers only ever ran the model."""
        return self.wall / (self.model_total / workers)


@dataclass(frozen=True)
class Workload:
    folder: Path
    project: Path
    model: Path
    log: Path

    @classmethod
    def prepare(cls, folder: Path, project: Path | None = None, sleep: float = 1.0) -> "Workload":
        """The workload in FOLDER: the project as given (not copied; the
        command copies it), the outputs, the tables and the model."""
        project = (project or default_project()).resolve()
        folder.mkdir(parents=True, exist_ok=True)
        outputs = folder / "outputs"
        if not all((outputs / name).exists() for name in OUTPUTS):
            made = folder / "standin-run"
            shutil.rmtree(made, ignore_errors=True)
            shutil.copytree(project, made)
            subprocess.run([sys.executable, str(STANDIN), str(made)], check=True, stdout=subprocess.DEVNULL)
            outputs.mkdir(exist_ok=True)
            for name in OUTPUTS:
                shutil.copyfile(made / name, outputs / name)
            shutil.rmtree(made)
        (folder / "parameters.txt").write_text(PARAMETERS, encoding="utf-8")
        reaches = _reach_flows(outputs / "output.rch")
        lines = []
        # The bundled sample routes one subbasin through one reach: one series there.
        for reach, weight in [(r, w) for r, w in ((1, 1), (2, 0.5)) if r in reaches]:
            name = f"flow_{reach}"
            with (folder / f"{name}.csv").open("w", encoding="utf-8") as stream:
                stream.write("date,flow\n")
                for day, flow in reaches[reach]:
                    stream.write(f"{day},{flow * 1.1:.4f}\n")
            lines.append(f"{name} output.rch FLOW_OUTcms {reach} {name}.csv {weight} m3/s\n")
        (folder / "observations.txt").write_text("".join(lines), encoding="utf-8")
        log = folder / "model-times.log"
        model = folder / "model.sh"
        model.write_text(MODEL.format(log=log, sleep=sleep, outputs=outputs), encoding="utf-8")
        model.chmod(0o755)
        return cls(folder, project, model, log)

    def command(self, out: Path, flags: list[str]) -> list[str]:
        return [sys.executable, "-m", "utility_calibration", "--project", str(self.project),
                "--swat", str(self.model), "--parameters", str(self.folder / "parameters.txt"),
                "--observations", str(self.folder / "observations.txt"), "--out", str(out),
                "--no-progress", "--overwrite", *flags]

    def run(self, flags: list[str], out: Path) -> Figures:
        """Runs the command with FLAGS (the search, the workers, where the
        copies go) and measures it."""
        self.log.unlink(missing_ok=True)
        start = time.perf_counter()
        subprocess.run(self.command(out, flags), check=True, stdout=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        return measured(self.log, wall)


def measured(log: Path, wall: float) -> Figures:
    """The figures of a run from the model's log."""
    events: dict[str, list[tuple[float, str]]] = {}
    for line in log.read_text(encoding="utf-8").splitlines():
        kind, moment, where = line.split(" ", 2)
        events.setdefault(where, []).append((float(moment), kind))
    models, gaps = [], []
    for marks in events.values():
        marks.sort()
        for (t1, k1), (t2, k2) in zip(marks, marks[1:]):
            if k1 == "start" and k2 == "end":
                models.append(t2 - t1)
            elif k1 == "end" and k2 == "start":
                gaps.append(t2 - t1)
    return Figures(wall, len(models), statistics.median(models), statistics.median(gaps) if gaps else 0.0,
                   sum(models))


def _reach_flows(path: Path) -> dict[int, list[tuple[str, float]]]:
    """Each reach's daily FLOW_OUTcms of a daily output.rch with MO DA YR."""
    flows: dict[int, list[tuple[str, float]]] = {}
    for line in path.read_text(encoding="utf-8").splitlines()[9:]:
        words = line.split()
        reach, month, day, year, flow = int(words[1]), int(words[3]), int(words[4]), int(words[5]), float(words[8])
        flows.setdefault(reach, []).append((datetime.date(year, month, day).isoformat(), flow))
    return flows


def memory_backed() -> Path | None:
    """A memory-backed folder of this machine (Linux's /dev/shm), if any."""
    shm = Path("/dev/shm")
    return shm if shm.is_dir() and os.access(shm, os.W_OK) else None
