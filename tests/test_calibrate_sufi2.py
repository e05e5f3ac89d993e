"""utility-calibrate --algorithm sufi2 on the bundled sample with the
stand-in model: iterations that sample the ranges the one before suggests,
and every file they leave for the modeller."""

from __future__ import annotations

import csv
import json
import math
import subprocess
import sys
from pathlib import Path
from typing import Any

import numpy as np
import pytest

pytest.importorskip("spotpy")
pytest.importorskip("SALib")

from utility_calibration import algorithms, job, table  # noqa: E402
from utility_calibration.algorithms import sufi2_maths as sufi2  # noqa: E402

SAMPLE = job.SAMPLE


def read_rows(path: Path) -> list[dict[str, str]]:
    with path.open(newline="", encoding="utf-8") as stream:
        return list(csv.DictReader(stream))


def run(out: Path, **given: Any) -> list[str]:
    said: list[str] = []
    given.setdefault("trials", 12)
    given.setdefault("workers", 2)
    job.calibrate(job.Options(out=out, progress=False, algorithm="sufi2", **given), say=said.append)
    return said


@pytest.fixture(scope="module")
def two_iterations(tmp_path_factory: pytest.TempPathFactory) -> tuple[Path, list[str]]:
    out = tmp_path_factory.mktemp("sufi2") / "out"
    said = run(out, iterations=2, behavioural=0.3, validation="1985-01-01:1985-12-31", calibration="1983-01-01:1984-12-31")
    return out, said


def test_each_iteration_samples_the_ranges_the_one_before_suggests(two_iterations: tuple[Path, list[str]]) -> None:
    out, _ = two_iterations
    # Rows come as trials end; numbers follow the place in the run.
    rows = sorted(read_rows(out / "trials.csv"), key=lambda r: int(r["trial"]))
    first = table.read_table(SAMPLE / "parameters.txt")
    suggested = table.read_table(out / "iteration-1-parameters.txt")
    # The suggested table keeps the run's parameters and filters, in order.
    assert [p.label for p in suggested] == [p.label for p in first]
    assert [int(r["trial"]) for r in rows] == list(range(1, 25))
    assert [int(r["iteration"]) for r in rows] == [1] * 12 + [2] * 12
    for row in rows:
        ranges = first if row["iteration"] == "1" else suggested
        for p in ranges:
            assert p.low <= float(row[p.label]) <= p.high, (row["trial"], p.label)
        assert row["status"] == "ok"
        assert row["objective"] == row["objective.calibration"]
    for p, q in zip(first, suggested):
        assert p.low <= q.low < q.high <= p.high
    # The second iteration's own suggestion lies within what it sampled.
    last = table.read_table(out / "iteration-2-parameters.txt")
    for p, q in zip(suggested, last):
        assert p.low <= q.low < q.high <= p.high
    assert len(read_rows(out / "simulations.csv")) == 24


def test_summary_holds_each_iteration_and_agrees_with_the_trials(two_iterations: tuple[Path, list[str]]) -> None:
    out, _ = two_iterations
    summary = json.loads((out / "summary.json").read_text(encoding="utf-8"))
    rows = read_rows(out / "trials.csv")
    labels = [p.label for p in table.read_table(SAMPLE / "parameters.txt")]
    assert [it["iteration"] for it in summary["iterations"]] == [1, 2]
    for it in summary["iterations"]:
        mine = [r for r in rows if int(r["iteration"]) == it["iteration"]]
        objectives = np.array([float(r["objective"]) for r in mine])
        assert it["trials"] == 12
        assert it["behavioural"] == int(np.sum(objectives >= 0.3))
        assert list(it["ranges"]) == labels and list(it["suggested"]) == labels
        assert set(it["p_factor"]) == {"calibration", "validation"} == set(it["r_factor"])
        assert set(it["p_factor"]["calibration"]) == {"flow_1"}
        # The t-values are the regression of this iteration's objectives.
        values = np.array([[float(r[label]) for label in labels] for r in mine])
        fit = sufi2.regression_sensitivity(values, objectives)
        assert [it["sensitivity"][label]["t"] for label in labels] == pytest.approx(list(fit.t))
    # The last iteration's band is in best.csv; its p-factor over the
    # observed steps of each period is the summary's.
    best = read_rows(out / "best.csv")
    for period, (first, last) in {"calibration": ("1983-01-01", "1984-12-31"), "validation": ("1985-01-01", "1985-12-31")}.items():
        seen = [r for r in best if first <= r["date"] <= last and r["flow_1_observed"]]
        lower = np.array([float(r["flow_1_lower"]) for r in seen])
        upper = np.array([float(r["flow_1_upper"]) for r in seen])
        observed = np.array([float(r["flow_1_observed"]) for r in seen])
        assert np.all(lower <= upper)
        expected = summary["iterations"][-1]["p_factor"][period]["flow_1"]
        assert float(np.mean((lower <= observed) & (observed <= upper))) == pytest.approx(expected)
        r_expected = summary["iterations"][-1]["r_factor"][period]["flow_1"]
        assert float(np.mean(upper - lower) / np.std(observed, ddof=1)) == pytest.approx(r_expected)


