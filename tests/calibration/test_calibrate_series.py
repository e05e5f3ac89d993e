"""What the calibration command fits: soil layer ranges, the observations
table, observed files (CSV and RDB) and units, the objective functions and
their weighted combination, and the calibration and validation periods.

The runs use the bundled sample and the stand-in model (not SWAT); the
real model's test is in test_calibrate_swat.py."""

import csv
import datetime
import json
import math
import shutil
from pathlib import Path

import numpy as np
import pytest

import utility

pytest.importorskip("spotpy")

from support import fortran_read  # noqa: E402

from utility_calibration import job, observed, periods, scores, series  # noqa: E402
from utility_calibration.swat2012 import outputs, table, writes  # noqa: E402
from utility_calibration.errors import CalibrationError  # noqa: E402

SAMPLE = job.SAMPLE
ORIGIN = SAMPLE / "TxtInOut"
STEM_1, STEM_13 = "000010001", "000010013"  # soils of 4 and 7 layers


def quiet(line):
    pass


def read_rows(path):
    with path.open(newline="", encoding="utf-8") as stream:
        return list(csv.DictReader(stream))


@pytest.fixture
def sample(tmp_path):
    folder = tmp_path / "project"
    shutil.copytree(SAMPLE, folder)
    return folder


# --- soil layers -----------------------------------------------------------------


@pytest.mark.parametrize("text, layers", [
    ("r__SOL_AWC.sol", None),  # no layers: every layer
    ("r__SOL_AWC(1-2).sol", (1, 2)),  # a range from the surface
    ("v__SOL_K(1).sol", (1, 1)),  # one layer
    ("a__SOL_BD(3-).sol", (3, None)),  # the third layer and every one below it
])
def test_layer_notation(text, layers):
    (parameter,) = table.parse_table(f"{text} -0.1 0.1", "t")
    assert parameter.layers == layers and parameter.label == text


@pytest.mark.parametrize("text, message", [
    ("r__SOL_AWC(0).sol", "the first layer is 1"),  # layers count from 1
    ("r__SOL_AWC(3-2).sol", "a range runs downward"),  # a range upward
    ("r__SOL_AWC(a).sol", "are not N, N-M or N-"),  # not a number
    ("r__CN2(1).mgt", "given to soil parameters"),  # layers of a file with none
])
def test_layer_notation_errors(text, message):
    with pytest.raises(CalibrationError, match=message):
        table.parse_table(f"{text} -0.1 0.1", "t")


def soil_layers(folder, stem, label):
    line = next(l for l in (folder / f"{stem}.sol").read_text().splitlines() if l.startswith(" " + label))
    return fortran_read.soil_layers(line, 7 if stem == STEM_13 else 4)


def test_layer_ranges_change_only_their_layers(tmp_path):
    # Two parameters on one soil line, each its own layers; a third on another line.
    text = "r__SOL_AWC(1-2).sol -0.5 0.5\na__SOL_AWC(5-).sol -0.1 0.1\nv__SOL_BD(3-5).sol 1 2"
    plan = writes.plan_writes(ORIGIN, table.parse_table(text, "t"))
    # Soil 1 has 4 layers: SOL_AWC(5-) changes none of them, SOL_BD(3-5) its layers 3 and 4; said once each.
    assert len(plan.notes) == 2
    assert any(n.startswith("a__SOL_AWC(5-).sol: 1 of its soil files") and "1 have no layer 5" in n for n in plan.notes)
    assert any(n.startswith("v__SOL_BD(3-5).sol: 1 of its soil files have fewer than 5 layers") for n in plan.notes)
    work = tmp_path / "work"
    utility.copy_origin_to_tmp(str(ORIGIN), str(work))
    for write in plan.writes:
        write.apply(work, plan.parameters, table.read_limits(None), [0.5, 0.05, 1.25])
    for stem in (STEM_1, STEM_13):
        awc0, awc = soil_layers(ORIGIN, stem, "Ave. AW"), soil_layers(work, stem, "Ave. AW")
        bd0, bd = soil_layers(ORIGIN, stem, "Bulk Density"), soil_layers(work, stem, "Bulk Density")
        # As the model reads them: the chosen layers changed, the others exactly as they were.
        assert awc[:2] == pytest.approx([1.5 * v for v in awc0[:2]], abs=5e-5)
        assert awc[2:4] == awc0[2:4]
        assert awc[4:] == pytest.approx([v + 0.05 for v in awc0[4:]], abs=5e-5)
        assert bd[:2] == bd0[:2] and bd[2:5] == [1.25] * len(bd0[2:5]) and bd[5:] == bd0[5:]


