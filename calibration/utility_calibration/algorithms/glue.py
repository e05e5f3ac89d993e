"""GLUE on the workers (Beven and Binley 1992, Hydrol. Process. 6:279): one
Latin hypercube of --trials sets in the table's ranges, run as one batch;
then the behavioural trials (their combined goodness of the calibration
period reaching --behavioural), their weights, the weighted band of each
series and the weighted quantiles of each parameter (glue_maths.py), and
the band's p-factor and r-factor by period and series, as SUFI-2 measures
its own.

The sample is seeded by (seed, 1) and its trials are numbered 1 to N, so a
resumed run draws the same sets and runs only those that did not end. A
threshold no trial reaches stops the run after the trials, which stay in
the results: --resume with a lower --behavioural analyses them again
without running the model.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Mapping, Sequence

import numpy as np

from ..errors import CalibrationError
from ..periods import CALIBRATION
from ..scores import FUNCTIONS, goodness
from .base import Bands, Finding, Plain, Search

if TYPE_CHECKING:
    from ..report_html import Page
    from ..results import Trial
    from ..series import Fit
    from .glue_maths import Analysis

QUANTILE_NAMES = ("2.5 %", "50 %", "97.5 %")


@dataclass(frozen=True)
class Uncertainty(Finding):
    """The run's trials and what GLUE made of them."""

    trials: tuple[Trial, ...]
    labels: tuple[str, ...]
    analysis: Analysis
    p_factor: dict[str, dict[str, float]]  # by period, then by series
    r_factor: dict[str, dict[str, float]]

    def quantiles(self) -> dict[str, list[float]]:
        """Each parameter's weighted 2.5 %, 50 % and 97.5 % quantiles, by label."""
        return {label: [float(v) for v in self.analysis.quantiles[:, j]] for j, label in enumerate(self.labels)}


def threshold(objective: str, value: float | None) -> float:
    """--behavioural as the combined goodness a behavioural trial reaches;
    a CalibrationError where GLUE cannot weigh trials by it."""
    from .glue_maths import check_threshold

    if value is None:
        raise CalibrationError("--algorithm glue needs --behavioural VALUE, the combined goodness of the calibration "
                               "period a behavioural trial reaches (above 0)")
    found = goodness(objective, value)
    if any(f.name == objective and f.best_at_zero for f in FUNCTIONS):
        # The goodness of a score best at zero is minus its size.
        raise CalibrationError(
            f"--behavioural {value:g} with --objective {objective}: GLUE weighs the behavioural trials by their goodness, "
            f"which must be above 0, and the goodness of {objective} is never above 0 (it is -|{objective}|); "
            "choose an objective that is 1 at a perfect fit, such as NSE or KGE"
        )
    try:
        check_threshold(found)
    except CalibrationError as error:
        raise CalibrationError(f"--behavioural {value:g}: {error}") from None
    return found


def analyse(trials: Sequence[Trial], fit: Fit, behavioural: float, labels: Sequence[str]) -> Uncertainty:
    """GLUE's figures of the run's trials (a failed one takes no part)."""
    from . import glue_maths, sufi2_maths

    ok = np.array([t.status == "ok" for t in trials], dtype=bool)
    g = np.array([t.goodness if t.status == "ok" else math.nan for t in trials], dtype=np.float64)
    values = np.array([t.values for t in trials], dtype=np.float64).reshape(len(trials), len(labels))
    # Every series' band at its own step, those without observations too.
    steps = {f.name: next((len(f.at_step(t.simulated[f.name])) for t in trials if f.name in t.simulated), 0) for f in fit.every}
    simulations = {
        f.name: np.array([f.at_step(t.simulated[f.name]) if t.status == "ok" else [math.nan] * steps[f.name] for t in trials],
                         dtype=np.float64).reshape(len(trials), steps[f.name])
        for f in fit.every
    }
    found = glue_maths.analyse(values, g, simulations, behavioural, ok=ok)
    p_factor: dict[str, dict[str, float]] = {period: {} for period in fit.period_names}
    r_factor: dict[str, dict[str, float]] = {period: {} for period in fit.period_names}
    for fitted in fit.series:
        lower, upper = found.bands[fitted.name]
        # The period's observed steps: those matched after the warm-up.
        for period, matched in fitted.matched.items():
            at = list(matched.positions)
            p_factor[period][fitted.name] = sufi2_maths.p_factor(matched.observed, lower[at], upper[at])
            r_factor[period][fitted.name] = sufi2_maths.r_factor(matched.observed, lower[at], upper[at])
    return Uncertainty(tuple(trials), tuple(labels), found, p_factor, r_factor)


