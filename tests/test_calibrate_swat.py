"""The calibration command with the real model on a whole real project.

Runs where UTILITY_SWAT_MODEL names a SWAT2012 executable and
UTILITY_SWAT_PROJECT a project folder (TxtInOut, or a folder holding one);
skipped otherwise. The period is cut to NBYR 3, NYSKIP 1 in a working copy,
so that a model run takes seconds. Checked: every run ends "Execution
successfully completed", every value a trial wrote reads back as meant
through the model's read formats, a null trial gives output.rch byte for
byte as the untouched project does, and several series against a synthetic
truth (the model run with known parameter changes) score NSE 1 at the true
values.
"""

import csv
import datetime
import json
import math
import os
import re
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import utility

pytest.importorskip("spotpy")

from support import fortran_read  # noqa: E402

from utility_calibration import table, writes  # noqa: E402
from utility_calibration.job import Options, calibrate, prepare  # noqa: E402
from utility_calibration.model import SWAT_DONE, SwatModel  # noqa: E402
from utility_calibration.project import find_txtinout, read_period, reach_count  # noqa: E402
from utility_calibration.outputs import OutputSeries  # noqa: E402
from utility_calibration.trial import MARKER, Workload  # noqa: E402

MODEL = os.environ.get("UTILITY_SWAT_MODEL", "")
PROJECT = os.environ.get("UTILITY_SWAT_PROJECT", "")

pytestmark = pytest.mark.skipif(
    not (MODEL and PROJECT and Path(MODEL).is_file() and Path(PROJECT).is_dir()),
    reason="UTILITY_SWAT_MODEL and UTILITY_SWAT_PROJECT do not name the SWAT executable and a project",
)


def set_cio(folder, name, value):
    # NBYR and NYSKIP are whole numbers, which the module leaves alone as flags.
    path = folder / "file.cio"
    text = path.read_text(encoding="utf-8")
    text, count = re.subn(
        rf"(?m)^\S+(\s*\| {name}\b)", lambda m: str(value).ljust(len(m.group(0)) - len(m.group(1))) + m.group(1), text
    )
    assert count == 1, name
    path.write_text(text, encoding="utf-8")


