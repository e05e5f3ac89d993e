"""NSGA-II's driver and its Pareto front: which trials are non-dominated,
how --trials splits into generations, and a run that is reproducible and
moves toward the front."""

import importlib.util
import math

import numpy as np
import pytest

from utility_calibration.algorithms import nsga2_search as nsga2
from utility_calibration.errors import CalibrationError

NAN, INF = math.nan, math.inf

# The front is the package's own; the search is pymoo's.
needs_pymoo = pytest.mark.skipif(importlib.util.find_spec("pymoo") is None, reason="pymoo is not installed")


@pytest.mark.parametrize("rows, front", [
    # two objectives: the trade-off kept, the row worse in both dropped
    ([[1, 0], [0, 1], [0.5, 0.5], [0.2, 0.2]], [1, 1, 1, 0]),
    # as good in one, worse in the other: dominated
    ([[1, 1], [1, 0.5], [0.5, 1]], [1, 0, 0]),
    # identical rows are both on the front
    ([[1, 1], [1, 1], [0, 0]], [1, 1, 0]),
    # failed rows (NaN, -inf) are never on it and push nobody off it
    ([[NAN, 9], [9, -INF], [0, 0]], [0, 0, 1]),
    ([[NAN, NAN], [-INF, -INF]], [0, 0]),
    # three objectives: a row off the front in no single pair of columns
    ([[1, 0, 0], [0, 1, 0], [0, 0, 1], [0.5, 0.5, 0.5], [0.4, 0.4, 0.4], [0.4, 0.6, 0.4]], [1, 1, 1, 1, 0, 1]),
    # negative goodness (RSR, PBIAS as their negatives) orders the same way
    ([[-3, -1], [-1, -3], [-2, -2], [-3, -3]], [1, 1, 1, 0]),
    ([[0.3, 0.1]], [1]),
])
def test_pareto_front(rows, front):
    assert nsga2.pareto_front(np.array(rows, dtype=float)).tolist() == [bool(f) for f in front]


def test_pareto_front_of_a_long_run_is_that_of_its_rows():
    # More rows than one block of comparisons: the rows on a circle are all
    # on the front, those inside it dominated by one of them.
    angle = np.linspace(0.01, math.pi / 2 - 0.01, 400)
    circle = np.c_[np.cos(angle), np.sin(angle)]
    inside = circle[::2] * 0.9
    table = np.concatenate([inside[:100], circle, inside[100:]])
    front = nsga2.pareto_front(table)
    assert front.tolist() == [False] * 100 + [True] * 400 + [False] * 100


@pytest.mark.parametrize("trials, parameters", [
    (8, 3), (9, 3), (30, 5), (100, 2), (101, 2), (417, 7), (5000, 10), (40, 30),
])
def test_generations_sum_to_the_trials(trials, parameters):
    trials = max(trials, nsga2.minimum_trials(parameters))
    size = nsga2.population(trials, parameters)
    sizes = nsga2.generations(trials, parameters)
    assert sum(sizes) == trials
    assert sizes[:-1] == [size] * (len(sizes) - 1) and 0 < sizes[-1] <= size
    assert size % 4 == 0 and size > parameters
    assert len(sizes) >= 2


@pytest.mark.parametrize("parameters", [1, 3, 4, 10, 40, 150])
def test_the_fewest_trials_breed_one_generation(parameters):
    fewest = nsga2.minimum_trials(parameters)
    assert len(nsga2.generations(fewest, parameters)) == 2
    assert nsga2.population(fewest, parameters) > parameters


def zdt1(sets):
    # Zitzler, Deb & Thiele's first problem as goodness (both negated):
    # the front is g = 1, every x after the first at 0.
    g = 1 + 9 * sets[:, 1:].mean(axis=1)
    f1 = sets[:, 0]
    return -np.c_[f1, g * (1 - np.sqrt(f1 / g))]


class Counted:
    def __init__(self, goodness=zdt1, noise=0):
        self.goodness = goodness
        self.noise = noise
        self.batches = []

    def __call__(self, sets):
        self.batches.append(sets.copy())
        if self.noise is not None:
            # whatever else the program does with the global generators
            # meanwhile (here: seeds and draws from them) changes nothing
            np.random.seed(self.noise + len(self.batches))
            np.random.random(3)
        return self.goodness(sets)


def run(trials=120, seed=7, evaluate=None, parameters=4):
    evaluate = evaluate or Counted()
    found = nsga2.evolve([0.0] * parameters, [1.0] * parameters, 2, trials, seed, evaluate)
    return found, evaluate


