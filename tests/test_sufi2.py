"""One SUFI-2 iteration's arithmetic on small cases worked out by hand: the
Latin hypercube, the behavioural trials, the 95PPU, p-factor, r-factor,
the regression sensitivity and the range update."""

from __future__ import annotations

import math

import numpy as np
import pytest

# SciPy comes with the calibration command's dependencies.
stats = pytest.importorskip("scipy.stats")

from utility_calibration.algorithms import sufi2_maths as sufi2  # noqa: E402

NAN = math.nan


# --- Latin hypercube ---------------------------------------------------------

@pytest.mark.parametrize(
    "low, high, trials",
    [
        ([0.0], [1.0], 1),  # one set of one parameter
        ([-0.2, 0.0, 10.0], [0.2, 1.0, 500.0], 7),  # a relative, a replaced and a wide range together
        ([1e-6, -3.0], [2e-6, -2.0], 50),  # a tiny and a negative range
    ],
)
def test_latin_hypercube_puts_one_set_in_each_stratum_of_every_range(low: list[float], high: list[float], trials: int) -> None:
    sets = sufi2.latin_hypercube(low, high, trials, seed=[2022, 1])
    assert sets.shape == (trials, len(low))
    lower, upper = np.asarray(low), np.asarray(high)
    assert np.all(sets >= lower) and np.all(sets < upper)
    strata = np.floor((sets - lower) / (upper - lower) * trials).astype(int)
    for column in strata.T:
        assert sorted(column) == list(range(trials))


def test_latin_hypercube_repeats_for_a_seed_and_differs_between_iterations() -> None:
    first = sufi2.latin_hypercube([0, 0], [1, 1], 20, seed=[7, 1])
    again = sufi2.latin_hypercube([0, 0], [1, 1], 20, seed=[7, 1])
    other = sufi2.latin_hypercube([0, 0], [1, 1], 20, seed=[7, 2])
    assert np.array_equal(first, again)
    assert not np.allclose(first, other)


