"""SUFI-2's sections of report.html: the scores and the uncertainty by
iteration, the 95PPU of each iteration in the series' figures, the ranges
of every iteration, and the sensitivity. They are drawn from the plain
structure summary.json's ``iterations`` holds, with each iteration's best
scores and band added:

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
      "weak_bands": [{"series": "flow_4", "period": "calibration",   # optional: flow bands short of
                      "figure": "p_factor", "value": 0.62, "limit": 0.7}],  # the mark
      "narrowed_not_significant": [{"label": "r__CN2.mgt", "p": 0.41}],  # optional
    }
"""

from __future__ import annotations

import math
from typing import Any, Mapping, Sequence

from ..report_html import Band, Page, image, number, pyplot, series_steps, table, text


def _factor_section(iterations: Sequence[Mapping[str, Any]], steps: Mapping[str, str]) -> str:
    """One row per iteration, period and series: p-factor, r-factor and the
    scores of the iteration's best trial."""
    score_names: list[str] = []
    for scores in (it.get("scores") or {} for it in iterations):
        for by_series in scores.values():
            for found in by_series.values():
                score_names.extend(n for n in found if n not in score_names)
    rows = []
    header = ["iteration", "period", "series", "step", "trials", "behavioural", "p-factor", "r-factor", *score_names]
    weak = False

    def factor(iteration: Mapping[str, Any], figure: str, period: str, name: str) -> str:
        nonlocal weak
        shown = number(((iteration.get(figure) or {}).get(period) or {}).get(name), 2)
        for mark in iteration.get("weak_bands") or []:
            if (mark.get("series"), mark.get("period"), mark.get("figure")) == (name, period, figure):
                weak = True
                side = "&lt;" if figure == "p_factor" else "&gt;"
                shown += f' <span class="mark">({side} {text(format(float(mark["limit"]), "g"))})</span>'
        return shown

    for iteration in iterations:
        periods = list(dict.fromkeys([*(iteration.get("p_factor") or {}), *(iteration.get("scores") or {})]))
        for period in periods:
            names = list(dict.fromkeys([*((iteration.get("p_factor") or {}).get(period) or {}),
                                        *((iteration.get("scores") or {}).get(period) or {})]))
            for name in names:
                found = ((iteration.get("scores") or {}).get(period) or {}).get(name) or {}
                rows.append([
                    text(iteration["iteration"]), text(period), text(name), text(steps.get(name, "")),
                    text(iteration.get("trials", "")),
                    text(iteration.get("behavioural", "")),
                    factor(iteration, "p_factor", period, name),
                    factor(iteration, "r_factor", period, name),
                    *(number(found.get(n)) for n in score_names),
                ])
    if not rows:
        return ""
    if not any(math.isfinite(float(v)) for it in iterations for by_series in (it.get("p_factor") or {}).values()
               for v in by_series.values() if v is not None):
        # No iteration had a behavioural trial: there is no band to measure.
        return ("<h2>Scores by iteration and period</h2>"
                "<p>No iteration had a behavioural trial, so there is no band, and no p-factor or r-factor. "
                "Scores are those of each iteration's best trial.</p>" + table(header, rows, text_columns=4))
    limits = ("<p class=\"note\">For flow, Abbaspour et al. (2015) take a band that holds at least 70 % of the "
              "observations (p-factor 0.7) and is at most 1.5 of their standard deviations wide (r-factor 1.5) as "
              "adequate; the marked figures fall short of that.</p>") if weak else ""
    return ("<h2>Scores and uncertainty by iteration and period</h2>"
            "<p>p-factor: the share of observations inside the 95PPU band; r-factor: the band's mean width "
            "over the standard deviation of the observations. Scores are those of each iteration's best trial.</p>"
            + table(header, rows, text_columns=4) + limits)


def bands(iterations: Sequence[Mapping[str, Any]]) -> list[Band]:
    """Each iteration's 95PPU, labelled, for the series' figures."""
    return [(f"95PPU, iteration {it['iteration']}",
             {name: (band["lower"], band["upper"]) for name, band in (it.get("band") or {}).items()})
            for it in iterations]


