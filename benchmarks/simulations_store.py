"""The trials' simulated series at scale: simulations.csv (the writer the
command has always had) against simulations.parquet (simulations_store.py),
written trial by trial in the same run and then loaded.

    python benchmarks/simulations_store.py           # 10,000 trials of 3 daily series over 10 years
    python benchmarks/simulations_store.py --quick   # 200 trials of 3 series over 1 year (CI)
    python benchmarks/simulations_store.py --wide    # and a Parquet file per trial of a column per date

The values are synthetic, as the model prints them: four significant
digits (output.rch's E12.4), flows spread over three orders of magnitude,
drawn independently (a real series, which goes smoothly from day to day,
compresses better). Each trial's two writes alternate, which one goes
first swapped every trial; a write is what Results.record does for it
(the CSV's rows formatted, written and flushed; the store's file written,
renamed, and every 64th trial the merge). The loads are the users' one
call (pandas.read_csv, pandas.read_parquet) and the Python API's frame
(CalibrationResults.simulations, a row per trial and series either way),
each in a fresh process (its imports untimed), the four alternating over
--repeat rounds; the table gives medians.

A ratio is CSV / store: above 1, the store is the faster or the smaller.
Nothing here asserts a timing.
"""

from __future__ import annotations

import argparse
import datetime
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

try:
    from utility_calibration import simulations_store
    from utility_calibration.results import SIMULATIONS, Results, Trial
except ImportError as e:  # pragma: no cover - a message, not a benchmark
    sys.exit(f"cannot import the calibration package ({e}); install the project with the calibration extra")

FULL = dict(trials=10_000, series=3, years=10)
QUICK = dict(trials=200, series=3, years=1)
WIDE_TRIALS = 20  # a file per trial with a column per date is slow: a few show it


def printed(rng: np.random.Generator, count: int) -> np.ndarray:
    """COUNT flows as the model prints them, each the double nearest its
    four-digit text (m / 10**k is correctly rounded, as float() of the text)."""
    flows = 10 ** rng.normal(1.0, 0.7, count)
    exponent = np.floor(np.log10(flows)).astype(int)
    mantissa = np.round(flows / 10.0 ** (exponent - 3))
    shift = 3 - exponent
    return np.where(shift >= 0, mantissa / 10.0 ** np.maximum(shift, 0), mantissa * 10.0 ** np.maximum(-shift, 0))


def no_scores(simulated):
    return {}, {"calibration": 0.0}


def folder_size(path: Path) -> int:
    return path.stat().st_size if path.is_file() else sum(p.stat().st_size for p in path.rglob("*") if p.is_file())


def write_both(folder: Path, trials: int, names: list[str], dates: list[datetime.date], seed: int = 1):
    """Both files of TRIALS trials; the seconds of each trial's writes."""
    results = Results(folder, ["a"], dates, names, ["calibration"], no_scores, False, True)
    results.close()
    store = simulations_store.SimulationsStore(folder / simulations_store.STORE, names, dates)
    store.start()
    rng = np.random.default_rng(seed)
    csv_seconds, store_seconds = [], []
    with (folder / SIMULATIONS).open("a", newline="", encoding="utf-8") as stream:
        for n in range(1, trials + 1):
            values = printed(rng, len(names) * len(dates)).reshape(len(names), len(dates))
            simulated = {name: tuple(row.tolist()) for name, row in zip(names, values)}
            trial = Trial(n, "copy-1", (0.0,), {}, {"calibration": 0.0}, simulated, 0.0, 0.0)

            def csv_write() -> None:
                stream.write(results._sim_rows(trial))
                stream.flush()

            def store_write() -> None:
                store.append(n, simulated)

            order = (csv_write, store_write) if n % 2 else (store_write, csv_write)
            for write in order:
                start = time.perf_counter()
                write()
                (csv_seconds if write is csv_write else store_seconds).append(time.perf_counter() - start)
    start = time.perf_counter()
    store.close()
    store_seconds[-1] += time.perf_counter() - start
    return csv_seconds, store_seconds


