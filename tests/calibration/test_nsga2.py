"""NSGA-II's driver and its Pareto front: which trials are non-dominated,
how --trials splits into generations, and a run that is reproducible and
moves toward the front."""

import importlib.util
import math

import numpy as np
import pytest

from utility_calibration.algorithms import nsga2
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
    found = nsga2.search([0.0] * parameters, [1.0] * parameters, 2, trials, seed, evaluate)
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
        nsga2.search([0.0] * 4, [1.0] * 4, objectives, trials, 1, Counted())