@needs_pymoo
@pytest.mark.parametrize("trials", [16, 117, 120])
def test_exactly_the_trials_run(trials):
    found, evaluate = run(trials)
    assert sum(len(b) for b in evaluate.batches) == trials == len(found.sets) == len(found.goodness)
    assert [len(b) for b in evaluate.batches] == nsga2.generations(trials, 4)
    assert found.generation.tolist() == [g + 1 for g, b in enumerate(evaluate.batches) for _ in b]
    assert np.all((found.sets >= 0) & (found.sets <= 1))


@needs_pymoo
def test_the_same_seed_gives_the_same_run():
    first, _ = run(seed=11)
    second, _ = run(seed=11, evaluate=Counted(noise=1000))
    other, _ = run(seed=12)
    assert np.array_equal(first.sets, second.sets) and np.array_equal(first.goodness, second.goodness)
    assert not np.array_equal(first.sets[:8], other.sets[:8])


@needs_pymoo
def test_the_search_leaves_the_programs_random_draws_alone():
    np.random.seed(5)
    expected = np.random.random(4)
    np.random.seed(5)
    run(trials=16, evaluate=Counted(noise=None))
    assert np.array_equal(np.random.random(4), expected)


@needs_pymoo
def test_the_search_moves_toward_the_front():
    found, _ = run(trials=400, seed=3)
    g = 1 + 9 * found.sets[:, 1:].mean(axis=1)
    first, last = g[found.generation == 1], g[found.generation == found.generation.max()]
    assert last.mean() < 0.5 * first.mean()


@needs_pymoo
def test_failed_trials_are_left_behind():
    # Trials with the first parameter above 0.5 fail; the search learns to
    # avoid them, and none is on the front.
    def failing(sets):
        goodness = zdt1(sets)
        goodness[sets[:, 0] > 0.5] = [-INF, NAN]
        return goodness

    found, _ = run(trials=300, seed=5, evaluate=Counted(failing))
    failed = found.sets[:, 0] > 0.5
    first, last = found.generation == 1, found.generation == found.generation.max()
    assert failed[last].mean() < 0.5 * failed[first].mean()
    assert not np.any(nsga2.pareto_front(found.goodness) & failed)


@pytest.mark.parametrize("objectives, trials, message", [
    (1, 100, "two or more objectives, got 1"),
    (2, 15, "at least 16 trials for 4 parameters"),
])
def test_runs_it_cannot_make(objectives, trials, message):
    with pytest.raises(CalibrationError, match=message):
        nsga2.evolve([0.0] * 4, [1.0] * 4, objectives, trials, 1, Counted())


# --- the columns an algorithm adds to trials.csv ----------------------------------


def test_added_columns_leave_the_rows_as_they_were(tmp_path):
    import datetime

    from utility_calibration.errors import TrialFailed
    from utility_calibration.scores import OBJECTIVES
    from utility_calibration.results import Results
    from utility_calibration.trial import Outcome

    periods = ["calibration"]

    def scored(simulated):
        return {s: {p: {name: 0.25 for name in OBJECTIVES} for p in periods} for s in simulated}, {p: 0.25 for p in periods}

    dates = [datetime.date(2000, 1, 1), datetime.date(2000, 1, 2)]
    results = Results(tmp_path, ["a", "b"], dates, ["q"], periods, scored, resume=False, overwrite=False)
    # in the order they ended, not by number
    for number in (2, 1, 4):
        results.record(Outcome(number, "copy-1", (0.1 * number, 1 / 3), {"q": (1.0, 2.0)}, 1.5, 0.25))
    results.record_failure(TrialFailed("trial 3: the model stopped", 3, (0.3, 0.7), "copy-2"))
    results.close()
    before = (tmp_path / "trials.csv").read_bytes()
    results.add_columns({})
    assert (tmp_path / "trials.csv").read_bytes() == before
    results.add_columns({"pareto": {1: "1", 3: "1"}})
    after = (tmp_path / "trials.csv").read_bytes().split(b"\r\n")
    cells = [b"pareto", b"", b"1", b"", b"1"]  # the header, trials 2, 1, 4, 3
    assert after == [row + b"," + cell for row, cell in zip(before.split(b"\r\n"), cells)] + [b""]


# --- whole runs on the bundled sample (the stand-in model, not SWAT) ---------------

needs_a_run = pytest.mark.skipif(
    any(importlib.util.find_spec(name) is None for name in ("pymoo", "spotpy", "matplotlib")),
    reason="a whole run needs pymoo, spotpy and matplotlib")

