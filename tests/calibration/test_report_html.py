"""report.html: one page with everything inline, checked as a person sees
it: headless Chromium loads it, every picture decodes, the screenshot is
not blank."""

from __future__ import annotations

import datetime
import re
import shutil
import subprocess
from pathlib import Path
from typing import Any

import numpy as np
import pytest

# The page's pictures and figures come with the calibration command's dependencies.
for _needed in ("matplotlib", "scipy", "SALib"):
    pytest.importorskip(_needed)

from utility_calibration import report_html  # noqa: E402
from utility_calibration.algorithms import salib as sensitivity  # noqa: E402
from utility_calibration.algorithms import sufi2_maths as sufi2  # noqa: E402
from utility_calibration.algorithms import sufi2_page  # noqa: E402
from utility_calibration.algorithms.morris import MORRIS  # noqa: E402
from utility_calibration.algorithms.sobol import SOBOL  # noqa: E402

LABELS = ["r__CN2.mgt", "v__ALPHA_BF.gw", "v__GW_DELAY.gw <odd>"]
DAYS = 240


def _model(values: np.ndarray, t: np.ndarray) -> np.ndarray:
    return np.asarray(values[0] * (1.2 + np.sin(t / 15.0)) + 0.3 * values[1] + 0.02 * values[2], dtype=np.float64)


def run_data(iterations: int = 2, indices: str | None = None) -> tuple[dict[str, Any], list[dict[str, Any]], dict[str, Any] | None]:
    """A small run of a stand-in model shaped as the command hands it to
    the report: the page's structure, two SUFI-2 iterations (or none, as
    after another algorithm), a calibration and a validation period, a gap
    in the observations; and SALib's indices where INDICES names them."""
    t = np.arange(DAYS, dtype=np.float64)
    dates = [datetime.date(2011, 1, 1) + datetime.timedelta(days=int(d)) for d in t]
    observed = _model(np.array([2.0, 1.0, 0.5]), t)
    observed[40:47] = np.nan
    cal, val = slice(0, 180), slice(180, None)
    low, high = np.array([0.5, 0.0, 0.0]), np.array([4.0, 3.0, 2.0])
    steps, values, objective, iteration = [], [], [], []
    best: tuple[float, int, int, np.ndarray, np.ndarray] | None = None
    for k in range(1, max(iterations, 1) + 1):
        sets = sufi2.latin_hypercube(low, high, 30, seed=[11, k])
        sims = np.array([_model(b, t) for b in sets])
        g = np.array([1 - np.nansum((observed[cal] - s[cal]) ** 2) / np.nansum((observed[cal] - np.nanmean(observed[cal])) ** 2) for s in sims])
        chosen = sufi2.behavioural(g, 0.0)
        lower, upper = sufi2.ppu95(sims[chosen])
        fit = sufi2.regression_sensitivity(sets, g)
        update = sufi2.update_ranges(sets, g, low, high, labels=LABELS)
        i = int(np.argmax(g))
        if best is None or g[i] > best[0]:
            best = (float(g[i]), k, i + 1 + 30 * (k - 1), sets[i], sims[i])
        steps.append({
            "iteration": k, "trials": 30, "behavioural": int(chosen.sum()),
            "ranges": {name: [float(a), float(z)] for name, a, z in zip(LABELS, low, high)},
            "suggested": {name: [float(a), float(z)] for name, a, z in zip(LABELS, update.low, update.high)},
            "sensitivity": {name: {"t": float(a), "p": float(z)} for name, a, z in zip(LABELS, fit.t, fit.p)},
            "p_factor": {period: {"flow_4": sufi2.p_factor(observed[span], lower[span], upper[span])} for period, span in (("calibration", cal), ("validation", val))},
            "r_factor": {period: {"flow_4": sufi2.r_factor(observed[span], lower[span], upper[span])} for period, span in (("calibration", cal), ("validation", val))},
            "best_objective": float(g[i]),
            "scores": {"calibration": {"flow_4": {"NSE": float(g[i]), "PBIAS": 1.5}}},
            "band": {"flow_4": {"lower": lower, "upper": upper}},
            "notes": ["<script>alert(1)</script> kept"] if k == 1 else [],
        })
        values.append(sets)
        objective.append(g)
        iteration += [k] * 30
        low, high = update.low, update.high
    assert best is not None
    data: dict[str, Any] = {
        "title": "Reach 4 & daily flow", "model": "stand-in model, not SWAT", "algorithm": "sufi2" if iterations else "lhs", "objective": "NSE",
        "behavioural": 0.0, "dates": [d.isoformat() for d in dates],
        "periods": {"calibration": [dates[0].isoformat(), dates[179].isoformat()], "validation": [dates[180], dates[-1]]},
        "series": [{"name": "flow_4", "units": "m³/s", "observed": observed}],
        "trials": {"labels": LABELS, "values": np.vstack(values), "goodness": np.concatenate(objective), "iteration": iteration},
        "best": {"trial": best[2], "iteration": best[1] if iterations else None, "goodness": best[0],
                 "scores": {"calibration": {"flow_4": {"NSE": best[0], "PBIAS": 1.5}}, "validation": {"flow_4": {"NSE": 0.61, "PBIAS": -3.0}}},
                 "simulated": {"flow_4": best[4]},
                 "parameters": [{"label": name, "value": float(v), "change": "origin x 1.05", "files": "12 .mgt files"} for name, v in zip(LABELS, best[3])]},
    }
    problem = sensitivity.Problem.of(LABELS, [0.5, 0, 0], [4, 3, 2])
    found = None
    if indices == "sobol":
        sets = sensitivity.sobol_sample(problem, 16, seed=1)
        found = {"method": "sobol", "values": sensitivity.sobol_indices(problem, sets[:, 0] * 3 + sets[:, 1], seed=1)}
    elif indices == "morris":
        sets = sensitivity.morris_sample(problem, 6, seed=1)
        found = {"method": "morris", "values": sensitivity.morris_indices(problem, sets, sets[:, 0] * 3 + sets[:, 1], seed=1)}
    return data, steps if iterations else [], found


