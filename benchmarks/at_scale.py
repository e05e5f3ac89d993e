"""A long run measured: the calibration workload (calibration_workload.py:
the real 807-HRU project where it lies beside this repository, five
parameters, two series, a model that sleeps a fixed time) at N trials, with
the command's memory sampled all along.

    python benchmarks/at_scale.py --dask                    # 1,000 trials on a local Dask cluster
    python benchmarks/at_scale.py --dask --trials 100       # a tenth of it
    python benchmarks/at_scale.py --workers 8 --sleep 2 -- --no-simulations-csv   # flags after -- go to the command

It prints wall / (model time / workers) (1 where the workers only ever ran
the model), the median model time and work per trial beyond it (as the
other benchmarks of the workload do), the peak resident memory of the
command and of its Dask processes together (the Python processes below the
command, the models' shells left out), sampled every SAMPLE seconds, up to
the 100th recorded trial and over the whole run, and the results folder's
size with its largest files. Nothing here asserts a timing.
"""

from __future__ import annotations

import argparse
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

import psutil

from calibration_workload import Workload, default_project, measured

SAMPLE = 0.25  # seconds between two samples of the memory
EARLY = 100  # the trials after which the first peak is taken


@dataclass
class Memory:
    """The peak RSS of a process and its Python descendants, sampled until
    stopped, with the peak up to the moment trials.csv held EARLY trials."""

    process: psutil.Process
    trials: Path
    peak: int = 0
    early: int | None = None
    samples: int = 0
    _stop: threading.Event = field(default_factory=threading.Event)

    def rss(self) -> int:
        total = 0
        for found in [self.process, *self.process.children(recursive=True)]:
            try:
                if found is self.process or "python" in found.name().lower():
                    total += found.memory_info().rss
            except (psutil.NoSuchProcess, psutil.AccessDenied):
                pass
        return total

    def recorded(self) -> int:
        try:
            with self.trials.open("rb") as stream:
                return max(sum(1 for _ in stream) - 1, 0)
        except OSError:
            return 0

    def watch(self) -> None:
        while not self._stop.wait(SAMPLE):
            try:
                self.peak = max(self.peak, self.rss())
            except psutil.NoSuchProcess:
                return
            self.samples += 1
            if self.early is None and self.recorded() >= EARLY:
                self.early = self.peak

    def stop(self) -> None:
        self._stop.set()


def folder_size(path: Path) -> int:
    return sum(p.stat().st_size for p in path.rglob("*") if p.is_file())


def largest(path: Path, count: int = 6) -> list[tuple[str, int]]:
    sizes = [(p.name, folder_size(p) if p.is_dir() else p.stat().st_size) for p in path.iterdir()]
    return sorted(sizes, key=lambda s: -s[1])[:count]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--trials", type=int, default=1000, help="trials (default 1,000)")
    parser.add_argument("--workers", type=int, default=4, help="workers (default 4)")
    parser.add_argument("--dask", action="store_true", help="on a local Dask cluster of --workers processes")
    parser.add_argument("--sleep", type=float, default=2.0, help="seconds a model run sleeps (default 2)")
    parser.add_argument("--project", type=Path, help=f"the TxtInOut (default {default_project()})")
    parser.add_argument("--dir", type=Path, help="where the workload and the results go (default: a temporary folder on disk)")
    parser.add_argument("flags", nargs="*", help="after --: more flags of the command")
    args = parser.parse_args()
    if args.trials < EARLY:
        parser.error(f"--trials must be at least {EARLY}: the first peak is taken at trial {EARLY}")
    tmp = Path(tempfile.mkdtemp(prefix="at-scale-", dir=args.dir))
    try:
        workload = Workload.prepare(tmp / "workload", args.project, args.sleep)
        out = tmp / "out"
        flags = ["--trials", str(args.trials), "--workers", str(args.workers), *(["--dask"] if args.dask else []),
                 *args.flags]
        print(f"{workload.project}: {args.trials} trials, {args.workers} workers"
              f"{' on a local Dask cluster' if args.dask else ''}, the model sleeping {args.sleep:g} s; in {tmp}")
        workload.log.unlink(missing_ok=True)
        start = time.perf_counter()
        said = tmp / "command.err"  # Dask's and spotpy's lines, shown should the command fail
        with said.open("wb") as stream:
            command = subprocess.Popen(workload.command(out, flags), stdout=subprocess.DEVNULL, stderr=stream)
            memory = Memory(psutil.Process(command.pid), out / "trials.csv")
            watcher = threading.Thread(target=memory.watch, daemon=True)
            watcher.start()
            status = command.wait()
            wall = time.perf_counter() - start
            memory.stop()
            watcher.join()
        if status != 0:
            sys.stderr.write(said.read_text(encoding="utf-8", errors="replace")[-4000:])
            sys.exit(f"the command ended with status {status}")
        figures = measured(workload.log, wall)
        print(f"wall {wall:.1f} s for {figures.runs} model runs; wall / (model time / workers) "
              f"{figures.efficiency(args.workers):.3f}")
        print(f"model run {figures.model:.3f} s, work per trial beyond it {figures.work:.3f} s (medians)")
        early = f"{memory.early / 2**20:.0f} MiB" if memory.early is not None else "not reached"
        print(f"peak memory (the command and its Dask processes, {memory.samples} samples): at trial {EARLY} {early}, "
              f"over the {args.trials} trials {memory.peak / 2**20:.0f} MiB")
        files = ", ".join(f"{name} {size / 1e6:.1f} MB" for name, size in largest(out))
        print(f"results folder {folder_size(out) / 1e6:.1f} MB ({files})")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
