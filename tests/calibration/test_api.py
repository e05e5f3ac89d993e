"""The Python API on the bundled sample with the stand-in model: calibrate()
with the table as text or as rows and the observed series as values, the
results folder as DataFrames (the one a run returns and one opened later),
the frames only some algorithms fill, and bad arguments as CalibrationErrors
that name them."""

from __future__ import annotations

import csv
import dataclasses
import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Any

import pytest

pytest.importorskip("spotpy")
pd = pytest.importorskip("pandas")

import utility_calibration as uc  # noqa: E402
from utility_calibration import api_options, cli, job  # noqa: E402
from utility_calibration.options import Options  # noqa: E402

SAMPLE = job.SAMPLE
TABLE = "v__ALPHA_BF.gw 0.05 0.95\na__GW_DELAY.gw -50 50\nr__SOL_AWC.sol -0.3 0.3\n"
ROWS = [("v__ALPHA_BF.gw", 0.05, 0.95), ("a__GW_DELAY.gw", -50, 50), ("r__SOL_AWC.sol", -0.3, 0.3)]
LABELS = [label for label, _, _ in ROWS]
TRIALS = 4


def sample_flow() -> Any:
    return pd.read_csv(SAMPLE / "observed_flow.csv", comment="#", index_col="date", parse_dates=True)["flow_cms"]


def searched(results: uc.CalibrationResults) -> Any:
    """What a search decides: each trial's values and scores (not its
    working copy or seconds)."""
    frame = results.trials.sort_index()
    return frame[[*LABELS, *(c for c in frame.columns if c.startswith(("objective", "flow_1.")))]]


@pytest.fixture(scope="module")
def text_run(tmp_path_factory: pytest.TempPathFactory) -> uc.CalibrationResults:
    out = tmp_path_factory.mktemp("api") / "text"
    return uc.calibrate(parameters=TABLE, trials=TRIALS, out=out)


@pytest.mark.parametrize("rows", [
    ROWS,
    [dict(zip(("label", "low", "high"), row)) for row in ROWS],
    {label: (low, high) for label, low, high in ROWS},
    "frame",
], ids=["tuples", "dicts", "mapping", "DataFrame"])
def test_a_table_as_rows_runs_as_its_text_does(text_run, tmp_path, rows):
    if rows == "frame":
        rows = pd.DataFrame(ROWS, columns=["label", "low", "high"])
    results = uc.calibrate(parameters=rows, trials=TRIALS, out=tmp_path / "rows")
    assert list(results.trials.columns[4:7]) == LABELS
    pd.testing.assert_frame_equal(searched(results), searched(text_run))


def test_the_command_is_the_call_with_its_flags(text_run, tmp_path, capsys):
    (tmp_path / "table.txt").write_text(TABLE)
    out = tmp_path / "cli"
    assert cli.main(["--parameters", str(tmp_path / "table.txt"), "--trials", str(TRIALS), "--out", str(out),
                     "--no-progress"]) == 0
    printed = capsys.readouterr().out.splitlines()
    opened = uc.open_results(out)
    pd.testing.assert_frame_equal(searched(opened), searched(text_run))
    # The lines it prints: what the run said, then the summary.
    assert printed[-len(opened.lines):] == opened.lines
    assert printed[0].startswith("calibrating ") and text_run.messages[0].startswith("calibrating ")


def test_the_call_prints_nothing_and_says_its_lines_to_say(tmp_path, capfd):
    said: list[str] = []
    results = uc.calibrate(parameters=TABLE, trials=2, out=tmp_path / "out", say=said.append)
    assert capfd.readouterr() == ("", "")  # no bar, no line
    assert said == results.messages and said[0].startswith("calibrating ")
    assert results.lines == (tmp_path / "out" / "summary.txt").read_text().splitlines()


def test_an_opened_folder_gives_what_the_run_returned(text_run, tmp_path):
    moved = tmp_path / "moved"
    shutil.copytree(text_run.folder, moved)
    opened = uc.CalibrationResults.open(moved)
    for name in ("trials", "simulations", "best"):
        pd.testing.assert_frame_equal(getattr(opened, name), getattr(text_run, name))
    assert opened.summary == text_run.summary and opened.lines == text_run.lines
    assert opened.status == text_run.status == f"complete: {TRIALS} trials"