@pytest.mark.parametrize(
    "low, high, trials, message",
    [
        ([0.0, 1.0], [1.0, 1.0], 5, "parameter 2: the range"),  # an empty range is named
        ([0.0], [1.0, 2.0], 5, "same length"),  # bounds that do not pair up
        ([0.0], [1.0], 0, "at least one trial"),  # no trial asked for
    ],
)
def test_latin_hypercube_refuses_bad_input(low: list[float], high: list[float], trials: int, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        sufi2.latin_hypercube(low, high, trials, seed=1)


# --- behavioural trials ------------------------------------------------------

OBJECTIVES = [0.8, 0.2, NAN, 0.5, 0.9]


@pytest.mark.parametrize(
    "threshold, maximize, ok, expected",
    [
        (None, True, None, [1, 1, 1, 1, 1]),  # no threshold: every trial that ran
        (None, True, [1, 1, 1, 0, 1], [1, 1, 1, 0, 1]),  # ...but never a failed one
        (0.5, True, None, [1, 0, 0, 1, 1]),  # reaching means at least, the threshold itself included; NaN never
        (0.5, False, None, [0, 1, 0, 1, 0]),  # where smaller is better, at most the threshold
        (0.5, True, [1, 1, 1, 1, 0], [1, 0, 0, 1, 0]),  # a failed trial with a good objective stays out
    ],
)
def test_behavioural_trials(threshold: float | None, maximize: bool, ok: list[int] | None, expected: list[int]) -> None:
    chosen = sufi2.behavioural(OBJECTIVES, threshold, maximize=maximize, ok=ok)
    assert chosen.tolist() == [bool(v) for v in expected]


# --- 95PPU, p-factor, r-factor -----------------------------------------------

def test_95ppu_is_the_linearly_interpolated_percentiles_at_each_step() -> None:
    # Five trials at each step: the 2.5th percentile lies at rank 0.025 x 4
    # = 0.1 between the two smallest values, the 97.5th at rank 3.9.
    sims = np.array([[0.0, 10.0], [1.0, 30.0], [2.0, 20.0], [3.0, 50.0], [4.0, 40.0]])
    lower, upper = sufi2.ppu95(sims)
    assert lower == pytest.approx([0.1, 11.0])
    assert upper == pytest.approx([3.9, 49.0])


def test_95ppu_of_no_trial_is_missing() -> None:
    lower, upper = sufi2.ppu95(np.empty((0, 3)))
    assert np.all(np.isnan(lower)) and np.all(np.isnan(upper))
    assert math.isnan(sufi2.p_factor([1, 2, 3], lower, upper))


OBSERVED = [1.0, 2.0, 3.0, 4.0]
LOWER = [0.0, 2.5, 3.0, 5.0]
UPPER = [2.0, 3.0, 3.0, 6.0]
# Inside: step 1 (0 <= 1 <= 2) and step 3 (3 on both bounds); widths 2, 0.5, 0, 1.
SD = math.sqrt((1.5**2 + 0.5**2 + 0.5**2 + 1.5**2) / 3)  # the sample deviation, n - 1


@pytest.mark.parametrize(
    "observed, lower, upper, p, r",
    [
        (OBSERVED, LOWER, UPPER, 0.5, 0.875 / SD),  # bounds count as inside; r by the sample deviation
        (OBSERVED[:2] + [NAN] + OBSERVED[2:], LOWER[:2] + [100.0] + LOWER[2:], UPPER[:2] + [200.0] + UPPER[2:],
         0.5, 0.875 / SD),  # a gap in the observations is no step: its band counts neither in p nor in the width
        ([1.0, 1.0], [0.0, 0.0], [2.0, 2.0], 1.0, NAN),  # observations that do not vary: no r-factor
        ([5.0, NAN], [4.0, 0.0], [6.0, 9.0], 1.0, NAN),  # a single observation: no deviation, no r-factor
        ([NAN, NAN], [0.0, 0.0], [1.0, 1.0], NAN, NAN),  # a period with no observation has no factors
        (OBSERVED, LOWER[:3] + [NAN], UPPER, NAN, NAN),  # a band missing at an observed step: undefined, not 0
    ],
)
def test_p_factor_and_r_factor(observed: list[float], lower: list[float], upper: list[float], p: float, r: float) -> None:
    for found, expected in ((sufi2.p_factor(observed, lower, upper), p), (sufi2.r_factor(observed, lower, upper), r)):
        if math.isnan(expected):
            assert math.isnan(found)
        else:
            assert found == pytest.approx(expected, rel=1e-12)


def test_iteration_figures_take_the_behavioural_trials_only() -> None:
    observed = np.array([1.5, 2.0, 3.5])
    sims = np.array([[1.0, 2.0, 3.0], [0.0, 0.0, 0.0], [2.0, 3.0, 4.0], [50.0, 50.0, 50.0]])
    # The last trial failed, the second misses the threshold: the band is
    # that of trials 1 and 3 alone.
    found = sufi2.iteration_figures(observed, sims, [0.9, 0.1, 0.6, 0.95], 0.5, ok=[1, 1, 1, 0])
    assert found["behavioural"] == 2
    assert found["lower"] == pytest.approx([1.025, 2.025, 3.025])
    assert found["upper"] == pytest.approx([1.975, 2.975, 3.975])
    assert found["p_factor"] == pytest.approx(2 / 3)  # the middle step's 2.0 lies below 2.025
    # Deviations from the mean 7/3: -5/6, -1/3, 7/6; squares 26/12 over n - 1 = 2.
    assert found["r_factor"] == pytest.approx(0.95 / math.sqrt(13 / 12))


# --- regression sensitivity --------------------------------------------------

# A 2 x 2 design in (-1, 1): X'X = 4 I, so beta = X'g / 4: intercept 3,
# beta = (1.5, 1); residuals +-0.5 give RSS 1 over N - n - 1 = 1 degree of
# freedom, SE = sqrt(1/4) = 0.5 for both, t = (3, 2). Student's t with one
# degree of freedom is Cauchy: p = 1 - 2 atan(t) / pi.
DESIGN = np.array([[-1.0, -1.0], [1.0, -1.0], [-1.0, 1.0], [1.0, 1.0]])
RESPONSE = np.array([1.0, 3.0, 2.0, 6.0])


def test_regression_t_and_p_on_a_design_worked_by_hand() -> None:
    found = sufi2.regression_sensitivity(DESIGN, RESPONSE)
    assert found.coefficient == pytest.approx([1.5, 1.0])
    assert found.t == pytest.approx([3.0, 2.0])
    assert found.p == pytest.approx([1 - 2 * math.atan(3) / math.pi, 1 - 2 * math.atan(2) / math.pi])
    assert found.note == ""


def test_regression_leaves_out_failed_trials_and_undefined_objectives() -> None:
    values = np.vstack([DESIGN, [[50.0, -50.0], [7.0, 7.0]]])
    objectives = np.concatenate([RESPONSE, [1000.0, NAN]])
    found = sufi2.regression_sensitivity(values, objectives, ok=[1, 1, 1, 1, 0, 1])
    assert found.t == pytest.approx([3.0, 2.0])


@pytest.mark.parametrize(
    "values, objectives, note",
    [
        (DESIGN[:3], RESPONSE[:3], "too few"),  # N - n - 1 = 0 degrees of freedom
        (np.column_stack([DESIGN[:, 0], 2 * DESIGN[:, 0]]), RESPONSE, "collinear"),  # one parameter a multiple of the other
    ],
)
def test_regression_that_is_not_determined_says_why(values: np.ndarray, objectives: np.ndarray, note: str) -> None:
    found = sufi2.regression_sensitivity(values, objectives)
    assert np.all(np.isnan(found.t)) and np.all(np.isnan(found.p))
    assert note in found.note


def test_regression_ranks_the_parameter_the_objective_follows() -> None:
    # g = 5 b1 + 0 b2 + noise over 200 trials: b1 is sensitive, b2 is not.
    sets = sufi2.latin_hypercube([0, 0], [1, 1], 200, seed=3)
    noise = np.random.default_rng(4).normal(0, 0.3, 200)
    found = sufi2.regression_sensitivity(sets, 5 * sets[:, 0] + noise)
    assert abs(found.t[0]) > 20 and found.p[0] < 1e-10
    assert found.p[1] > 0.01


# --- the range update --------------------------------------------------------

# g = 2 b1 + b2 at three trials; one row per pair, J = dg / db:
#   (0,0)-(1,2): dg 4 over (1, 2)  -> (4, 2)
#   (0,0)-(2,1): dg 5 over (2, 1)  -> (2.5, 5)
#   (1,2)-(2,1): dg 1 over (1, -1) -> (1, -1)
# J'J = [[16 + 6.25 + 1, 8 + 12.5 - 1], [., 4 + 25 + 1]] = [[23.25, 19.5], [19.5, 30]], det 317.25.
THREE = np.array([[0.0, 0.0], [1.0, 2.0], [2.0, 1.0]])
THREE_G = np.array([0.0, 4.0, 5.0])


def test_pair_matrix_worked_by_hand() -> None:
    product, pairs = sufi2.pair_sensitivity(THREE, THREE_G)
    assert pairs == 3
    assert product == pytest.approx(np.array([[23.25, 19.5], [19.5, 30.0]]))


def test_pair_with_an_unchanged_parameter_is_left_out_whole() -> None:
    # A fourth trial (0, 5), g 5: its pair with (0, 0) has db1 = 0 and goes;
    # (1,2)-(0,5): dg -1 over (1, -3) -> (-1, 1/3); (2,1)-(0,5): dg 0 -> (0, 0).
    values = np.vstack([THREE, [[0.0, 5.0]]])
    product, pairs = sufi2.pair_sensitivity(values, np.append(THREE_G, 5.0))
    assert pairs == 5
    assert product == pytest.approx(np.array([[24.25, 19.5 - 1 / 3], [19.5 - 1 / 3, 30 + 1 / 9]]))


@pytest.mark.parametrize(
    "best, spread, quantile, expected",
    [
        # limits 3..5; d = max((3 - 0)/2, (10 - 5)/2) = 2.5: 0.5..7.5
        (4.0, 1.0, 1.0, (0.5, 7.5)),
        # limits 7..11; d = max(3.5, -0.5) = 3.5: 3.5..14.5, cut to the current 10
        (9.0, 1.0, 2.0, (3.5, 10.0)),
        # limits -15..25 overshoot both ends; d = -7.5: -7.5..17.5, cut to 0..10
        (5.0, 10.0, 2.0, (0.0, 10.0)),
        # no uncertainty at all: d = max(4/2, 6/2) = 3 around b* = 4: 1..7
        (4.0, 0.0, 2.0, (1.0, 7.0)),
    ],
)
def test_new_range_by_the_published_update(best: float, spread: float, quantile: float, expected: tuple[float, float]) -> None:
    assert sufi2.new_range(best, spread, quantile, 0.0, 10.0) == pytest.approx(expected)


def test_update_worked_by_hand() -> None:
    # s_g^2 = var(0, 4, 5; n - 1) = 7; C = 7 (J'J)^-1 with (J'J)^-1 =
    # [[30, -19.5], [-19.5, 23.25]] / 317.25; nu = 3 - 2 = 1; b* = (2, 1).
    s1 = math.sqrt(7 * 30 / 317.25)
    s2 = math.sqrt(7 * 23.25 / 317.25)
    t = stats.t.ppf(0.975, 1)  # 12.706: the upper 2.5 % point
    found = sufi2.update_ranges(THREE, THREE_G, [-100.0, -100.0], [100.0, 100.0])
    assert found.quantile == pytest.approx(12.706204736)
    assert found.spread == pytest.approx([s1, s2])
    assert found.best.tolist() == [2.0, 1.0]
    expected = []
    for b, s in ((2.0, s1), (1.0, s2)):
        lower, upper = b - t * s, b + t * s
        d = max((lower + 100) / 2, (100 - upper) / 2)
        expected.append((lower - d, upper + d))
    assert found.low.tolist() == pytest.approx([a for a, _ in expected])
    assert found.high.tolist() == pytest.approx([z for _, z in expected])
    assert not found.kept.any() and found.notes == ()


def test_update_takes_the_best_by_the_objective_direction_and_skips_failed_trials() -> None:
    values = np.vstack([THREE, [[90.0, -90.0]]])
    objectives = np.append(THREE_G, 1e9)
    kept_out = sufi2.update_ranges(values, objectives, [-100, -100], [100, 100], ok=[1, 1, 1, 0])
    plain = sufi2.update_ranges(THREE, THREE_G, [-100, -100], [100, 100])
    assert np.array_equal(kept_out.low, plain.low) and np.array_equal(kept_out.high, plain.high)
    smallest = sufi2.update_ranges(THREE, THREE_G, [-100, -100], [100, 100], maximize=False)
    assert smallest.best.tolist() == [0.0, 0.0]


@pytest.mark.parametrize(
    "values, objectives, note",
    [
        (THREE[:2], THREE_G[:2], "too few"),  # nu = N - n = 0
        (np.array([[1.0, 0.0], [1.0, 1.0], [1.0, 2.0], [1.0, 3.0]]), [0.0, 1.0, 2.0, 3.0], "singular"),  # b1 never varies: every pair goes
        (np.array([[0.0, 0.0], [1.0, 1.0], [2.0, 2.0], [3.0, 3.0]]), [0.0, 1.0, 2.0, 3.0], "singular"),  # b1 = b2 in every trial: J'J of rank 1
    ],
)
def test_update_keeps_every_range_when_it_cannot_be_made(values: np.ndarray, objectives: list[float], note: str) -> None:
    found = sufi2.update_ranges(values, objectives, [-5.0, -5.0], [5.0, 5.0])
    assert found.low.tolist() == [-5.0, -5.0] and found.high.tolist() == [5.0, 5.0]
    assert found.kept.all()
    assert len(found.notes) == 1 and note in found.notes[0]


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_new_ranges_hold_the_best_trial_and_stay_inside_the_current_ones(seed: int) -> None:
    # A peaked objective around (0.3, 0.7) sampled in the unit square.
    sets = sufi2.latin_hypercube([0, 0], [1, 1], 30, seed=seed)
    objectives = -((sets[:, 0] - 0.3) ** 2) - (sets[:, 1] - 0.7) ** 2
    found = sufi2.update_ranges(sets, objectives, [0, 0], [1, 1])
    assert np.all(found.low >= 0) and np.all(found.high <= 1)
    assert np.all(found.low <= found.best) and np.all(found.best <= found.high)
