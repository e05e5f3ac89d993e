"""utility-calibrate --algorithm glue on the bundled sample with the
stand-in model: summary.json's glue part and best.csv's band are what GLUE's
arithmetic makes of trials.csv and simulations.csv, and the flags GLUE
cannot run with are refused before the first trial."""

from __future__ import annotations

import csv
import json
import subprocess
import sys
from pathlib import Path
from typing import Any

import numpy as np
import pytest

pytest.importorskip("spotpy")
pytest.importorskip("scipy")

from utility_calibration import job  # noqa: E402
from utility_calibration.swat2012 import table  # noqa: E402
from utility_calibration.options import Options  # noqa: E402
from utility_calibration.algorithms import glue_maths, sufi2_maths  # noqa: E402
from utility_calibration.errors import CalibrationError  # noqa: E402

SAMPLE = job.SAMPLE
PERIODS = {"calibration": ("1983-01-01", "1984-12-31"), "validation": ("1985-01-01", "1985-12-31")}
# 26 of the sample's first 36 sets reach an NSE of 0.5: enough behavioural
# trials to weigh, and some left out.
THRESHOLD = 0.5


def read_rows(path: Path) -> list[dict[str, str]]:
    with path.open(newline="", encoding="utf-8") as stream:
        return list(csv.DictReader(stream))


def run(out: Path, **given: Any) -> list[str]:
    given.setdefault("trials", 36)
    given.setdefault("workers", 2)
    return job.calibrate(Options(out=out, progress=False, algorithm="glue", **given), say=lambda line: None)


@pytest.fixture(scope="module")
def glue_run(tmp_path_factory: pytest.TempPathFactory) -> tuple[Path, list[str]]:
    out = tmp_path_factory.mktemp("glue") / "out"
    lines = run(out, behavioural=THRESHOLD, calibration="1983-01-01:1984-12-31", validation="1985-01-01:1985-12-31")
    return out, lines


def recomputed(out: Path) -> tuple[list[str], glue_maths.Analysis]:
    """GLUE's figures worked out again from the two tables alone."""
    labels = [p.label for p in table.read_table(SAMPLE / "parameters.txt")]
    rows = sorted(read_rows(out / "trials.csv"), key=lambda r: int(r["trial"]))
    with (out / "simulations.csv").open(newline="", encoding="utf-8") as stream:
        sims = {int(r[0]): [float(v) for v in r[2:]] for r in list(csv.reader(stream))[1:] if r[1] == "flow_1"}
    ok = [r["status"] == "ok" for r in rows]
    g = [float(r["objective"]) if r["status"] == "ok" else float("nan") for r in rows]
    steps = len(next(iter(sims.values())))
    flow = [sims.get(int(r["trial"]), [float("nan")] * steps) for r in rows]
    values = [[float(r[label]) for label in labels] for r in rows]
    return labels, glue_maths.analyse(values, g, {"flow_1": flow}, THRESHOLD, ok=ok)


def test_the_trials_are_the_latin_hypercube_of_the_tables_ranges(glue_run: tuple[Path, list[str]]) -> None:
    out, _ = glue_run
    parameters = table.read_table(SAMPLE / "parameters.txt")
    rows = sorted(read_rows(out / "trials.csv"), key=lambda r: int(r["trial"]))
    assert [int(r["trial"]) for r in rows] == list(range(1, 37))
    drawn = np.array([[float(r[p.label]) for p in parameters] for r in rows])
    expected = glue_maths.sample([p.low for p in parameters], [p.high for p in parameters], 36, 2022)
    assert np.array_equal(drawn, expected)