def test_overlapping_layer_ranges_are_refused():
    both = table.parse_table("r__SOL_AWC(1-3).sol -0.1 0.1\nv__SOL_AWC(3-).sol 0 1", "t")
    with pytest.raises(CalibrationError, match=r"r__SOL_AWC\(1-3\).sol and v__SOL_AWC\(3-\).sol both change SOL_AWC"):
        writes.plan_writes(ORIGIN, both)


# --- the objective functions -----------------------------------------------------

# o = 1 2 3 4, s = 1 3 3 5: Σ(o−s)² = 2, Σ(o−ō)² = 5, Σ(s−s̄)² = 8, Σ(o−ō)(s−s̄) = 6,
# Σ|o−s| = 2, Σ|o−ō| = 4, Σo = 10, Σs = 12.
O, S = [1.0, 2.0, 3.0, 4.0], [1.0, 3.0, 3.0, 5.0]
R = 6 / math.sqrt(40)
EPS = 2.5 / 100
LOG_O, LOG_S = [math.log(v + EPS) for v in O], [math.log(v + EPS) for v in S]
LOG_MEAN = sum(LOG_O) / 4


@pytest.mark.parametrize("name, expected, goodness", [
    ("NSE", 1 - 2 / 5, 1 - 2 / 5),  # 1 − Σ(o−s)²/Σ(o−ō)²
    ("KGE", 1 - math.sqrt((R - 1) ** 2 + (math.sqrt(8 / 5) - 1) ** 2 + (1.2 - 1) ** 2), None),  # r, α = σs/σo, β = s̄/ō
    ("R2", 0.9, 0.9),  # r² = 36/40
    ("bR2", 0.9 / 1.2, 0.75),  # slope b = 6/5 > 1: R²/b
    ("PBIAS", -20.0, -20.0),  # 100 Σ(o−s)/Σo: negative, the model overestimates
    ("RSR", math.sqrt(2 / 5), -math.sqrt(2 / 5)),  # √Σ(o−s)² / √Σ(o−ō)², minimised
    ("MNS", 1 - 2 / 4, 0.5),  # 1 − Σ|o−s|/Σ|o−ō|
    ("SSQR", 0.5, -0.5),  # ranked: (0² + 1² + 0² + 1²)/4, minimised
    ("logNSE", 1 - sum((a - b) ** 2 for a, b in zip(LOG_O, LOG_S)) / sum((a - LOG_MEAN) ** 2 for a in LOG_O), None),
])
def test_objective_functions_on_a_hand_computed_case(name, expected, goodness):
    value = scores.score(name, O, S)
    assert value == pytest.approx(expected, rel=1e-12)
    assert scores.goodness(name, value) == pytest.approx(expected if goodness is None else goodness, rel=1e-12)
    # A perfect fit is the best each can be.
    assert scores.goodness(name, scores.score(name, O, O)) == pytest.approx(1.0 if goodness is None or goodness > 0 else 0.0)