def write_page(folder: Path, iterations: int, indices: str | None) -> Path:
    """report.html as the run composes it: the page's own sections with
    SUFI-2's parts (none without iterations) and an analysis' section after
    the dotty plots."""
    data, steps, found = run_data(iterations, indices)
    page = report_html.Page(data)
    after = [] if found is None else {"sobol": SOBOL, "morris": MORRIS}[found["method"]].section(found["values"])
    return report_html.write_report(folder, page.title, sufi2_page.sections(page, steps, LABELS, after_dotty=after))


VARIANTS = [
    pytest.param(2, None, 4, id="sufi2"),  # the series with its bands, the ranges, the dotty plots, the t-values
    pytest.param(0, "sobol", 3, id="lhs-with-sobol"),  # no iterations: the series without band, dotty plots, a Sobol chart
    pytest.param(1, "morris", 5, id="one-iteration-morris"),  # a single band, and a Morris chart besides
]


@pytest.mark.parametrize("iterations, indices, images", VARIANTS)
def test_page_is_self_contained_and_escapes_the_text(tmp_path: Path, iterations: int, indices: str | None, images: int) -> None:
    path = write_page(tmp_path, iterations, indices)
    assert path == tmp_path / "report.html"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["report.html"]  # no stray picture or temporary file
    page = path.read_text(encoding="utf-8")
    sources = re.findall(r'src="([^"]*)"', page)
    assert len(sources) == images
    assert all(s.startswith("data:image/png;base64,") for s in sources)
    assert not re.search(r"<link|https?://|<script", page)
    assert "v__GW_DELAY.gw &lt;odd&gt;" in page
    assert "Reach 4 &amp; daily flow" in page
    if iterations:
        assert "&lt;script&gt;alert(1)&lt;/script&gt; kept" in page
        assert "p-factor" in page and "iteration 2" in page or iterations == 1
    if indices == "sobol":
        assert "Sobol sensitivity indices" in page and "ST ± (95 %)" in page
    if indices == "morris":
        assert "Morris sensitivity indices" in page and "μ*" in page


