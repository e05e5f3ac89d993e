"""GLUE's arithmetic on small cases worked out by hand: the behavioural
trials, their weights, the weighted quantile rule, the band at each step,
the parameters' quantiles and the refusals."""

from __future__ import annotations

import math

import numpy as np
import pytest

# SciPy comes with the calibration command's dependencies (the sample is
# SUFI-2's Latin hypercube).
pytest.importorskip("scipy.stats")

from utility_calibration.algorithms import sufi2_maths  # noqa: E402
from utility_calibration.algorithms import glue_maths  # noqa: E402
from utility_calibration.errors import CalibrationError  # noqa: E402

NAN = math.nan


# --- the sample --------------------------------------------------------------

def test_sample_is_sufi2s_first_iteration_and_repeats_for_a_seed() -> None:
    low, high = [0.0, -0.2], [1.0, 0.2]
    first = glue_maths.sample(low, high, 12, seed=7)
    assert np.array_equal(first, sufi2_maths.latin_hypercube(low, high, 12, seed=[7, 1]))
    assert np.array_equal(first, glue_maths.sample(low, high, 12, seed=7))
    assert not np.allclose(first, glue_maths.sample(low, high, 12, seed=8))


# --- behavioural trials and weights ------------------------------------------

def test_weights_are_the_behavioural_goodness_over_its_sum() -> None:
    g = [0.5, 0.2, 0.8, 0.3]
    # 0.3 reaches the threshold 0.3; 0.2 does not. The sum is
    # 0.5 + 0.8 + 0.3 = 1.6: weights 0.3125, 0.5, 0.1875.
    chosen = glue_maths.behavioural(g, 0.3)
    assert chosen.tolist() == [True, False, True, True]
    assert glue_maths.weights(g, chosen) == pytest.approx([0.3125, 0.0, 0.5, 0.1875], abs=1e-15)


def test_a_failed_or_unscored_trial_is_never_behavioural() -> None:
    # Trial 1 failed (its objective is whatever was left, here the best);
    # trial 4 ran but its score could not be computed (-inf, the goodness
    # an unscored trial gets) and trial 5's is NaN. Only trials 2 and 3
    # reach 0.5: weights 0.6 / 1.5 = 0.4 and 0.9 / 1.5 = 0.6.
    g = [0.95, 0.6, 0.9, -math.inf, NAN]
    ok = [False, True, True, True, True]
    chosen = glue_maths.behavioural(g, 0.5, ok=ok)
    assert chosen.tolist() == [False, True, True, False, False]
    w = glue_maths.weights(g, chosen)
    assert w == pytest.approx([0.0, 0.4, 0.6, 0.0, 0.0], abs=1e-15)
    # The failed trial's row holds no simulation (NaN): it takes no part.
    sims = [[NAN, NAN], [1.0, 5.0], [2.0, 4.0], [9.0, 9.0], [NAN, 0.0]]
    lower, upper = glue_maths.band(sims, w)
    # Step 1: 1 (0.4), 2 (1.0) -> 1 and 2. Step 2: 4 (0.6), 5 (1.0) -> 4 and 5.
    assert lower.tolist() == [1.0, 4.0] and upper.tolist() == [2.0, 5.0]


@pytest.mark.parametrize(
    "objectives, ok, threshold, named",
    [
        # The best of the trials that ran is 0.61; the failed trial's 0.95 is none of them.
        ([0.4, 0.61, 0.95], [True, True, False], 0.8, ["0.8", "best goodness found in the 2 trials that ran is 0.61"]),
        # Nothing could be scored.
        ([-math.inf, NAN], None, 0.3, ["0.3", "none of the 2 trials that ran could be scored"]),
        # Every trial failed.
        ([0.9, 0.9], [False, False], 0.5, ["0.5", "none of the 0 trials"]),
    ],
)
def test_a_threshold_no_trial_reaches_names_it_and_the_best_found(objectives: list[float], ok: list[bool] | None,
                                                                     threshold: float, named: list[str]) -> None:
    with pytest.raises(CalibrationError) as caught:
        glue_maths.behavioural(objectives, threshold, ok=ok)
    for piece in named:
        assert piece in str(caught.value)


@pytest.mark.parametrize("threshold", [0.0, -0.5, -25.0, NAN, math.inf])
def test_a_threshold_that_is_not_a_positive_number_is_refused(threshold: float) -> None:
    # Goodness at or below 0 would give weights of 0 or below (PBIAS's
    # goodness, -|PBIAS|, is never above 0); -0.0 and the rest alike.
    with pytest.raises(CalibrationError, match="above 0"):
        glue_maths.behavioural([0.5, 0.7], threshold)


# --- the quantile rule -------------------------------------------------------

