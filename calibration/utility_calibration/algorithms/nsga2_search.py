"""NSGA-II's search on plain arrays and trials: pymoo's NSGA2 driven
generation by generation (ask and tell), the population and generations
from the trials, the Pareto front of a table of goodness, and the run's
front as the entry (nsga2.py) and its page (nsga2_page.py) show it."""

from __future__ import annotations

import contextlib
import math
import random
import warnings
from dataclasses import dataclass
from typing import Any, Callable, Iterator, Sequence

import numpy as np
import numpy.typing as npt

from ..errors import CalibrationError
from ..periods import CALIBRATION
from ..results import Trial
from ..scores import goodness as goodness_of
from ..series import Fit
from .base import Finding

Array = npt.NDArray[np.float64]
Mask = npt.NDArray[np.bool_]
Evaluate = Callable[[Array], Array]

# The population: about GENERATIONS generations in the trials, at most
# LARGEST sets (Deb et al. used 100), and at least one set more than there
# are parameters, so that the first generation spans every parameter. A
# multiple of 4, as Deb's tournaments take the parents in fours.
GENERATIONS = 20
LARGEST = 100


def _fours(count: float) -> int:
    return 4 * max(1, math.ceil(count / 4))


def population(trials: int, parameters: int) -> int:
    """The population size for TRIALS trials of PARAMETERS parameters."""
    smallest = _fours(parameters + 1)
    return min(trials, max(smallest, min(_fours(trials / GENERATIONS), LARGEST)))


def minimum_trials(parameters: int) -> int:
    """A first population and one generation of offspring: fewer trials
    than that are a random sample, not an evolution."""
    return 2 * _fours(parameters + 1)


def generations(trials: int, parameters: int) -> list[int]:
    """The trials of each generation: whole populations, the last one cut
    to what is left of TRIALS, so that exactly TRIALS trials run. (pymoo
    may breed fewer sets than a population where it cannot find enough that
    differ from those it has; the run then takes more generations, never
    more trials.)"""
    size = population(trials, parameters)
    whole, left = divmod(trials, size)
    return [size] * whole + ([left] if left else [])


def pareto_front(goodness: Array | Sequence[Sequence[float]]) -> Mask:
    """Which rows no other row dominates, every column larger-is-better: a
    row dominates another that is no better in any column and worse in one.
    A row with a value that is not finite (a failed trial, a series that
    cannot be scored) is never on the front and dominates none; identical
    rows are both on it."""
    table = np.asarray(goodness, dtype=np.float64)
    if table.ndim != 2:
        raise ValueError(f"the goodness must be a table of rows, got {table.ndim} dimensions")
    scored = np.flatnonzero(np.all(np.isfinite(table), axis=1))
    rows = table[scored]
    front = np.zeros(len(table), dtype=bool)
    # A row that dominates another comes before it in descending
    # lexicographic order, and a row dominated by one off the front is
    # dominated by one on it: so in that order each row need only be
    # compared with the front found so far, not with every other row.
    order = np.lexsort(tuple(-rows[:, j] for j in reversed(range(rows.shape[1])))) if rows.size else np.zeros(0, dtype=np.intp)
    found = np.empty_like(rows)
    count = 0
    for index in order:
        row = rows[index]
        ahead = found[:count]
        if count and np.any(np.all(ahead >= row, axis=1) & np.any(ahead > row, axis=1)):
            continue
        found[count] = row
        count += 1
        front[scored[index]] = True
    return front


@dataclass(frozen=True)
class Evolved:
    """Every trial of a run, in the order they ran."""

    sets: Array  # a row of parameter values per trial
    goodness: Array  # a row per trial, a column per objective
    generation: npt.NDArray[np.int64]  # from 1


class _OwnRandom:
    """Each step of pymoo's: keeps the global random generators (numpy's and Python's) of the
    search apart from everybody else's. pymoo before 0.6.2 (the versions
    for Python 3.8 and 3.9) seeds and draws from those rather than from a
    generator of its own; swapping its state in for each of its steps
    keeps a run reproducible whatever else draws meanwhile, and leaves the
    rest of the program's draws as they would have been."""

    def __init__(self, seed: int) -> None:
        saved = np.random.get_state(), random.getstate()
        np.random.seed(seed % 2**32)
        random.seed(seed)
        self.state = np.random.get_state(), random.getstate()
        np.random.set_state(saved[0])
        random.setstate(saved[1])

    @contextlib.contextmanager
    def step(self) -> Iterator[None]:
        saved = np.random.get_state(), random.getstate()
        np.random.set_state(self.state[0])
        random.setstate(self.state[1])
        try:
            with warnings.catch_warnings():
                # pymoo 0.6.1 calls what NumPy 2 deprecates (row_stack).
                warnings.filterwarnings("ignore", category=DeprecationWarning, module=r"pymoo\..*")
                yield
        finally:
            self.state = np.random.get_state(), random.getstate()
            np.random.set_state(saved[0])
            random.setstate(saved[1])