def test_progress_says_each_iteration_and_the_report_is_written(two_iterations: tuple[Path, list[str]]) -> None:
    out, said = two_iterations
    ends = [line for line in said if line.startswith("iteration ")]
    assert len(ends) == 2 and ends[0].startswith("iteration 1/2: ")
    assert "p-factor" in ends[0] and "r-factor" in ends[0] and "best objective" in ends[0]
    page = (out / "report.html").read_text(encoding="utf-8")
    assert page.count("<img ") >= 4 and "Parameter ranges by iteration" in page
    assert (out / "status.txt").read_text() == "complete: 24 trials\n"


def test_a_threshold_no_trial_reaches_leaves_the_band_empty_but_ends_the_run(tmp_path: Path) -> None:
    out = tmp_path / "out"
    run(out, trials=8, iterations=2)
    # Started again in the same folder with one iteration: the earlier run's
    # second table does not stay to pass for this run's.
    run(out, trials=8, behavioural=0.9999, overwrite=True)
    assert sorted(p.name for p in out.glob("iteration-*")) == ["iteration-1-parameters.txt"]
    summary = json.loads((out / "summary.json").read_text(encoding="utf-8"))
    it = summary["iterations"][0]
    assert it["behavioural"] == 0
    assert it["p_factor"]["calibration"]["flow_1"] is None and it["r_factor"]["calibration"]["flow_1"] is None
    assert all(r["flow_1_lower"] == "" for r in read_rows(out / "best.csv"))


