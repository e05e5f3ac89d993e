"""How sure a Sobol analysis is: an index whose 95 % interval reaches zero
is unresolved, the table and summary.json say which, and when most are, the
table's last line says so with the trials that would resolve the widest
of them above zero (an estimate, the intervals shrinking as 1/sqrt(N))."""

from __future__ import annotations

import math

import pytest

pytest.importorskip("SALib")

from utility_calibration.algorithms import sobol  # noqa: E402
from utility_calibration.algorithms.design import Indices  # noqa: E402
from utility_calibration.algorithms.sobol import SOBOL  # noqa: E402


def index(s1: float, s1_conf: float, st: float, st_conf: float) -> dict[str, float]:
    return {"S1": s1, "S1_conf": s1_conf, "ST": st, "ST_conf": st_conf}


# Three parameters, base N = 4: 4 x (3 + 2) = 20 trials. a is resolved
# both ways; b's ST is the widest unresolved interval above zero; c's S1 is
# below zero, its ST cannot be told from zero.
MOSTLY_OPEN = {
    "a": index(0.60, 0.10, 0.70, 0.12),
    "b": index(0.05, 0.30, 0.20, 0.50),
    "c": index(-0.04, 0.02, 0.01, 0.03),
}


@pytest.mark.parametrize("value, conf, expected", [
    (0.30, 0.05, False),  # the interval lies above zero
    (0.10, 0.10, True),  # it reaches zero
    (0.05, 0.30, True),  # wider than the index
    (-0.04, 0.02, True),  # wholly below zero: no true index is
    (math.nan, 0.1, True),  # not computed
    (0.20, math.nan, True),
])
def test_an_index_is_unresolved_where_its_interval_reaches_zero(value: float, conf: float, expected: bool) -> None:
    assert sobol.unresolved(value, conf) is expected


def test_flags_of_a_hand_made_table() -> None:
    assert sobol.flags(MOSTLY_OPEN) == {"a": {"S1": False, "ST": False}, "b": {"S1": True, "ST": True},
                                        "c": {"S1": True, "ST": True}}


def test_the_trials_that_would_resolve_the_widest_interval() -> None:
    found = sobol.resolution(MOSTLY_OPEN, 20)
    assert (found.unresolved, found.indices, found.most) == (4, 6, True)
    # b's ST, 0.20 +- 0.50 at N = 4: 0.50 sqrt(4/16) = 0.25 is still wider,
    # 0.50 sqrt(4/32) = 0.18 is not: N = 32, 32 x 5 = 160 trials.
    assert (found.label, found.key, found.base, found.trials) == ("b", "ST", 32, 160)
    assert sobol.base_to_resolve(4, 0.20, 0.50) == 32
    assert sobol.base_to_resolve(4, 0.20, 0.19) == 4


def test_most_unresolved_ends_the_table_with_the_estimate() -> None:
    lines = SOBOL.table_lines(Indices("sobol", 20, MOSTLY_OPEN))
    assert lines[0].startswith("Sobol indices over 20 trials, base N = 4")
    assert lines[-1].startswith("most Sobol indices are unresolved: 4 of 6 have a 95 % interval that reaches zero")
    assert "about 160 trials (base N = 32)" in lines[-1] and "ST of b (0.200 ± 0.500)" in lines[-1]
    assert "an estimate" in lines[-1]
    rows = {line.split()[0]: line for line in lines[2:-1]}
    assert rows["a"].count("*") == 0 and rows["b"].count("*") == 2 and rows["c"].count("*") == 2


def test_a_table_mostly_resolved_has_no_such_line() -> None:
    table = {"a": index(0.60, 0.10, 0.70, 0.12), "b": index(0.30, 0.05, 0.35, 0.50)}
    lines = SOBOL.table_lines(Indices("sobol", 16, table))
    assert not lines[-1].startswith("most") and lines[-1].lstrip().startswith("b")
    assert sobol.resolution(table, 16).most is False


def test_indices_at_or_below_zero_only_are_said_to_be_no_more_than_near_zero() -> None:
    table = {"a": index(-0.10, 0.20, 0.00, 0.05), "b": index(-0.02, 0.05, 0.0, 0.01)}
    assert sobol.resolution(table, 16).label is None
    line = SOBOL.table_lines(Indices("sobol", 16, table))[-1]
    assert line.startswith("most Sobol indices are unresolved: 4 of 4") and "none of them lies above zero" in line


def test_summary_json_keeps_salib_figures_and_adds_the_confidence() -> None:
    found = SOBOL.summary_json(Indices("sobol", 20, MOSTLY_OPEN))
    indices = found["indices"]
    assert found["planned_trials"] == 20 and indices["sets"] == 20
    # The figures as before, under their keys.
    assert indices["values"]["b"] == MOSTLY_OPEN["b"]
    assert indices["confidence"] == 0.95
    assert indices["unresolved"] == sobol.flags(MOSTLY_OPEN)
    assert indices["intervals"]["b"]["ST"] == pytest.approx([-0.30, 0.70])
    assert indices["to_resolve"] == {"label": "b", "index": "ST", "base": 32, "trials": 160}


def test_the_report_marks_the_unresolved_indices_and_says_the_estimate() -> None:
    pytest.importorskip("matplotlib")
    html = "".join(SOBOL.section(MOSTLY_OPEN, 20))
    assert html.count('<span class="mark">unresolved</span>') == 4
    assert "Most Sobol indices are unresolved: 4 of 6" in html and "about 160 trials" in html
