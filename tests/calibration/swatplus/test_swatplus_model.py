"""The SWAT+ model reads what we write: runs where UTILITY_SWATPLUS_MODEL
names the SWAT+ executable and UTILITY_SWATPLUS_PROJECT a project (its
TxtInOut, or the folder holding it); skipped otherwise. Each run works in a
copy of the project (about a second a run).

Checked: a null trial gives channel_sd_day.txt byte for byte as the
untouched project does; a condition and a layer range of calibration.cal
are read (the changed values show in the flow, and a condition or a layer
the project lacks changes nothing); the printed steps worked out from
time.sim and print.prt are the lines the model prints."""

import datetime
import os
import shutil
import stat
import subprocess
from pathlib import Path

import pytest

# The series' scores come from spotpy, one of the calibration command's dependencies.
pytest.importorskip("spotpy")

from utility_calibration.series import SeriesDefinition  # noqa: E402
from utility_calibration.swatplus.changes import (
    check_changes,
    chg_files,
    name_chg_files,
    parse_table,
    read_cal_parms,
    read_own_records,
    write_calibration,
)
from utility_calibration.swatplus.effect import probe_values, without_effect
from utility_calibration.swatplus.outputs import print_changes, output_reader
from utility_calibration.swatplus.project import outlet_channel, read_period

MODEL = os.environ.get("UTILITY_SWATPLUS_MODEL", "")
PROJECT = os.environ.get("UTILITY_SWATPLUS_PROJECT", "")

pytestmark = pytest.mark.skipif(
    not (MODEL and PROJECT and Path(MODEL).is_file() and Path(PROJECT).is_dir()),
    reason="UTILITY_SWATPLUS_MODEL and UTILITY_SWATPLUS_PROJECT do not name the SWAT+ executable and a project",
)

DONE = "Execution successfully completed"
OUTPUT = "channel_sd_day.txt"


def origin():
    path = Path(PROJECT)
    return path / "TxtInOut" if (path / "TxtInOut" / "file.cio").is_file() else path


def copy(tmp_path, name="run"):
    folder = tmp_path / name
    shutil.copytree(origin(), folder)
    for path in folder.iterdir():
        path.chmod(path.stat().st_mode | stat.S_IWRITE)
    print_changes(folder, [("channel_sd", "daily")])
    return folder