def test_the_frames_hold_the_files_doubles_exactly(text_run):
    folder = text_run.folder
    with (folder / "trials.csv").open(newline="") as stream:
        rows = {int(r["trial"]): r for r in csv.DictReader(stream)}
    trials = text_run.trials
    assert sorted(trials.index) == sorted(rows) == list(range(1, TRIALS + 1))
    for number, row in rows.items():
        for column in (*LABELS, "objective", "flow_1.calibration.KGE"):
            assert trials.at[number, column] == float(row[column])  # the same double, not a close one
    with (folder / "simulations.csv").open(newline="") as stream:
        header, *sims = list(csv.reader(stream))
    simulations = text_run.simulations
    assert list(simulations.columns) == list(pd.to_datetime(header[2:]))
    for trial, series, *values in sims:
        assert simulations.loc[(int(trial), series)].tolist() == [float(v) for v in values]
    # best.csv is the best trial's series, beside the observed one with its gaps.
    best = text_run.summary["best_trial"]
    assert trials["objective"].idxmax() == best
    assert text_run.best["flow_1_simulated"].tolist() == simulations.loc[(best, "flow_1")].tolist()
    observed = sample_flow().reindex(text_run.best.index)
    pd.testing.assert_series_equal(text_run.best["flow_1_observed"], observed, check_names=False)


def test_an_observed_series_given_as_values_scores_as_its_file_does(text_run, tmp_path, monkeypatch):
    flow = sample_flow()
    results = uc.calibrate(parameters=TABLE, observed=flow, trials=TRIALS, out=tmp_path / "values")
    pd.testing.assert_frame_equal(searched(results), searched(text_run))
    # The scratch folder's path may hold a space, as a Windows user's temporary folder does.
    (tmp_path / "a space").mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path / "a space"))
    rows = [dict(name="flow_1", file="output.rch", variable="FLOW_OUTcms", object=1, observed=flow.to_dict(),
                 unit="m3/s")]
    results = uc.calibrate(parameters=TABLE, observations=rows, trials=TRIALS, out=tmp_path / "rows")
    pd.testing.assert_frame_equal(searched(results), searched(text_run))
    # A table's text names its observed files from the working folder.
    monkeypatch.chdir(tmp_path)
    shutil.copy(SAMPLE / "observed_flow.csv", tmp_path / "flow.csv")
    results = uc.calibrate(parameters=TABLE, observations="flow_1 output.rch FLOW_OUTcms 1 flow.csv 1 m3/s",
                           trials=TRIALS, out=tmp_path / "text")
    pd.testing.assert_frame_equal(searched(results), searched(text_run))


@pytest.fixture(scope="module")
def sufi2_run(tmp_path_factory: pytest.TempPathFactory) -> uc.CalibrationResults:
    out = tmp_path_factory.mktemp("api") / "sufi2"
    return uc.calibrate(parameters=ROWS, algorithm="sufi2", trials=6, iterations=2, out=out)


def test_sufi2_bands_and_iterations(sufi2_run):
    summary = json.loads((sufi2_run.folder / "summary.json").read_text())
    best = pd.read_csv(sufi2_run.folder / "best.csv", index_col="date", parse_dates=True)
    bands = sufi2_run.bands
    assert list(bands.columns) == [("flow_1", "lower"), ("flow_1", "upper")]
    assert bands[("flow_1", "lower")].tolist() == best["flow_1_lower"].tolist()
    assert bands[("flow_1", "upper")].tolist() == best["flow_1_upper"].tolist()
    assert (bands["flow_1"]["lower"] <= bands["flow_1"]["upper"]).all()

    iterations = sufi2_run.iterations
    assert list(iterations.index) == [1, 2]
    for entry in summary["iterations"]:
        row = iterations.loc[entry["iteration"]]
        assert (row["trials"], row["behavioural"], row["best_trial"]) == (6, entry["behavioural"], entry["best_trial"])
        assert row["flow_1.calibration.p_factor"] == entry["p_factor"]["calibration"]["flow_1"]
        assert row["flow_1.calibration.r_factor"] == entry["r_factor"]["calibration"]["flow_1"]
    ranges = sufi2_run.ranges
    assert list(ranges.index) == [(k, label) for k in (1, 2) for label in LABELS]
    # Each iteration samples the ranges the one before suggests.
    first, second = ranges.loc[1], ranges.loc[2]
    assert second["low"].tolist() == first["suggested_low"].tolist()
    assert second["high"].tolist() == first["suggested_high"].tolist()
    assert first["low"].tolist() == [low for _, low, _ in ROWS]
    assert sufi2_run.trials.groupby("iteration").size().tolist() == [6, 6]