def test_pbias_under_and_bias_in_size():
    # The model underestimating gives a positive PBIAS; the search counts it by its size.
    assert scores.score("PBIAS", [2.0, 4.0], [1.0, 3.0]) == pytest.approx(100 * 2 / 6)
    assert scores.goodness("PBIAS", -10.0) == scores.goodness("PBIAS", 10.0) == -10.0
    # A score that cannot be computed (no variance in the observations) ranks last.
    assert math.isnan(scores.score("NSE", [1.0, 1.0], [1.0, 2.0])) and scores.goodness("NSE", math.nan) == -math.inf


def make_fit(rows, ranges=(periods.Period("calibration"),)):
    found = []
    for name, obs, weight, objective in rows:
        dates = [datetime.date(2000, 1, d) for d in range(1, len(obs) + 1)]
        definition = series.SeriesDefinition(name, "output.rch", "FLOW_OUTcms", 1, Path(f"{name}.csv"), weight, "m3/s", objective)
        values = dict(zip(dates, obs))
        matched = {p.name: observed.match(dates, values, 0, name, p) for p in ranges}
        found.append(series.Fitted(definition, values, matched))
    return series.Fit(tuple(found), tuple(ranges), "NSE"), dates


def test_weighted_combination_of_the_series_objectives():
    fit, _ = make_fit([("a", O, 1.0, None), ("b", O, 3.0, "PBIAS")])
    simulated = {"a": S, "b": S}
    found = fit.scores(simulated)
    # Weights 1 and 3, normalised: (0.6 x 1 + (−20) x 3) / 4, NSE for a, −|PBIAS| for b.
    assert fit.combined(found) == {"calibration": pytest.approx((0.6 - 60.0) / 4)}
    # Every series is scored by every objective function.
    assert set(found["a"]["calibration"]) == set(scores.OBJECTIVES)
    # One series that cannot be scored (observations without variance) makes the combination the worst there is.
    flat, _ = make_fit([("a", [1.0, 1.0, 1.0, 1.0], 1.0, None), ("b", O, 1.0, None)])
    assert flat.combined(flat.scores(simulated))["calibration"] == -math.inf


def test_periods_score_apart_and_the_search_sees_the_calibration_period():
    obs = [1.0, 2.0, 3.0, 4.0, 1.0, 2.0, 3.0, 4.0]
    ranges = periods.periods("2000-01-01:2000-01-04", "2000-01-05:2000-01-08")
    fit, _ = make_fit([("a", obs, 1.0, None)], ranges)
    # The validation half fits perfectly, the calibration half does not.
    found = fit.scores({"a": S + obs[4:]})
    assert found["a"]["calibration"]["NSE"] == pytest.approx(0.6) and found["a"]["validation"]["NSE"] == 1.0
    assert fit.evaluation() == O and fit.searched({"a": S + [9.0] * 4}) == S


@pytest.mark.parametrize("calibration, validation, message", [
    ("1983-01-01:1984-12-31", "1984-06-01:1985-12-31", "overlap"),  # the periods share days
    ("1983-01-01", None, "expected FIRST:LAST"),  # no colon
    ("1984-12-31:1983-01-01", None, "ends before it begins"),  # reversed
    ("1983-13-01:1984-01-01", None, "dates are YYYY-MM-DD"),  # no month 13
])
def test_period_errors(calibration, validation, message):
    with pytest.raises(CalibrationError, match=message):
        periods.periods(calibration, validation)


# --- observed files and units ----------------------------------------------------

RDB = (
    "# ---------------------------------- WARNING ----------------------------------------\n"
    "# Some of the data that you have obtained from this U.S. Geological Survey database\n"
    "# may not have received Director's approval.\n"
    "#\n"
    "# Data provided for site 05211000\n"
    "#            TS   parameter     statistic     Description\n"
    "#         68478       00060     00003     Discharge, cubic feet per second (Mean)\n"
    "#\n"
    "agency_cd\tsite_no\tdatetime\t68478_00060_00003\t68478_00060_00003_cd\n"
    "5s\t15s\t20d\t14n\t10s\n"
    "USGS\t05211000\t1983-01-01\t1230\tA\n"
    "USGS\t05211000\t1983-01-02\t\tEqp\n"
    "USGS\t05211000\t1983-01-03\t1190\tA:e\n"
    "USGS\t05211000\t1983-01-04\t1100\tP\n"
    "USGS\t05211000\t1983-01-05\t\tIce\n"
)


