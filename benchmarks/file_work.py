"""The command's own work per trial wherever the working copies are: the
calibration workload (calibration_workload.py) run five ways in one go,
threads with the copies in memory (--work-dir on tmpfs) the baseline:

    threads --work-dir tmpfs     the baseline
    threads, the defaults        --out on the disk, the copies where the command puts them
    threads --work-dir disk      a folder beside --out: the copies on the disk
    --dask --work-dir tmpfs      a local Dask cluster, the copies in memory
    --dask, the defaults         the copies where each worker puts them

For each: the median time a working copy waits between two model runs
(the work per trial beyond the model), its ratio to the baseline's, and
wall / (model time / workers), which is 1 where the workers only ever ran
the model. With --rounds above 1 the five alternate and the medians of the
rounds are shown. Nothing here asserts a timing.

    python benchmarks/file_work.py                 # the real project where it lies beside the repository
    python benchmarks/file_work.py --quick         # the bundled sample, a few trials: seconds
    python benchmarks/file_work.py --folder DIR    # --out (and the disk's copies) in DIR
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import tempfile
from pathlib import Path

from calibration_workload import REPO, SAMPLE_PROJECT, Workload, default_project, memory_backed


def file_system(path: Path) -> str:
    """The type of the file system PATH lies on (Linux), or "unknown"."""
    where, found = str(path.resolve()), ("", "unknown")
    try:
        with open("/proc/self/mounts", encoding="utf-8", errors="replace") as stream:
            for line in stream:
                words = line.split()
                if len(words) < 3:
                    continue
                mount = words[1].replace("\\040", " ")
                inside = where == mount or where.startswith(mount.rstrip("/") + "/")
                if inside and len(mount) >= len(found[0]):
                    found = (mount, words[2])
    except OSError:
        pass
    return found[1]


def cases(memory: Path | None, disk: Path) -> list[tuple[str, list[str]]]:
    """The runs, by label; those that need memory-backed storage only where there is some."""
    found = []
    if memory is not None:
        found.append(("threads --work-dir tmpfs (baseline)", ["--work-dir", str(memory)]))
    found += [("threads, the defaults", []), ("threads --work-dir disk", ["--work-dir", str(disk)])]
    if memory is not None:
        found.append(("--dask --work-dir tmpfs", ["--dask", "--work-dir", str(memory)]))
    found.append(("--dask, the defaults", ["--dask"]))
    return found


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="the bundled sample, 4 trials, a model of 0.05 s")
    parser.add_argument("--project", type=Path, help="a TxtInOut (default: the real project, else the sample)")
    parser.add_argument("--trials", type=int, help="trials a run (default 24; quick 4)")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--sleep", type=float, help="seconds a model run sleeps (default 1; quick 0.05)")
    parser.add_argument("--rounds", type=int, default=1, help="runs of each, alternating (default 1)")
    parser.add_argument("--folder", type=Path, help="the disk folder of --out and the workload (default: below "
                        "the repository's build/)")
    args = parser.parse_args(argv)
    project = args.project or (SAMPLE_PROJECT if args.quick else default_project())
    trials = args.trials or (4 if args.quick else 24)
    sleep = args.sleep if args.sleep is not None else (0.05 if args.quick else 1.0)
    made = args.folder is None
    if args.folder is None:
        (REPO / "build").mkdir(exist_ok=True)
        folder = Path(tempfile.mkdtemp(prefix="file-work-", dir=REPO / "build"))
    else:
        folder = args.folder
        folder.mkdir(parents=True, exist_ok=True)
    try:
        workload = Workload.prepare(folder / "workload", project, sleep)
        disk = folder / "work-disk"
        disk.mkdir(exist_ok=True)
        memory = memory_backed()
        runs = cases(memory, disk)
        files = sum(len(names) for _, _, names in os.walk(project))
        print(f"{project} ({files} files), {args.workers} workers, {trials} trials, a model of {sleep:g} s; "
              f"--out on {folder} ({file_system(folder)})" + ("" if memory else "; no memory-backed storage here"))
        work: dict[str, list[float]] = {label: [] for label, _ in runs}
        efficiency: dict[str, list[float]] = {label: [] for label, _ in runs}
        for round_ in range(args.rounds):
            order = runs if round_ % 2 == 0 else runs[::-1]
            for label, flags in order:
                figures = workload.run(["--trials", str(trials), "--workers", str(args.workers), *flags],
                                       out=folder / "out")
                work[label].append(figures.work)
                efficiency[label].append(figures.efficiency(args.workers))
        baseline = statistics.median(work[runs[0][0]])
        width = max(len(label) for label, _ in runs)
        print(f"{'run':<{width}}  work per trial  ratio  wall / (model / workers)")
        for label, _ in runs:
            each = statistics.median(work[label])
            ratio = f"{each / baseline:5.2f}" if baseline > 0 else "    -"
            print(f"{label:<{width}}  {each:12.3f} s  {ratio}  {statistics.median(efficiency[label]):.2f}")
    finally:
        if made:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