def test_each_algorithm_fills_its_own_frames(text_run, sufi2_run, tmp_path):
    morris = uc.calibrate(parameters=ROWS, algorithm="morris", trials=8, out=tmp_path / "morris")
    indices = morris.indices
    assert list(indices.index) == LABELS and list(indices.columns) == ["mu_star", "mu_star_conf", "mu", "sigma"]
    assert indices["mu_star"].tolist() == [morris.summary["indices"]["values"][label]["mu_star"] for label in LABELS]
    filled = {name: {n for n in ("bands", "indices", "iterations", "ranges", "pareto") if getattr(r, n) is not None}
              for name, r in (("lhs", text_run), ("sufi2", sufi2_run), ("morris", morris))}
    assert filled == {"lhs": set(), "sufi2": {"bands", "iterations", "ranges"}, "morris": {"indices"}}


def test_the_pareto_front_is_the_trials_summary_json_names(text_run, tmp_path):
    # NSGA-II's summary.json names the trials on its front.
    folder = tmp_path / "front"
    shutil.copytree(text_run.folder, folder)
    summary = json.loads((folder / "summary.json").read_text())
    (folder / "summary.json").write_text(json.dumps({**summary, "pareto": [3, 1]}))
    front = uc.open_results(folder).pareto
    pd.testing.assert_frame_equal(front, text_run.trials.loc[[3, 1]])


def test_an_unfinished_run_opens_with_its_trials(text_run, tmp_path):
    folder = tmp_path / "running"
    folder.mkdir()
    for name in ("trials.csv", "simulations.csv"):
        shutil.copy(text_run.folder / name, folder / name)
    (folder / "status.txt").write_text("running\n")
    opened = uc.open_results(folder)
    assert len(opened.trials) == TRIALS and opened.status == "running"
    with pytest.raises(uc.CalibrationError, match=r"holds no best.csv: the run has not completed \(running\)"):
        opened.best
    with pytest.raises(uc.CalibrationError, match="holds no summary.json"):
        opened.indices


@pytest.mark.parametrize("folder, message", [
    ("nothing", "no results folder"),
    (".", "holds no trials.csv: it is no results folder"),
])
def test_opening_what_is_no_results_folder(tmp_path, folder, message):
    with pytest.raises(uc.CalibrationError, match=message):
        uc.open_results(tmp_path / folder)


FLOW_ROW = dict(name="q", file="output.rch", variable="FLOW_OUTcms", object=1, observed={"1983-01-01": 1.0}, unit="m3/s")