@pytest.mark.parametrize(
    "values, weights, quantile, expected",
    [
        # Sorted 1 (0.25), 2 (0.25), 3 (0.5): cumulated 0.25, 0.5, 1.
        ([3.0, 1.0, 2.0], [0.5, 0.25, 0.25], 0.025, 1.0),
        ([3.0, 1.0, 2.0], [0.5, 0.25, 0.25], 0.5, 2.0),  # 0.5 reaches 0.5 exactly: 2, not 3
        ([3.0, 1.0, 2.0], [0.5, 0.25, 0.25], 0.975, 3.0),
        # Ties: sorted 1 (0.02), 2 (0.3), 2 (0.3), 3 (0.38): cumulated 0.02,
        # 0.32, 0.62, 1. 0.025 falls in the tied block, and so does 0.5.
        ([2.0, 1.0, 2.0, 3.0], [0.3, 0.02, 0.3, 0.38], 0.025, 2.0),
        ([2.0, 1.0, 2.0, 3.0], [0.3, 0.02, 0.3, 0.38], 0.5, 2.0),
        ([2.0, 1.0, 2.0, 3.0], [0.3, 0.02, 0.3, 0.38], 0.975, 3.0),
        # One heavy trial: sorted 0 (0.02), 5 (0.96), 10 (0.02), cumulated
        # 0.02, 0.98, 1: both ends are 5, the light trials outside.
        ([5.0, 10.0, 0.0], [0.96, 0.02, 0.02], 0.025, 5.0),
        ([5.0, 10.0, 0.0], [0.96, 0.02, 0.02], 0.975, 5.0),
        # The last trial alone is heavier than 2.5 %: 0.97 stops short of 0.975.
        ([1.0, 2.0], [0.97, 0.03], 0.975, 2.0),
        # Just short of a quantile by more than rounding is short of it.
        ([10.0, 20.0], [0.25, 0.75], 0.25, 10.0),
        ([10.0, 20.0], [0.25, 0.75], 0.2500001, 20.0),
        # A trial of weight 0 is no part of the sorted values, even the smallest.
        ([-100.0, 4.0, 6.0], [0.0, 0.5, 0.5], 0.025, 4.0),
    ],
)
def test_the_quantile_is_the_first_value_whose_cumulated_weight_reaches_it(values: list[float], weights: list[float],
                                                                          quantile: float, expected: float) -> None:
    found = glue_maths.weighted_quantiles(np.array(values)[:, None], weights, [quantile])
    assert found.shape == (1, 1)
    assert found[0, 0] == expected


@pytest.mark.parametrize(
    "trials, lower, upper",
    [
        # 40 trials of one goodness weigh 1/40 each: the first alone is
        # 2.5 %, yet its weight is 0.024999999999999998 (the 39 lowest make
        # 0.9750000000000005). Without the tolerance the band would start at 2.
        (40, 1.0, 39.0),
        # 80: two make 0.025 (0.024999999999999994 as summed) and 78 make
        # 0.975 (0.9749999999999985): without it the band would end at 79.
        (80, 2.0, 78.0),
        # 400: 10 and 390 (0.024999999999999998 and 0.9749999999999902).
        (400, 10.0, 390.0),
    ],
)
def test_a_cumulated_weight_short_of_a_quantile_by_rounding_reaches_it(trials: int, lower: float, upper: float) -> None:
    g = np.full(trials, 0.7)
    w = glue_maths.weights(g, np.ones(trials, dtype=bool))
    values = np.arange(trials, 0, -1, dtype=np.float64)  # trials down to 1: the sort matters
    low, high = glue_maths.band(values[:, None], w)
    assert (low[0], high[0]) == (lower, upper)


def test_the_band_is_worked_out_step_by_step() -> None:
    # Four trials, goodness 0.1, 0.2, 0.3, 0.4: weights 0.1 .. 0.4.
    w = glue_maths.weights([0.1, 0.2, 0.3, 0.4], [True] * 4)
    sims = np.array([
        [1.0, 8.0, 3.0, 5.0],
        [2.0, 6.0, 3.0, 5.0],
        [3.0, 4.0, 3.0, NAN],
        [4.0, 2.0, 1.0, 5.0],
    ])
    lower, upper = glue_maths.band(sims, w)
    # Step 1: 1 (0.1) .. 4 (1.0): 1 and 4.
    # Step 2: sorted 2 (0.4), 4 (0.7), 6 (0.9), 8 (1.0): 2 and 8.
    # Step 3: sorted 1 (0.4), then 3 three times: 1 and 3.
    # Step 4: a behavioural trial has no value there: no band at that step alone.
    assert lower[:3].tolist() == [1.0, 2.0, 1.0] and upper[:3].tolist() == [4.0, 8.0, 3.0]
    assert math.isnan(lower[3]) and math.isnan(upper[3])


@pytest.mark.parametrize(
    "weights, message",
    [
        ([0.5, 0.4], "sum to 1"),  # weights not of weights(): the quantiles would mean nothing
        ([1.5, -0.5], "not negative"),
        ([0.5, NAN], "finite"),
    ],
)
def test_weights_that_are_no_shares_are_refused(weights: list[float], message: str) -> None:
    with pytest.raises(ValueError, match=message):
        glue_maths.weighted_quantiles([[1.0], [2.0]], weights)