# The sample's one reach, fitted against its observed flow and against the
# same flow made larger or smaller: series that pull the search apart.
SERIES = {
    "flow": (1.0, "NSE"),
    "flow_high": (1.3, "PBIAS"),
    "flow_low": (0.75, "KGE"),
}


def observations(folder, names):
    from utility_calibration import job

    lines = (job.SAMPLE / "observed_flow.csv").read_text().splitlines()
    table = ["# name file variable object observed weight unit objective"]
    for name in names:
        factor, objective = SERIES[name]
        rows = [l if not l[:1].isdigit() else f"{l.split(',')[0]},{float(l.split(',')[1]) * factor!r}" for l in lines]
        (folder / f"{name}.csv").write_text("\n".join(rows) + "\n")
        table.append(f"{name} output.rch FLOW_OUTcms 1 {name}.csv 1 m3/s {objective}")
    path = folder / "observations.txt"
    path.write_text("\n".join(table) + "\n")
    return path


def calibrate(tmp_path, names, out="out", **options):
    from utility_calibration import job

    settings = dict(algorithm="nsga2", trials=24, seed=3, workers=2, progress=False)
    settings.update(options)
    said = []
    lines = job.calibrate(job.Options(observations=observations(tmp_path, names), out=tmp_path / out, **settings),
                          say=said.append)
    return tmp_path / out, lines, said


def rows_of(path):
    import csv

    with path.open(newline="", encoding="utf-8") as stream:
        return list(csv.DictReader(stream))


def goodness_of(row, name):
    # As the search sees it: larger is better, PBIAS by its size.
    objective = SERIES[name][1]
    value = float(row[f"{name}.calibration.{objective}"])
    return -abs(value) if objective == "PBIAS" else value


def dominated(row, others):
    return any(all(o >= r for o, r in zip(other, row)) and any(o > r for o, r in zip(other, row)) for other in others)


@needs_a_run
@pytest.mark.parametrize("names", [["flow", "flow_high"], ["flow", "flow_high", "flow_low"]])
def test_a_run_marks_its_pareto_front(tmp_path, names):
    import json

    out, lines, said = calibrate(tmp_path, names)
    rows = rows_of(out / "trials.csv")
    assert len(rows) == 24 and list(rows[0])[-3:] == ["model_s", "files_s", "pareto"]
    assert {r["pareto"] for r in rows} <= {"1", ""}
    table = {int(r["trial"]): [goodness_of(r, name) for name in names] for r in rows}
    front = {int(r["trial"]) for r in rows if r["pareto"] == "1"}
    for number, row in table.items():
        others = [v for n, v in table.items() if n != number]
        assert dominated(row, others) == (number not in front), number
    summary = json.loads((out / "summary.json").read_text())
    assert summary["pareto"] == sorted(front) and summary["algorithm"] == "nsga2"
    # best_trial stays the best by the combined objective, which is on the front
    best = max(rows, key=lambda r: (float(r["objective"]), -int(r["trial"])))
    assert summary["best_trial"] == int(best["trial"]) and int(best["trial"]) in front
    text = (out / "summary.txt").read_text()
    assert f"Pareto front: {len(front)} of 24 trials" in text
    assert f"best trial {best['trial']} is the best by the combined objective" in text
    page = (out / "report.html").read_text()
    assert "<h2>Pareto front</h2>" in page and f"trial {best['trial']}, is the best by the combined objective" in page
    assert ("parallel coordinates" in page) == (len(names) > 2)
    assert sum(l.startswith("generation ") for l in said) == 3


@needs_a_run
def test_other_algorithms_add_no_pareto_column(tmp_path):
    out, _, _ = calibrate(tmp_path, ["flow", "flow_high"], algorithm="lhs", trials=4)
    with (out / "trials.csv").open(encoding="utf-8") as stream:
        header = stream.readline().strip().split(",")
    assert header[-2:] == ["model_s", "files_s"]
    assert "pareto" not in (out / "summary.json").read_text()


@needs_a_run
def test_a_finished_run_resumes_with_its_pareto_column(tmp_path):
    out, _, _ = calibrate(tmp_path, ["flow", "flow_high"])
    first = (out / "trials.csv").read_text()
    _, lines, _ = calibrate(tmp_path, ["flow", "flow_high"], resume=True)
    # A complete run is left as it is, its pareto column too.
    assert any("is complete (24 trials): nothing was changed" in line for line in lines)
    assert (out / "trials.csv").read_text() == first


@needs_a_run
def test_one_series_is_refused_naming_how_many_the_run_has(tmp_path):
    with pytest.raises(CalibrationError, match="nsga2 needs at least 2 series, this run has 1"):
        calibrate(tmp_path, ["flow"])
