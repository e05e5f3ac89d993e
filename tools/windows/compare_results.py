"""Compares a calibration's results made on Linux with the same run's made
on Windows (under Wine): trials.csv trial by trial, apart from the columns
that say how long a run took and which working copy it ran in, and
summary.json whole.

    python compare_results.py OUT_LINUX OUT_WINDOWS

Exits 1 on any difference, naming it.
"""

import csv
import json
import sys
from pathlib import Path

# How long each part took, and which working copy ran the trial: the
# machine's and the scheduling's, not the calibration's.
ASIDE = ("copy", "model_s", "files_s")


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
            if windows[trial].get(column) != value:
                problems.append(f"trial {trial}, {column}: Linux {value!r}, Windows {windows[trial].get(column)!r}")
    if summary(linux_out) != summary(windows_out):
        problems.append("summary.json differs")
    for problem in problems:
        print("DIFFERENT:", problem)
    print(f"{windows_out}: {len(linux)} trials and summary.json "
          f"{'equal to the Linux run' if not problems else f'{len(problems)} differences'}")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
