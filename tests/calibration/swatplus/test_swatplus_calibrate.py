"""The calibration command on SWAT+ projects.

The failures before the first trial run on small projects of their own.
The rest runs where UTILITY_SWATPLUS_MODEL names the SWAT+ executable and
UTILITY_SWATPLUS_PROJECT a project (about a second a model run), skipped
otherwise: a synthetic truth with known petco, esco and perco found again
by a short calibration; two series from two output tables with a
validation period, resumed; print.prt switched on in the working copy only.
"""

import csv
import json
import os
import shutil
import stat
from pathlib import Path

import pytest

pytest.importorskip("spotpy")

from swatplus_fixtures import project, write  # noqa: E402
from utility_calibration import cli, job  # noqa: E402
from utility_calibration.options import Options  # noqa: E402
from utility_calibration.swatplus.model import SwatPlusModel  # noqa: E402
from utility_calibration.swatplus.outputs import output_reader  # noqa: E402
from utility_calibration.swatplus.project import read_period  # noqa: E402
from utility_calibration.swatplus.writes import make_write, read_changes  # noqa: E402
from utility_calibration.trial import WorkingCopies  # noqa: E402

MODEL = os.environ.get("UTILITY_SWATPLUS_MODEL", "")
PROJECT = os.environ.get("UTILITY_SWATPLUS_PROJECT", "")
real_model = pytest.mark.skipif(
    not (MODEL and PROJECT and Path(MODEL).is_file() and Path(PROJECT).is_dir()),
    reason="UTILITY_SWATPLUS_MODEL and UTILITY_SWATPLUS_PROJECT do not name the SWAT+ executable and a project",
)


def quiet(line):
    pass


@pytest.fixture
def small(tmp_path):
    folder = project(tmp_path / "TxtInOut")
    write(folder, "cal_parms.cal", ["cal_parms.cal: test", "2", "name obj_typ abs_min abs_max units",
                                    "esco hru 0 1 null", "alpha aqu 0 1 days"])
    write(folder, "calibration.cal", ["none", "0", "NAME CHG_TYP VAL CONDS LYR1 LYR2 YEAR1 YEAR2 DAY1 DAY2 OBJ_TOT"])
    (tmp_path / "observed.csv").write_text("date,flow\n2002-01-01,1\n2002-01-02,2\n")
    (tmp_path / "table.txt").write_text("v__esco.hru 0 1\nr__cn9.hru -0.1 0.1\n")
    return tmp_path


@pytest.mark.parametrize("flags, message", [
    # a name cal_parms.cal does not list: refused before the first trial, naming the file
    ([], r"r__cn9.hru: .*cal_parms.cal lists no parameter cn9"),
    # the stand-in model is SWAT2012's: a SWAT+ project needs its own model
    (["--parameters", "ok.txt"], "a SWAT\\+ project runs with the SWAT\\+ model: give its executable with --swat PATH"),
    # SWAT+ clamps to its own cal_parms.cal
    (["--parameters", "ok.txt", "--limits", "table.txt"], "--limits is for SWAT2012 projects"),
    # a channel the project lacks
    (["--reach", "4", "--parameters", "ok.txt"], "channel 4 is not among the 1 channels"),
])
def test_failures_before_the_first_trial(small, capsys, flags, message):
    (small / "ok.txt").write_text("v__esco.hru 0 1\n")
    argv = ["--project", str(small), "--observed", str(small / "observed.csv"), "--parameters", str(small / "table.txt"),
            "--out", str(small / "out"), "--no-progress"]
    argv += [str(small / f) if f.endswith(".txt") else f for f in flags]
    assert cli.main(argv) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1
    assert __import__("re").search(message, err), err
    assert not (small / "out").exists()


def origin():
    path = Path(PROJECT)
    return path / "TxtInOut" if (path / "TxtInOut" / "file.cio").is_file() else path


def read_rows(path):
    with path.open(newline="") as stream:
        return list(csv.DictReader(stream))


