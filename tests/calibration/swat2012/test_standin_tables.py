"""The stand-in model (not SWAT) prints output.rch, output.sub, output.hru
and output.rsv as the real model does at every IPRINT and ICALEN: tables the
readers read, in the real model's layouts, whose months and years are its
own days aggregated; and its reaches' daily flows are those the sample's
observed series was made from."""

import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import utility_calibration
from utility_calibration.errors import CalibrationError
from utility_calibration.swat2012 import model, outputs, project
from utility_calibration.swat2012.kind import SWAT2012

SAMPLE = Path(utility_calibration.__file__).parent / "sample"
REAL = Path(__file__).resolve().parents[3] / ".." / "shared" / "model-outputs" / "swat2012"
FIXTURES = Path(__file__).resolve().parent / "outputs"
FILES = ("output.rch", "output.sub", "output.hru", "output.rsv")

# The sample's reach routed through reservoir 1 on its way out.
FIG = """subbasin       1     1     1
          000010000.sub
route          2     2     1     1
          000010000.rte000010000.swq
routres        3     3     1     2
          000010000.res000010000.lwq
saveconc      14     3     1     0
          watout.dat
finish         0
"""


def set_cio(origin, iprint, icalen, hrus=None):
    cio = origin / "file.cio"
    text = (cio.read_text().replace("1                   | IPRINT", f"{iprint}                   | IPRINT")
            .replace("1                   | ICALEN", f"{icalen}                   | ICALEN"))
    if hrus is not None:
        listed = "".join(f"{n:8d}" for n in hrus + [0] * (20 - len(hrus)))
        start = text.index("HRU data to be printed:\n") + len("HRU data to be printed:\n")
        text = text[:start] + listed + text[text.index("\n", start):]
    cio.write_text(text)


def run_standin(folder, iprint, icalen, hrus=None, fig=FIG):
    shutil.copytree(SAMPLE / "TxtInOut", folder)
    set_cio(folder, iprint, icalen, hrus)
    if fig is not None:
        (folder / "fig.fig").write_text(fig)
    subprocess.run([sys.executable, str(model.STANDIN), "."], cwd=folder, check=True)
    return folder


def every_series(folder):
    """{(file, variable, object): (values, dates)} of every column of every
    object the project prints, read as the main job reads them."""
    found = {}
    for file_name in FILES:
        for number in ((1, 2) if file_name == "output.hru" else (1,)):
            first = SWAT2012.reader(folder, file_name, "AREAkm2" if file_name != "output.rsv" else "VOLUMEm3", number, "s")
            header = outputs.read_header(folder / file_name)
            for variable in outputs.header_columns(header, first.calendar_dates, outputs.layout(file_name, "").width):
                reader = SWAT2012.reader(folder, file_name, variable, number, "s")
                found[file_name, variable, number] = (reader.read(folder), reader.dates)
    return found


@pytest.fixture(scope="module")
def daily(tmp_path_factory):
    """Every series of the stand-in's daily print (ICALEN 0), all HRUs printed."""
    return every_series(run_standin(tmp_path_factory.mktemp("daily") / "TxtInOut", 1, 0, hrus=[]))


def tolerance(file_name, days):
    # The daily print's digits: E12.4, output.sub E10.3, output.hru F10.3.
    if file_name == "output.hru":
        return {"rel": 1e-3, "abs": 5e-4 * (days + 1)}
    return {"rel": 5e-3 if file_name == "output.sub" else 1e-3, "abs": 2e-3 if file_name == "output.sub" else 1e-30}


@pytest.mark.parametrize("iprint, icalen, steps", [
    (1, 1, 1096), (0, 1, 1096), (2, 1, 1096),  # ICALEN 1: daily, MO DA YR
    (0, 0, 36), (2, 0, 3),
])
def test_every_print_is_the_days_aggregated(tmp_path, daily, iprint, icalen, steps):
    folder = run_standin(tmp_path / "TxtInOut", iprint, icalen, hrus=[])
    printed = every_series(folder)
    assert printed.keys() == daily.keys()
    for key, (values, dates) in printed.items():
        assert len(values) == len(dates) == steps, key
        days, day_dates = daily[key]
        if steps == len(days):
            assert values == days, key
            continue
        rule = outputs.variable_aggregate(key[0], key[1])
        for value, start in zip(values, dates):
            of_step = [v for v, d in zip(days, day_dates) if d.year == start.year and (iprint == 2 or d.month == start.month)]
            expected = of_step[-1] if rule == outputs.LAST else sum(of_step) / (len(of_step) if rule == outputs.MEAN else 1)
            assert value == pytest.approx(expected, **tolerance(key[0], len(of_step))), (key, start, rule)
    # The stand-in fills its water balance, not only zeros.
    for key in [("output.rch", "SED_OUTtons", 1), ("output.sub", "WYLDmm", 1), ("output.hru", "SW_ENDmm", 2),
                ("output.rsv", "VOLUMEm3", 1), ("output.rsv", "EVAPm3", 1)]:
        assert any(printed[key][0]), key


