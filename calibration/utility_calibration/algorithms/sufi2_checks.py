"""What a SUFI-2 iteration's figures do not say by themselves, on plain
data: a flow band that holds too few observations or is too wide, and a
range the update narrowed though the objective showed no dependence on the
parameter.

- For flow, Abbaspour et al. (2015, J. Hydrol. 524:733) take a band that
  holds at least 70 % of the observations (p-factor >= 0.7) and whose mean
  width is at most 1.5 standard deviations of them (r-factor <= 1.5) as
  adequate; for other variables they accept less, so only flow is marked.
- The update narrows every range around the best trial, whether or not the
  objective depends on the parameter. Where the regression gives it no
  significant coefficient (p >= 0.05, or none at all), the narrowing rests
  on where the best trial happened to lie, and the new range may leave out
  the parameter's true value.
"""

from __future__ import annotations

import math
import re
from dataclasses import dataclass
from typing import Iterable, Mapping, Sequence

P_FACTOR_FLOW = 0.7
R_FACTOR_FLOW = 1.5
SIGNIFICANT = 0.05

# The flow columns: SWAT2012's output.rch, SWAT+'s channel tables.
FLOW = re.compile(r"^(flow_(out|in)cms|flo_(out|in))$", re.IGNORECASE)


def is_flow(variable: str) -> bool:
    return FLOW.match(variable) is not None


@dataclass(frozen=True)
class WeakBand:
    """A flow series' band in one period short of the mark."""

    series: str
    period: str
    figure: str  # p_factor or r_factor
    value: float
    limit: float

    @property
    def text(self) -> str:
        side = "below" if self.figure == "p_factor" else "above"
        return f"{self.series} {self.period} {self.figure.replace('_', '-')} {self.value:.2f} {side} {self.limit:g}"


def weak_bands(p_factor: Mapping[str, Mapping[str, float]], r_factor: Mapping[str, Mapping[str, float]],
               flow: Sequence[str]) -> list[WeakBand]:
    """The bands of the FLOW series (by name), by period, whose p-factor is
    below 0.7 or whose r-factor is above 1.5; a figure that could not be
    computed is no mark."""
    found = []
    for period, by_series in p_factor.items():
        for name in (n for n in by_series if n in flow):
            p = by_series[name]
            r = r_factor.get(period, {}).get(name, math.nan)
            if math.isfinite(p) and p < P_FACTOR_FLOW:
                found.append(WeakBand(name, period, "p_factor", p, P_FACTOR_FLOW))
            if math.isfinite(r) and r > R_FACTOR_FLOW:
                found.append(WeakBand(name, period, "r_factor", r, R_FACTOR_FLOW))
    return found


def narrowed_not_significant(labels: Sequence[str], low: Iterable[float], high: Iterable[float],
                             new_low: Iterable[float], new_high: Iterable[float],
                             p: Iterable[float]) -> list[tuple[str, float]]:
    """The parameters (label, p) whose range the update narrowed though
    their regression p-value is not below 0.05 (NaN: not determined)."""
    found = []
    for label, a, z, new_a, new_z, value in zip(labels, low, high, new_low, new_high, p):
        narrowed = float(new_a) > float(a) or float(new_z) < float(z)
        if narrowed and not float(value) < SIGNIFICANT:
            found.append((label, float(value)))
    return found


def band_line(weak: Sequence[WeakBand]) -> str:
    return ("; ".join(w.text for w in weak) + f" (for flow, Abbaspour et al. 2015 take a p-factor of at least "
            f"{P_FACTOR_FLOW:g} and an r-factor of at most {R_FACTOR_FLOW:g})")


def narrowed_line(found: Sequence[tuple[str, float]]) -> str:
    named = ", ".join(f"{label} (p {'undetermined' if math.isnan(p) else format(p, '.2f')})" for label, p in found)
    return (f"ranges narrowed though the regression found no significant dependence on them (p ≥ {SIGNIFICANT:g}): "
            f"{named}; the new ranges rest on where the best trial lay and may leave out the true values")
