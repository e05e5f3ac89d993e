"""report.html: one self-contained page that shows a calibration run, its
pictures inline as base64 PNG, with no other file and nothing fetched.

The page is drawn from one plain structure (dicts, lists, numbers, strings
and NumPy arrays), close to summary.json with the series added. Keys marked
optional may be left out; a run without SUFI-2 iterations gives none.

    {
      "title": "Reach 4, daily flow",             # optional
      "model": "SWAT2012 rev 670",
      "algorithm": "sufi2",
      "objective": "NSE",                           # the objective the search goes by
      "maximize": True,                             # optional: larger objective is better
      "behavioural": 0.5,                           # optional: the threshold given
      "dates": ["2010-01-01", ...],                 # the printed steps (ISO text or dates)
      "periods": {                                  # optional: [first, last] date of each
        "calibration": ["2010-01-01", "2012-12-31"],
        "validation": ["2013-01-01", "2014-12-31"],
      },
      "series": [                                   # the observed series, NaN for gaps
        {"name": "flow_4", "units": "m³/s", "observed": [...]},
      ],
      "trials": {                                   # every trial of the run, for the dotty plots
        "labels": ["r__CN2.mgt", ...],
        "values": [[...], ...],                     # trials by parameters
        "objective": [...],                         # NaN for a failed trial
        "iteration": [...],                         # optional: each trial's iteration
      },
      "iterations": [                               # optional: one per SUFI-2 iteration
        {
          "iteration": 1, "trials": 50, "behavioural": 31,
          "ranges": {"r__CN2.mgt": [-0.2, 0.2], ...},       # the ranges sampled
          "suggested": {"r__CN2.mgt": [-0.1, 0.15], ...},   # the next ranges
          "sensitivity": {"r__CN2.mgt": {"t": -8.1, "p": 1e-6}, ...},
          "p_factor": {"calibration": {"flow_4": 0.71}, "validation": {...}},
          "r_factor": {"calibration": {"flow_4": 0.93}, "validation": {...}},
          "best_objective": 0.68,
          "scores": {"calibration": {"flow_4": {"NSE": 0.68, "KGE": 0.7}}},  # optional: of the iteration's best trial
          "band": {"flow_4": {"lower": [...], "upper": [...]}},   # the 95PPU over the dates
          "notes": ["..."],                          # optional: ranges kept and why
        },
      ],
      "best": {
        "trial": 17, "iteration": 2, "objective": 0.74,
        "scores": {"calibration": {"flow_4": {"NSE": 0.74, ...}}, "validation": {...}},
        "simulated": {"flow_4": [...]},            # over the dates
        "parameters": [{"label": "r__CN2.mgt", "value": -0.05,
                        "change": "origin x 0.95", "files": "12 .mgt files"}],
      },
      "indices": {                                  # optional: a Sobol or Morris analysis
        "method": "sobol",                          # or "morris"
        "values": {"r__CN2.mgt": {"S1": 0.4, "S1_conf": 0.05, "ST": 0.5, "ST_conf": 0.06}},
        # morris: {"mu_star": ..., "mu_star_conf": ..., "mu": ..., "sigma": ...}
      },
    }
"""

from __future__ import annotations

import base64
import datetime
import html
import io
import math
import os
from pathlib import Path
from typing import Any, Iterable, Mapping, Sequence

import numpy as np
import numpy.typing as npt

REPORT = "report.html"
Array = npt.NDArray[np.float64]

_STYLE = """
body { font-family: system-ui, -apple-system, "Segoe UI", sans-serif; margin: 24px auto; max-width: 1180px;
       color: #1d1d1f; padding: 0 16px; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
h2 { font-size: 1.2em; margin-top: 1.8em; border-bottom: 1px solid #ccc; padding-bottom: 0.2em; }
h3 { font-size: 1.05em; }
p.lead { color: #555; margin-top: 0; }
table { border-collapse: collapse; margin: 0.6em 0 1em; font-size: 0.9em; }
th, td { border: 1px solid #ddd; padding: 3px 8px; text-align: right; }
th { background: #f3f3f3; }
td.text, th.text { text-align: left; }
img { max-width: 100%; height: auto; display: block; margin: 0.4em 0; }
.note { color: #8a4b00; }
"""


def _array(values: Any) -> Array:
    return np.asarray([math.nan if v is None else v for v in values] if isinstance(values, list) else values,
                      dtype=np.float64)