def _chromium() -> str | None:
    return shutil.which("chromium") or shutil.which("chromium-browser")


def _browse(tmp_path: Path, page: Path, *arguments: str) -> subprocess.CompletedProcess[str]:
    browser = _chromium()
    assert browser is not None
    return subprocess.run(
        [browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--no-first-run",
         f"--user-data-dir={tmp_path / 'profile'}", "--virtual-time-budget=10000", *arguments, page.as_uri()],
        capture_output=True, text=True, timeout=120, check=False,
    )


@pytest.mark.skipif(_chromium() is None, reason="headless Chromium is not installed (apt-get install chromium)")
@pytest.mark.parametrize("iterations, indices, images", VARIANTS)
def test_every_picture_loads_in_a_browser_and_the_page_is_not_blank(tmp_path: Path, iterations: int, indices: str | None, images: int) -> None:
    from PIL import Image

    folder = tmp_path / "out"
    folder.mkdir()
    page = write_page(folder, iterations, indices)
    # A copy of the page that marks, once it has loaded, how many of its
    # pictures decoded: the page itself carries no script.
    probe = tmp_path / "probe.html"
    marker = ("<script>window.addEventListener('load', () => { const all = Array.from(document.images);"
              " document.body.setAttribute('data-images', all.length);"
              " document.body.setAttribute('data-decoded', all.filter(i => i.complete && i.naturalWidth > 0).length);"
              " document.body.setAttribute('data-narrow', all.filter(i => i.getBoundingClientRect().height < 50).length); });</script>")
    probe.write_text(page.read_text(encoding="utf-8").replace("</body>", marker + "</body>"), encoding="utf-8")
    dom = _browse(tmp_path, probe, "--dump-dom")
    assert dom.returncode == 0, dom.stderr[-2000:]
    found = re.search(r'data-images="(\d+)" data-decoded="(\d+)" data-narrow="(\d+)"', dom.stdout)
    assert found, dom.stdout[:2000]
    assert found.groups() == (str(images), str(images), "0")

    shot = tmp_path / "shot.png"
    taken = _browse(tmp_path, page, "--window-size=1280,2400", f"--screenshot={shot}")
    assert taken.returncode == 0 and shot.exists(), taken.stderr[-2000:]
    pixels = np.asarray(Image.open(shot).convert("RGB"), dtype=np.int16)
    # Not blank: ink on most rows down to the end of the page, a good share
    # of it drawn (text, lines, bands), in many colours.
    drawn = np.any(pixels < 235, axis=2)
    rows = np.flatnonzero(drawn.any(axis=1))
    assert rows.size and rows[-1] > 0.4 * pixels.shape[0]
    assert drawn[: rows[-1]].any(axis=1).mean() > 0.5
    assert drawn[: rows[-1]].mean() > 0.03
    assert len(np.unique(pixels.reshape(-1, 3), axis=0)) > 200


def test_an_iteration_whose_regression_was_undetermined_still_makes_the_page(tmp_path: Path) -> None:
    # Fewer good trials than parameters and one leave no t or p (null in summary.json): a failed trial can do it.
    data, steps, _ = run_data(2, None)
    steps[0]["sensitivity"] = {name: {"t": None, "p": None} for name in LABELS}
    page = report_html.Page(data)
    path = report_html.write_report(tmp_path, page.title, sufi2_page.sections(page, steps, LABELS))
    assert "t, iteration 1" in path.read_text(encoding="utf-8")
