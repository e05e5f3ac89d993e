"""A run whose series are at their own steps, on the bundled sample (a daily
print) with the stand-in model and SUFI-2: the outlet's flow scored daily,
by month from a file of monthly means, and by year without observations
(`-`). simulations.csv keeps the printed days; trials.csv, best.csv,
summary.json and report.html give each series at its own step, and the
monthly scores and the yearly band are what the days of simulations.csv
make of them."""

from __future__ import annotations

import csv
import datetime
import json
from pathlib import Path

import numpy as np
import pytest

pytest.importorskip("spotpy")
pytest.importorskip("scipy")

from utility_calibration import job, scores  # noqa: E402
from utility_calibration.algorithms import sufi2_maths  # noqa: E402
from utility_calibration.errors import CalibrationError  # noqa: E402
from utility_calibration.options import Options  # noqa: E402

SAMPLE = job.SAMPLE
TABLE = """# name     file        variable     object  observed          weight  unit
flow_day     output.rch  FLOW_OUTcms  1       observed_flow.csv 1       m3/s
flow_month   output.rch  FLOW_OUTcms  1       monthly.csv       1       m3/s
flow_year    output.rch  FLOW_OUTcms  1       -                 0       m3/s   step=year
"""


def rows(path: Path) -> list[list[str]]:
    with path.open(newline="", encoding="utf-8") as stream:
        return list(csv.reader(stream))


def observed_days() -> dict[datetime.date, float]:
    found = {}
    for line in (SAMPLE / "observed_flow.csv").read_text().splitlines():
        if line[:1].isdigit():
            day, value = line.split(",")
            found[datetime.date.fromisoformat(day)] = float(value)
    return found


@pytest.fixture(scope="module")
def run(tmp_path_factory: pytest.TempPathFactory) -> Path:
    folder = tmp_path_factory.mktemp("steps")
    (folder / "observed_flow.csv").write_text((SAMPLE / "observed_flow.csv").read_text())
    by_month: dict[str, list[float]] = {}
    for day, value in observed_days().items():
        by_month.setdefault(f"{day.year}-{day.month:02d}", []).append(value)
    (folder / "monthly.csv").write_text("".join(f"{m},{sum(v) / len(v)!r}\n" for m, v in by_month.items()))
    (folder / "observations.txt").write_text(TABLE)
    out = folder / "out"
    job.calibrate(Options(observations=folder / "observations.txt", out=out, algorithm="sufi2", trials=10, workers=2,
                          calibration="1983-01-01:1984-12-31", validation="1985-01-01:1985-12-31", progress=False),
                  say=lambda line: None)
    return out


def printed(out: Path) -> tuple[list[datetime.date], dict[tuple[int, str], list[float]]]:
    table = rows(out / "simulations.csv")
    dates = [datetime.date.fromisoformat(d) for d in table[0][2:]]
    return dates, {(int(r[0]), r[1]): [float(v) for v in r[2:]] for r in table[1:]}


def test_simulations_keep_the_printed_days_of_every_series(run):
    dates, sims = printed(run)
    assert len(dates) == 1096 and dates[0] == datetime.date(1983, 1, 1)
    trials = {t for t, _ in sims}
    assert {name for _, name in sims} == {"flow_day", "flow_month", "flow_year"} and len(trials) == 10
    assert all(sims[(t, "flow_year")] == sims[(t, "flow_day")] for t in trials)


def test_a_series_without_observations_has_no_scores(run):
    header = rows(run / "trials.csv")[0]
    assert "flow_month.calibration.NSE" in header and not any(h.startswith("flow_year.") for h in header)
    data = json.loads((run / "summary.json").read_text())
    by_name = {s["name"]: s for s in data["series"]}
    assert [by_name[n]["step"] for n in ("flow_day", "flow_month", "flow_year")] == ["daily", "monthly", "yearly"]
    assert [by_name[n]["aggregate"] for n in ("flow_day", "flow_month", "flow_year")] == [None, "mean", "mean"]
    assert by_name["flow_year"]["scores"] == {} and by_name["flow_year"]["weight"] == 0
    assert by_name["flow_month"]["observed_steps"] == {"calibration": 24, "validation": 12}


def monthly_means(dates, values, months):
    found = {}
    for month in months:
        picked = [v for d, v in zip(dates, values) if (d.year, d.month) == month]
        found[month] = sum(picked) / len(picked)
    return found