def sections(page: Page, iterations: Sequence[Mapping[str, Any]], labels: Sequence[str],
             after_dotty: Sequence[str] = ()) -> list[str]:
    """The page with SUFI-2's parts (the run's best trial's values mark the ranges)."""
    if not iterations:
        return page.sections(after_dotty=after_dotty)
    best = page.data.get("best") or {}
    best_values = {str(p["label"]): float(p["value"]) for p in best.get("parameters") or [] if "value" in p}
    after_series = ["<h2>Parameter ranges by iteration</h2>",
                    _ranges_section(iterations, labels or list(iterations[0].get("ranges") or {}), best_values)]
    notes = [(it["iteration"], note) for it in iterations for note in it.get("notes") or []]
    notes += [(it["iteration"], _narrowed_note(it["narrowed_not_significant"])) for it in iterations
              if it.get("narrowed_not_significant")]
    if notes:
        after_series.append("<ul>" + "".join(f"<li class=\"note\">iteration {text(k)}: {text(n)}</li>" for k, n in notes)
                            + "</ul>")
    sensitivity = []
    if any(it.get("sensitivity") for it in iterations):
        sensitivity = ["<h2>Sensitivity</h2>", _sensitivity_section(iterations)]
    lead = [f"{len(iterations)} iteration{'s' if len(iterations) > 1 else ''}"]
    return page.sections(lead=lead, best_iteration=True, scores=_factor_section(iterations, series_steps(page.data)), bands=bands(iterations),
                         band_kind="95PPU", after_series=after_series, after_dotty=[*sensitivity, *after_dotty])


def _narrowed_note(found: Sequence[Mapping[str, Any]]) -> str:
    def p(entry: Mapping[str, Any]) -> str:
        value = entry.get("p")
        return "undetermined" if value is None or not math.isfinite(float(value)) else number(value, 2)

    named = ", ".join(f"{entry.get('label', '?')} (p {p(entry)})" for entry in found)
    return (f"ranges narrowed though the regression found no significant dependence of the objective on them "
            f"(p ≥ 0.05): {named}; the new ranges rest on where the best trial lay and may leave out the true values")


def _ranges_section(iterations: Sequence[Mapping[str, Any]], labels: Sequence[str], best: Mapping[str, float]) -> str:
    plt = pyplot()
    header = ["parameter", *(f"iteration {it['iteration']}" for it in iterations), "suggested next"]

    def span(pair: Any) -> str:
        return "–" if not pair else f"{number(pair[0], 4)} … {number(pair[1], 4)}"

    # The ranges an update narrowed though the parameter was not significant,
    # marked where they are sampled: in the next iteration's column.
    doubtful = {(k, str(found.get("label"))) for k, it in enumerate(iterations)
                for found in it.get("narrowed_not_significant") or []}

    def cell(k: int, pair: Any, label: str) -> str:
        mark = ' <span class="mark">*</span>' if (k - 1, label) in doubtful else ""
        return span(pair) + mark

    rows = [[text(label), *(cell(k, (it.get("ranges") or {}).get(label), label) for k, it in enumerate(iterations)),
             cell(len(iterations), (iterations[-1].get("suggested") or {}).get(label), label)] for label in labels]
    shown = table(header, rows)
    if doubtful:
        shown += ("<p><span class=\"note\">*</span> narrowed by the iteration before, though the regression found no "
                  "significant dependence of the objective on the parameter (p ≥ 0.05).</p>")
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
    return shown + image(figure, "the ranges of each iteration, scaled to the first")



def _float(value: Any) -> float:
    return math.nan if value is None else float(value)


def _sensitivity_section(iterations: Sequence[Mapping[str, Any]]) -> str:
    """Every iteration's t and p, ranked by the last iteration's |t|, and a
    bar of t per iteration."""
    plt = pyplot()
    steps = [it for it in iterations if it.get("sensitivity")]
    last = steps[-1]["sensitivity"]

    def size(label: str) -> float:
        t = _float(last[label].get("t"))
        return -abs(t) if math.isfinite(t) else math.inf

    ranked = sorted(last, key=size)
    header = ["rank", "parameter"]
    for it in steps:
        header += [f"t, iteration {it['iteration']}", f"p, iteration {it['iteration']}"]
    rows = []
    for rank, label in enumerate(ranked, 1):
        row = [str(rank), text(label)]
        for it in steps:
            entry = it["sensitivity"].get(label) or {}
            row += [number(entry.get("t"), 2), number(entry.get("p"), 3)]
        rows.append(row)
    parts = [f"<p>Regression of the objective on the parameters over each iteration's trials, ranked by iteration "
             f"{text(steps[-1]['iteration'])}: a larger |t| and a smaller p mark a more sensitive parameter.</p>",
             table(header, rows, text_columns=2)]
    figure, axes = plt.subplots(figsize=(9, 0.8 + 0.3 * len(ranked) * max(1, len(steps)) ** 0.5), layout="constrained")
    height = 0.8 / len(steps)
    colours = plt.get_cmap("viridis")
    for k, it in enumerate(steps):
        # An iteration whose regression was undetermined has no t (null).
        t = [_float((it["sensitivity"].get(label) or {}).get("t")) for label in ranked]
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
    parts.append(image(figure, "t-statistic of each parameter in each iteration"))
    return "".join(parts)
