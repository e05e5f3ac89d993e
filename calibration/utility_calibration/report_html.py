"""report.html: one self-contained page that shows a calibration run, its
pictures inline as base64 PNG, with no other file and nothing fetched.

The page is drawn from one plain structure (dicts, lists, numbers, strings
and NumPy arrays), close to summary.json with the series added; keys
marked optional may be left out. The page's own sections (the lead, the
best trial's scores, a figure per series, the dotty plots, the best
parameters) come from Page.sections, where an algorithm adds its own: a
phrase of the lead, its bands in the series' figures, its sections after
them and after the dotty plots, its table of scores in place of the best
trial's.

    {
      "title": "Reach 4, daily flow",             # optional
      "project": "/data/project/TxtInOut",        # optional: the folder calibrated
      "model": "SWAT2012 rev 670",
      "algorithm": "lhs",
      "objective": "NSE",                           # the objective the search goes by
      "maximize": True,                             # optional: larger goodness is better
      "behavioural": 0.5,                           # optional: the threshold given
      "dates": ["2010-01-01", ...],                 # the printed steps (ISO text or dates)
      "periods": {                                  # optional: [first, last] date of each
        "calibration": ["2010-01-01", "2012-12-31"],
        "validation": ["2013-01-01", "2014-12-31"],
      },
      "series": [                                   # the observed series, NaN for gaps
        {"name": "flow_4", "units": "m³/s", "observed": [...],
         "variable": "FLOW_OUTcms"},               # optional: the model's name of it
      ],
      "trials": {                                   # every trial of the run, for the dotty plots
        "labels": ["r__CN2.mgt", ...],
        "values": [[...], ...],                     # trials by parameters
        "goodness": [...],                          # NaN for a failed trial
        "iteration": [...],                         # optional: each trial's iteration
      },
      "best": {
        "trial": 17, "iteration": 2, "goodness": 0.74,
        "scores": {"calibration": {"flow_4": {"NSE": 0.74, ...}}, "validation": {...}},
        "simulated": {"flow_4": [...]},            # over the dates
        "parameters": [{"label": "r__CN2.mgt", "value": -0.05,
                        "change": "origin x 0.95", "files": "12 .mgt files"}],
      },
    }
"""

from __future__ import annotations

import base64
import datetime
import html
import io
import math
from pathlib import Path
from typing import Any, Iterable, Mapping, Sequence, Tuple

import numpy as np
import numpy.typing as npt

from .aggregate import last_day
from .atomic_write import write_text
from .colours import BAND, OBSERVED, SIMULATED, VALIDATION_SHADE, unit_text

REPORT = "report.html"
Array = npt.NDArray[np.float64]
# A band drawn in the series' figures: its label, and by series name its
# lower and upper values over the dates.
Band = Tuple[str, Mapping[str, Tuple[Any, Any]]]

_STYLE = """
body { font-family: system-ui, -apple-system, "Segoe UI", sans-serif; margin: 24px auto; max-width: 1180px;
       color: #1d1d1f; padding: 0 16px; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
h2 { font-size: 1.2em; margin-top: 1.8em; border-bottom: 1px solid #ccc; padding-bottom: 0.2em; }
h3 { font-size: 1.05em; }
p.lead { color: #555; margin-top: 0; }
table { border-collapse: collapse; margin: 0.6em 0 1em; font-size: 0.9em; display: block; overflow-x: auto; }
th, td { border: 1px solid #ddd; padding: 3px 8px; text-align: right; }
th { background: #f3f3f3; }
td.text, th.text { text-align: left; }
img { max-width: 100%; height: auto; display: block; margin: 0.4em 0; }
.note { color: #8a4b00; }
.mark { color: #8a4b00; white-space: nowrap; }
"""


def array(values: Any) -> Array:
    return np.asarray([math.nan if v is None else v for v in values] if isinstance(values, list) else values,
                      dtype=np.float64)


def date(value: Any) -> datetime.date:
    if isinstance(value, datetime.datetime):
        return value.date()
    if isinstance(value, datetime.date):
        return value
    return datetime.date.fromisoformat(str(value))


def number(value: Any, digits: int = 3) -> str:
    if value is None:
        return "–"
    amount = float(value)
    if math.isnan(amount):
        return "–"
    if math.isinf(amount):
        return "∞" if amount > 0 else "−∞"
    if amount != 0 and (abs(amount) < 10 ** -digits or abs(amount) >= 10**6):
        return f"{amount:.{digits}g}"
    return f"{amount:.{digits}f}"


def text(value: Any) -> str:
    return html.escape(str(value), quote=True)