def test_best_csv_gives_each_series_at_its_own_step(run):
    table = rows(run / "best.csv")
    header, body = table[0], {r[0]: dict(zip(table[0], r)) for r in table[1:]}
    assert header[:9] == ["date", "flow_day_observed", "flow_day_simulated", "flow_day_lower", "flow_day_upper",
                          "flow_month_observed", "flow_month_simulated", "flow_month_lower", "flow_month_upper"]
    # a year's row, then its months', each before its days'
    dates = [r[0] for r in table[1:]]
    assert dates[:4] == ["1983", "1983-01", "1983-01-01", "1983-01-02"] and dates.index("1983-02") == 2 + 31
    assert len(dates) == 1096 + 36 + 3
    best = json.loads((run / "summary.json").read_text())["best_trial"]
    days, sims = printed(run)
    means = monthly_means(days, sims[(best, "flow_day")], [(1983, 2), (1984, 2)])
    assert float(body["1983-02"]["flow_month_simulated"]) == pytest.approx(means[(1983, 2)], rel=1e-12)
    assert float(body["1984-02"]["flow_month_simulated"]) == pytest.approx(means[(1984, 2)], rel=1e-12)  # 29 days
    year = [v for d, v in zip(days, sims[(best, "flow_day")]) if d.year == 1984]
    assert len(year) == 366 and float(body["1984"]["flow_year_simulated"]) == pytest.approx(sum(year) / 366, rel=1e-12)
    # no observations, but the band: the 95PPU of every trial's yearly means
    assert body["1984"]["flow_year_observed"] == "" and body["1983-01-01"]["flow_year_simulated"] == ""
    trials = sorted({t for t, _ in sims})
    yearly = np.array([[np.mean([v for d, v in zip(days, sims[(t, "flow_year")]) if d.year == y]) for y in (1983, 1984, 1985)]
                       for t in trials])
    lower, upper = sufi2_maths.ppu95(yearly)
    assert [float(body[str(y)]["flow_year_lower"]) for y in (1983, 1984, 1985)] == pytest.approx(list(lower), rel=1e-12)
    assert [float(body[str(y)]["flow_year_upper"]) for y in (1983, 1984, 1985)] == pytest.approx(list(upper), rel=1e-12)


def test_the_monthly_scores_are_those_of_the_months(run):
    best = json.loads((run / "summary.json").read_text())["best_trial"]
    trial = {r[0]: r for r in rows(run / "trials.csv")[1:]}[str(best)]
    header = rows(run / "trials.csv")[0]
    days, sims = printed(run)
    months = [(y, m) for y in (1983, 1984) for m in range(1, 13)]
    simulated = monthly_means(days, sims[(best, "flow_month")], months)
    observed = monthly_means(list(observed_days()), list(observed_days().values()), months)
    nse = scores.score("NSE", [observed[m] for m in months], [simulated[m] for m in months])
    assert float(trial[header.index("flow_month.calibration.NSE")]) == pytest.approx(nse, rel=1e-12)


def test_the_report_names_each_series_step(run):
    page = (run / "report.html").read_text()
    assert "<h2>Series flow_month (monthly, the mean of the daily values)</h2>" in page
    assert "<h2>Series flow_year (yearly, the mean of the daily values)</h2>" in page
    assert "<th class=\"text\">step</th>" in page and "<td class=\"text\">monthly, the mean of the daily values</td>" in page
    summary = (run / "summary.txt").read_text()
    assert "flow_year (FLOW_OUTcms of reach 1, yearly: the mean of the daily values): no observations, not scored" in summary


def test_a_finer_step_than_the_print_is_refused_before_any_trial(tmp_path):
    (tmp_path / "obs.txt").write_text("flow output.rch FLOW_OUTcms 1 flow.csv 1 m3/s step=day\n")
    (tmp_path / "flow.csv").write_text("1983-01-01,1\n1983-01-02,2\n")
    cio = None
    with pytest.raises(CalibrationError, match="a day step is finer than the model's monthly print"):
        project = tmp_path / "project"
        import shutil

        shutil.copytree(SAMPLE / "TxtInOut", project)
        cio = project / "file.cio"
        # A monthly print: IPRINT 0 with ICALEN 0 (ICALEN 1 prints daily whatever IPRINT says).
        cio.write_text(cio.read_text().replace("1                   | IPRINT", "0                   | IPRINT")
                       .replace("1                   | ICALEN", "0                   | ICALEN"))
        job.prepare(Options(project=project, observations=tmp_path / "obs.txt", out=tmp_path / "out"), say=lambda line: None)
    assert cio is not None and not (tmp_path / "out" / "trials.csv").exists()