def _pymoo() -> Any:
    try:
        from pymoo.algorithms.moo.nsga2 import NSGA2
        from pymoo.config import Config
        from pymoo.core.evaluator import Evaluator
        from pymoo.core.problem import Problem
        from pymoo.core.termination import NoTermination
        from pymoo.operators.sampling.lhs import LHS
        from pymoo.problems.static import StaticProblem
    except ImportError:
        raise CalibrationError("nsga2 needs pymoo: pip install pymoo (or the calibration extra)") from None
    # Where pymoo's compiled parts are missing it says so on standard
    # output, which is the command's.
    Config.warnings["not_compiled"] = False
    return NSGA2, Evaluator, Problem, NoTermination, LHS, StaticProblem


def evolve(low: Sequence[float], high: Sequence[float], objectives: int, trials: int, seed: int,
           evaluate: Evaluate) -> Evolved:
    """Runs NSGA-II for exactly TRIALS trials on the box LOW..HIGH.
    EVALUATE takes a generation's sets (a row each) and gives their
    goodness (a row each, a column per objective, larger is better); a
    failed trial's row holds -inf or NaN. The same seed and the same
    answers give the same sets."""
    count = len(low)
    if objectives < 2:
        raise CalibrationError(f"nsga2 needs two or more objectives, got {objectives}")
    if trials < minimum_trials(count):
        raise CalibrationError(f"nsga2 needs at least {minimum_trials(count)} trials for {count} parameters")
    NSGA2, Evaluator, Problem, NoTermination, LHS, StaticProblem = _pymoo()
    # A failed trial breaks a constraint: NSGA-II's constrained domination
    # (Deb et al. 2002, section VI) ranks it below every trial that ran,
    # with no made-up worst goodness that would stretch the crowding
    # distances of the front.
    problem = Problem(n_var=count, n_obj=objectives, n_ieq_constr=1,
                      xl=np.asarray(low, dtype=np.float64), xu=np.asarray(high, dtype=np.float64))
    algorithm = NSGA2(pop_size=population(trials, count), sampling=LHS())
    own = _OwnRandom(seed)
    with own.step():
        algorithm.setup(problem, termination=NoTermination(), seed=seed, verbose=False)
    sets: list[Array] = []
    found: list[Array] = []
    numbers: list[int] = []
    generation = 0
    while len(numbers) < trials:
        generation += 1
        with own.step():
            asked = algorithm.ask()
        asked = asked[: trials - len(numbers)]
        if len(asked) == 0:
            raise CalibrationError(f"nsga2 bred no new parameter set in generation {generation}")
        values = np.asarray(asked.get("X"), dtype=np.float64)
        goodness = np.asarray(evaluate(values), dtype=np.float64)
        if goodness.shape != (len(values), objectives):
            raise ValueError(f"evaluate gave a table of {goodness.shape}, not {len(values)} rows of {objectives}")
        failed = ~np.all(np.isfinite(goodness), axis=1)
        minimised = np.where(failed[:, None], 0.0, -goodness)
        with own.step():
            Evaluator().eval(StaticProblem(problem, F=minimised, G=failed.astype(np.float64)[:, None]), asked)
            algorithm.tell(infills=asked)
        sets.append(values)
        found.append(goodness)
        numbers += [generation] * len(values)
    return Evolved(np.concatenate(sets), np.concatenate(found), np.asarray(numbers, dtype=np.int64))


def series_goodness(fit: Fit, trials: Sequence[Trial]) -> Array:
    """The objectives of TRIALS: a row each, a column per series, the
    series' goodness in the calibration period by its own objective
    function (-inf for a failed trial, or a series it cannot be scored in)."""
    table = np.full((len(trials), len(fit.series)), -np.inf)
    for row, trial in enumerate(trials):
        if trial.status != "ok":
            continue
        for column, fitted in enumerate(fit.series):
            objective = fit.objective_of(fitted)
            table[row, column] = goodness_of(objective, trial.scores[fitted.name][CALIBRATION][objective])
    return table


@dataclass(frozen=True)
class Front(Finding):
    """Every trial of the run, their objectives and which are on the front."""

    series: tuple[str, ...]
    objectives: tuple[str, ...]  # each series' objective function
    trials: tuple[Trial, ...]  # in the order they ran
    goodness: Array  # series_goodness of the trials
    front: Mask
    best: Trial | None  # by the combined goodness, as best_trial
    population: int
    generations: int

    @property
    def numbers(self) -> list[int]:
        """The trials on the front, by number."""
        return sorted(t.trial for t, on in zip(self.trials, self.front) if on)
