"""The pictures as a person reads them: every axis of a series says its
unit (the model's, into which the observed values were converted), best.png
and report.html draw the observed and the simulated series in the same
colours, and a band that holds nothing is neither drawn nor named."""

from __future__ import annotations

import io
from pathlib import Path
from typing import Any

import pytest

pytest.importorskip("spotpy")
pytest.importorskip("matplotlib")

from matplotlib.figure import Figure  # noqa: E402

from utility_calibration import job  # noqa: E402

FT3 = 0.028316846592  # m3 in a cubic foot


@pytest.fixture
def figures(monkeypatch: pytest.MonkeyPatch) -> dict[str, list[Figure]]:
    """Every figure the run saves: best.png's, and report.html's (saved into memory)."""
    saved: dict[str, list[Figure]] = {"best.png": [], "report.html": []}
    original = Figure.savefig

    def savefig(self: Figure, target: Any, *args: Any, **kwargs: Any) -> None:
        saved["report.html" if isinstance(target, io.BytesIO) else Path(target).name].append(self)
        original(self, target, *args, **kwargs)

    monkeypatch.setattr(Figure, "savefig", savefig)
    return saved


def in_cubic_feet(folder: Path) -> Path:
    """The sample's observed flow in ft3/s, with a table that says so."""
    lines = (job.SAMPLE / "observed_flow.csv").read_text(encoding="utf-8").splitlines()
    rows = [line.split(",") for line in lines if line[:1].isdigit()]
    (folder / "flow_cfs.csv").write_text("date,flow\n" + "".join(f"{d},{float(v) / FT3!r}\n" for d, v in rows),
                                         encoding="utf-8")
    table = folder / "observations.txt"
    table.write_text("flow_1 output.rch FLOW_OUTcms 1 flow_cfs.csv 1 ft3/s\n", encoding="utf-8")
    return table


def series_figure(saved: list[Figure]) -> Figure:
    # The series' figure: its title names the series (and its step), then what it shows.
    return next(f for f in saved if any(a.get_title(loc="left").startswith("flow_1") and "observed" in a.get_title(loc="left")
                                        for a in f.axes))


def line_colours(figure: Figure) -> dict[str, Any]:
    """The colour of the observed and the best simulated line of each axes
    that draws them, by what the line shows."""
    from matplotlib.colors import to_hex

    found: dict[str, set[str]] = {}
    for axes in figure.axes:
        for line in axes.get_lines():
            label = str(line.get_label())
            what = "observed" if label.startswith("observed") else "simulated" if label.startswith("best simulated") else None
            if what:
                found.setdefault(what, set()).add(to_hex(line.get_color()))
    return found


def test_every_axis_of_a_series_says_the_model_s_unit_and_the_colours_agree(
        tmp_path: Path, figures: dict[str, list[Figure]]) -> None:
    job.calibrate(job.Options(out=tmp_path / "out", observations=in_cubic_feet(tmp_path), trials=3, progress=False),
                  say=lambda line: None)
    (picture,) = figures["best.png"]
    page = series_figure(figures["report.html"])
    # The observed values were converted to the model's m3/s: every axis says that, not ft3/s.
    assert [a.get_ylabel() for a in picture.axes] == ["FLOW_OUTcms (m³/s)"]
    flow, duration = page.axes[:2]
    assert flow.get_ylabel() == duration.get_ylabel() == "FLOW_OUTcms (m³/s)"
    assert duration.get_xlabel() == "exceedance (%)" and picture.axes[0].get_xlabel() == "date"
    shown = line_colours(page)
    assert line_colours(picture) == shown and len(shown["observed"]) == len(shown["simulated"]) == 1
    assert shown["observed"] != shown["simulated"]


def test_a_band_that_holds_no_trial_is_not_named(tmp_path: Path, figures: dict[str, list[Figure]]) -> None:
    out = tmp_path / "out"
    # No trial reaches an NSE of 0.999: SUFI-2's band is empty.
    job.calibrate(job.Options(out=out, algorithm="sufi2", trials=8, behavioural=0.999, progress=False),
                  say=lambda line: None)
    page = (out / "report.html").read_text(encoding="utf-8")
    assert "95PPU" not in page
    labels = [str(t.get_text()) for a in series_figure(figures["report.html"]).axes if a.get_legend()
              for t in a.get_legend().get_texts()]
    assert labels and not [label for label in labels if "95PPU" in label or "band" in label]
