"""Did a change take effect? SWAT+ applies calibration.cal silently: a
name it lists for another object type, a condition no object meets or a
process the project does not simulate (a rice paddy uses no curve number)
leaves the output as it was. Revision 62 keeps no record of the values it
changed (checker.out lists the values before the changes), so each
parameter is tried alone, at the end of its range farthest from leaving it
as it is (a replaced value at both ends, since either may be the value it
has), and its series compared with those of the untouched project."""

from __future__ import annotations

from typing import Mapping, Sequence

from .changes import NULL_CHANGE, Change


def probe_values(change: Change) -> tuple[float, ...]:
    """The values a parameter is tried at: for relative, additive and
    percent changes the range's end farthest from no change; a replaced
    value at both ends."""
    null = NULL_CHANGE.get(change.code)
    if null is None:
        return (change.low, change.high)
    return (change.low if abs(change.low - null) > abs(change.high - null) else change.high,)


def without_effect(
    changes: Sequence[Change],
    untouched: Mapping[str, Sequence[float]],
    probed: Sequence[Sequence[Mapping[str, Sequence[float]]]],
) -> str | None:
    """One line naming the parameters whose every probe (PROBED: for each
    change, the series by name of each of its probe values) left every
    series as the untouched run has it; None when each changed something."""

    def same(series: Mapping[str, Sequence[float]]) -> bool:
        return all(list(series[name]) == list(values) for name, values in untouched.items())

    idle = [
        f"{change.label} at {' and '.join(f'{v:g}' for v in probe_values(change))}"
        for change, runs in zip(changes, probed)
        if all(same(series) for series in runs)
    ]
    if not idle:
        return None
    return "changed nothing in the calibrated series (each tried alone against the untouched project): " + ", ".join(idle)
