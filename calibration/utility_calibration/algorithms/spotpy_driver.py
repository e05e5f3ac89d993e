"""spotpy's searches on the runner: the setup spotpy asks for (parameters,
simulation, evaluation, objective function), spotpy's repeater, which hands
the runner the trials of one step of a search at once, and the part of an
entry every spotpy search shares.

A trial is scored once, when the runner records it; the objective
function spotpy calls reads that recorded goodness, carried by the
simulation the setup handed back.

The setup keeps the budget: it hands the runner --trials trials and no
more, and the search ends there. spotpy's own count of repetitions is no
count of model runs (SCE-UA counts each step of its complex evolution once
more than the runs it made, and DREAM's convergence sets a new length), so
an entry gives spotpy a length its count cannot reach first and the budget
ends the search."""

from __future__ import annotations

import contextlib
import warnings
from concurrent.futures import Future
from dataclasses import dataclass
from typing import Any, Callable, Iterable, Iterator, Sequence

from ..errors import CalibrationError
from ..results import Trial
from ..runner import Runner
from ..series import Fit
from ..contract import Parameter
from .base import Finding, Plain, Search


@contextlib.contextmanager
def _progress_never_fails() -> Iterator[None]:
    """spotpy's progress line, while its search runs, fails no search:
    past its last repetition the time it has left is negative, which
    Windows' time.gmtime refuses (OSError), and it says so only where two
    seconds have passed since its last line, as they do with a model run
    that long."""
    from spotpy.algorithms._algorithm import _RunStatistic as statistic
    original = statistic.print_status

    def print_status(self: Any) -> None:
        try:
            original(self)
        except OSError:
            pass  # the line that says how long is left, never written

    statistic.print_status = print_status
    try:
        yield
    finally:
        statistic.print_status = original


class Searched(list):  # type: ignore[type-arg]
    """What the setup's simulation hands spotpy: the values the search
    sees (the calibration period's, series after series), and the recorded
    trial's goodness."""

    def __init__(self, values: Iterable[float], goodness: float) -> None:
        super().__init__(values)
        self.goodness = goodness


@dataclass(frozen=True)
class Budget(Finding):
    """The trials a spotpy search was given (--trials) and those it handed
    the runner."""

    planned: int
    asked: int


class Spent(Exception):
    """The search has been handed every trial of its budget: spotpy's loop
    ends here, wherever its own count stands."""


class SpotpySetup:
    """spotpy's setup: parameters(), simulation(vector), evaluation() and
    objectivefunction(...), for any kind of model; it hands the runner at
    most BUDGET trials."""

    def __init__(self, parameters: Sequence[Parameter], runner: Runner, fit: Fit, minimize: bool, budget: int) -> None:
        import spotpy

        # The bounds given outright: spotpy otherwise estimates them from a
        # random sample, which would make them differ from run to run.
        self.params = [
            spotpy.parameter.Uniform(p.label, p.low, p.high, minbound=p.low, maxbound=p.high, optguess=0.5 * (p.low + p.high))
            for p in parameters
        ]
        self.runner = runner
        self.fit = fit
        self.observed = fit.evaluation()
        self.minimize = minimize
        self.budget = budget
        self.asked = 0

    @property
    def left(self) -> int:
        """The trials of the budget not yet handed to the runner."""
        return self.budget - self.asked

    def parameters(self) -> Any:
        import spotpy

        return spotpy.parameter.generate(self.params)

    def answer(self, trial: Trial) -> Searched:
        # A failed trial's values are NaN: they score as the worst objective.
        values = self.fit.searched(trial.simulated) if trial.status == "ok" else [float("nan")] * len(self.observed)
        return Searched(values, trial.goodness)

    def submit(self, vector: Iterable[float]) -> Future[Trial]:
        if self.left <= 0:
            raise Spent()
        self.asked += 1
        return self.runner.submit(vector)

    def simulation(self, vector: Sequence[float]) -> Searched:
        return self.answer(self.submit(vector).result())

    def evaluation(self) -> list[float]:
        return self.observed

    def objectivefunction(self, simulation: Sequence[float], evaluation: Sequence[float], params: Any = None) -> float:
        # The combined goodness of the calibration period, as the runner
        # recorded it. SCE-UA minimizes; the others look for the largest value.
        goodness = getattr(simulation, "goodness", None)
        if goodness is None:
            raise CalibrationError("spotpy asked for the objective of a simulation the runner did not hand it")
        value = float(goodness)
        return -value if self.minimize else value