def _date(value: Any) -> datetime.date:
    if isinstance(value, datetime.datetime):
        return value.date()
    if isinstance(value, datetime.date):
        return value
    return datetime.date.fromisoformat(str(value))


def _number(value: Any, digits: int = 3) -> str:
    if value is None:
        return "–"
    number = float(value)
    if math.isnan(number):
        return "–"
    if math.isinf(number):
        return "∞" if number > 0 else "−∞"
    if number != 0 and (abs(number) < 10 ** -digits or abs(number) >= 10**6):
        return f"{number:.{digits}g}"
    return f"{number:.{digits}f}"


def _text(value: Any) -> str:
    return html.escape(str(value), quote=True)


def _table(header: Sequence[str], rows: Iterable[Sequence[str]], text_columns: int = 1) -> str:
    """A table of already escaped cells; the first text_columns are text."""
    def cell(tag: str, index: int, content: str) -> str:
        kind = ' class="text"' if index < text_columns else ""
        return f"<{tag}{kind}>{content}</{tag}>"

    head = "".join(cell("th", i, h) for i, h in enumerate(header))
    body = "".join("<tr>" + "".join(cell("td", i, c) for i, c in enumerate(row)) + "</tr>" for row in rows)
    return f"<table><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table>"


def _pyplot() -> Any:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def _image(figure: Any, alt: str) -> str:
    plt = _pyplot()
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=90)
    plt.close(figure)
    encoded = base64.b64encode(buffer.getvalue()).decode("ascii")
    return f'<img alt="{_text(alt)}" src="data:image/png;base64,{encoded}">'


def _periods(data: Mapping[str, Any]) -> dict[str, tuple[datetime.date, datetime.date]]:
    return {name: (_date(span[0]), _date(span[1])) for name, span in (data.get("periods") or {}).items()}


def _shade_periods(axes: Any, periods: Mapping[str, tuple[datetime.date, datetime.date]]) -> None:
    if "validation" in periods:
        first, last = periods["validation"]
        axes.axvspan(first, last, color="0.92", zorder=0, label="validation period")


def _series_figure(data: Mapping[str, Any], series: Mapping[str, Any], dates: list[datetime.date]) -> str:
    """The observed flow, the best simulation and the 95PPU band of each
    iteration over the dates, and the flow duration curves beside."""
    plt = _pyplot()
    from matplotlib.ticker import FuncFormatter, NullFormatter

    name = str(series["name"])
    units = str(series.get("units", ""))
    observed = _array(series["observed"])
    best = data.get("best") or {}
    simulated = (best.get("simulated") or {}).get(name)
    iterations = [it for it in data.get("iterations") or [] if name in (it.get("band") or {})]
    figure, (flow, duration) = plt.subplots(1, 2, figsize=(13, 4.6), gridspec_kw={"width_ratios": [3, 1.25]},
                                            layout="constrained")
    _shade_periods(flow, _periods(data))
    colours = plt.get_cmap("viridis")
    for k, iteration in enumerate(iterations):
        band = iteration["band"][name]
        shade = colours(0.15 + 0.7 * k / max(1, len(iterations) - 1)) if len(iterations) > 1 else "tab:blue"
        flow.fill_between(dates, _array(band["lower"]), _array(band["upper"]), color=shade, alpha=0.35, linewidth=0,
                          label=f"95PPU, iteration {iteration['iteration']}")
    if simulated is not None:
        flow.plot(dates, _array(simulated), color="tab:red", linewidth=0.9, label=f"best simulated (trial {best.get('trial', '?')})")
    flow.plot(dates, observed, color="black", linewidth=0.8, label="observed")
    flow.set_ylabel(f"flow ({units})" if units else "value")
    shown = "observed, best simulated and 95PPU" if iterations else "observed and best simulated"
    flow.set_title(f"{name}: {shown}", fontsize=10, loc="left")
    flow.grid(True, color="0.88", linewidth=0.5)
    flow.legend(loc="upper right", fontsize=8)

    # Flow duration curves over the observed steps, exceedance by the
    # Weibull plotting position rank / (n + 1).
    seen = np.isfinite(observed)
    curves: list[tuple[str, Array, dict[str, Any]]] = [("observed", observed[seen], {"color": "black"})]
    if simulated is not None:
        curves.append(("best simulated", _array(simulated)[seen], {"color": "tab:red"}))
    for label, values, style in curves:
        ordered = np.sort(values[np.isfinite(values)])[::-1]
        if ordered.size:
            duration.plot(100.0 * np.arange(1, ordered.size + 1) / (ordered.size + 1), ordered, linewidth=1, label=label, **style)
    if iterations and np.any(seen):
        band = iterations[-1]["band"][name]
        low = np.sort(_array(band["lower"])[seen])[::-1]
        high = np.sort(_array(band["upper"])[seen])[::-1]
        exceed = 100.0 * np.arange(1, low.size + 1) / (low.size + 1)
        duration.fill_between(exceed, low, high, color="tab:blue", alpha=0.3, linewidth=0,
                              label=f"95PPU, iteration {iterations[-1]['iteration']}")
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
    duration.set_title("flow duration curve", fontsize=10, loc="left")
    duration.grid(True, color="0.88", linewidth=0.5)
    duration.legend(fontsize=8)
    return _image(figure, f"{name}: observed and simulated series with the 95PPU band, and the flow duration curve")