def test_no_weighted_trial_gives_no_band() -> None:
    lower, upper = glue_maths.band(np.ones((2, 3)), [0.0, 0.0])
    assert np.all(np.isnan(lower)) and np.all(np.isnan(upper))


def test_the_steps_sorted_in_blocks_give_what_one_sort_gives(monkeypatch: pytest.MonkeyPatch) -> None:
    rng = np.random.default_rng(5)
    sims = rng.gamma(2.0, 3.0, size=(30, 101)).round(1)  # rounded: many ties
    w = glue_maths.weights(rng.uniform(0.3, 0.9, 30), np.ones(30, dtype=bool))
    whole = glue_maths.band(sims, w)
    # 30 trials by 2 columns a block: 51 blocks, the last one column wide.
    monkeypatch.setattr(glue_maths, "_BLOCK_CELLS", 60)
    blocks = glue_maths.band(sims, w)
    assert np.array_equal(whole[0], blocks[0]) and np.array_equal(whole[1], blocks[1])
    # And every step's ends are values of that step whose weight below and
    # above is short of 2.5 %: the rule, checked step by step.
    for step in range(sims.shape[1]):
        column = sims[:, step]
        below = w[column < whole[0][step]].sum()
        assert below < glue_maths.LOWER <= below + w[column == whole[0][step]].sum() + glue_maths.TOLERANCE
        above = w[column > whole[1][step]].sum()
        at = w[column == whole[1][step]].sum()
        assert above <= 1 - glue_maths.UPPER + glue_maths.TOLERANCE < above + at + 2 * glue_maths.TOLERANCE


# --- the parameters ----------------------------------------------------------

def test_each_parameters_quantiles_by_the_same_rule() -> None:
    # Five trials, the third failed; goodness of the others 0.2, 0.2, 0.4, 0.2
    # above the threshold 0.1: weights 0.2, 0.2, 0.4, 0.2 (sum 1.0).
    g = [0.2, 0.2, 0.99, 0.4, 0.2]
    ok = [True, True, False, True, True]
    values = np.array([
        [0.10, 30.0],
        [0.40, 10.0],
        [0.00, 99.0],  # the failed trial: its values take no part
        [0.20, 20.0],
        [0.30, 20.0],
    ])
    w = glue_maths.weights(g, glue_maths.behavioural(g, 0.1, ok=ok))
    q = glue_maths.parameter_quantiles(values, w)
    # First: 0.1 (0.2), 0.2 (0.6), 0.3 (0.8), 0.4 (1.0): 0.1, 0.2, 0.4.
    # Second: 10 (0.2), 20 (0.6, 0.8), 30 (1.0): 10, 20, 30.
    assert q.shape == (3, 2)
    assert q[:, 0].tolist() == [0.1, 0.2, 0.4]
    assert q[:, 1].tolist() == [10.0, 20.0, 30.0]


# --- the whole analysis ------------------------------------------------------

def test_the_analysis_of_a_run_with_a_failed_trial() -> None:
    # Goodness 0.6, 0.2 (not behavioural at 0.3), failed, 0.3 and 0.1 (no):
    # weights 0.6 / 0.9 = 2/3 and 0.3 / 0.9 = 1/3.
    g = [0.6, 0.2, 0.8, 0.3, 0.1]
    ok = [True, True, False, True, True]
    values = [[1.0], [2.0], [3.0], [4.0], [5.0]]
    flow = [[10.0, 20.0], [0.0, 0.0], [NAN, NAN], [30.0, 5.0], [99.0, 99.0]]
    found = glue_maths.analyse(values, g, {"flow": flow}, 0.3, ok=ok)
    assert found.count == 2 and found.chosen.tolist() == [True, False, False, True, False]
    assert found.weights == pytest.approx([2 / 3, 0, 0, 1 / 3, 0])
    lower, upper = found.bands["flow"]
    # Step 1: 10 (2/3), 30 (1): 10 and 30. Step 2: 5 (1/3), 20 (1): 5 and 20.
    assert lower.tolist() == [10.0, 5.0] and upper.tolist() == [30.0, 20.0]
    # The parameter: 1 (2/3), 4 (1): 1, 1, 4.
    assert found.quantiles[:, 0].tolist() == [1.0, 1.0, 4.0]
    # The factors are SUFI-2's, of this band: observed 15 and 25, the
    # first inside [10, 30], the second above [5, 20]; width 20 and 15,
    # mean 17.5, over the standard deviation of 15 and 25 (7.0710678...).
    assert sufi2_maths.p_factor([15.0, 25.0], lower, upper) == 0.5
    assert sufi2_maths.r_factor([15.0, 25.0], lower, upper) == pytest.approx(17.5 / math.sqrt(50.0))