def run(folder):
    done = subprocess.run([MODEL], cwd=folder, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0 and DONE in done.stdout[-500:], done.stdout[-500:] + done.stderr[-500:]


def trial(folder, table, values):
    """One trial as the calibration makes it: the project's own records, then the table's."""
    cal_parms, calibration = name_chg_files(folder)
    own = read_own_records(origin() / calibration)
    changes = check_changes(parse_table(table, "table"), read_cal_parms(folder / cal_parms), folder / cal_parms)
    write_calibration(folder / calibration, own, changes, values)
    run(folder)
    return (folder / OUTPUT).read_bytes()


@pytest.fixture(scope="module")
def untouched(tmp_path_factory):
    folder = copy(tmp_path_factory.mktemp("untouched"))
    run(folder)
    return folder, (folder / OUTPUT).read_bytes()


def flow(folder):
    period = read_period(folder)
    return output_reader(folder, period, OUTPUT, "flo_out", outlet_channel(folder)).read(folder)


def test_the_project_has_its_own_records():
    # what the other tests rely on: the project comes with records of its own
    _, calibration = chg_files(origin())
    assert calibration is not None and read_own_records(origin() / calibration).count > 0


def test_null_trial_reproduces_the_untouched_output(tmp_path, untouched):
    folder = copy(tmp_path)
    got = trial(folder, "r__esco.hru -0.5 0.5\na__alpha.aqu -0.1 0.1\np__petco.hru -50 50\nr__awc(1-2).sol -0.2 0.2",
                [0, 0, 0, 0])
    assert got == untouched[1]
    # the origin is as it was
    assert (origin() / "calibration.cal").read_bytes() != (folder / "calibration.cal").read_bytes()


def test_a_trial_changes_the_flow(tmp_path, untouched):
    folder = copy(tmp_path)
    trial(folder, "v__petco.hru 0 1.5", [0.0])
    before, after = flow(untouched[0]), flow(folder)
    assert len(after) == len(before) == len(read_period(folder).dates("daily"))
    # less evapotranspiration, more flow
    assert sum(after) > 1.05 * sum(before)


def test_a_condition_is_read(tmp_path, untouched):
    # the project's soils have one hydrologic group: exactly that record changes anything
    changed = []
    for group in "ABCD":
        folder = copy(tmp_path, group)
        changed.append(trial(folder, f"v__esco.hru hsg={group} 0 1", [0.05]) != untouched[1])
    assert changed.count(True) == 1


def test_a_layer_range_is_read(tmp_path, untouched):
    outputs = {}
    for layers in ("(1-2)", "(3-5)", "", "(9)"):
        folder = copy(tmp_path, layers.strip("()") or "all")
        outputs[layers] = trial(folder, f"r__awc{layers}.sol -0.5 0.5", [0.5])
    assert outputs["(1-2)"] != untouched[1] and outputs["(3-5)"] != untouched[1]
    assert len({outputs["(1-2)"], outputs["(3-5)"], outputs[""]}) == 3
    # a layer the soils lack changes nothing
    assert outputs["(9)"] == untouched[1]


def set_line(folder, name, number, words):
    path = folder / name
    lines = path.read_text().splitlines()
    lines[number - 1] = "  ".join(map(str, words))
    path.write_text("\n".join(lines) + "\n")


@pytest.mark.parametrize("time, window, printed, file_name, step", [
    # a window of dates with an interval, after skipped years
    ((1, 2010, 0, 2016), (2, 45, 2013, 300, 2015, 3), "y n n y", "channel_sd_day.txt", "daily"),
    # a simulation that starts and ends inside a month and a year
    ((100, 2010, 200, 2013), (1, 0, 0, 0, 0, 1), "n y n y", "channel_sd_mon.txt", "monthly"),
    ((100, 2010, 200, 2013), (1, 0, 0, 0, 0, 1), "n n y y", "channel_sd_yr.txt", "yearly"),
])
def test_printed_steps_are_the_model_lines(tmp_path, time, window, printed, file_name, step):
    folder = copy(tmp_path)
    set_line(folder, "time.sim", 3, [*time, 0])
    set_line(folder, "print.prt", 3, window)
    lines = (folder / "print.prt").read_text().splitlines()
    lines = [f"channel_sd  {printed}" if line.split()[:1] == ["channel_sd"] else line for line in lines]
    (folder / "print.prt").write_text("\n".join(lines) + "\n")
    run(folder)
    printed_lines = (folder / file_name).read_text().splitlines()[3:]
    model_dates = [datetime.date(int(w[3]), int(w[1]), int(w[2])) for w in map(str.split, printed_lines)]
    dates = read_period(folder).dates(step)
    # monthly and yearly lines carry the step's last day; the series keys them by its first
    assert [d.replace(day=1) if step == "monthly" else d.replace(month=1, day=1) if step == "yearly" else d
            for d in model_dates] == dates


def test_the_parameters_that_change_nothing_are_named(tmp_path, untouched):
    # a rice paddy uses no curve number: cn2 alone changes nothing; petco, esco and perco change the flow
    table = "r__cn2.hru -0.2 0.2\nv__petco.hru 0.2 1.2\nv__esco.hru 0.1 0.9\nr__perco.hru -0.5 0.5"
    changes = parse_table(table, "table")
    base = {"flow": flow(untouched[0])}
    probed = []
    for number, change in enumerate(changes):
        runs = []
        for value in probe_values(change):
            folder = copy(tmp_path, f"{number}-{value}")
            trial(folder, change.text + f" {change.low} {change.high}", [value])
            runs.append({"flow": flow(folder)})
        probed.append(runs)
    assert without_effect(changes, base, probed) == (
        "changed nothing in the calibrated series (each tried alone against the untouched project): r__cn2.hru at 0.2")


def tree(folder):
    return {p.relative_to(folder): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


def test_the_checks_before_the_first_trial(tmp_path):
    from utility_calibration.swatplus.kind import SWATPLUS
    from utility_calibration.swatplus.model import SwatPlusModel
    from utility_calibration.swatplus.outputs import column_unit
    from utility_calibration.swatplus.writes import check

    before = tree(origin())
    (tmp_path / "table.txt").write_text("r__cn2.hru -0.2 0.2\nv__petco.hru 0 2\nv__esco.hru 0.1 0.9\n")
    files = ["channel_sd_day.txt", "channel_sdmorph_day.txt"]
    definitions = [SeriesDefinition(f"s{n}", f, "flo_out", 1, tmp_path / "x.csv", 1.0, "m3/s") for n, f in enumerate(files)]
    plan = SWATPLUS.plan(origin(), SWATPLUS.table(origin(), tmp_path / "table.txt"), definitions)
    assert plan.notes == ("v__petco.hru: the model clamps petco to 0..1.5 (cal_parms.cal); the range 0 to 2 leaves it",)
    readers = [(d.name, SWATPLUS.reader(origin(), d.file, d.variable, d.object, d.name)) for d in definitions]
    said, first = check(plan.writes[0], origin(), readers, SwatPlusModel(MODEL).run, tmp_path / "scratch", workers=2)
    assert said[-1] == ("changed nothing in the calibrated series (each tried alone against the untouched "
                        "project): r__cn2.hru at 0.2")
    assert [column_unit(first / f, "flo_out") for f in files] == ["m3/s", "m3/s"]
    day, morph = (read.read(first) for _, read in readers)
    # the channel and the morphology tables print the same outflow
    assert len(day) == 4017 and day == morph
    assert tree(origin()) == before