def _factor_rows(data: Mapping[str, Any]) -> tuple[list[str], list[list[str]]]:
    """One row per iteration, period and series: p-factor, r-factor and the
    scores of the iteration's best trial (the run's best when there are no
    iterations)."""
    iterations = data.get("iterations") or []
    best = data.get("best") or {}
    score_names: list[str] = []
    sources = [it.get("scores") or {} for it in iterations] or [best.get("scores") or {}]
    for scores in sources:
        for by_series in scores.values():
            for found in by_series.values():
                score_names.extend(n for n in found if n not in score_names)
    rows = []
    if iterations:
        header = ["iteration", "period", "series", "trials", "behavioural", "p-factor", "r-factor", *score_names]
        for iteration in iterations:
            periods = list(dict.fromkeys([*(iteration.get("p_factor") or {}), *(iteration.get("scores") or {})]))
            for period in periods:
                names = list(dict.fromkeys([*((iteration.get("p_factor") or {}).get(period) or {}),
                                            *((iteration.get("scores") or {}).get(period) or {})]))
                for name in names:
                    found = ((iteration.get("scores") or {}).get(period) or {}).get(name) or {}
                    rows.append([
                        _text(iteration["iteration"]), _text(period), _text(name), _text(iteration.get("trials", "")),
                        _text(iteration.get("behavioural", "")),
                        _number(((iteration.get("p_factor") or {}).get(period) or {}).get(name), 2),
                        _number(((iteration.get("r_factor") or {}).get(period) or {}).get(name), 2),
                        *(_number(found.get(n)) for n in score_names),
                    ])
        return header, rows
    header = ["period", "series", *score_names]
    for period, by_series in (best.get("scores") or {}).items():
        for name, found in by_series.items():
            rows.append([_text(period), _text(name), *(_number(found.get(n)) for n in score_names)])
    return header, rows


def _ranges_section(iterations: Sequence[Mapping[str, Any]], labels: Sequence[str], best: Mapping[str, float]) -> str:
    plt = _pyplot()
    header = ["parameter", *(f"iteration {it['iteration']}" for it in iterations), "suggested next"]

    def span(pair: Any) -> str:
        return "–" if not pair else f"{_number(pair[0], 4)} … {_number(pair[1], 4)}"

    rows = [[_text(label), *(span((it.get("ranges") or {}).get(label)) for it in iterations),
             span((iterations[-1].get("suggested") or {}).get(label))] for label in labels]
    table = _table(header, rows)
    # Each range as a bar scaled to the first iteration's, so that the
    # narrowing of every parameter reads on one axis.
    figure, axes = plt.subplots(figsize=(10, 0.5 + 0.45 * len(labels) * (len(iterations) + 1) ** 0.5), layout="constrained")
    steps = [(f"iteration {it['iteration']}", it.get("ranges") or {}) for it in iterations]
    steps.append(("suggested next", iterations[-1].get("suggested") or {}))
    colours = plt.get_cmap("viridis")
    height = 0.8 / len(steps)
    for j, label in enumerate(labels):
        first = (iterations[0].get("ranges") or {}).get(label)
        if not first or not first[1] > first[0]:
            continue
        for k, (name, ranges) in enumerate(steps):
            pair = ranges.get(label)
            if not pair:
                continue
            a = (pair[0] - first[0]) / (first[1] - first[0])
            z = (pair[1] - first[0]) / (first[1] - first[0])
            axes.barh(j + k * height - 0.4 + height / 2, z - a, left=a, height=height * 0.9,
                      color=colours(0.1 + 0.8 * k / max(1, len(steps) - 1)), label=name if j == 0 else None)
        if label in best and first[1] > first[0]:
            axes.plot([(best[label] - first[0]) / (first[1] - first[0])] * 2, [j - 0.45, j + 0.45], color="tab:red",
                      linewidth=1.5, label="best trial" if j == 0 else None)
    axes.set_yticks(range(len(labels)), [str(label) for label in labels], fontsize=8)
    axes.invert_yaxis()
    axes.set_xlim(-0.02, 1.02)
    axes.set_xlabel("position in the first iteration's range (0 = its minimum, 1 = its maximum)")
    axes.grid(True, axis="x", color="0.88", linewidth=0.5)
    # Above the bars, which fill the width.
    axes.legend(fontsize=8, loc="lower left", bbox_to_anchor=(0.0, 1.0), ncol=len(steps) + 1, frameon=False)
    return table + _image(figure, "the ranges of each iteration, scaled to the first")


