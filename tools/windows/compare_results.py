"""Compares a calibration's results made on Linux with the same run's made
on Windows (under Wine): trials.csv trial by trial, apart from the columns
that say how long a run took and which working copy it ran in, and
summary.json whole.

    python compare_results.py OUT_LINUX OUT_WINDOWS

Everything must be equal, the trials' values (what the search chose, from
the same seed) to the last digit; only what is computed from the runs
(scores, SUFI-2's t-values and bands) may differ in its last digits, within
a relative 1e-12: NumPy's builds for the two systems add up
in different orders (their vector units), so a correlation's or a standard
deviation's last bits differ. Prints the largest such difference and exits 1
on any other, naming it.
"""

import csv
import json
import math
import sys
from pathlib import Path

# How long each part took, and which working copy ran the trial: the
# machine's and the scheduling's, not the calibration's.
ASIDE = ("copy", "model_s", "files_s")


TOLERANCE = 1e-12
# The columns of scores: the objective and each series' period's measures.
SCORES = ("objective",)
largest = [0.0, ""]


# What summary.json holds of the search's choices, exact; every other
# number in it is computed from the runs (scores, t-values, bands), within
# TOLERANCE.
EXACT = ("parameters", "trials", "best_trial", "planned_trials")


def scores(column):
    return column.startswith(SCORES) or column.count(".") >= 2


def near(a, b, where):
    """Whether two scores are the same within TOLERANCE; the largest
    relative difference seen is kept for the report."""
    try:
        x, y = float(a), float(b)
    except (TypeError, ValueError):
        return a == b
    if x == y or (math.isnan(x) and math.isnan(y)):
        return True
    difference = abs(x - y) / max(abs(x), abs(y))
    if difference > largest[0]:
        largest[:] = [difference, where]
    return difference <= TOLERANCE


def same(a, b, where, score):
    """Whether two values of summary.json are the same (scores within
    TOLERANCE); the first place they differ, or None."""
    if isinstance(a, dict) and isinstance(b, dict):
        if sorted(a) != sorted(b):
            return f"{where}: keys {sorted(a)} and {sorted(b)}"
        for key in a:
            found = same(a[key], b[key], f"{where}.{key}", score and not (where == "summary.json" and key in EXACT))
            if found:
                return found
        return None
    if isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            return f"{where}: {len(a)} and {len(b)} entries"
        for n, (x, y) in enumerate(zip(a, b)):
            found = same(x, y, f"{where}[{n}]", score)
            if found:
                return found
        return None
    if score and isinstance(a, float) and isinstance(b, float):
        return None if near(a, b, where) else f"{where}: Linux {a!r}, Windows {b!r}"
    return None if a == b else f"{where}: Linux {a!r}, Windows {b!r}"


def trials(out):
    with (Path(out) / "trials.csv").open(newline="", encoding="utf-8") as stream:
        rows = list(csv.DictReader(stream))
    return {row["trial"]: {k: v for k, v in row.items() if k not in ASIDE} for row in rows}


def summary(out):
    return json.loads((Path(out) / "summary.json").read_text(encoding="utf-8"))


def main(linux_out, windows_out):
    problems = []
    linux, windows = trials(linux_out), trials(windows_out)
    if sorted(linux) != sorted(windows):
        problems.append(f"trials: Linux {sorted(linux, key=int)}, Windows {sorted(windows, key=int)}")
    for trial in sorted(set(linux) & set(windows), key=int):
        for column, value in linux[trial].items():
            other = windows[trial].get(column)
            if not (near(value, other, f"trial {trial} {column}") if scores(column) else other == value):
                problems.append(f"trial {trial}, {column}: Linux {value!r}, Windows {other!r}")
    found = same(summary(linux_out), summary(windows_out), "summary.json", True)
    if found:
        problems.append(found)
    for problem in problems:
        print("DIFFERENT:", problem)
    note = f" (scores within {largest[0]:.1e}, at {largest[1]})" if largest[0] else " (scores to the last digit)"
    print(f"{Path(windows_out).name}: {len(linux)} trials and summary.json "
          f"{'equal to the Linux run' + note if not problems else f'{len(problems)} differences'}")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