def table(header: Sequence[str], rows: Iterable[Sequence[str]], text_columns: int = 1) -> str:
    """A table of already escaped cells; the first text_columns are text."""
    def cell(tag: str, index: int, content: str) -> str:
        kind = ' class="text"' if index < text_columns else ""
        return f"<{tag}{kind}>{content}</{tag}>"

    head = "".join(cell("th", i, h) for i, h in enumerate(header))
    body = "".join("<tr>" + "".join(cell("td", i, c) for i, c in enumerate(row)) + "</tr>" for row in rows)
    return f"<table><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table>"


def pyplot() -> Any:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def image(figure: Any, alt: str) -> str:
    plt = pyplot()
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=90)
    plt.close(figure)
    encoded = base64.b64encode(buffer.getvalue()).decode("ascii")
    return f'<img alt="{text(alt)}" src="data:image/png;base64,{encoded}">'


def _periods(data: Mapping[str, Any]) -> dict[str, tuple[datetime.date, datetime.date]]:
    return {name: (date(span[0]), date(span[1])) for name, span in (data.get("periods") or {}).items()}


def _shade_periods(axes: Any, periods: Mapping[str, tuple[datetime.date, datetime.date]]) -> None:
    if "validation" in periods:
        first, last = periods["validation"]
        axes.axvspan(first, last, color=VALIDATION_SHADE[0], alpha=VALIDATION_SHADE[1], zorder=0, label="validation period")


def _series_figure(data: Mapping[str, Any], series: Mapping[str, Any], dates: list[datetime.date],
                   bands: Sequence[Band], band_kind: str) -> str:
    """The observed flow, the best simulation and each band the algorithm
    gives over the dates, and the flow duration curves beside (with the
    last band)."""
    plt = pyplot()
    from matplotlib.ticker import FuncFormatter, NullFormatter

    name = str(series["name"])
    units = unit_text(str(series.get("units", "")))
    discharge = units.replace("³", "3").lower() in ("m3/s", "ft3/s", "cfs", "l/s")
    what = str(series.get("variable") or ("flow" if discharge else "value"))
    axis = f"{what} ({units})" if units else what
    observed = array(series["observed"])
    dates = [date(d) for d in series["dates"]] if series.get("dates") is not None else dates
    # A monthly or yearly series is drawn as its values, each held over its month or year.
    step = str(series.get("step") or "")
    held = step in ("monthly", "yearly") and len(dates) > 0
    x = [*dates, last_day(dates[-1], step) + datetime.timedelta(days=1)] if held else dates
    style: dict[str, Any] = {"drawstyle": "steps-post"} if held else {}

    def over(values: Any) -> Array:
        found = array(values)
        return np.append(found, found[-1:]) if held else found

    best = data.get("best") or {}
    simulated = (best.get("simulated") or {}).get(name)
    # A band with no value (no behavioural trial) is no band: neither drawn nor named.
    shown_bands = [(label, by_series[name]) for label, by_series in bands
                   if name in by_series and _drawn(by_series[name])]
    figure, (flow, duration) = plt.subplots(1, 2, figsize=(13, 4.6), gridspec_kw={"width_ratios": [3, 1.25]},
                                            layout="constrained")
    _shade_periods(flow, _periods(data))
    colours = plt.get_cmap("viridis")
    for k, (label, (lower, upper)) in enumerate(shown_bands):
        shade = colours(0.15 + 0.7 * k / max(1, len(shown_bands) - 1)) if len(shown_bands) > 1 else BAND
        flow.fill_between(x, over(lower), over(upper), color=shade, alpha=0.35, linewidth=0, label=label,
                          step="post" if held else None)
    if simulated is not None:
        flow.plot(x, over(simulated), color=SIMULATED, linewidth=0.9, label=f"best simulated (trial {best.get('trial', '?')})",
                  **style)
    if series.get("scored", True):
        flow.plot(x, over(observed), color=OBSERVED, linewidth=0.8, label="observed", **style)
    flow.set_ylabel(axis)
    shown = f"observed, best simulated and {band_kind}" if shown_bands else "observed and best simulated"
    if not series.get("scored", True):
        shown = f"best simulated and {band_kind} (no observations)" if shown_bands else "best simulated (no observations)"
    step = f", {series['step']}" if series.get("step") else ""
    flow.set_title(f"{name}{step}: {shown}", fontsize=10, loc="left")
    flow.grid(True, color="0.88", linewidth=0.5)
    flow.legend(loc="upper right", fontsize=8)

    # Flow duration curves over the observed steps, exceedance by the
    # Weibull plotting position rank / (n + 1).
    seen = np.isfinite(observed) if series.get("scored", True) else np.ones(len(dates), dtype=bool)
    curves: list[tuple[str, Array, dict[str, Any]]] = [("observed", observed[seen], {"color": OBSERVED})]
    if simulated is not None:
        curves.append(("best simulated", array(simulated)[seen], {"color": SIMULATED}))
    for label, values, style in curves:
        ordered = np.sort(values[np.isfinite(values)])[::-1]
        if ordered.size:
            duration.plot(100.0 * np.arange(1, ordered.size + 1) / (ordered.size + 1), ordered, linewidth=1, label=label, **style)
    if shown_bands and np.any(seen):
        label, (lower, upper) = shown_bands[-1]
        low = np.sort(array(lower)[seen])[::-1]
        high = np.sort(array(upper)[seen])[::-1]
        exceed = 100.0 * np.arange(1, low.size + 1) / (low.size + 1)
        duration.fill_between(exceed, low, high, color=BAND, alpha=0.3, linewidth=0, label=label)
    positive = observed[seen]
    if positive.size and np.all(positive > 0):
        duration.set_yscale("log")
        plain = FuncFormatter(lambda value, _: f"{value:g}")
        duration.yaxis.set_major_formatter(plain)
        # Within a decade or so the minor ticks are the only ones to read;
        # over several they would crowd.
        if float(positive.max()) / float(positive.min()) < 30:
            duration.yaxis.set_minor_formatter(plain)
            duration.tick_params(axis="y", which="minor", labelsize=7)
        else:
            duration.yaxis.set_minor_formatter(NullFormatter())
    duration.set_xlabel("exceedance (%)")
    duration.set_ylabel(axis)
    duration.set_title("flow duration curve" if discharge else "duration curve", fontsize=10, loc="left")
    duration.grid(True, color="0.88", linewidth=0.5)
    duration.legend(fontsize=8)
    with_band = f" with the {band_kind} band" if shown_bands else ""
    return image(figure, f"{name}: observed and simulated series{with_band}, and the flow duration curve")