def test_rdb_daily_values_with_qualifiers_and_gaps(tmp_path):
    path = tmp_path / "05211000.rdb"
    path.write_text(RDB)
    read = observed.read_series(path, "daily")
    day = datetime.date(1983, 1, 1)
    # Estimated and provisional values are kept, missing ones are gaps; the unit is the parameter's.
    assert read.values == {day: 1230.0, day.replace(day=3): 1190.0, day.replace(day=4): 1100.0}
    assert read.qualifiers == {day: "A", day.replace(day=3): "A:e", day.replace(day=4): "P"}
    assert read.unit == "ft3/s"


@pytest.mark.parametrize("change, message", [
    (lambda t: t.replace("5s\t15s\t20d\t14n\t10s\n", ""), "is not the RDB format line"),  # the format line missing
    (lambda t: t.replace("\t1190\t", "\t11x0\t"), "line 13: '11x0' is not a number"),  # a bad value names its line
    (lambda t: t.replace("68478_00060_00003\t", "flow\t"), "no value column"),  # no TS_PARAMETER_STATISTIC column
])
def test_rdb_errors_name_the_line(tmp_path, change, message):
    path = tmp_path / "bad.rdb"
    path.write_text(change(RDB))
    with pytest.raises(CalibrationError, match=message):
        observed.read_series(path, "daily")


@pytest.mark.parametrize("unit, variable, factor", [
    ("m3/s", "FLOW_OUTcms", 1.0),  # the model's own unit
    ("ft3/s", "FLOW_OUTcms", 0.028316846592),  # the national water information system's discharge
    ("kg", "SED_OUTtons", 0.001),  # SWAT's tons are metric
    ("tons", "NO3_OUTkg", 1000.0),
    ("mg/l", "SEDCONCmg/L", 1.0),  # a concentration
])
def test_units_convert_into_the_models(unit, variable, factor):
    assert series.conversion(unit, variable, "t") == factor


def write_observations(folder, lines):
    path = folder / "observations.txt"
    path.write_text("# name file variable object observed weight unit objective\n" + "\n".join(lines) + "\n")
    return path


@pytest.mark.parametrize("line, message", [
    # a unit it cannot convert says which it can
    ("q output.rch FLOW_OUTcms 1 observed_flow.csv 1 kg", r"cannot convert kg to m3/s, the unit of FLOW_OUTcms \(convertible: cfs, ft3/s, l/s, m3/s\)"),
    # a weight that is no positive number
    ("q output.rch FLOW_OUTcms 1 observed_flow.csv 0 m3/s", "weight '0' is not a number above 0"),
    # an objective function that does not exist
    ("q output.rch FLOW_OUTcms 1 observed_flow.csv 1 m3/s NSE2", "unknown objective function 'NSE2'"),
    # a line short of a column
    ("q output.rch FLOW_OUTcms 1 observed_flow.csv 1", "expected name file variable object observed weight unit"),
    # a name twice
    ("q output.rch FLOW_OUTcms 1 observed_flow.csv 1 m3/s\nq output.rch FLOW_INcms 1 observed_flow.csv 1 m3/s", "line 3: the series q is listed twice"),
])
def test_observations_table_errors(tmp_path, line, message):
    path = write_observations(tmp_path, [line])
    with pytest.raises(CalibrationError, match=message):
        series.read_observations(path)