def run_model(folder):
    done = subprocess.run([MODEL], cwd=folder, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0 and done.stdout.strip().endswith(SWAT_DONE), done.stdout[-500:]


@pytest.fixture(scope="module")
def short_project(tmp_path_factory):
    """A copy of the project cut to three years, one skipped, and the untouched run of it."""
    root = tmp_path_factory.mktemp("swat")
    origin = root / "origin"
    shutil.copytree(find_txtinout(Path(PROJECT)), origin)
    set_cio(origin, "NBYR", 3)
    set_cio(origin, "NYSKIP", 1)
    untouched = root / "untouched"
    shutil.copytree(origin, untouched)
    run_model(untouched)
    return origin, untouched


def observed_file(untouched, path):
    """An observed series from the untouched run, with gaps: every 10th day missing, some NaN."""
    origin_period = read_period(untouched)
    reaches = reach_count(untouched)
    series = OutputSeries("output.rch", "FLOW_OUTcms", 4, reaches, origin_period.rch_ranges(reaches), True)
    flow = series.read(untouched)
    dates = origin_period.dates()
    assert len(flow) == len(dates) == 730  # 1982 and 1983, printed daily
    with path.open("w", encoding="utf-8") as out:
        out.write("date,flow_cms\n")
        for n, (day, value) in enumerate(zip(dates, flow)):
            if n % 10 == 3:
                continue
            out.write(f"{day.isoformat()},{'NaN' if n % 17 == 0 else value * 1.1}\n")
    return path


def origin_line(folder, file_name, search):
    for line in (folder / file_name).read_text(encoding="utf-8", errors="replace").splitlines()[1:]:
        if file_name.endswith(".sol") and line.startswith(" " + search):
            return line
        if not file_name.endswith(".sol") and re.search(rf"\|\s*{re.escape(search)}\s*:", line):
            return line
    raise AssertionError(f"{file_name}: no line for {search}")


def model_reads(folder, file_name, search, layers):
    """What the model's reader takes from the parameter's line."""
    line = origin_line(folder, file_name, search)
    if file_name.endswith(".sol"):
        return fortran_read.soil_layers(line, layers)
    return [fortran_read.read_list_directed(line)]


def test_main_job_on_the_real_model(short_project, tmp_path):
    origin, untouched = short_project
    observed = observed_file(untouched, tmp_path / "observed.csv")
    out = tmp_path / "out"
    lines = calibrate(
        Options(project=origin, observed=observed, swat=MODEL, trials=3, workers=2, out=out, keep_work=True, progress=False),
        say=lambda line: None,
    )
    assert (out / "status.txt").read_text() == "complete: 3 trials\n"
    with (out / "trials.csv").open(newline="") as f:
        rows = list(csv.DictReader(f))
    assert sorted(int(r["trial"]) for r in rows) == [1, 2, 3]
    assert all(math.isfinite(float(r["flow_4.calibration.NSE"])) for r in rows)
    print("\n".join(lines))

    plan = writes.plan_writes(origin, table.read_table(None))
    limits = table.read_limits(None)
    labels = [p.label for p in plan.parameters]
    copies = sorted(p for p in out.glob("work-*/copy-*"))
    assert 1 <= len(copies) <= 2
    for copy in copies:
        assert (copy / "model.log").read_text().rstrip().endswith(SWAT_DONE)
        held = re.fullmatch(r"trial (\d+): done\n", (copy / MARKER).read_text())
        assert held, (copy / MARKER).read_text()
        row = next(r for r in rows if r["trial"] == held.group(1))
        assert row["copy"] == copy.name
        values = [float(row[label]) for label in labels]
        checked = 0
        for write in plan.writes:
            for target in write.targets:
                parameter = plan.parameters[target.parameter]
                base = model_reads(origin, write.file_name, target.search, len(target.base))
                low, high = limits.get(parameter.name, (-math.inf, math.inf))
                meant = [min(max(parameter.change(b, values[target.parameter]), low), high) for b in base]
                got = model_reads(copy, write.file_name, target.search, len(target.base))
                tolerance = 5e-5 if write.file_name.endswith(".sol") else 5e-7
                assert got == pytest.approx(meant, abs=tolerance), (copy.name, write.file_name, target.search)
                checked += len(meant)
        assert checked > 10000


def test_null_trial_gives_the_untouched_output(short_project, tmp_path):
    origin, untouched = short_project
    # Every parameter of the default table as a relative change, all of them 0.
    null = "\n".join(
        f"r__{p.name}.{p.extension} -0.1 0.1" for p in table.read_table(None)
    )
    plan = writes.plan_writes(origin, table.parse_table(null, "null table"))
    period = read_period(origin)
    reaches = reach_count(origin)
    job = Workload(origin, plan.parameters, {}, plan.writes, (("flow_4", OutputSeries("output.rch", "FLOW_OUTcms", 4, reaches, period.rch_ranges(reaches), True)),),
              len(period.dates()), SwatModel(MODEL))
    work = tmp_path / "null"
    shutil.copytree(origin, work)
    outcome = job.run(work, 1, [0.0] * len(plan.parameters))
    assert len(outcome.simulated["flow_4"]) == len(period.dates())
    assert (work / "output.rch").read_bytes() == (untouched / "output.rch").read_bytes()
    print(f"null trial: model {outcome.model_seconds:.2f} s, file work {outcome.file_seconds:.3f} s")


# The synthetic truth: known changes, a soil change of the top two layers among them.
TRUTH_TABLE = "r__CN2.mgt -0.2 0.2\nv__ALPHA_BF.gw 0.05 0.95\nr__SOL_AWC(1-2).sol -0.3 0.3\n"
TRUE_VALUES = [0.12, 0.3, -0.2]
FT3 = 0.028316846592  # m3 in a cubic foot


def test_several_series_and_periods_against_a_synthetic_truth(short_project, tmp_path):
    origin, _ = short_project
    parameters = tmp_path / "parameters.txt"
    parameters.write_text(TRUTH_TABLE)
    plan = writes.plan_writes(origin, table.read_table(parameters))
    truth = tmp_path / "truth"
    shutil.copytree(origin, truth)
    for write in plan.writes:
        write.apply(truth, plan.parameters, table.read_limits(None), np.array(TRUE_VALUES))
    run_model(truth)
    period, reaches = read_period(truth), reach_count(truth)
    dates = period.dates()

    def printed(variable, reach):
        return OutputSeries("output.rch", variable, reach, reaches, period.rch_ranges(reaches), True).read(truth)

    # Flow at the outlet (CSV, m3/s), flow upstream at reach 3 (an RDB file in ft3/s, every 9th day missing),
    # sediment at the outlet (CSV, tons).
    observed = tmp_path / "observed"
    observed.mkdir()
    with (observed / "flow_4.csv").open("w") as out:
        out.write("date,flow\n" + "".join(f"{d},{v!r}\n" for d, v in zip(dates, printed("FLOW_OUTcms", 4))))
    with (observed / "sediment.csv").open("w") as out:
        out.write("date,tons\n" + "".join(f"{d},{v!r}\n" for d, v in zip(dates, printed("SED_OUTtons", 4))))
    with (observed / "flow_3.rdb").open("w") as out:
        out.write("# synthetic: the model with known changes\nagency_cd\tsite_no\tdatetime\t1_00060_00003\t1_00060_00003_cd\n"
                  "5s\t15s\t20d\t14n\t10s\n")
        out.writelines(f"USGS\t0\t{d}\t{'' if n % 9 == 4 else repr(v / FT3)}\t{'Eqp' if n % 9 == 4 else 'P:e'}\n"
                       for n, (d, v) in enumerate(zip(dates, printed("FLOW_OUTcms", 3))))
    (observed / "observations.txt").write_text(
        "# name  file        variable     object  observed      weight  unit   objective\n"
        "flow_4  output.rch  FLOW_OUTcms  4       flow_4.csv    1       m3/s\n"
        "flow_3  output.rch  FLOW_OUTcms  3       flow_3.rdb    0.5     ft3/s  KGE\n"
        "sed_4   output.rch  SED_OUTtons  4       sediment.csv  0.25    tons\n"
    )
    options = Options(project=origin, observations=observed / "observations.txt", parameters=parameters, swat=MODEL,
                      trials=3, workers=2, calibration="1982-01-01:1982-12-31", validation="1983-01-01:1983-12-31",
                      out=tmp_path / "out", progress=False)
    lines = calibrate(options, say=lambda line: None)
    print("\n".join(lines))
    summary = json.loads((tmp_path / "out" / "summary.json").read_text())
    assert [s["name"] for s in summary["series"]] == ["flow_4", "flow_3", "sed_4"]
    for found in summary["series"]:
        for period_name in ("calibration", "validation"):
            assert found["scores"][period_name]["NSE"] is not None and found["scores"][period_name]["NSE"] < 1
    with (tmp_path / "out" / "trials.csv").open(newline="") as stream:
        rows = list(csv.DictReader(stream))
    assert len(rows) == 3 and all(math.isfinite(float(r["objective.validation"])) for r in rows)

    # A trial with the true values scores NSE 1 on every series, in both periods.
    ready = prepare(Options(**{**options.__dict__, "out": tmp_path / "again"}), say=lambda line: None)
    try:
        work = tmp_path / "true-trial"
        utility.copy_origin_to_tmp(str(origin), str(work))
        outcome = ready.workload.run(work, 1, np.array(TRUE_VALUES))
    finally:
        ready.results.close()
    found = ready.fit.scores(outcome.simulated)
    for name in ("flow_4", "flow_3", "sed_4"):
        for period_name in ("calibration", "validation"):
            assert round(found[name][period_name]["NSE"], 4) == 1.0, (name, period_name, found[name][period_name])
    print(f"true values: {outcome.model_seconds:.1f} s model, {outcome.file_seconds:.3f} s file work")

    # The soil change reads back, through the model's format, in layers 1 and 2 alone.
    soils = [w for w in plan.writes if w.file_name.endswith(".sol")]
    assert len(soils) > 100
    for write in soils:
        (target,) = write.targets
        before = model_reads(origin, write.file_name, target.search, len(target.base))
        after = model_reads(work, write.file_name, target.search, len(target.base))
        assert after[:2] == pytest.approx([0.8 * v for v in before[:2]], abs=5e-5), write.file_name
        assert after[2:] == before[2:], write.file_name


# SUFI-2 on the real model against a synthetic truth: the flow of reach 4
# that the model gives with these values is the observed series.
SUFI2_TABLE = """\
r__CN2.mgt    -0.25  0.25
v__ESCO.hru    0.10  1.00
r__SOL_AWC.sol -0.30 0.30
"""
SUFI2_TRUTH = {"r__CN2.mgt": 0.12, "v__ESCO.hru": 0.75, "r__SOL_AWC.sol": -0.1}


@pytest.fixture(scope="module")
def one_year(tmp_path_factory):
    """A copy of the project cut to two years, one skipped: 365 printed days."""
    origin = tmp_path_factory.mktemp("swat-year") / "origin"
    shutil.copytree(find_txtinout(Path(PROJECT)), origin)
    set_cio(origin, "NBYR", 2)
    set_cio(origin, "NYSKIP", 1)
    return origin


def test_sufi2_on_the_real_model_narrows_around_the_truth(one_year, tmp_path):
    import json
    import time

    origin = one_year
    parameters = tmp_path / "parameters.txt"
    parameters.write_text(SUFI2_TABLE, encoding="utf-8")
    plan = writes.plan_writes(origin, table.read_table(parameters))
    period = read_period(origin)
    reaches = reach_count(origin)
    reader = OutputSeries("output.rch", "FLOW_OUTcms", 4, reaches, period.rch_ranges(reaches), True)
    truth_job = Workload(origin, plan.parameters, table.read_limits(None), plan.writes, (("flow_4", reader),),
                    len(period.dates()), SwatModel(MODEL))
    work = tmp_path / "truth"
    shutil.copytree(origin, work)
    truth = truth_job.run(work, 1, [SUFI2_TRUTH[p.label] for p in plan.parameters]).simulated["flow_4"]
    observed = tmp_path / "observed.csv"
    observed.write_text("date,flow_cms\n" + "".join(f"{d.isoformat()},{v!r}\n" for d, v in zip(period.dates(), truth)),
                        encoding="utf-8")

    out = tmp_path / "out"
    started = time.monotonic()
    lines = calibrate(
        Options(project=origin, observed=observed, parameters=parameters, swat=MODEL, algorithm="sufi2", iterations=2,
                trials=10, workers=2, out=out, progress=False, seed=2022),
        say=lambda line: None,
    )
    seconds = time.monotonic() - started
    print("\n".join(lines))
    print(f"SUFI-2 on the real model: {seconds:.0f} s")
    for name in ("trials.csv", "simulations.csv", "best.csv", "summary.json", "summary.txt", "report.html", "best.png",
                 "iteration-1-parameters.txt", "iteration-2-parameters.txt"):
        assert (out / name).is_file(), name
    assert (out / "status.txt").read_text() == "complete: 20 trials\n"
    summary = json.loads((out / "summary.json").read_text(encoding="utf-8"))
    for it in summary["iterations"]:
        print(f"iteration {it['iteration']}: p-factor {it['p_factor']['calibration']['flow_4']:.2f}, "
              f"r-factor {it['r_factor']['calibration']['flow_4']:.2f}, ranges {it['ranges']}, suggested {it['suggested']}, "
              f"t {[round(v['t'], 2) for v in it['sensitivity'].values()]}")
    # The sensitive parameters (p < 0.05 in the first iteration, the curve
    # number the most) keep their true values in the narrowed ranges.
    first = summary["iterations"][0]["sensitivity"]
    sensitive = [label for label, v in first.items() if v["p"] < 0.05]
    assert max(first, key=lambda label: abs(first[label]["t"])) == "r__CN2.mgt" and "r__CN2.mgt" in sensitive
    start = {p.label: p for p in table.read_table(parameters)}
    for p in table.read_table(out / "iteration-2-parameters.txt"):
        if p.label in sensitive:
            assert p.low <= SUFI2_TRUTH[p.label] <= p.high, (p.label, p.low, p.high)
            assert p.high - p.low < start[p.label].high - start[p.label].low