def _number(value: float) -> float | None:
    # JSON has no NaN or infinity: a figure that cannot be computed is null.
    return float(value) if math.isfinite(value) else None


def _by_period(figures: Mapping[str, Mapping[str, float]]) -> dict[str, dict[str, float | None]]:
    return {period: {name: _number(v) for name, v in by_series.items()} for period, by_series in figures.items()}


def line(found: Uncertainty) -> str:
    """The line said when the analysis is done, and summary.txt's first."""
    factors = []
    for period in (CALIBRATION, *[p for p in found.p_factor if p != CALIBRATION]):
        for name, p in found.p_factor.get(period, {}).items():
            factors.append(f"{name} {period} p-factor {p:.2f} r-factor {found.r_factor[period][name]:.2f}")
    return (f"GLUE: {found.analysis.count} of {len(found.trials)} trials behavioural (combined goodness at least "
            f"{found.analysis.threshold:g}), weighted by their goodness; " + "; ".join(factors))


BAND = "GLUE band"


def _sections(page: Page, found: Uncertainty) -> list[str]:
    """The page with GLUE's parts: its band in each series' figure, the
    band's p-factor and r-factor by period and series, and the parameters'
    weighted quantiles. The dotty plots draw the threshold from the page's
    ``behavioural``, which for GLUE is the goodness itself."""
    from ..report_html import number, table, text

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


@dataclass(frozen=True)
class Glue(Plain):
    def run(self, search: Search) -> Finding:
        from . import glue_maths

        settings, parameters = search.settings, search.parameters
        # Refused before the first trial: a run that cannot be analysed is not run.
        behavioural = threshold(search.fit.objective, settings.behavioural)
        labels = [p.label for p in parameters]
        sets = glue_maths.sample([p.low for p in parameters], [p.high for p in parameters], settings.trials, settings.seed)
        ran = search.runner.batch(1, 1, sets)
        found = analyse(ran, search.fit, behavioural, labels)
        search.line(line(found))
        return found

    def summary_lines(self, finding: Finding) -> list[str]:
        assert isinstance(finding, Uncertainty)
        width = max(len(label) for label in finding.labels)
        lines = [line(finding), "weighted quantiles of the parameters over the behavioural trials:",
                 f"  {'parameter':<{width}}  " + "".join(f"{name:>12}" for name in QUANTILE_NAMES)]
        for label, found in finding.quantiles().items():
            lines.append(f"  {label:<{width}}  " + "".join(f"{v:>12.6g}" for v in found))
        return lines

    def summary_json(self, finding: Finding) -> dict[str, Any]:
        assert isinstance(finding, Uncertainty)
        return {"glue": {
            "threshold": finding.analysis.threshold,
            "behavioural": finding.analysis.count,
            "p_factor": _by_period(finding.p_factor),
            "r_factor": _by_period(finding.r_factor),
            "parameters": {label: [_number(v) for v in found] for label, found in finding.quantiles().items()},
        }}

    def bands(self, finding: Finding) -> Bands | None:
        assert isinstance(finding, Uncertainty)
        return finding.analysis.bands

    def report_sections(self, finding: Finding, page: Page) -> list[str]:
        assert isinstance(finding, Uncertainty)
        return _sections(page, finding)


GLUE = Glue("glue", "GLUE: a Latin hypercube of --trials sets, the trials whose goodness reaches --behavioural "
            "(above 0) weighted by it, their band and the parameters' quantiles",
            takes=frozenset({"behavioural"}), requires=frozenset({"behavioural"}))