def write_wide(folder: Path, trials: int, names: list[str], dates: list[datetime.date]) -> tuple[float, int]:
    """A Parquet file per trial, a row per series and a column per date
    (simulations.csv's layout): the median seconds and the bytes."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    folder.mkdir()
    rng = np.random.default_rng(2)
    seconds = []
    for n in range(1, trials + 1):
        values = printed(rng, len(names) * len(dates)).reshape(len(names), len(dates))
        start = time.perf_counter()
        columns = {"trial": pa.array(np.full(len(names), n, dtype=np.int32)), "series": pa.array(names)}
        columns.update({d.isoformat(): pa.array(values[:, j]) for j, d in enumerate(dates)})
        pq.write_table(pa.table(columns), folder / f"trial-{n:06d}.parquet", compression="zstd")
        seconds.append(time.perf_counter() - start)
    return statistics.median(seconds), folder_size(folder)


LOADS = {
    "pandas.read_csv(simulations.csv)": "import pandas; pandas.read_csv({csv!r})",
    "pandas.read_parquet(simulations.parquet)": "import pandas; import pyarrow.parquet; pandas.read_parquet({store!r})",
    "API frame from the CSV": ("from utility_calibration.results_frames import CalibrationResults; import pandas; "
                               "import shutil, tempfile, pathlib; f = pathlib.Path(tempfile.mkdtemp(dir={tmp!r})); "
                               "pathlib.Path(f / 'simulations.csv').symlink_to({csv!r}); "
                               "CalibrationResults(f).simulations"),
    "API frame from the store": ("from utility_calibration.results_frames import CalibrationResults; import pandas; "
                                 "import pyarrow.parquet; "
                                 "import pathlib; CalibrationResults(pathlib.Path({folder!r})).simulations"),
}


def load_seconds(code: str) -> float:
    """The seconds of CODE's last statement, in a fresh interpreter (the
    imports before it untimed)."""
    *setup, last = code.split("; ")
    timed = "; ".join(setup) + f"; import time; s = time.perf_counter(); {last}; print(time.perf_counter() - s)"
    done = subprocess.run([sys.executable, "-c", timed], capture_output=True, text=True, check=True)
    return float(done.stdout.split()[-1])


def median_loads(codes: dict[str, str], repeat: int) -> dict[str, float]:
    """Each load's median seconds over REPEAT rounds, the order reversed
    every other round."""
    seconds: dict[str, list[float]] = {label: [] for label in codes}
    for round_ in range(repeat):
        for label in (list(codes) if round_ % 2 == 0 else list(reversed(codes))):
            seconds[label].append(load_seconds(codes[label]))
    return {label: statistics.median(found) for label, found in seconds.items()}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="a small size (CI)")
    parser.add_argument("--trials", type=int, help="trials (default 10,000; --quick 200)")
    parser.add_argument("--wide", action="store_true", help=f"also {WIDE_TRIALS} trials as a Parquet file each, a column per date")
    parser.add_argument("--repeat", type=int, default=3, help="rounds of the loads, the median taken (default 3)")
    parser.add_argument("--dir", type=Path, help="the folder to write in (default: a temporary folder on disk)")
    args = parser.parse_args()
    size = dict(QUICK if args.quick else FULL)
    if args.trials:
        size["trials"] = args.trials
    names = ["flow", "sediment", "nitrate"][: size["series"]]
    first = datetime.date(2001, 1, 1)
    dates = [first + datetime.timedelta(days=d) for d in range((datetime.date(2001 + size["years"], 1, 1) - first).days)]
    values = size["trials"] * len(names) * len(dates)
    tmp = Path(tempfile.mkdtemp(prefix="simulations-bench-", dir=args.dir))
    try:
        folder = tmp / "out"
        print(f"{size['trials']} trials of {len(names)} daily series over {size['years']} years: {values:,} values, in {tmp}")
        csv_seconds, store_seconds = write_both(folder, size["trials"], names, dates)
        csv_path, store_path = folder / SIMULATIONS, folder / simulations_store.STORE
        rows = [("write per trial, median (ms)", statistics.median(csv_seconds) * 1e3, statistics.median(store_seconds) * 1e3),
                ("write per trial, mean with merges (ms)", statistics.mean(csv_seconds) * 1e3,
                 statistics.mean(store_seconds) * 1e3),
                ("size (MB)", folder_size(csv_path) / 1e6, folder_size(store_path) / 1e6),
                ("bytes per value", folder_size(csv_path) / values, folder_size(store_path) / values)]
        places = dict(csv=str(csv_path), store=str(store_path), folder=str(folder), tmp=str(tmp))
        loads = median_loads({label: code.format(**places) for label, code in LOADS.items()}, args.repeat)
        rows.append(("users' one call (s)", loads["pandas.read_csv(simulations.csv)"],
                     loads["pandas.read_parquet(simulations.parquet)"]))
        rows.append(("the API's frame (s)", loads["API frame from the CSV"], loads["API frame from the store"]))
        print(f"{'':40} {'CSV':>10} {'store':>10} {'CSV/store':>10}")
        for label, csv_figure, store_figure in rows:
            print(f"{label:40} {csv_figure:10.3f} {store_figure:10.3f} {csv_figure / store_figure:10.2f}")
        if args.wide:
            wide, wide_bytes = write_wide(tmp / "wide", WIDE_TRIALS, names, dates)
            per_value = wide_bytes / (WIDE_TRIALS * len(names) * len(dates))
            print(f"a Parquet file per trial with a column per date: {wide * 1e3:.1f} ms a trial "
                  f"({wide / statistics.median(store_seconds):.0f}x the store's), {per_value:.1f} bytes per value")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