def word_ends(line, count):
    return [m.end() for m in re.finditer(r"\S+", line)][:count]


def model_table(name):
    """The real model's table (the committed lines, or the real files)."""
    for path in (FIXTURES / name, REAL / name):
        if path.is_file():
            return path.read_text().splitlines()
    pytest.skip(f"{REAL} is absent: the real model's {name} is not on this machine")


# The words of a data line up to the first value after the area (output.rsv:
# the second value): label, numbers, the date, the area, a value.
PREFIX_WORDS = {("output.rch", True): 8, ("output.rch", False): 6, ("output.sub", True): 8,
                ("output.sub", False): 5, ("output.hru", True): 10, ("output.hru", False): 7,
                ("output.rsv", True): 5, ("output.rsv", False): 5}


@pytest.mark.parametrize("step, iprint, icalen", [("daily", 1, 1), ("monthly", 0, 0), ("yearly", 2, 0)])
@pytest.mark.parametrize("file_name", FILES)
def test_the_standin_prints_the_models_layouts(tmp_path, file_name, step, iprint, icalen):
    real = model_table(f"{step}-{file_name}")
    folder = run_standin(tmp_path / "TxtInOut", iprint, icalen)
    ours = (folder / file_name).read_text().splitlines()
    calendar = step == "daily" and file_name != "output.rsv"
    width = outputs.layout(file_name, "").width
    assert outputs.header_columns(ours[8], calendar, width) == outputs.header_columns(real[8], calendar, width)
    assert ours[8].rstrip() == real[8].rstrip()
    count = PREFIX_WORDS[file_name, calendar]
    assert word_ends(ours[9], count) == word_ends(real[9], count)
    assert len(ours[9]) == len(real[9])
    if step != "daily":
        # the summary line (MON the year) and the averages line (MON 3.0 here, 2.0 in the model's run)
        for pick in (lambda lines: next(l for l in lines[9:] if re.search(r"\s19\d\d[ .]", l[:40])),
                     lambda lines: next((l for l in lines[9:] if re.search(r"\d\.0[ .]", l[:40])), None)):
            theirs, mine = pick(real), pick(ours)
            assert (theirs is None) == (mine is None) == (file_name == "output.rsv" and theirs is None)
            if theirs is not None and mine is not None:
                assert word_ends(mine, count) == word_ends(theirs, count) and len(mine) == len(theirs)


def test_output_rsv_is_its_header_where_no_reservoir_is_routed(sample):
    origin = sample / "TxtInOut"
    subprocess.run([sys.executable, str(model.STANDIN), "."], cwd=origin, check=True)
    assert len((origin / "output.rsv").read_text().splitlines()) == 9
    assert project.reservoir_count(origin) == 0
    with pytest.raises(CalibrationError, match="routes through no reservoir"):
        SWAT2012.reader(origin, "output.rsv", "VOLUMEm3", 1, "series v")


@pytest.mark.parametrize("hrus, printed", [([1], ["000010001"]), ([2], ["000010013"]), ([], ["000010001", "000010013"])])
def test_output_hru_prints_the_hrus_file_cio_lists(tmp_path, hrus, printed):
    folder = run_standin(tmp_path / "TxtInOut", 1, 1, hrus=hrus, fig=None)
    lines = (folder / "output.hru").read_text().splitlines()[9:]
    assert [line.split()[2] for line in lines[:len(printed)]] == printed and len(lines) == 1096 * len(printed)


def test_the_daily_flow_is_the_one_the_sample_was_made_from(tmp_path, monkeypatch):
    # make_observed.py makes the sample's observed series of the stand-in's
    # flow with known parameters and seeded noise: the same flow makes the
    # same file.
    from utility_calibration.sample import make_observed

    shutil.copytree(SAMPLE, tmp_path / "sample")
    monkeypatch.setattr(make_observed, "HERE", tmp_path / "sample")
    make_observed.main()
    assert (tmp_path / "sample" / "observed_flow.csv").read_text() == (SAMPLE / "observed_flow.csv").read_text()