@pytest.mark.parametrize(
    "flags, message",
    [
        (["--iterations", "2"], "--iterations goes with --algorithm sufi2"),  # no iterations for spotpy's lhs
        (["--behavioural", "0.5"], "--behavioural goes with --algorithm sufi2"),  # nor a threshold
        (["--algorithm", "sufi2", "--iterations", "0"], "--iterations must be at least 1"),
        (["--algorithm", "sufi2", "--trials", "7"], "sufi2 needs at least 8 trials for 6 parameters"),  # N - n - 1 >= 1
    ],
)
def test_bad_sufi2_flags_are_one_line_errors(tmp_path: Path, flags: list[str], message: str) -> None:
    done = subprocess.run([sys.executable, "-m", "utility_calibration", "--out", str(tmp_path / "out"), "--no-progress", *flags],
                          capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert done.returncode == 2
    # One line of error, after argparse's usage where the flags are wrong.
    assert done.stderr.strip().splitlines()[-1].startswith("utility-calibrate: error: ")
    assert message in done.stderr.strip().splitlines()[-1]


# --- SALib's sensitivity runs ---------------------------------------------------

@pytest.mark.parametrize(
    "algorithm, sets, heading, keys",
    [
        ("sobol", 64, "Sobol sensitivity indices", {"S1", "S1_conf", "ST", "ST_conf"}),  # base 8 x (6 + 2) sets fit in 70
        ("morris", 70, "Morris sensitivity indices", {"mu_star", "mu_star_conf", "mu", "sigma"}),  # 10 trajectories of 7
    ],
)
def test_sobol_and_morris_run_salib_design_on_the_workers(tmp_path: Path, algorithm: str, sets: int, heading: str,
                                                           keys: set[str]) -> None:
    out = tmp_path / "out"
    job.calibrate(job.Options(out=out, progress=False, algorithm=algorithm, trials=70, workers=2), say=lambda line: None)
    parameters = table.read_table(SAMPLE / "parameters.txt")
    _, design = algorithms.algorithm(algorithm).design(parameters, 70, 2022)  # type: ignore[attr-defined]
    rows = sorted(read_rows(out / "trials.csv"), key=lambda r: int(r["trial"]))
    # The trials are SALib's sets, in its order.
    assert len(rows) == sets
    assert np.array_equal(np.array([[float(r[p.label]) for p in parameters] for r in rows]), design)
    summary = json.loads((out / "summary.json").read_text(encoding="utf-8"))
    assert summary["indices"]["method"] == algorithm and summary["indices"]["sets"] == sets
    assert list(summary["indices"]["values"]) == [p.label for p in parameters]
    assert all(set(v) == keys for v in summary["indices"]["values"].values())
    assert heading in (out / "report.html").read_text(encoding="utf-8")
    text = (out / "summary.txt").read_text(encoding="utf-8")
    assert ("Sobol indices over 64 trials" if algorithm == "sobol" else "Morris elementary effects over 70 trials") in text


# --- resume -----------------------------------------------------------------------

def _kept(out: Path) -> tuple[list[list[str]], list[list[str]], dict[str, Any], list[str]]:
    """What a run's results say, less where and how long each trial ran."""
    trials = sorted(read_rows(out / "trials.csv"), key=lambda r: int(r["trial"]))
    rows = [[v for k, v in r.items() if k not in ("copy", "model_s", "files_s")] for r in trials]
    with (out / "simulations.csv").open(newline="", encoding="utf-8") as stream:
        sims = sorted(csv.reader(stream), key=lambda r: (r[0] != "trial", r[0].isdigit() and int(r[0]), r[1]))
    summary = json.loads((out / "summary.json").read_text(encoding="utf-8"))
    tables = [(out / f"iteration-{k}-parameters.txt").read_text(encoding="utf-8") for k in (1, 2)]
    return rows, sims, summary["iterations"], tables


@pytest.mark.skipif(sys.platform == "win32", reason="SIGKILL is POSIX's")
def test_a_run_killed_mid_iteration_resumes_to_the_same_results_to_the_bit(tmp_path: Path) -> None:
    import signal
    import time

    flags = ["--algorithm", "sufi2", "--iterations", "2", "--trials", "16", "--workers", "2", "--no-progress", "--seed", "11"]
    whole = tmp_path / "whole"
    done = subprocess.run([sys.executable, "-m", "utility_calibration", *flags, "--out", str(whole)],
                          capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert done.returncode == 0, done.stderr

    cut = tmp_path / "cut"
    process = subprocess.Popen([sys.executable, "-m", "utility_calibration", *flags, "--out", str(cut)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=tmp_path)
    deadline = time.monotonic() + 240
    # Killed once the second iteration has begun and before it has ended.
    while time.monotonic() < deadline:
        table_file = cut / "trials.csv"
        ended = len(table_file.read_text(encoding="utf-8").splitlines()) - 1 if table_file.exists() else 0
        if ended >= 20:
            break
        time.sleep(0.02)
    process.send_signal(signal.SIGKILL)
    process.wait(timeout=60)
    assert 20 <= len(read_rows(cut / "trials.csv")) < 32
    assert (cut / "iteration-1-parameters.txt").exists() and not (cut / "iteration-2-parameters.txt").exists()

    again = subprocess.run([sys.executable, "-m", "utility_calibration", *flags, "--out", str(cut), "--resume"],
                           capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert again.returncode == 0, again.stderr
    assert "trials taken from the results of the earlier run" in again.stdout
    assert _kept(cut) == _kept(whole)