def test_summary_json_holds_what_the_trials_give(glue_run: tuple[Path, list[str]]) -> None:
    out, _ = glue_run
    found = json.loads((out / "summary.json").read_text(encoding="utf-8"))
    assert found["algorithm"] == "glue"
    part = found["glue"]
    labels, again = recomputed(out)
    rows = read_rows(out / "trials.csv")
    reached = sum(float(r["objective"]) >= THRESHOLD for r in rows if r["status"] == "ok")
    assert part["threshold"] == THRESHOLD
    # Neither none nor all: the weights and the band are not every trial's.
    assert 0 < part["behavioural"] == again.count == reached < len(rows)
    # The quantiles are values of the trials, read back as the same doubles.
    assert list(part["parameters"]) == labels
    for j, label in enumerate(labels):
        assert part["parameters"][label] == [float(v) for v in again.quantiles[:, j]]
    lower, upper = again.bands["flow_1"]
    best = read_rows(out / "best.csv")
    assert [float(r["flow_1_lower"]) for r in best] == lower.tolist()
    assert [float(r["flow_1_upper"]) for r in best] == upper.tolist()
    # The factors over each period's observed steps, from best.csv's dates.
    for period, (first, last) in PERIODS.items():
        at = [n for n, r in enumerate(best) if first <= r["date"] <= last and r["flow_1_observed"]]
        observed = [float(best[n]["flow_1_observed"]) for n in at]
        assert part["p_factor"][period]["flow_1"] == pytest.approx(sufi2_maths.p_factor(observed, lower[at], upper[at]))
        assert part["r_factor"][period]["flow_1"] == pytest.approx(sufi2_maths.r_factor(observed, lower[at], upper[at]))


def test_summary_txt_and_the_report_show_glue(glue_run: tuple[Path, list[str]]) -> None:
    out, lines = glue_run
    text = (out / "summary.txt").read_text(encoding="utf-8")
    part = json.loads((out / "summary.json").read_text(encoding="utf-8"))["glue"]
    heading = f"GLUE: {part['behavioural']} of 36 trials behavioural (combined goodness at least 0.5)"
    assert heading in text and any(line.startswith(heading) for line in lines)
    assert "flow_1 calibration p-factor" in text and "flow_1 validation p-factor" in text
    assert "weighted quantiles of the parameters over the behavioural trials:" in text
    page = (out / "report.html").read_text(encoding="utf-8")
    assert "GLUE uncertainty" in page and "Weighted quantiles of the parameters" in page
    assert "with the GLUE band" in page  # the series figure's description
    assert (out / "status.txt").read_text(encoding="utf-8") == "complete: 36 trials\n"


def test_a_threshold_no_trial_reaches_stops_the_run_and_resume_takes_its_trials(tmp_path: Path) -> None:
    out = tmp_path / "out"
    with pytest.raises(CalibrationError) as caught:
        run(out, trials=8, behavioural=0.999)
    message = str(caught.value)
    best = max(float(r["objective"]) for r in read_rows(out / "trials.csv"))
    assert "0.999" in message and f"{best:.6g}" in message and "8 trials that ran" in message
    assert (out / "status.txt").read_text(encoding="utf-8").startswith("failed after 8 trials: no trial reached")
    assert not (out / "summary.json").exists()
    # The trials are kept: a lower threshold analyses them without a model run.
    lines = run(out, trials=8, behavioural=0.3, resume=True)
    assert "8 trials taken from the results of the earlier run" in lines
    assert json.loads((out / "summary.json").read_text(encoding="utf-8"))["glue"]["threshold"] == 0.3


@pytest.mark.parametrize(
    "flags, message",
    [
        ([], "--algorithm glue needs --behavioural"),
        (["--behavioural", "0"], "--behavioural 0: GLUE's behavioural goodness must be above 0"),
        (["--behavioural", "-0.5"], "must be above 0"),
        # PBIAS's goodness is -|PBIAS|: no threshold of it can weigh trials.
        (["--behavioural", "25", "--objective", "PBIAS"], "the goodness of PBIAS is never above 0"),
        (["--behavioural", "0.5", "--iterations", "2"], "--iterations goes with --algorithm sufi2"),
    ],
)
def test_flags_glue_cannot_run_with_are_one_line_errors_before_any_trial(tmp_path: Path, flags: list[str],
                                                                          message: str) -> None:
    out = tmp_path / "out"
    done = subprocess.run([sys.executable, "-m", "utility_calibration", "--algorithm", "glue", "--out", str(out),
                           "--no-progress", *flags], capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert done.returncode == 2
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("utility-calibrate: error: ") and message in last
    # No trial ran: trials.csv, where the run got as far as making it, holds its header alone.
    assert not (out / "trials.csv").exists() or len(read_rows(out / "trials.csv")) == 0