@pytest.mark.parametrize("line, message", [
    # an output file no series is read from
    ("q output.wtr FLOW_OUTcms 1 observed_flow.csv 1 m3/s", "'output.wtr' is not one a series is read from"),
    # a reach beyond the project's
    ("q output.rch FLOW_OUTcms 3 observed_flow.csv 1 m3/s", "series q: reach 3 is not among the 1 reaches of the project"),
    # an unknown variable names the variables the file has (found at the first trial's output)
    ("q output.rch FLOW_OUT 1 observed_flow.csv 1 m3/s", "no variable FLOW_OUT (the file has AREAkm2, FLOW_INcms, FLOW_OUTcms, EVAPcms"),
    # an RDB file of discharge given another unit
    ("q output.rch FLOW_OUTcms 1 flow.rdb 1 m3/s", "flow.rdb holds values in ft3/s, but the series' unit is m3/s"),
])
def test_observations_table_errors_against_the_project(sample, tmp_path, capsys, line, message):
    (sample / "flow.rdb").write_text(RDB)
    path = write_observations(sample, [line])
    from utility_calibration import cli

    flags = ["--project", str(sample), "--observations", str(path), "--parameters", str(sample / "parameters.txt"),
             "--trials", "2", "--workers", "1", "--no-progress", "--out", str(tmp_path / "out")]
    assert cli.main(flags) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and message in err, err


# --- output files ----------------------------------------------------------------

# The ninth line of output.sub as SWAT2012 rev 670 prints it with ICALEN 1: 10-column
# fields, names with blanks in them and names that fill their field.
SUB_HEADER = ("       SUB      GIS  MO DA  YR   AREAkm2  PRECIPmm SNOMELTmm     PETmm      ETmm      SWmm    PERCmm"
              "    SURQmm    GW_Qmm    WYLDmm  SYLDt/ha ORGNkg/ha ORGPkg/haNSURQkg/ha SOLPkg/ha SEDPkg/ha LAT Q(mm)"
              "LATNO3kg/hGWNO3kg/haCHOLAmic/LCBODU mg/L DOXQ mg/L TNO3kg/ha   QTILEmm TVAPkg/ha")
RCH_TAIL = " SOLPST_INmgSOLPST_OUTmg     TOT Nkg"


def test_headers_are_read_by_their_columns():
    columns = outputs.header_columns(SUB_HEADER, True, 10)
    assert len(columns) == 25 and columns[16:19] == ["LAT_Q(mm)", "LATNO3kg/h", "GWNO3kg/ha"]
    assert columns[13] == "NSURQkg/ha" and columns[20] == "CBODU_mg/L"
    rch = f"{'RCH':>10}{'GIS':>9}{'MON':>6}" + f"{'AREAkm2':>12}{'FLOW_INcms':>12}" + RCH_TAIL
    assert outputs.header_columns(rch, False, 12) == ["AREAkm2", "FLOW_INcms", "SOLPST_INmg", "SOLPST_OUTmg", "TOT_Nkg"]


def sub_file(folder, first_line):
    lines = ["1"] + [""] * 7 + [SUB_HEADER, first_line, first_line]
    (folder / "output.sub").write_text("\n".join(lines) + "\n")


@pytest.mark.parametrize("data, word", [
    # separable words: the label, subbasin, GIS, MO DA YR, then 25 values
    ("BIGSUB    1        0  1  1 1982 .45201E+04" + " 0.100E+01" * 24, 6 + 17),
    # the date and the area run together, as some builds print them: refused
    ("BIGSUB    1        0  1  1 1982.45201E+04" + " 0.100E+01" * 24, None),
])
def test_output_sub_is_read_where_its_words_are_separable(tmp_path, data, word):
    sub_file(tmp_path, data)
    series_ = outputs.OutputReader("output.sub", "LAT_Q(mm)", 1, 1, ((10, 11),), True)
    if word is None:
        with pytest.raises(CalibrationError, match="its words run together"):
            series_.word(tmp_path)
    else:
        assert series_.word(tmp_path) == word and series_.read(tmp_path) == [1.0, 1.0]


