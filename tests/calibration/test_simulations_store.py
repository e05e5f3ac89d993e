"""simulations.parquet, the trials' series as Parquet files: killed between
any two of its writer's steps it still reads (in pandas' one call, and
holding every trial trials.csv records) and --resume mends it; a folder
of an earlier version (simulations.csv alone), one of the store alone and
one of both resume, report and read as DataFrames as a run never stopped
does; and without pyarrow the command writes the CSV alone."""

from __future__ import annotations

import csv
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

pytest.importorskip("pyarrow")
pd = pytest.importorskip("pandas")

from runner_fakes import DATES, outcome, results, scored  # noqa: E402
from utility_calibration import results as results_module, simulations_store  # noqa: E402
from utility_calibration.errors import CalibrationError  # noqa: E402

SERIES = ("flow", "sediment")
TRIALS = 7
CHUNK = 3  # so that the kills fall in merges too

# A child that records TRIALS trials as the command does, a store of CHUNK
# trials to a merged file, and ends at once (no clean-up, as a kill) at its
# Nth rename or removal of a file; with N 0 it runs through and prints how
# many it made.
WRITER = textwrap.dedent(f"""
    import os, sys
    from pathlib import Path
    sys.path.insert(0, {str(Path(__file__).parent)!r})
    from runner_fakes import outcome, results
    from utility_calibration import simulations_store
    simulations_store.CHUNK = {CHUNK}
    out, kill_at = Path(sys.argv[1]), int(sys.argv[2])
    written = results(out, {SERIES!r})
    steps = 0

    def counted(real):
        def step(*args, **kwargs):
            global steps
            steps += 1
            if steps == kill_at:
                os._exit(9)
            return real(*args, **kwargs)
        return step

    os.replace, os.unlink = counted(os.replace), counted(os.unlink)
    for n in range(1, {TRIALS} + 1):
        written.record(outcome(n, [n / 10, n / 5], n / 100, {SERIES!r}))
    written.close()
    print(steps)
""")


def write(out: Path, kill_at: int) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-c", WRITER, str(out), str(kill_at)], capture_output=True, text=True,
                          timeout=120)


def recorded(out: Path) -> list[int]:
    return sorted(pd.read_csv(out / "trials.csv")["trial"].tolist())


@pytest.fixture(scope="module")
def steps(tmp_path_factory: pytest.TempPathFactory) -> int:
    done = write(tmp_path_factory.mktemp("whole") / "out", 0)
    assert done.returncode == 0, done.stderr
    return int(done.stdout)


def test_a_kill_between_any_two_steps_leaves_a_store_that_reads_and_resume_mends_it(tmp_path, steps):
    assert steps > TRIALS  # a file per trial, and the merges' files
    for kill_at in range(1, steps + 1):
        out = tmp_path / f"killed-{kill_at}"
        assert write(out, kill_at).returncode == 9
        store = pd.read_parquet(out / "simulations.parquet")  # the users' one call
        kept = recorded(out)
        assert set(kept) <= set(store["trial"]), f"killed at step {kill_at}"
        # Each trial once, as written (the series' first value is its goodness), in the command's reader.
        frame = simulations_store.read(out / "simulations.parquet", DATES).frame()
        assert not frame.index.duplicated().any(), f"killed at step {kill_at}"
        assert all(frame.loc[(n, "sediment")].iloc[0] == n / 100 for n in kept), f"killed at step {kill_at}"

        again = results(out, SERIES, resume=True)
        again.close()
        assert [t.trial for t in again.trials] == kept, f"killed at step {kill_at}"
        mended = pd.read_parquet(out / "simulations.parquet")
        assert not mended.duplicated(["trial", "series", "date"]).any(), f"killed at step {kill_at}"
        assert sorted(set(mended["trial"])) == kept == sorted(set(pd.read_csv(out / "simulations.csv")["trial"]))
        assert len(mended) == len(kept) * len(SERIES) * len(DATES)
        assert not [p.name for p in (out / "simulations.parquet").iterdir() if p.name.startswith(".")]


