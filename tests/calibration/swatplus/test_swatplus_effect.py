"""The one line naming the parameters that changed nothing."""

import pytest

from utility_calibration.swatplus.changes import parse_table
from utility_calibration.swatplus.effect import probe_values, without_effect


@pytest.mark.parametrize("line, values", [
    ("r__cn2.hru -0.2 0.1", (-0.2,)),  # the end farthest from no change
    ("a__alpha.aqu -0.1 0.3", (0.3,)),
    ("p__petco.hru -50 20", (-50.0,)),
    ("v__esco.hru 0.1 0.9", (0.1, 0.9)),  # a replaced value: either end may be the value it has
])
def test_probe_values(line, values):
    assert probe_values(parse_table(line, "t")[0]) == values


def test_only_changes_that_left_every_series_are_named():
    changes = parse_table("r__cn2.hru -0.2 0.2\nv__esco.hru 0 1\nv__epco.hru 0 1", "t")
    untouched = {"flow": [1.0, 2.0], "sediment": [5.0, 6.0]}
    probed = [
        [{"flow": [1.0, 2.0], "sediment": [5.0, 6.0]}],  # cn2: nothing
        [untouched, {"flow": [1.0, 2.0], "sediment": [5.0, 6.1]}],  # esco: one end changed the sediment
        [untouched, untouched],  # epco: neither end
    ]
    assert without_effect(changes, untouched, probed) == (
        "changed nothing in the calibrated series (each tried alone against the untouched project): "
        "r__cn2.hru at 0.2, v__epco.hru at 0 and 1")
    assert without_effect(changes[1:2], untouched, probed[1:2]) is None
