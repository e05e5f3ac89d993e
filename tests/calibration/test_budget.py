"""Every algorithm runs the trials it says before the run, and records them:
--trials for spotpy's searches (SCE-UA and DREAM too, whose own counts
differ from their model runs), the design's size for Sobol and Morris, with
the reason it differs from --trials said before the first trial.

The model here is a quick function of the values (quick_model.py), so that
searches of many trials stay short."""

from __future__ import annotations

import csv
import json
from pathlib import Path
from typing import Any

import pytest

pytest.importorskip("spotpy")
pytest.importorskip("SALib")

import quick_model as quick  # noqa: E402
from utility_calibration import job  # noqa: E402


@pytest.fixture
def quick_model(monkeypatch: pytest.MonkeyPatch) -> None:
    quick.install(monkeypatch, quick.near(0.3))


def calibrate(out: Path, **given: Any) -> list[str]:
    said: list[str] = []
    given.setdefault("workers", 2)
    job.calibrate(job.Options(out=out, progress=False, **given), say=said.append)
    return said


def search(out: Path, **given: Any) -> tuple[list[str], dict[str, Any]]:
    """The run without its report (the pictures take most of a short run's
    time): what it said, and what it adds to summary.json."""
    said: list[str] = []
    given.setdefault("workers", 2)
    options = job.Options(out=out, progress=False, **given)
    ran = job.run(options, job.prepare(options, said.append), said.append)
    return said, ran.algorithm.summary_json(ran.finding)


def trials(out: Path) -> list[dict[str, str]]:
    with (out / "trials.csv").open(newline="", encoding="utf-8") as stream:
        return sorted(csv.DictReader(stream), key=lambda row: int(row["trial"]))


def summary(out: Path) -> dict[str, Any]:
    return json.loads((out / "summary.json").read_text(encoding="utf-8"))


@pytest.mark.parametrize("algorithm, count, seed", [
    # spotpy's SCE-UA counts a repetition more per step of its complex
    # evolution than the models it ran, and overshot or fell short of it
    ("sceua", 30, 1),
    ("sceua", 61, 2),
    ("sceua", 61, 3),
    # DREAM runs whole generations of 7 chains; 17 is none
    ("dream", 17, 1),
    ("dream", 40, 4),
    ("dds", 12, 1),
    ("lhs", 9, 1),
])
def test_a_search_runs_the_trials_it_says_and_records(tmp_path: Path, quick_model: None, algorithm: str, count: int,
                                                      seed: int) -> None:
    out = tmp_path / "out"
    said, recorded = search(out, algorithm=algorithm, trials=count, seed=seed)
    start = next(line for line in said if line.startswith("calibrating "))
    assert f": {algorithm}, {count} trials by " in start
    assert [int(row["trial"]) for row in trials(out)] == list(range(1, count + 1))
    assert recorded["planned_trials"] == count


def test_the_count_is_recorded_in_the_summary(tmp_path: Path, quick_model: None) -> None:
    out = tmp_path / "out"
    calibrate(out, algorithm="sceua", trials=45, seed=1)
    assert summary(out)["planned_trials"] == summary(out)["trials"] == len(trials(out)) == 45
    assert (out / "status.txt").read_text(encoding="utf-8") == "complete: 45 trials\n"


@pytest.mark.parametrize("algorithm, count", [("sceua", 40), ("dream", 24)])
def test_the_same_seed_gives_the_same_trials(tmp_path: Path, quick_model: None, algorithm: str, count: int) -> None:
    def values(out: Path) -> list[list[str]]:
        return [[v for k, v in row.items() if k not in ("copy", "model_s", "files_s")] for row in trials(out)]

    search(tmp_path / "a", algorithm=algorithm, trials=count, seed=5, workers=3)
    search(tmp_path / "b", algorithm=algorithm, trials=count, seed=5, workers=1)
    search(tmp_path / "c", algorithm=algorithm, trials=count, seed=6)
    assert values(tmp_path / "a") == values(tmp_path / "b")
    assert values(tmp_path / "a") != values(tmp_path / "c")


@pytest.mark.parametrize("algorithm, asked, runs, why", [
    # 4 x (6 + 2) sets: the next power of two, 8, would take 64
    ("sobol", 40, 32, "sobol runs 32 trials, not the 40 of --trials: its design takes N(n + 2) sets, N = 4 times 8"),
    # 5 trajectories of 7 sets; a sixth would take 42
    ("morris", 40, 35, "morris runs 35 trials, not the 40 of --trials: its design takes whole trajectories of n + 1 = 7"),
])
def test_a_design_says_before_the_run_what_it_takes_and_why(tmp_path: Path, quick_model: None, algorithm: str,
                                                            asked: int, runs: int, why: str) -> None:
    out = tmp_path / "out"
    said = calibrate(out, algorithm=algorithm, trials=asked)
    reason = next(k for k, line in enumerate(said) if line.startswith(why))
    start = next(k for k, line in enumerate(said) if line.startswith("calibrating "))
    assert reason < start and f": {algorithm}, {runs} trials by " in said[start]
    assert len(trials(out)) == runs
    assert summary(out)["planned_trials"] == runs == summary(out)["indices"]["sets"]


@pytest.mark.parametrize("algorithm, asked", [("sobol", 64), ("morris", 42)])
def test_a_design_that_fills_the_trials_says_nothing_more(tmp_path: Path, quick_model: None, algorithm: str,
                                                          asked: int) -> None:
    said, _ = search(tmp_path / "out", algorithm=algorithm, trials=asked)
    assert not [line for line in said if "of --trials" in line]
    assert len(trials(tmp_path / "out")) == asked