def test_the_store_reads_in_one_call_as_the_csv_does(tmp_path):
    written = results(tmp_path, SERIES)
    for n in (3, 1, 2):
        written.record(outcome(n, [n / 10, n / 5], n / 100 + 1 / 3, SERIES))
    written.close()
    rows = pd.read_parquet(tmp_path / "simulations.parquet")
    assert list(rows.columns) == ["trial", "series", "date", "value"]
    with (tmp_path / "simulations.csv").open(newline="", encoding="utf-8") as stream:
        header, *sims = list(csv.reader(stream))
    assert sorted(set(rows["date"])) == list(pd.to_datetime(header[2:]))
    by_row = {(t, s): v.tolist() for (t, s), v in rows.groupby(["trial", "series"], observed=True)["value"]}
    assert by_row == {(int(t), s): [float(v) for v in values] for t, s, *values in sims}  # the same doubles


@pytest.fixture(scope="module")
def whole(tmp_path_factory: pytest.TempPathFactory) -> object:
    pytest.importorskip("spotpy")
    import utility_calibration as uc

    return uc.calibrate(trials=4, out=tmp_path_factory.mktemp("uninterrupted") / "out")


@pytest.mark.parametrize("earlier, again, files", [
    ({}, {}, ["simulations.csv", "simulations.parquet"]),
    ({"csv era": True}, {}, ["simulations.csv", "simulations.parquet"]),
    ({"simulations_csv": False}, {"simulations_csv": False}, ["simulations.parquet"]),
    ({"simulations_csv": False}, {}, ["simulations.csv", "simulations.parquet"]),
    ({}, {"simulations_csv": False}, ["simulations.parquet"]),
], ids=["both", "an-earlier-version's-csv", "store-alone", "store-then-both", "both-then-store"])
def test_an_interrupted_folder_resumes_reports_and_reads_as_a_whole_run(whole, tmp_path, earlier, again, files):
    import utility_calibration as uc

    out = tmp_path / "out"
    csv_era = earlier.pop("csv era", False)
    uc.calibrate(trials=4, out=out, **earlier)
    if csv_era:
        shutil.rmtree(out / "simulations.parquet")
    # Trials 3 and 4 as a kill leaves them: their series written, their rows not.
    trials = pd.read_csv(out / "trials.csv", dtype=str, keep_default_na=False)
    trials[trials["trial"].isin(["1", "2"])].to_csv(out / "trials.csv", index=False)
    (out / "status.txt").write_text("interrupted after 2 trials (SIGINT)\n")
    for name in ("summary.json", "best.csv"):
        (out / name).unlink()

    resumed = uc.calibrate(trials=4, out=out, resume=True, **again)
    assert resumed.status == "complete: 4 trials"
    assert sorted(p.name for p in out.glob("simulations.*")) == files
    assert resumed.summary == whole.summary
    pd.testing.assert_frame_equal(resumed.best, whole.best)
    pd.testing.assert_frame_equal(resumed.simulations.sort_index(), whole.simulations.sort_index())
    store = pd.read_parquet(out / "simulations.parquet")
    assert sorted(set(store["trial"])) == [1, 2, 3, 4] and not store.duplicated(["trial", "series", "date"]).any()


def test_without_pyarrow_the_series_go_to_the_csv_alone(tmp_path, monkeypatch):
    monkeypatch.setattr(results_module, "available", lambda: False)
    written = results(tmp_path / "out", SERIES)
    written.record(outcome(1, [0.1, 0.2], 0.5, SERIES))
    written.close()
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["simulations.csv", "status.txt", "trials.csv"]
    with pytest.raises(CalibrationError, match=r"pyarrow is not installed: without it the simulated series go to "
                                               r"simulations.csv alone"):
        results_module.Results(tmp_path / "other", ["a", "b"], DATES, SERIES, ["calibration"], lambda s: ({}, {}),
                               False, False, simulations_csv=False)


def test_without_pyarrow_a_store_alone_does_not_resume(tmp_path, monkeypatch):
    first = results_module.Results(tmp_path, ["a", "b"], DATES, SERIES, ["calibration"], scored,
                                   False, False, simulations_csv=False)
    first.record(outcome(1, [0.1, 0.2], 0.5, SERIES))
    first.close()
    monkeypatch.setattr(results_module, "available", lambda: False)
    with pytest.raises(CalibrationError, match=r"--resume: the simulated series are in .*simulations.parquet, and "
                                               r"pyarrow is not installed"):
        results(tmp_path, SERIES, resume=True)


def test_a_file_named_as_the_store_is_refused_before_any_trial(tmp_path):
    (tmp_path / "simulations.parquet").write_text("not a folder")
    with pytest.raises(CalibrationError, match=r"cannot write .*simulations.parquet: it is to be a folder of Parquet files"):
        results_module.check_folder(tmp_path)
