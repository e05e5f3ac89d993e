"""Each objective function is one line of scores.FUNCTIONS: its name, its
function and whether it is best at zero; the flags and the results take
the list from there. RMSE, MAE and MSE are best at zero, like PBIAS."""

from __future__ import annotations

import math

import pytest

pytest.importorskip("spotpy")

from utility_calibration import cli, scores  # noqa: E402
from utility_calibration.results import score_columns  # noqa: E402

OBSERVED = [1.0, 2.0, 3.0, 4.0]
SIMULATED = [2.0, 2.0, 2.0, 6.0]  # errors 1, 0, -1, 2


@pytest.mark.parametrize("objective", scores.OBJECTIVES)
def test_a_perfect_fit_has_the_best_goodness(objective: str) -> None:
    best = 0.0 if next(f for f in scores.FUNCTIONS if f.name == objective).best_at_zero else 1.0
    assert scores.goodness(objective, scores.score(objective, OBSERVED, OBSERVED)) == pytest.approx(best)
    # and a worse fit a smaller one
    assert scores.goodness(objective, scores.score(objective, OBSERVED, SIMULATED)) < best


@pytest.mark.parametrize("objective, value", [("MSE", 1.5), ("RMSE", math.sqrt(1.5)), ("MAE", 1.0)])
def test_the_error_scores(objective: str, value: float) -> None:
    assert scores.score(objective, OBSERVED, SIMULATED) == pytest.approx(value)
    assert scores.goodness(objective, value) == -value


def test_the_flags_and_the_results_take_the_list() -> None:
    assert scores.OBJECTIVES[-3:] == ("RMSE", "MAE", "MSE")
    for name in scores.OBJECTIVES:
        assert cli.parse_arguments(["--objective", name]).objective == name
    assert score_columns(["flow"], ["calibration"]) == ["objective.calibration",
                                                        *(f"flow.calibration.{name}" for name in scores.OBJECTIVES)]