def _drawn(band: Tuple[Any, Any]) -> bool:
    lower, upper = band
    return bool(np.any(np.isfinite(array(lower))) or np.any(np.isfinite(array(upper))))


def _dotty_section(data: Mapping[str, Any]) -> str:
    plt = pyplot()
    trials = data.get("trials") or {}
    labels = list(trials.get("labels") or [])
    values = np.asarray(trials.get("values", []), dtype=np.float64).reshape(-1, len(labels)) if labels else np.empty((0, 0))
    goodness = array(trials.get("goodness", []))
    if not labels or values.shape[0] == 0 or values.shape[0] != goodness.size:
        return "<p>No trials to plot.</p>"
    iteration = np.asarray(trials.get("iteration") or np.ones(goodness.size), dtype=np.float64)
    ran = np.isfinite(goodness)
    columns = min(4, len(labels))
    rows = math.ceil(len(labels) / columns)
    figure, grid = plt.subplots(rows, columns, figsize=(3.2 * columns, 2.6 * rows), squeeze=False, layout="constrained")
    threshold = data.get("behavioural")
    maximize = bool(data.get("maximize", True))
    best = int(np.nanargmax(goodness) if maximize else np.nanargmin(goodness)) if np.any(ran) else None
    kinds = np.unique(iteration[ran])
    # A few very poor trials (an NSE of -50) would squeeze the rest into a
    # line: the axis stops at the worst 5 % where they lie far off.
    clip = None
    if np.count_nonzero(ran) >= 20:
        finite = goodness[ran]
        edge, top, bottom = np.percentile(finite, [5, 100, 0] if maximize else [95, 0, 100])
        span = abs(top - edge)
        if span > 0 and abs(edge - bottom) > 2 * span:
            clip = float(edge - 0.1 * span) if maximize else float(edge + 0.1 * span)
    for j, label in enumerate(labels):
        axes = grid[j // columns][j % columns]
        for k, kind in enumerate(kinds):
            chosen = ran & (iteration == kind)
            colour = plt.get_cmap("viridis")(0.15 + 0.7 * k / max(1, len(kinds) - 1)) if len(kinds) > 1 else "tab:blue"
            axes.scatter(values[chosen, j], goodness[chosen], s=9, alpha=0.7, color=colour, linewidths=0,
                         label=f"iteration {int(kind)}" if len(kinds) > 1 else None)
        if best is not None:
            axes.scatter([values[best, j]], [goodness[best]], s=40, marker="*", color="tab:red", zorder=3, label="best")
        if threshold is not None:
            axes.axhline(float(threshold), color="0.4", linewidth=0.8, linestyle="--")
        if clip is not None and maximize:
            axes.set_ylim(bottom=clip)
        elif clip is not None:
            axes.set_ylim(top=clip)
        axes.set_xlabel(str(label), fontsize=8)
        axes.tick_params(labelsize=7)
        axes.grid(True, color="0.9", linewidth=0.5)
        if j % columns == 0:
            axes.set_ylabel(str(data.get("objective", "objective")), fontsize=8)
    for j in range(len(labels), rows * columns):
        grid[j // columns][j % columns].set_visible(False)
    grid[0][0].legend(fontsize=7)
    note = "<p>The axis leaves out the worst 5 % of the trials, which lie far below the rest.</p>" if clip is not None else ""
    return image(figure, "dotty plots: the objective of every trial against each parameter") + note




def _scores_section(data: Mapping[str, Any]) -> str:
    """The best trial's scores by period and series."""
    best = data.get("best") or {}
    score_names: list[str] = []
    for by_series in (best.get("scores") or {}).values():
        for found in by_series.values():
            score_names.extend(n for n in found if n not in score_names)
    rows = []
    steps = series_steps(data)
    for period, by_series in (best.get("scores") or {}).items():
        for name, found in by_series.items():
            rows.append([text(period), text(name), text(steps.get(name, "")), *(number(found.get(n)) for n in score_names)])
    if not rows:
        return ""
    return "<h2>Scores of the best trial by period</h2>" + table(["period", "series", "step", *score_names], rows,
                                                                 text_columns=3)


def series_steps(data: Mapping[str, Any]) -> dict[str, str]:
    """Each series' step as the score tables name it (monthly, the mean of
    the daily values)."""
    found = {}
    for series in data.get("series") or []:
        words = [str(series.get("step") or ""), str(series.get("aggregate") or "")]
        found[str(series["name"])] = ", ".join(w for w in words if w)
    return found


class Page:
    """The page of one run, from its plain structure (see the module's
    note); an algorithm composes its sections with ``sections``."""

    def __init__(self, data: Mapping[str, Any]) -> None:
        self.data = data

    @property
    def title(self) -> str:
        return str(self.data.get("title") or "Calibration report")

    def sections(self, *, lead: Sequence[str] = (), best_iteration: bool = False, scores: str | None = None,
                 bands: Sequence[Band] = (), band_kind: str = "band", after_series: Sequence[str] = (),
                 after_dotty: Sequence[str] = ()) -> list[str]:
        """The page's sections in order, with an algorithm's additions:
        LEAD phrases after the count of trials; the best trial's iteration
        where BEST_ITERATION; SCORES in place of the best trial's table of
        scores; BANDS (each labelled, of the kind BAND_KIND) in every
        series' figure; sections AFTER_SERIES (the series' figures) and
        AFTER_DOTTY (the dotty plots)."""
        data = self.data
        dates = [date(d) for d in data.get("dates") or []]
        best = data.get("best") or {}
        trials = data.get("trials") or {}
        goodness = trials.get("goodness")
        count = len(goodness or []) if isinstance(goodness, list) else int(np.size(trials.get("goodness", [])))
        phrases = [*([f"project: {data['project']}"] if data.get("project") else []),
                   f"model: {data.get('model', '?')}", f"algorithm: {data.get('algorithm', '?')}",
                   f"objective: {data.get('objective', '?')}", f"{count} trials", *lead]
        if data.get("behavioural") is not None:
            phrases.append(f"behavioural: objective reaching {data['behavioural']}")
        for name, (first, last) in _periods(data).items():
            phrases.append(f"{name} {first.isoformat()} to {last.isoformat()}")
        parts = [f"<p class=\"lead\">{text(' · '.join(phrases))}</p>"]
        if best:
            parts.append(f"<p>Best trial {text(best.get('trial', '?'))}"
                         + (f" (iteration {text(best['iteration'])})" if best_iteration and best.get("iteration") is not None else "")
                         + f": {text(data.get('objective', 'objective'))} {number(best.get('goodness'))}.</p>")
        found = _scores_section(data) if scores is None else scores
        if found:
            parts.append(found)
        for series in data.get("series") or []:
            about = series_steps(data).get(str(series["name"]))
            parts.append(f"<h2>Series {text(series['name'])}{f' ({text(about)})' if about else ''}</h2>")
            parts.append(_series_figure(data, series, dates, bands, band_kind))
        parts += after_series
        parts.append("<h2>Dotty plots</h2>")
        parts.append(_dotty_section(data))
        parts += after_dotty
        if best.get("parameters"):
            parts.append("<h2>Best parameters and their file changes</h2>")
            rows = [[text(p.get("label", "")), number(p.get("value"), 6), text(p.get("change", "")), text(p.get("files", ""))]
                    for p in best["parameters"]]
            parts.append(table(["parameter", "value", "change", "files"], rows))
        return parts


def render(title: str, sections: Sequence[str]) -> str:
    """The page as text."""
    head = [f"<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>{text(title)}</title>",
            f"<style>{_STYLE}</style></head><body>", f"<h1>{text(title)}</h1>"]
    return "".join([*head, *sections, "</body></html>\n"])


def write_report(folder: Path, title: str, sections: Sequence[str]) -> Path:
    """report.html in folder, replaced in one step so that a reader never
    finds half a page."""
    path = folder / REPORT
    write_text(path, render(title, sections))
    return path
