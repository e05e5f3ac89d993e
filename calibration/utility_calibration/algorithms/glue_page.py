"""GLUE's parts of report.html: its band in each series' figure, the
band's p-factor and r-factor by period and series, and the parameters'
weighted quantiles. The dotty plots draw the threshold from the page's
``behavioural``, which for GLUE is the goodness itself."""

from __future__ import annotations

from typing import TYPE_CHECKING

from ..report_html import Page, number, table, text

if TYPE_CHECKING:
    from .glue import Uncertainty

BAND = "GLUE band"


def sections(page: Page, found: Uncertainty) -> list[str]:
    """The page with GLUE's parts."""
    analysis = found.analysis
    count, trials = analysis.count, len(found.trials)
    factors = [[text(period), text(name), number(p, 2), number(found.r_factor[period][name], 2)]
               for period, by_series in found.p_factor.items() for name, p in by_series.items()]
    best = {str(p["label"]): p.get("value") for p in (page.data.get("best") or {}).get("parameters") or []}
    quantiles = [[text(label), *(number(v, 4) for v in values), number(best.get(label), 4)]
                 for label, values in found.quantiles().items()]
    uncertainty = [
        "<h2>GLUE uncertainty</h2>",
        f"<p>{count} of {trials} trials are behavioural: their combined goodness of the calibration period reaches "
        f"{text(f'{analysis.threshold:g}')}, and each weighs its goodness over the sum of theirs. The band is the "
        "weighted 2.5 % to 97.5 % quantile of their simulated values at each step; p-factor: the share of "
        "observations inside it; r-factor: its mean width over the standard deviation of the observations.</p>",
        table(["period", "series", "p-factor", "r-factor"], factors, text_columns=2),
        "<h3>Weighted quantiles of the parameters over the behavioural trials</h3>",
        table(["parameter", "2.5 %", "50 %", "97.5 %", "best trial"], quantiles),
    ]
    return page.sections(lead=[f"{count} of {trials} trials behavioural"],
                         bands=[(f"{BAND}, weighted 2.5–97.5 %", analysis.bands)], band_kind=BAND,
                         after_series=uncertainty)
