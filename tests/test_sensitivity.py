"""Sobol and Morris designs and indices through SALib, on models whose
indices are known exactly."""

from __future__ import annotations

import numpy as np
import pytest

# SALib comes with the calibration command's dependencies.
pytest.importorskip("SALib")

from utility_calibration.algorithms import salib as sensitivity  # noqa: E402

PROBLEM = sensitivity.Problem.of(["r__CN2.mgt", "v__ALPHA_BF.gw", "v__GW_DELAY.gw"], [0, 0, 0], [1, 1, 1])


def linear(sets: np.ndarray) -> np.ndarray:
    # Y = 4 x1 + x2 on the unit cube: Var = 16/12 + 1/12, so S1 = ST =
    # 16/17, 1/17 and 0; every elementary effect of x1 is 4, of x2 1.
    return np.asarray(4 * sets[:, 0] + sets[:, 1], dtype=np.float64)


@pytest.mark.parametrize(
    "trials, parameters, second_order, expected",
    [
        (100, 3, False, 16),  # 16 x 5 = 80 sets fit, 32 x 5 = 160 do not
        (80, 3, False, 16),  # a design that fills the trials exactly
        (100, 3, True, 8),  # second-order indices need 2D + 2 = 8 sets per base sample
        (4, 3, False, 0),  # not even one base sample of 5 sets
    ],
)
def test_sobol_base_is_the_largest_power_of_two_that_fits(trials: int, parameters: int, second_order: bool, expected: int) -> None:
    assert sensitivity.sobol_base(trials, parameters, second_order) == expected


def test_sobol_design_is_seeded_and_inside_the_ranges() -> None:
    problem = sensitivity.Problem.of(["a", "b"], [-1.0, 10.0], [1.0, 20.0])
    sets = sensitivity.sobol_sample(problem, 32, seed=5)
    assert sets.shape == (32 * 4, 2)
    assert np.all(sets[:, 0] >= -1) and np.all(sets[:, 0] <= 1)
    assert np.all(sets[:, 1] >= 10) and np.all(sets[:, 1] <= 20)
    assert np.array_equal(sets, sensitivity.sobol_sample(problem, 32, seed=5))
    assert not np.array_equal(sets, sensitivity.sobol_sample(problem, 32, seed=6))


def test_sobol_indices_of_a_linear_model() -> None:
    sets = sensitivity.sobol_sample(PROBLEM, 1024, seed=1)
    found = sensitivity.sobol_indices(PROBLEM, linear(sets), seed=1)
    assert list(found) == list(PROBLEM.labels)
    for label, share in zip(PROBLEM.labels, (16 / 17, 1 / 17, 0.0)):
        assert found[label]["S1"] == pytest.approx(share, abs=0.03)
        assert found[label]["ST"] == pytest.approx(share, abs=0.03)
        assert 0 <= found[label]["ST_conf"] < 0.1
    assert found["v__GW_DELAY.gw"]["ST"] == 0.0


def test_morris_indices_of_a_linear_model_are_its_slopes() -> None:
    sets = sensitivity.morris_sample(PROBLEM, 10, seed=2)
    assert sets.shape == (10 * 4, 3)
    found = sensitivity.morris_indices(PROBLEM, sets, linear(sets), seed=2)
    for label, slope in zip(PROBLEM.labels, (4.0, 1.0, 0.0)):
        assert found[label]["mu_star"] == pytest.approx(slope)
        assert found[label]["mu"] == pytest.approx(slope)
        assert found[label]["sigma"] == pytest.approx(0.0, abs=1e-9)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: sensitivity.sobol_sample(PROBLEM, 24, seed=1), "power of two"),  # an unbalanced Sobol design
        (lambda: sensitivity.sobol_indices(PROBLEM, np.ones(7), seed=1), "no whole Sobol design"),  # objectives cut short
        (lambda: sensitivity.sobol_indices(PROBLEM, np.r_[np.ones(9), np.nan], seed=1), "not finite"),  # a failed trial left as NaN
        (lambda: sensitivity.morris_sample(PROBLEM, 10, seed=1, levels=5), "even number"),  # an odd Morris grid
        (lambda: sensitivity.morris_indices(PROBLEM, np.zeros((6, 3)), np.zeros(6), seed=1), "trajectories of 4"),  # no whole trajectories
        (lambda: sensitivity.morris_indices(PROBLEM, np.zeros((8, 3)), np.zeros(7), seed=1), "7 objectives"),  # one objective missing
        (lambda: sensitivity.Problem.of(["a", "a"], [0, 0], [1, 1]), "must differ"),  # two parameters of one name
        (lambda: sensitivity.Problem.of(["a"], [1], [1]), "a: the range"),  # an empty range is named
    ],
)
def test_bad_designs_and_objectives_are_refused(call: object, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        call()  # type: ignore[operator]