def _dotty_section(data: Mapping[str, Any]) -> str:
    plt = _pyplot()
    trials = data.get("trials") or {}
    labels = list(trials.get("labels") or [])
    values = np.asarray(trials.get("values", []), dtype=np.float64).reshape(-1, len(labels)) if labels else np.empty((0, 0))
    objective = _array(trials.get("objective", []))
    if not labels or values.shape[0] == 0 or values.shape[0] != objective.size:
        return "<p>No trials to plot.</p>"
    iteration = np.asarray(trials.get("iteration") or np.ones(objective.size), dtype=np.float64)
    ran = np.isfinite(objective)
    columns = min(4, len(labels))
    rows = math.ceil(len(labels) / columns)
    figure, grid = plt.subplots(rows, columns, figsize=(3.2 * columns, 2.6 * rows), squeeze=False, layout="constrained")
    threshold = data.get("behavioural")
    maximize = bool(data.get("maximize", True))
    best = int(np.nanargmax(objective) if maximize else np.nanargmin(objective)) if np.any(ran) else None
    kinds = np.unique(iteration[ran])
    # A few very poor trials (an NSE of -50) would squeeze the rest into a
    # line: the axis stops at the worst 5 % where they lie far off.
    clip = None
    if np.count_nonzero(ran) >= 20:
        finite = objective[ran]
        edge, top, bottom = np.percentile(finite, [5, 100, 0] if maximize else [95, 0, 100])
        span = abs(top - edge)
        if span > 0 and abs(edge - bottom) > 2 * span:
            clip = float(edge - 0.1 * span) if maximize else float(edge + 0.1 * span)
    for j, label in enumerate(labels):
        axes = grid[j // columns][j % columns]
        for k, kind in enumerate(kinds):
            chosen = ran & (iteration == kind)
            colour = plt.get_cmap("viridis")(0.15 + 0.7 * k / max(1, len(kinds) - 1)) if len(kinds) > 1 else "tab:blue"
            axes.scatter(values[chosen, j], objective[chosen], s=9, alpha=0.7, color=colour, linewidths=0,
                         label=f"iteration {int(kind)}" if len(kinds) > 1 else None)
        if best is not None:
            axes.scatter([values[best, j]], [objective[best]], s=40, marker="*", color="tab:red", zorder=3, label="best")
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
    return _image(figure, "dotty plots: the objective of every trial against each parameter") + note


def _sensitivity_section(iterations: Sequence[Mapping[str, Any]]) -> str:
    """Every iteration's t and p, ranked by the last iteration's |t|, and a
    bar of t per iteration."""
    plt = _pyplot()
    steps = [it for it in iterations if it.get("sensitivity")]
    last = steps[-1]["sensitivity"]

    def size(label: str) -> float:
        t = float(last[label].get("t", math.nan))
        return -abs(t) if math.isfinite(t) else math.inf

    ranked = sorted(last, key=size)
    header = ["rank", "parameter"]
    for it in steps:
        header += [f"t, iteration {it['iteration']}", f"p, iteration {it['iteration']}"]
    rows = []
    for rank, label in enumerate(ranked, 1):
        row = [str(rank), _text(label)]
        for it in steps:
            entry = it["sensitivity"].get(label) or {}
            row += [_number(entry.get("t"), 2), _number(entry.get("p"), 3)]
        rows.append(row)
    parts = [f"<p>Regression of the objective on the parameters over each iteration's trials, ranked by iteration "
             f"{_text(steps[-1]['iteration'])}: a larger |t| and a smaller p mark a more sensitive parameter.</p>",
             _table(header, rows, text_columns=2)]
    figure, axes = plt.subplots(figsize=(9, 0.8 + 0.3 * len(ranked) * max(1, len(steps)) ** 0.5), layout="constrained")
    height = 0.8 / len(steps)
    colours = plt.get_cmap("viridis")
    for k, it in enumerate(steps):
        t = [float((it["sensitivity"].get(label) or {}).get("t", math.nan)) for label in ranked]
        shown = [v if math.isfinite(v) else 0.0 for v in t]
        colour = colours(0.15 + 0.7 * k / max(1, len(steps) - 1)) if len(steps) > 1 else "tab:blue"
        axes.barh([j - 0.4 + height * (k + 0.5) for j in range(len(ranked))], shown, height=height * 0.9, color=colour,
                  label=f"iteration {it['iteration']}")
    axes.set_yticks(range(len(ranked)), [str(label) for label in ranked], fontsize=8)
    axes.invert_yaxis()
    axes.axvline(0, color="0.3", linewidth=0.8)
    axes.set_xlabel("t-statistic (sign: the objective rises or falls with the parameter)")
    axes.grid(True, axis="x", color="0.88", linewidth=0.5)
    if len(steps) > 1:
        axes.legend(fontsize=8)
    parts.append(_image(figure, "t-statistic of each parameter in each iteration"))
    return "".join(parts)


def _indices_section(indices: Mapping[str, Any]) -> str:
    plt = _pyplot()
    method = str(indices.get("method", ""))
    values: Mapping[str, Mapping[str, float]] = indices.get("values") or {}
    labels = list(values)
    if method == "sobol":
        ordered = sorted(labels, key=lambda label: -float(values[label].get("ST", -math.inf)) if math.isfinite(float(values[label].get("ST", math.nan))) else math.inf)
        rows = [[_text(label), *(_number(values[label].get(k)) for k in ("S1", "S1_conf", "ST", "ST_conf"))] for label in ordered]
        table = _table(["parameter", "S1", "S1 ± (95 %)", "ST", "ST ± (95 %)"], rows)
        figure, axes = plt.subplots(figsize=(9, 0.8 + 0.4 * len(labels)), layout="constrained")
        place = np.arange(len(ordered))
        for shift, key, colour in ((-0.2, "S1", "tab:blue"), (0.2, "ST", "tab:orange")):
            axes.barh(place + shift, [values[label].get(key, math.nan) for label in ordered], height=0.38,
                      xerr=[values[label].get(f"{key}_conf", 0.0) for label in ordered], color=colour,
                      label={"S1": "first order S1", "ST": "total ST"}[key], capsize=2)
        axes.set_yticks(place, ordered, fontsize=8)
        axes.invert_yaxis()
        axes.set_xlabel("Sobol index (bars: 95 % confidence)")
        axes.legend(fontsize=8)
        axes.grid(True, axis="x", color="0.88", linewidth=0.5)
        return table + _image(figure, "Sobol first-order and total indices")
    ordered = sorted(labels, key=lambda label: -float(values[label].get("mu_star", -math.inf)) if math.isfinite(float(values[label].get("mu_star", math.nan))) else math.inf)
    rows = [[_text(label), *(_number(values[label].get(k)) for k in ("mu_star", "mu_star_conf", "mu", "sigma"))] for label in ordered]
    table = _table(["parameter", "μ*", "μ* ± (95 %)", "μ", "σ"], rows)
    figure, axes = plt.subplots(figsize=(7, 5), layout="constrained")
    x = [values[label].get("mu_star", math.nan) for label in ordered]
    y = [values[label].get("sigma", math.nan) for label in ordered]
    axes.scatter(x, y, color="tab:blue")
    for label, a, b in zip(ordered, x, y):
        if math.isfinite(a) and math.isfinite(b):
            axes.annotate(str(label), (a, b), fontsize=7, xytext=(3, 3), textcoords="offset points")
    axes.set_xlabel("μ* (importance)")
    axes.set_ylabel("σ (interaction, non-linearity)")
    axes.grid(True, color="0.88", linewidth=0.5)
    return table + _image(figure, "Morris mu* against sigma")


def render(data: Mapping[str, Any]) -> str:
    """The page as text."""
    dates = [_date(d) for d in data.get("dates") or []]
    iterations = list(data.get("iterations") or [])
    best = data.get("best") or {}
    title = str(data.get("title") or "Calibration report")
    parts = [f"<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>{_text(title)}</title>",
             f"<style>{_STYLE}</style></head><body>", f"<h1>{_text(title)}</h1>"]
    trials = data.get("trials") or {}
    count = len(trials.get("objective") or []) if isinstance(trials.get("objective"), list) else int(np.size(trials.get("objective", [])))
    lead = [f"model: {data.get('model', '?')}", f"algorithm: {data.get('algorithm', '?')}",
            f"objective: {data.get('objective', '?')}", f"{count} trials"]
    if iterations:
        lead.append(f"{len(iterations)} iteration{'s' if len(iterations) > 1 else ''}")
    if data.get("behavioural") is not None:
        lead.append(f"behavioural: objective reaching {data['behavioural']}")
    periods = _periods(data)
    for name, (first, last) in periods.items():
        lead.append(f"{name} {first.isoformat()} to {last.isoformat()}")
    parts.append(f"<p class=\"lead\">{_text(' · '.join(lead))}</p>")
    if best:
        parts.append(f"<p>Best trial {_text(best.get('trial', '?'))}"
                     + (f" (iteration {_text(best['iteration'])})" if best.get("iteration") is not None else "")
                     + f": {_text(data.get('objective', 'objective'))} {_number(best.get('objective'))}.</p>")

    header, rows = _factor_rows(data)
    if rows:
        parts.append("<h2>Scores and uncertainty by iteration and period</h2>" if iterations
                     else "<h2>Scores of the best trial by period</h2>")
        if iterations:
            parts.append("<p>p-factor: the share of observations inside the 95PPU band; r-factor: the band's mean width "
                         "over the standard deviation of the observations. Scores are those of each iteration's best trial.</p>")
        parts.append(_table(header, rows, text_columns=3 if iterations else 2))

    for series in data.get("series") or []:
        parts.append(f"<h2>Series {_text(series['name'])}</h2>")
        parts.append(_series_figure(data, series, dates))

    labels = list(trials.get("labels") or [])
    if iterations:
        parts.append("<h2>Parameter ranges by iteration</h2>")
        best_values = {str(p["label"]): float(p["value"]) for p in best.get("parameters") or [] if "value" in p}
        parts.append(_ranges_section(iterations, labels or list(iterations[0].get("ranges") or {}), best_values))
        notes = [(it["iteration"], note) for it in iterations for note in it.get("notes") or []]
        if notes:
            parts.append("<ul>" + "".join(f"<li class=\"note\">iteration {_text(k)}: {_text(n)}</li>" for k, n in notes) + "</ul>")

    parts.append("<h2>Dotty plots</h2>")
    parts.append(_dotty_section(data))

    if iterations and any(it.get("sensitivity") for it in iterations):
        parts.append("<h2>Sensitivity</h2>")
        parts.append(_sensitivity_section(iterations))
    if data.get("indices"):
        method = str(data["indices"].get("method", ""))
        parts.append(f"<h2>{'Sobol' if method == 'sobol' else 'Morris'} sensitivity indices</h2>")
        parts.append(_indices_section(data["indices"]))

    if best.get("parameters"):
        parts.append("<h2>Best parameters and their file changes</h2>")
        rows = [[_text(p.get("label", "")), _number(p.get("value"), 6), _text(p.get("change", "")), _text(p.get("files", ""))]
                for p in best["parameters"]]
        parts.append(_table(["parameter", "value", "change", "files"], rows))
    parts.append("</body></html>\n")
    return "".join(parts)


def write_report(folder: Path, data: Mapping[str, Any]) -> Path:
    """report.html in folder, replaced in one step so that a reader never
    finds half a page."""
    path = folder / REPORT
    fresh = path.with_name(f".{REPORT}.{os.getpid()}.tmp")
    try:
        fresh.write_text(render(data), encoding="utf-8")
        os.replace(fresh, path)
    finally:
        fresh.unlink(missing_ok=True)
    return path