BAD_ARGUMENTS = [
    (dict(trials=0), "trials must be at least 1, not 0"),
    (dict(trials="4"), "trials must be a whole number, not '4'"),
    (dict(trials=True), "trials must be a whole number, not True"),
    (dict(workers=0), "workers must be at least 1"),
    (dict(warm_up=-1), "warm_up must be 0 or more"),
    (dict(model_timeout=0), "model_timeout must be a number of seconds above 0"),
    (dict(max_failures="200%"), "max_failures '200%': give a share such as 0.1 or '10%', from 0 to 1"),
    (dict(max_failures=1.5), "max_failures 1.5: give a share"),
    (dict(trails=4), "calibrate() has no keyword 'trails'; did you mean 'trials'?"),
    (dict(algorithm="nsgaIII"), "algorithm 'nsgaIII' is none of lhs, "),
    (dict(objective="nse"), "objective 'nse' is none of NSE, "),
    (dict(behavioural=0.5), "behavioural goes with algorithm 'sufi2' or 'glue'"),
    (dict(algorithm="glue"), "algorithm 'glue' needs behavioural"),
    (dict(project=3), "project must be a path or None, not 3"),
    (dict(seed=None), "seed must be given, not None"),
    (dict(dask=True, scheduler="tcp://127.0.0.1:1"), "give dask or scheduler, not both"),
    (dict(dask=True, cluster="slurm"), "give dask or cluster, not both"),
    (dict(cluster="pbs"), "cluster 'pbs' is none of 'slurm'"),
    (dict(queue="long"), "queue goes with cluster='slurm'"),
    (dict(cluster="slurm", walltime="2h"), "walltime '2h': give SLURM's time"),
    (dict(cluster="slurm", memory=4), "memory must be text or None, not 4"),
    (dict(observed=SAMPLE / "observed_flow.csv", observations=[FLOW_ROW]), "give observed or observations, not both"),
    (dict(calibration=("1983-01-01",)), "calibration must be FIRST:LAST or a pair (first, last)"),
    (dict(calibration=("1984-01-01", "1983-01-01")), "calibration '1984-01-01:1983-01-01': ends before it begins"),
    (dict(validation="1985"), "validation '1985': expected FIRST:LAST"),
    (dict(parameters=42), "parameters must be a path, a table's text or rows, not int"),
    (dict(parameters="nothere.txt"), "cannot read the parameter table nothere.txt"),
    (dict(parameters="v__ALPHA_BF.gw 0.5\n"), "parameters line 1: expected v__ALPHA_BF.gw [filters] min max"),
    (dict(parameters="v__ALPHA_BF.gw 0.9 0.05"), "parameters line 1: min 0.9 is not below max 0.05"),
    (dict(parameters=[("v__ALPHA_BF.gw", 0.05, 0.95), ("x__CN2.mgt", 0, 1)]),
     "parameters row 2: 'x__CN2.mgt' is not v__NAME.ext"),
    (dict(parameters=[dict(label="v__ALPHA_BF.gw", low=0.05)]), "parameters row 1: no high"),
    (dict(parameters=[dict(label="v__ALPHA_BF.gw", low=0.05, top=1)]), "parameters row 1: unknown key 'top'"),
    (dict(parameters=[("v__ALPHA_BF.gw", "low", 0.9)]), "parameters row 1: low 'low' is not a number"),
    (dict(parameters=[("v__ALPHA_BF.gw", 0.1)]), "parameters row 1: expected 3 items (label, low, high), got 2"),
    (dict(limits={"ALPHA_BF": (1, 0)}), "limits row 1: ALPHA_BF's min 1.0 is above its max 0.0"),
    (dict(observed={"1983-13-01": 1.0}), "observed: '1983-13-01' is not a date"),
    (dict(observed={"1983-01-01": "high"}), "observed: the value of 1983-01-01, 'high', is not a number"),
    (dict(observed=[1.0, 2.0]), "observed must be a path or a mapping of date to value, not list"),
    (dict(observations=[{**FLOW_ROW, "object": 0}]), "observations row 1: object 0 is not a reach or subbasin number"),
    (dict(observations=[{**FLOW_ROW, "weight": "heavy"}]), "observations row 1: weight 'heavy' is not a number"),
    (dict(observations=[{**FLOW_ROW, "observed": {"1983-01-01": None, "x": 1.0}}]),
     "observations row 1: observed: 'x' is not a date"),
    (dict(observations=[FLOW_ROW, FLOW_ROW]), "observations row 2: the series q is listed twice"),
    (dict(observations=[{**FLOW_ROW, "name": "../q"}]), "observations row 1: the name '../q' is not a word"),
    (dict(observations=[{**FLOW_ROW, "observed": None}]), "observations row 1: no observed"),
    (dict(observations="q output.rch FLOW_OUTcms 1 flow.csv m3/s"), "observations line 1: expected name file"),
    (dict(observations=[FLOW_ROW], reach=1), "reach goes with observed"),
    (dict(work="nowhere"), "work nowhere is no folder"),
]


@pytest.mark.parametrize("given, message", BAD_ARGUMENTS, ids=[str(i) for i, _ in enumerate(BAD_ARGUMENTS)])
def test_bad_arguments_are_errors_that_name_them(tmp_path, monkeypatch, given, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(uc.CalibrationError) as raised:
        uc.calibrate(**{"out": tmp_path / "out", "trials": 2, **given})
    assert message in str(raised.value)
    assert str(tmp_path / "out") not in str(raised.value) and "calibrate-inputs-" not in str(raised.value)
    assert not (tmp_path / "out" / "trials.csv").exists()


def test_earlier_results_are_named_as_the_keywords_that_go_on_with_them(text_run):
    with pytest.raises(uc.CalibrationError) as raised:
        uc.calibrate(parameters=TABLE, trials=TRIALS, out=text_run.folder)
    assert "give resume=True to go on with it, overwrite=True to start again, or another out" in str(raised.value)


def test_every_option_is_a_keyword_at_its_default():
    given = {f.name: f.default for f in dataclasses.fields(Options)}
    assert api_options.options(given) == Options()


def test_the_command_runs_without_pandas(tmp_path):
    script = ("import sys; sys.modules['pandas'] = None; from utility_calibration.cli import main; "
              "status = main(sys.argv[1:]); import utility_calibration as uc\n"
              "try:\n    uc.open_results(sys.argv[-1]).trials\nexcept uc.CalibrationError as error:\n    print(error)\n"
              "sys.exit(status)")
    done = subprocess.run([sys.executable, "-c", script, "--trials", "2", "--no-progress", "--out", str(tmp_path / "out")],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == "pandas is not installed: pip install 'swat-utility[calibration]'"
