"""What a SUFI-2 iteration's figures do not say by themselves, said: a flow
band below a p-factor of 0.7 or above an r-factor of 1.5 (Abbaspour et al.
2015), and each range the update narrowed though the regression found the
parameter not significant (p >= 0.05)."""

from __future__ import annotations

import json
import math
from pathlib import Path
from typing import Any

import pytest

pytest.importorskip("spotpy")
pytest.importorskip("scipy")

import quick_model as quick  # noqa: E402
from utility_calibration import job  # noqa: E402
from utility_calibration.algorithms import sufi2_checks as checks  # noqa: E402


@pytest.mark.parametrize("variable, flow", [("FLOW_OUTcms", True), ("flow_incms", True), ("flo_out", True),
                                            ("SED_OUTtons", False), ("NO3_OUTkg", False), ("flo_out_extra", False)])
def test_flow_is_told_by_its_column(variable: str, flow: bool) -> None:
    assert checks.is_flow(variable) is flow


def test_flow_bands_short_of_the_mark() -> None:
    p = {"calibration": {"flow_1": 0.62, "flow_2": 0.70, "sed": 0.30}, "validation": {"flow_1": math.nan, "flow_2": 0.9}}
    r = {"calibration": {"flow_1": 0.9, "flow_2": 1.5, "sed": 3.0}, "validation": {"flow_1": 0.8, "flow_2": 1.61}}
    found = checks.weak_bands(p, r, ["flow_1", "flow_2"])
    # At the mark is no mark; sediment is not flow; a figure not computed is none.
    assert [(w.series, w.period, w.figure) for w in found] == [("flow_1", "calibration", "p_factor"),
                                                               ("flow_2", "validation", "r_factor")]
    assert found[0].text == "flow_1 calibration p-factor 0.62 below 0.7"
    assert found[1].text == "flow_2 validation r-factor 1.61 above 1.5"


def test_ranges_narrowed_though_not_significant() -> None:
    labels = ["narrowed, insensitive", "narrowed, sensitive", "kept, insensitive", "narrowed, undetermined", "upper cut"]
    low, high = [0, 0, 0, 0, 0], [1, 1, 1, 1, 1]
    new_low, new_high = [0.2, 0.1, 0.0, 0.3, 0.0], [0.9, 0.5, 1.0, 0.6, 0.8]
    p = [0.41, 0.001, 0.8, math.nan, 0.05]
    found = checks.narrowed_not_significant(labels, low, high, new_low, new_high, p)
    assert [label for label, _ in found] == ["narrowed, insensitive", "narrowed, undetermined", "upper cut"]
    line = checks.narrowed_line(found)
    assert "narrowed, insensitive (p 0.41)" in line and "narrowed, undetermined (p undetermined)" in line


@pytest.fixture(scope="module")
def one_parameter_matters(tmp_path_factory: pytest.TempPathFactory) -> tuple[Path, list[str]]:
    """SUFI-2 on the sample where the flow follows ALPHA_BF alone: the other
    five parameters do not change it, and their ranges are narrowed anyway."""
    out = tmp_path_factory.mktemp("sufi2-checks") / "out"
    with pytest.MonkeyPatch.context() as patch:
        quick.install(patch, lambda x: 0.4 + 1.6 * float(x[0]))
        said: list[str] = []
        job.calibrate(job.Options(out=out, progress=False, algorithm="sufi2", iterations=2, trials=30, workers=2,
                                  seed=11), say=said.append)
    return out, said


def test_the_narrowed_insensitive_ranges_are_said_everywhere(one_parameter_matters: tuple[Path, list[str]]) -> None:
    out, said = one_parameter_matters
    summary: dict[str, Any] = json.loads((out / "summary.json").read_text(encoding="utf-8"))
    text = (out / "summary.txt").read_text(encoding="utf-8")
    page = (out / "report.html").read_text(encoding="utf-8")
    for k, iteration in enumerate(summary["iterations"], 1):
        marked = {entry["label"] for entry in iteration["narrowed_not_significant"]}
        expected = {label for label, (a, z) in iteration["suggested"].items()
                    if (a > iteration["ranges"][label][0] or z < iteration["ranges"][label][1])
                    and not (iteration["sensitivity"][label]["p"] or math.nan) < 0.05}
        assert marked == expected
        # ALPHA_BF is what the flow follows; the others change nothing.
        assert "v__ALPHA_BF.gw" not in marked and len(marked) >= 3
        table = (out / f"iteration-{k}-parameters.txt").read_text(encoding="utf-8")
        for label in marked:
            assert f"# {label}: narrowed though its regression was not significant" in table
    # Said as the iteration ends, in summary.txt and on the page.
    assert sum("ranges narrowed though the regression found no significant dependence" in line for line in said) == 2
    assert text.count("ranges narrowed though the regression found no significant dependence") == 2
    assert page.count("ranges narrowed though the regression found no significant dependence") == 2


def test_a_flow_band_short_of_the_mark_is_said(one_parameter_matters: tuple[Path, list[str]]) -> None:
    out, _ = one_parameter_matters
    summary: dict[str, Any] = json.loads((out / "summary.json").read_text(encoding="utf-8"))
    text = (out / "summary.txt").read_text(encoding="utf-8")
    page = (out / "report.html").read_text(encoding="utf-8")
    shown = 0
    for iteration in summary["iterations"]:
        p = iteration["p_factor"]["calibration"]["flow_1"]
        r = iteration["r_factor"]["calibration"]["flow_1"]
        weak = {entry["figure"] for entry in iteration["weak_bands"]}
        assert weak == {name for name, short in (("p_factor", p < 0.7), ("r_factor", r > 1.5)) if short}
        if "p_factor" in weak:
            assert f"flow_1 calibration p-factor {p:.2f} below 0.7" in text
            shown += 1
    # The quick flow is a scaled shape, never the observed one: its band misses most of them.
    assert shown >= 1
    assert page.count('<span class="mark">(&lt; 0.7)</span>') == shown and "Abbaspour et al. (2015)" in page