# --- whole runs ------------------------------------------------------------------


def test_several_series_and_two_periods_end_to_end(sample, tmp_path):
    origin = sample / "TxtInOut"
    flow = sample / "observed_flow.csv"
    # The sample's flow in ft3/s as an RDB file, every 7th day missing.
    rows = [l.split(",") for l in flow.read_text().splitlines() if l[:1].isdigit()]
    body = "".join(f"USGS\t00000001\t{d}\t{'' if n % 7 == 0 else repr(float(v) / 0.028316846592)}\t{'Eqp' if n % 7 == 0 else 'A'}\n"
                   for n, (d, v) in enumerate(rows))
    (sample / "flow_ft3s.rdb").write_text(RDB[: RDB.index("USGS\t")] + body)
    path = write_observations(sample, [
        "flow     output.rch  FLOW_OUTcms  1  observed_flow.csv  1    m3/s",
        "flow_us  output.rch  FLOW_OUTcms  1  flow_ft3s.rdb      0.5  ft3/s  KGE",
    ])
    out = tmp_path / "out"
    lines = job.calibrate(job.Options(project=origin, observations=path, parameters=sample / "parameters.txt", trials=4,
                                      calibration="1983-01-01:1984-12-31", validation="1985-01-01:1985-12-31",
                                      out=out, progress=False), say=quiet)
    assert any(l.startswith("best trial") and "validation" in l for l in lines)
    trials = read_rows(out / "trials.csv")
    sims = read_rows(out / "simulations.csv")
    assert len(trials) == 4 and len(sims) == 8 and {r["series"] for r in sims} == {"flow", "flow_us"}
    observed_flow = {l.split(",")[0]: float(l.split(",")[1]) for l in flow.read_text().splitlines() if l[:1].isdigit()}
    for trial in trials:
        by_series = {r["series"]: r for r in sims if r["trial"] == trial["trial"]}
        for period, (first, last) in {"calibration": ("1983-01-01", "1984-12-31"), "validation": ("1985-01-01", "1985-12-31")}.items():
            days = [d for d in observed_flow if first <= d <= last]
            nse = scores.score("NSE", [observed_flow[d] for d in days], [float(by_series["flow"][d]) for d in days])
            assert float(trial[f"flow.{period}.NSE"]) == pytest.approx(nse, rel=1e-9)
            combined = (float(trial[f"flow.{period}.NSE"]) + 0.5 * float(trial[f"flow_us.{period}.KGE"])) / 1.5
            assert float(trial[f"objective.{period}"]) == pytest.approx(combined, rel=1e-12)
    summary = json.loads((out / "summary.json").read_text())
    best = max(trials, key=lambda r: float(r["objective.calibration"]))
    assert summary["best_trial"] == int(best["trial"]) and summary["objective"] == "NSE"
    assert [s["name"] for s in summary["series"]] == ["flow", "flow_us"]
    assert [s["weight"] for s in summary["series"]] == pytest.approx([2 / 3, 1 / 3])
    assert set(summary["series"][1]["scores"]) == {"calibration", "validation"}
    assert set(summary["series"][1]["scores"]["validation"]) == set(scores.OBJECTIVES)
    assert summary["combined"]["validation"] == pytest.approx(float(best["objective.validation"]))
    best_rows = read_rows(out / "best.csv")
    assert list(best_rows[0]) == ["date", "flow_observed", "flow_simulated", "flow_us_observed", "flow_us_simulated"]
    # The RDB series is the CSV's flow in ft3/s with gaps: converted back to m3/s, a gap an empty cell.
    assert best_rows[0]["flow_us_observed"] == "" and best_rows[1]["flow_us_observed"] != ""
    assert all(float(r["flow_us_observed"]) == pytest.approx(float(r["flow_observed"]), rel=1e-12)
               for r in best_rows if r["flow_us_observed"])
    assert (out / "best.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
