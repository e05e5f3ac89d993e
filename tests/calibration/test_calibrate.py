"""The calibration command, utility-calibrate (the package utility_calibration),
on the bundled sample with the stand-in model.

The command is the README's main job: copy the project once per worker,
write each trial's values into .gw, .hru, .sol and .ops files, run the
(stand-in) model, read the simulated flow and score it. These tests run it
with threads and on a local Dask cluster, read every trial's files back the
way the model reads them right after the trial ran, and check its parts:
the project reading, the parameter table and its filters and limits, the
observed series, the results folder and --resume.
"""

import csv
import datetime
import math
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import pytest


pytest.importorskip("spotpy")

from support import fortran_read  # noqa: E402

from utility_calibration import cli, job, observed, trial  # noqa: E402
from utility_calibration.swat2012 import model, table, writes  # noqa: E402

SAMPLE = job.SAMPLE
ORIGIN = SAMPLE / "TxtInOut"
STEM_1, STEM_13 = "000010001", "000010013"


def snapshot(folder):
    return {p.relative_to(folder): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


def read_rows(path):
    with path.open(newline="", encoding="utf-8") as table:
        return list(csv.DictReader(table))


def options(out, **given):
    return job.Options(out=out, progress=False, **given)


def quiet(line):
    pass


@pytest.fixture
def sample(tmp_path):
    """A copy of the bundled sample that a test may change."""
    folder = tmp_path / "project"
    shutil.copytree(SAMPLE, folder)
    return folder


# --- trials: written, run, read back -------------------------------------------

# How closely a written value reads back through the model's formats:
# ordinary files "%f" (6 decimals), soil layers 4 decimals, the contoured CN
# of an operations line 5 (f12.5).
TOLERANCE = {"ordinary": 5e-7, "soil": 5e-5, "ops": 5e-6}


def model_reads(folder, file_name, write, target):
    """The target's values as the model's readers take them."""
    lines = (folder / file_name).read_text(encoding="utf-8").splitlines()
    if file_name.endswith(".ops"):
        return [fortran_read.ops_fields(lines[int(loc.split("_")[0]) - 1])[int(loc.split("_")[1]) - 1] for loc in target.locators]
    if file_name.endswith(".sol"):
        line = next(l for l in lines if l.startswith(" " + target.search))
        return fortran_read.soil_layers(line, len(target.base))
    line = next(l for l in lines[1:] if f"| {target.search}" in l)
    return [fortran_read.read_list_directed(line)]


@pytest.fixture
def recorded(monkeypatch):
    """trial -> (values, working folder, what the model read of each target after the trial)."""
    record = {}
    original = trial.Workload.run

    def run_and_read(self, folder, trial, values):
        outcome = original(self, folder, trial, values)
        # The worker's next trial starts only after this returns, so the
        # files still hold this trial's values.
        held = {(w.file_name, t.search): model_reads(folder, w.file_name, w, t) for w in self.writes for t in w.targets}
        record[trial] = (np.array(values), Path(folder), held)
        return outcome

    monkeypatch.setattr(trial.Workload, "run", run_and_read)
    return record


def check_trials(record, out):
    plan = writes.plan_writes(ORIGIN, table.read_table(SAMPLE / "parameters.txt"))
    limits = table.read_limits(None)
    rows = read_rows(out / "trials.csv")
    assert sorted(int(r["trial"]) for r in rows) == sorted(record)
    for row in rows:
        values, folder, held = record[int(row["trial"])]
        # The results file holds the values at full precision.
        assert [float(row[p.label]) for p in plan.parameters] == list(values)
        assert row["copy"] == folder.name and math.isfinite(float(row["flow_1.calibration.NSE"]))
        for write in plan.writes:
            for target in write.targets:
                p = plan.parameters[target.parameter]
                low, high = limits.get(p.name, (-math.inf, math.inf))
                meant = [min(max(p.change(b, values[target.parameter]), low), high) for b in target.base]
                kind = {"sol": "soil", "ops": "ops"}.get(write.file_name.rsplit(".", 1)[1], "ordinary")
                got = held[(write.file_name, target.search)]
                assert got == pytest.approx(meant, abs=TOLERANCE[kind]), (row["trial"], write.file_name, target.search)
    return rows


def test_threads_write_every_trial_and_score_it(recorded, tmp_path):
    before = snapshot(ORIGIN)
    out = tmp_path / "out"
    lines = job.calibrate(options(out, trials=6, workers=2, keep_work=True), say=quiet)

    check_trials(recorded, out)
    # One working copy per worker, copied once and reused; each says which trial it holds.
    folders = {folder for _, folder, _ in recorded.values()}
    assert 1 <= len(folders) <= 2 and all(f.parent.parent == out for f in folders)
    for folder in folders:
        last = max(t for t, (_, f, _) in recorded.items() if f == folder)
        assert (folder / trial.MARKER).read_text() == f"trial {last}: done\n"
    assert snapshot(ORIGIN) == before
    assert (out / "status.txt").read_text() == "complete: 6 trials\n"
    assert lines[0].startswith("best trial ")


def test_dask_cluster_runs_trials_in_own_working_copies(tmp_path):
    pytest.importorskip("distributed")
    scratch = Path(tempfile.gettempdir())
    copies_before = set(scratch.glob("utility-calibrate-*"))
    out = tmp_path / "out"
    job.calibrate(options(out, trials=4, workers=2, dask=True), say=quiet)
    rows = read_rows(out / "trials.csv")
    assert sorted(int(r["trial"]) for r in rows) == [1, 2, 3, 4]
    # Each Dask worker process names its copies after its host and process.
    assert all(r["copy"].startswith(f"{socket.gethostname()}-") for r in rows)
    # The workers' copies are removed at the end.
    assert set(scratch.glob("utility-calibrate-*")) == copies_before


def test_main_job_command_runs_end_to_end(tmp_path):
    out = tmp_path / "out"
    done = subprocess.run(
        [sys.executable, "-m", "utility_calibration", "--trials", "3", "--workers", "2", "--out", str(out)],
        capture_output=True, text=True, cwd=tmp_path, timeout=300,
    )
    assert done.returncode == 0, done.stderr
    assert "best trial" in done.stdout and "NSE" in done.stdout and "stand-in model (not SWAT)" in done.stdout
    assert len(read_rows(out / "trials.csv")) == 3
    observed_rows = [l for l in (SAMPLE / "observed_flow.csv").read_text().splitlines() if l[:1].isdigit()]
    assert len(read_rows(out / "best.csv")) == len(observed_rows)
    assert (out / "best.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert (out / "status.txt").read_text() == "complete: 3 trials\n"
    # The workers' copies are removed when the run ends.
    assert [p.name for p in out.iterdir() if p.name.startswith("work-")] == []


def test_dask_run_prints_only_its_own_lines(tmp_path):
    # A local cluster's scheduler and nannies log each start, connection and
    # end at INFO; a root handler spotpy sets up would put some forty such
    # lines on the terminal around the command's own.
    pytest.importorskip("distributed")
    done = subprocess.run(
        [sys.executable, "-m", "utility_calibration", "--trials", "3", "--workers", "2", "--dask", "--no-progress",
         "--work-dir", str(tmp_path), "--out", str(tmp_path / "out")],
        capture_output=True, text=True, cwd=tmp_path, timeout=300,
    )
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    assert "on a local Dask cluster of 2 workers" in done.stdout and "best trial" in done.stdout


@pytest.mark.parametrize("algorithm, trials", [
    # SCE-UA: a burn-in of 2n+1 points, then complexes evolved one step after another
    ("sceua", 26),
    # DREAM: 7 chains
    ("dream", 14),
])
def test_other_spotpy_algorithms_run(tmp_path, algorithm, trials):
    out = tmp_path / "out"
    job.calibrate(options(out, trials=trials, algorithm=algorithm, objective="KGE"), say=quiet)
    rows = read_rows(out / "trials.csv")
    assert len(rows) >= trials // 2
    assert sorted(int(r["trial"]) for r in rows) == list(range(1, len(rows) + 1))


# --- errors: one line, nothing lost --------------------------------------------


def edit_table(project, line):
    with (project / "parameters.txt").open("a", encoding="utf-8") as table:
        table.write(line + "\n")


BAD_INPUT = [
    # a project folder that does not exist
    (["--project", "{tmp}/none"], None, "no project folder"),
    # a folder with no file.cio in it or in its TxtInOut
    (["--project", "{tmp}"], None, "is no SWAT project"),
    # a user project needs its observed series
    (["--project", "{project}"], None, "--observed"),
    # a name that no .gw line carries
    (["--project", "{project}"], "v__NO_SUCH.gw 0 1", "unknown parameter NO_SUCH"),
    # a whole-number value the writer leaves alone as an integer flag
    (["--project", "{project}"], "v__DEP_IMP.hru 100 3000", "v__DEP_IMP.hru in 000010001.hru cannot be written"),
    # a line that is not the x__NAME.ext notation
    (["--project", "{project}"], "ALPHA_BF,*.gw,replace,0,1", "is not v__NAME.ext"),
    # a filter that no HRU passes
    (["--project", "{project}"], "r__CN2.mgt landuse=CORN -0.1 0.1", "no .mgt file matches its filters"),
    # an unknown filter
    (["--project", "{project}"], "r__CN2.mgt crop=CORN -0.1 0.1", "'crop=CORN' is no filter"),
    # an extension that is no model input file
    (["--project", "{project}"], "v__X.out 0 1", "unknown file kind .out"),
    # --out names a file
    (["--out", "{tmp}/file"], None, "is a file, not a folder"),
    # --out below a file
    (["--out", "{tmp}/file/out"], None, "cannot make the results folder"),
    # a reach the project does not have
    (["--reach", "7"], None, "reach 7 is not among the 1 reaches"),
    # SCE-UA with fewer trials than its burn-in
    (["--algorithm", "sceua", "--trials", "5"], None, "sceua needs at least 13 trials"),
    # a folder for the working copies that is not there
    (["--work-dir", "{tmp}/none"], None, "--work-dir {tmp}/none is no folder"),
    # an earlier run's results, without --resume or --overwrite
    (["--out", "{tmp}/earlier"], None, "holds the results of an earlier run"),
    # the results, or the working copies, inside the project, or the project inside them
    (["--project", "{project}", "--out", "{project}/results"], None, "results lies inside the project"),
    (["--project", "{project}", "--work-dir", "{project}"], None, "TxtInOut lies inside the project"),
    (["--project", "{project}", "--out", "{tmp}"], None, "TxtInOut lies inside --out {tmp}, which the run writes"),
]


@pytest.mark.parametrize("flags, line, message", BAD_INPUT)
def test_bad_input_ends_with_one_line_error(sample, tmp_path, capsys, flags, line, message):
    (tmp_path / "file").write_text("")
    (tmp_path / "earlier").mkdir()
    (tmp_path / "earlier" / "trials.csv").write_text("trial\n")
    if line is not None:
        edit_table(sample, line)
    flags = [f.format(tmp=tmp_path, project=sample / "TxtInOut") for f in flags]
    if "--project" in flags and line is not None:
        flags += ["--observed", str(sample / "observed_flow.csv"), "--parameters", str(sample / "parameters.txt")]
    if "--out" not in flags:
        flags += ["--out", str(tmp_path / "out")]
    status = cli.main([*flags, "--trials", "2", "--no-progress"] if "--trials" not in flags else [*flags, "--no-progress"])
    err = capsys.readouterr().err
    assert status == 2
    assert err.count("\n") == 1 and err.startswith("utility-calibrate: error: ") and message.format(tmp=tmp_path) in err, err
    # Nothing ran: no results, no working folder, the earlier results untouched.
    assert not (tmp_path / "out" / "trials.csv").exists()
    assert list(tmp_path.glob("*/work-*")) == []
    assert (tmp_path / "earlier" / "trials.csv").read_text() == "trial\n"


def test_missing_spotpy_ends_with_one_line_error(tmp_path):
    script = "import sys; sys.modules['spotpy'] = None; from utility_calibration.cli import main; sys.exit(main(sys.argv[1:]))"
    done = subprocess.run([sys.executable, "-c", script, "--out", str(tmp_path / "out")], capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert done.stderr == "utility-calibrate: error: spotpy is not installed: pip install 'swat-utility[calibration]'\n"


def test_read_only_results_folder_is_found_before_the_first_trial(tmp_path, capsys):
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        pytest.skip("permission bits do not hold for root")
    out = tmp_path / "out"
    out.mkdir()
    out.chmod(stat.S_IRUSR | stat.S_IXUSR)
    try:
        status = cli.main(["--out", str(out), "--trials", "2", "--no-progress"])
    finally:
        out.chmod(stat.S_IRWXU)
    err = capsys.readouterr().err
    assert status == 2 and err.count("\n") == 1 and "cannot write into the results folder" in err


FAILING_SWAT = """#!/bin/sh
# Runs the stand-in, as SWAT would end; fails in the working copy that holds trial 3.
case "$(cat calibration-trial.txt)" in "trial 3:"*) echo "ERROR: trial 3 breaks" >&2; exit 1;; esac
"{python}" "{standin}" . || exit 1
echo " Execution successfully completed"
"""


SHELL_SCRIPTS = pytest.mark.skipif(sys.platform == "win32", reason="the stand-in SWAT executables are shell scripts")


@SHELL_SCRIPTS
def test_failed_trial_keeps_the_results_and_leaves_no_stale_report(tmp_path, capsys):
    swat = tmp_path / "swat"
    swat.write_text(FAILING_SWAT.format(python=sys.executable, standin=str(model.STANDIN)))
    swat.chmod(0o755)
    out = tmp_path / "out"
    assert cli.main(["--out", str(out), "--trials", "4", "--no-progress"]) == 0
    assert (out / "best.png").exists()
    status = cli.main(["--out", str(out), "--trials", "6", "--workers", "1", "--swat", str(swat), "--overwrite", "--no-progress"])
    err = capsys.readouterr().err
    assert status == 2 and err.count("\n") == 1 and "trial 3: SWAT failed" in err and "trial 3 breaks" in err, err
    # The trials before the failure are kept, and the failed one with its
    # reason (one failure of 6 trials is more than the 10 % that may fail);
    # the earlier run's picture is gone.
    rows = read_rows(out / "trials.csv")
    assert [(r["trial"], r["status"]) for r in rows] == [("1", "ok"), ("2", "ok"), ("3", "failed")]
    assert "trial 3 breaks" in rows[2]["reason"]
    assert (out / "status.txt").read_text().startswith("failed after 3 trials: 1 of the run's 6 trials failed")
    assert not (out / "best.png").exists() and not (out / "best.csv").exists()
    # The failed run's working copy is kept, and says where it stopped.
    (copy,) = out.glob("work-*/copy-1")
    assert (copy / trial.MARKER).read_text() == "trial 3: written, model running\n"


@SHELL_SCRIPTS
def test_failed_trial_on_dask_is_reported_as_on_threads(tmp_path, capsys):
    pytest.importorskip("distributed")
    swat = tmp_path / "swat"
    swat.write_text(FAILING_SWAT.format(python=sys.executable, standin=str(model.STANDIN)))
    swat.chmod(0o755)
    out = tmp_path / "out"
    scratch = Path(tempfile.gettempdir())
    copies_before = set(scratch.glob("utility-calibrate-*"))
    status = cli.main(["--out", str(out), "--trials", "6", "--workers", "1", "--dask", "--swat", str(swat), "--no-progress"])
    # A failed run keeps its workers' copies for a look; this test's are removed here.
    kept = set(scratch.glob("utility-calibrate-*")) - copies_before
    for folder in kept:
        shutil.rmtree(folder)
    assert len(kept) == 1
    err = capsys.readouterr().err
    # The one backend reports the failed trial the way the other does: one line naming the trial and the model's last words.
    assert status == 2 and err.count("\n") == 1 and "trial 3: SWAT failed" in err and "trial 3 breaks" in err, err
    # The failed trial came back from the Dask worker whole: recorded with its reason.
    rows = read_rows(out / "trials.csv")
    assert [(r["trial"], r["status"]) for r in rows] == [("1", "ok"), ("2", "ok"), ("3", "failed")]
    assert "trial 3 breaks" in rows[2]["reason"]


def test_report_that_cannot_be_written_keeps_the_trials(tmp_path, capsys, monkeypatch):
    def full_disk(*args, **kwargs):
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(job, "write_best", full_disk)
    out = tmp_path / "out"
    assert cli.main(["--out", str(out), "--trials", "3", "--no-progress"]) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and "the 3 trials are in" in err and "No space left on device" in err, err
    assert len(read_rows(out / "trials.csv")) == 3


@SHELL_SCRIPTS
def test_model_that_does_not_complete_is_a_failure(tmp_path, capsys):
    swat = tmp_path / "swat"
    swat.write_text("#!/bin/sh\necho ' reading from file.cio'\n")
    swat.chmod(0o755)
    status = cli.main(["--out", str(tmp_path / "out"), "--trials", "2", "--swat", str(swat), "--no-progress"])
    err = capsys.readouterr().err
    assert status == 2 and "SWAT did not complete" in err and "reading from file.cio" in err, err


def test_resume_goes_on_from_the_trials_done(tmp_path, capsys):
    whole = tmp_path / "whole"
    job.calibrate(options(whole, trials=6, seed=3), say=quiet)
    # An interrupted run: its first four trials ended, the fifth row is cut short.
    cut = tmp_path / "cut"
    shutil.copytree(whole, cut)
    rows = (cut / "trials.csv").read_text().splitlines(keepends=True)
    kept = [rows[0]] + sorted(rows[1:], key=lambda r: int(r.split(",")[0]))[:4]
    (cut / "trials.csv").write_text("".join(kept) + rows[-1][:20])

    assert cli.main(["--out", str(cut), "--trials", "6", "--seed", "3", "--no-progress"]) == 2
    assert "--resume" in capsys.readouterr().err
    lines = job.calibrate(options(cut, trials=6, seed=3, resume=True), say=quiet)
    assert "4 trials taken from the results of the earlier run" in lines
    by_values = {tuple(v for k, v in r.items() if "__" in k): r for r in read_rows(whole / "trials.csv")}
    resumed = read_rows(cut / "trials.csv")
    assert len(resumed) == 6 and sorted(int(r["trial"]) for r in resumed) == [1, 2, 3, 4, 5, 6]
    for row in resumed:
        same = by_values[tuple(v for k, v in row.items() if "__" in k)]
        assert row["flow_1.calibration.NSE"] == same["flow_1.calibration.NSE"]


def test_resume_refuses_results_of_other_parameters(sample, tmp_path, capsys):
    out = tmp_path / "out"
    job.calibrate(options(out, trials=2), say=quiet)
    edit_table(sample, "v__ESCO.hru 0.1 0.9")
    flags = ["--project", str(sample), "--observed", str(sample / "observed_flow.csv"), "--parameters", str(sample / "parameters.txt")]
    assert cli.main([*flags, "--out", str(out), "--trials", "2", "--resume", "--no-progress"]) == 2
    assert "--resume: the run was started with --parameters" in capsys.readouterr().err
    # The results of a version that kept no run.json: their columns tell.
    (out / "run.json").unlink()
    assert cli.main([*flags, "--out", str(out), "--trials", "2", "--resume", "--no-progress"]) == 2
    assert "was made with other parameters" in capsys.readouterr().err


# --- the observed series ---------------------------------------------------------


def test_observed_series_with_gaps_is_matched_by_date(tmp_path):
    path = tmp_path / "flow.csv"
    path.write_text("# gauge 05AB001\ndate,flow\n1983-01-01,1.5\n1983-01-02,\n1983-01-03,NaN\n1983-01-05,2.5\n1990-01-01,9\n")
    seen = observed.read_observed(path, "daily")
    assert seen == {datetime.date(1983, 1, 1): 1.5, datetime.date(1983, 1, 5): 2.5, datetime.date(1990, 1, 1): 9.0}
    dates = [datetime.date(1983, 1, 1) + datetime.timedelta(days=n) for n in range(10)]
    matched = observed.match(dates, seen, 0, "flow.csv")
    assert matched.positions == (0, 4) and matched.observed == (1.5, 2.5)
    # A warm-up of one step leaves too few.
    with pytest.raises(observed.CalibrationError, match="1 observed values fall in the scored period 1983-01-02"):
        observed.match(dates, seen, 1, "flow.csv")


def test_monthly_observed_dates_fall_in_their_month(tmp_path):
    path = tmp_path / "flow.csv"
    path.write_text("1983-01,1.5\n1983-02-15,2.5\n")
    assert observed.read_observed(path, "monthly") == {datetime.date(1983, 1, 1): 1.5, datetime.date(1983, 2, 1): 2.5}
    path.write_text("1983-01-01,1.5\n1983-01-15,2.5\n")
    with pytest.raises(observed.CalibrationError, match="a second value for the monthly step of 1983-01-01"):
        observed.read_observed(path, "monthly")