class TrialRepeater:
    """spotpy's repeater (its ForEach) for the trials of a search.

    The independent trials of one step of a search (a Latin hypercube, the
    SCE-UA burn-in, a DREAM generation) go to the workers at once, and come
    back in the order they were asked for, so a search takes the same path
    whatever finishes first. The complex evolution of SCE-UA shares arrays
    and random draws between its steps, so it runs one step after another;
    so does every step of a search whose next trial depends on the last
    (ONE_AT_A_TIME). A step larger than what is left of the budget runs
    only its first trials, and then the search ends (Spent)."""

    def __init__(self, process: Callable[[Any], Any], setup: SpotpySetup, one_at_a_time: bool = False) -> None:
        self.process = process
        self.setup = setup
        self.one_at_a_time = one_at_a_time
        self.phase: str | None = None

    def is_idle(self) -> bool:
        return False

    def start(self) -> None:
        pass

    def terminate(self) -> None:
        pass

    def setphase(self, phase: str) -> None:
        self.phase = phase

    def __call__(self, jobs: Iterable[Any]) -> Iterator[Any]:
        if self.phase is not None or self.one_at_a_time:
            for job in jobs:
                yield self.process(job)
            return
        asked = []
        cut = False
        for number, params in jobs:
            if self.setup.left <= 0:
                cut = True
                break
            asked.append((number, params, self.setup.submit(params)))
        try:
            for number, params, answer in asked:
                yield number, params, self.setup.answer(answer.result())
        finally:
            for _, _, answer in asked:
                answer.cancel()
        if cut:
            raise Spent()


@dataclass(frozen=True)
class SpotpySearch(Plain):
    """An entry for one of spotpy's algorithms: SAMPLER names its class in
    spotpy.algorithms; MINIMIZE where it looks for the smallest objective."""

    sampler: str = ""
    minimize: bool = False
    one_at_a_time: bool = False

    def sample(self, sampler: Any, search: Search) -> None:
        """Starts spotpy's sampling; an entry whose sampler counts
        repetitions otherwise than model runs, or stops on convergence,
        says so here."""
        sampler.sample(search.settings.trials)

    def run(self, search: Search) -> Finding:
        import spotpy

        budget = search.settings.trials
        setup = SpotpySetup(search.parameters, search.runner, search.fit, self.minimize, budget)
        sampler_class = getattr(spotpy.algorithms, self.sampler)
        # spotpy reports its progress on standard output; it goes to the log.
        with (search.out / "spotpy.log").open("a", encoding="utf-8") as log, contextlib.redirect_stdout(log), \
                warnings.catch_warnings():
            warnings.filterwarnings("ignore", category=RuntimeWarning, module=r"spotpy\..*")
            print(f"{self.name}: the command runs {budget} trials (--trials) and ends the search there; "
                  "spotpy's own count of repetitions below may differ from the trials it ran")
            sampler = sampler_class(setup, dbname="spotpy", dbformat="ram", save_sim=False,
                                    random_state=search.settings.seed)
            sampler.repeat = TrialRepeater(sampler.simulate, setup, self.one_at_a_time)
            try:
                with _progress_never_fails():
                    self.sample(sampler, search)
            except Spent:
                pass
            print(f"{self.name}: ended after {setup.asked} of its {budget} trials")
        if setup.asked < budget:
            search.line(f"{self.name} ended after {setup.asked} of the {budget} trials: spotpy stopped the search")
        return Budget(budget, setup.asked)

    def summary_json(self, finding: Finding) -> dict[str, Any]:
        assert isinstance(finding, Budget)
        return {"planned_trials": finding.planned}