def tree(folder):
    return {p.relative_to(folder): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


def synthetic(tmp_path, table, values, name="observed.csv", file_name="channel_sd_day.txt", factor=1.0):
    """The flow of the project with known values, as an observed file."""
    write_ = make_write(origin(), read_changes(origin(), table, "truth")[0], [file_name])
    folder = WorkingCopies(tmp_path, origin(), f"truth-{name}").folder()
    write_.apply(folder, None, None, values)
    SwatPlusModel(MODEL).run(folder)
    read = output_reader(folder, read_period(folder), file_name, "flo_out", 1)
    path = tmp_path / name
    with path.open("w", newline="") as stream:
        rows = csv.writer(stream)
        rows.writerow(["date", "flow"])
        rows.writerows((d.isoformat(), v * factor) for d, v in zip(read.dates, read.read(folder)))
    return path


@real_model
def test_a_synthetic_truth_is_found_again(tmp_path):
    truth = {"v__petco.hru": 0.9, "v__esco.hru": 0.2, "v__perco.hru": 0.3}
    table = "v__petco.hru 0.6 1.2\nv__esco.hru 0.05 0.6\nv__perco.hru 0.05 0.6\nr__cn2.hru -0.2 0.2\n"
    observed = synthetic(tmp_path, table, [0.9, 0.2, 0.3, 0.0])
    (tmp_path / "table.txt").write_text(table)
    said = []
    before = tree(origin())
    job.calibrate(Options(project=Path(PROJECT), swat=MODEL, observed=observed, parameters=tmp_path / "table.txt",
                          algorithm="sceua", trials=200, workers=2, out=tmp_path / "out", progress=False), say=said.append)
    # cn2 does nothing in a rice paddy, and the command says so before the first trial
    assert ("changed nothing in the calibrated series (each tried alone against the untouched project): "
            "r__cn2.hru at 0.2") in said
    summary = json.loads((tmp_path / "out" / "summary.json").read_text())
    best = summary["parameters"]
    assert summary["combined"]["calibration"] > 0.9999
    # petco moves the flow most, esco least
    assert abs(best["v__petco.hru"] - truth["v__petco.hru"]) < 0.02
    assert abs(best["v__perco.hru"] - truth["v__perco.hru"]) < 0.05
    assert abs(best["v__esco.hru"] - truth["v__esco.hru"]) < 0.1
    assert tree(origin()) == before


@real_model
def test_two_series_two_periods_resumed(tmp_path):
    table = "v__petco.hru 0.6 1.2\np__perco.hru -50 50\n"
    day = synthetic(tmp_path, table, [0.8, 10.0], "day.csv")
    # the second series in l/s, from the morphology table
    morph = synthetic(tmp_path, table, [0.8, 10.0], "morph.csv", "channel_sdmorph_day.txt", factor=1000.0)
    (tmp_path / "table.txt").write_text(table)
    (tmp_path / "series.txt").write_text(
        "# name file variable object observed weight unit [objective]\n"
        f"flow     channel_sd_day.txt       flo_out 1 {day.name}   1   m3/s\n"
        f"morph    channel_sdmorph_day.txt  flo_out 1 {morph.name} 0.5 l/s KGE\n")

    def options(trials, resume=False):
        return Options(project=Path(PROJECT), swat=MODEL, observations=tmp_path / "series.txt", parameters=tmp_path / "table.txt",
                       calibration="2013-01-01:2017-12-31", validation="2018-01-01:2023-12-31", trials=trials, workers=2,
                       out=tmp_path / "out", resume=resume, progress=False)

    job.calibrate(options(6), say=quiet)
    trials = tmp_path / "out" / "trials.csv"
    whole = read_rows(trials)
    # an interrupted run: four trials ended
    rows = trials.read_text().splitlines(keepends=True)
    trials.write_text("".join(rows[:5]))
    lines = job.calibrate(options(6, resume=True), say=quiet)
    assert "4 trials taken from the results of the earlier run" in lines
    resumed = read_rows(trials)
    assert len(resumed) == 6
    by_values = {(r["v__petco.hru"], r["p__perco.hru"]): r for r in whole}
    for row in resumed:
        assert row["flow.validation.NSE"] == by_values[(row["v__petco.hru"], row["p__perco.hru"])]["flow.validation.NSE"]
        # the same flow in two tables and two units: the same score
        assert float(row["flow.validation.NSE"]) == pytest.approx(float(row["morph.validation.NSE"]), abs=1e-9)


@real_model
def test_print_prt_is_changed_in_the_working_copy_only(tmp_path):
    copy = tmp_path / "project"
    shutil.copytree(origin(), copy)
    for path in copy.iterdir():
        path.chmod(path.stat().st_mode | stat.S_IWRITE)
    lines = (copy / "print.prt").read_text().splitlines()
    (copy / "print.prt").write_text("\n".join(
        "channel_sd  n n y y" if line.split()[:1] == ["channel_sd"] else line for line in lines) + "\n")
    before = tree(copy)
    observed = synthetic(tmp_path, "v__petco.hru 0.6 1.2", [0.8])
    (tmp_path / "table.txt").write_text("v__petco.hru 0.6 1.2\n")
    (tmp_path / "series.txt").write_text(f"flow channel_sd_day.txt flo_out 1 {observed.name} 1 m3/s\n")
    said = []
    job.calibrate(Options(project=copy, swat=MODEL, observations=tmp_path / "series.txt", parameters=tmp_path / "table.txt",
                          trials=2, workers=1, out=tmp_path / "out", progress=False), say=said.append)
    assert "print.prt: channel_sd daily output switched on in the working copy" in said
    assert tree(copy) == before


@real_model
@pytest.mark.parametrize("algorithm, trials, iterations", [
    # two SUFI-2 iterations: bands, factors and the suggested table in SWAT+'s own notation
    ("sufi2", 6, 2),
    # SALib's designs run on the same workers
    ("morris", 9, 1),
])
def test_sufi2_and_sensitivity_on_swatplus(tmp_path, algorithm, trials, iterations):
    table = "v__petco.hru 0.6 1.2\np__perco.hru -50 50\n"
    observed = synthetic(tmp_path, table, [0.8, 10.0])
    (tmp_path / "table.txt").write_text(table)
    out = tmp_path / "out"
    job.calibrate(Options(project=Path(PROJECT), swat=MODEL, observed=observed, parameters=tmp_path / "table.txt",
                          algorithm=algorithm, trials=trials, iterations=iterations, workers=2, out=out,
                          calibration="2013-01-01:2017-12-31", validation="2018-01-01:2023-12-31", progress=False),
                  say=quiet)
    summary = json.loads((out / "summary.json").read_text())
    assert (out / "report.html").is_file()
    if algorithm == "sufi2":
        assert [it["iteration"] for it in summary["iterations"]] == [1, 2]
        for it in summary["iterations"]:
            for period in ("calibration", "validation"):
                assert 0 <= it["p_factor"][period]["flow_1"] <= 1
        suggested = (out / "iteration-2-parameters.txt").read_text().splitlines()
        # the same parameters, in the table's own notation, ready for --parameters
        assert [line.split()[0] for line in suggested if not line.startswith("#")] == ["v__petco.hru", "p__perco.hru"]
    else:
        assert summary["indices"]["method"] == "morris"
        # petco moves the flow: its mean elementary effect is not zero
        assert set(summary["indices"]["values"]) == {"v__petco.hru", "p__perco.hru"}
        assert summary["indices"]["values"]["v__petco.hru"]["mu_star"] > 0
