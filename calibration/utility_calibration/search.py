"""The search: spotpy's algorithms on a setup whose simulation writes a
trial with the module and runs the model."""

from __future__ import annotations

import contextlib
import io
import warnings
from typing import Any, Sequence

import spotpy

from .errors import CalibrationError
from .options import ALGORITHMS
from .contract import Parameter
from .series import Fit
from .runner import Runner, TrialRepeater



class SwatSetup:
    """spotpy's setup: parameters(), simulation(vector), evaluation() and
    objectivefunction(...)."""

    def __init__(self, parameters: Sequence[Parameter], runner: Runner, fit: Fit, minimize: bool) -> None:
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

    def parameters(self) -> Any:
        return spotpy.parameter.generate(self.params)

    def simulation(self, vector: Sequence[float]) -> list[float]:
        return self.runner.simulate(vector)

    def evaluation(self) -> list[float]:
        return self.observed

    def objectivefunction(self, simulation: Sequence[float], evaluation: Sequence[float], params: Any = None) -> float:
        # The combined objective of the calibration period: the weighted mean
        # of the series' goodness. SCE-UA minimizes; the others look for the
        # largest value.
        value = self.fit.goodness_of(list(evaluation), list(simulation))
        return -value if self.minimize else value


def minimum_trials(algorithm: str, parameters: int) -> int:
    # SCE-UA's burn-in alone is one complex of 2n+1 points; DREAM needs its 7
    # chains; SUFI-2's regression and range update need N - n - 1 >= 1
    # degrees of freedom in every iteration; Sobol's design is N(n + 2) sets
    # with N at least 2, Morris' two trajectories of n + 1 sets.
    return {"lhs": 1, "sceua": 2 * parameters + 1, "dream": 7, "sufi2": parameters + 2,
            "sobol": 2 * (parameters + 2), "morris": 2 * (parameters + 1)}[algorithm]


def run_search(algorithm: str, parameters: Sequence[Parameter], runner: Runner, fit: Fit,
               trials: int, seed: int, log: io.TextIOBase | Any) -> None:
    if algorithm not in ALGORITHMS:
        raise CalibrationError(f"unknown algorithm {algorithm} ({', '.join(ALGORITHMS)})")
    need = minimum_trials(algorithm, len(parameters))
    if trials < need:
        raise CalibrationError(f"{algorithm} needs at least {need} trials for {len(parameters)} parameters")
    setup = SwatSetup(parameters, runner, fit, minimize=algorithm == "sceua")
    sampler_class = getattr(spotpy.algorithms, algorithm)
    # spotpy reports its progress on standard output; it goes to the log.
    with contextlib.redirect_stdout(log), warnings.catch_warnings():
        warnings.filterwarnings("ignore", category=RuntimeWarning, module=r"spotpy\..*")
        sampler = sampler_class(setup, dbname="spotpy", dbformat="ram", save_sim=False, random_state=seed)
        sampler.repeat = TrialRepeater(sampler.simulate, runner)
        if algorithm == "sceua":
            # As many complexes as the trials allow, up to one per parameter.
            complexes = max(1, min(len(parameters), trials // (2 * len(parameters) + 1) // 2))
            sampler.sample(trials, ngs=complexes)
        elif algorithm == "dream":
            sampler.sample(trials, nChains=7)
        else:
            sampler.sample(trials)
