"""--resume reads back what an interrupted run left: the whole trials, and
the failed ones (they ended: a resume does not run them again); a row cut
short by the interruption and a trial whose series did not all reach
simulations.csv are dropped, from the files too, so that they run again."""

from __future__ import annotations

from pathlib import Path
from typing import Callable

import pytest

from runner_fakes import failure, outcome, results

SERIES = ("flow", "sediment")


def cut_last_row(path: Path) -> None:
    text = path.read_text(encoding="utf-8")
    path.write_text(text[: text.rstrip().rfind(",")], encoding="utf-8")


def drop_series(path: Path, trial: int, name: str) -> None:
    lines = path.read_text(encoding="utf-8").splitlines(keepends=True)
    path.write_text("".join(line for line in lines if not line.startswith(f"{trial},{name},")), encoding="utf-8")


@pytest.mark.parametrize(
    "damage, kept",
    [
        (lambda out: None, [1, 2, 3, 4]),  # whole: every trial, the failed one too
        (lambda out: cut_last_row(out / "trials.csv"), [1, 2, 3]),  # trial 4's row cut short
        (lambda out: drop_series(out / "simulations.csv", 3, "sediment"), [1, 2, 4]),  # trial 3 lacks a series
        (lambda out: cut_last_row(out / "simulations.csv"), [1, 2, 3]),  # trial 4's last series cut short
    ],
    ids=["whole", "trial-row-cut-short", "series-row-missing", "series-row-cut-short"],
)
def test_resume_keeps_the_whole_and_the_failed_trials(tmp_path: Path, damage: Callable[[Path], None], kept: list[int]) -> None:
    first = results(tmp_path, SERIES)
    first.record(outcome(1, [0.1, 0.2], 0.5, SERIES))
    first.record_failure(failure(2, [0.3, 0.4]))
    first.record(outcome(3, [0.5, 0.6], 0.7, SERIES))
    first.record(outcome(4, [0.7, 0.8], 0.9, SERIES))
    first.close()
    damage(tmp_path)

    again = results(tmp_path, SERIES, resume=True)
    assert [t.trial for t in again.trials] == kept
    assert {t.trial: t.status for t in again.trials}.get(2) == "failed"
    assert [t.goodness for t in again.trials if t.status == "ok"] == [{1: 0.5, 3: 0.7, 4: 0.9}[n] for n in kept if n != 2]
    again.close()
    # The files hold those trials alone, each row whole, ready for appending.
    rows = (tmp_path / "trials.csv").read_text(encoding="utf-8").splitlines()[1:]
    assert [int(row.split(",")[0]) for row in rows] == kept
    sims = (tmp_path / "simulations.csv").read_text(encoding="utf-8").splitlines()[1:]
    assert sorted({int(row.split(",")[0]) for row in sims}) == [n for n in kept if n != 2]
    assert len(sims) == len(SERIES) * len([n for n in kept if n != 2])
    assert sorted(p.name for p in tmp_path.iterdir()) == ["simulations.csv", "simulations.parquet", "status.txt", "trials.csv"]
