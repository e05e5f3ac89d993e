"""The calibration example, examples/calibrate.py, on the bundled sample project.

The example is the README's main job: copy the project once per worker,
write each trial's values into .gw, .hru, .sol and .ops files, run the
(stand-in) model, read the simulated flow and score it. These tests run it
with threads and on a local Dask cluster, and read every trial's files back
the way the model reads them, right after the trial ran.
"""

import csv
import importlib.util
import math
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import pytest

import utility

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"
PROJECT = EXAMPLES / "project"


@pytest.fixture(scope="module")
def calibrate():
    module_source = importlib.util.spec_from_file_location("calibrate", EXAMPLES / "calibrate.py")
    module = importlib.util.module_from_spec(module_source)
    sys.modules["calibrate"] = module  # dataclasses look their module up by name
    module_source.loader.exec_module(module)
    yield module
    del sys.modules["calibrate"]


def read_table(path):
    with path.open(newline="", encoding="utf-8") as table:
        return [row for row in csv.reader(table) if row and not row[0].startswith("#")]


@pytest.fixture(scope="module")
def parameters():
    """(name, file pattern, rule, locator) of each calibrated parameter, in table order."""
    return [(r[0], r[1], r[2], r[5] if len(r) > 5 else "") for r in read_table(PROJECT / "parameters.csv")]


def snapshot(folder):
    return {p.relative_to(folder): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


def meant(rule, base, value):
    if rule == "relative":
        return (value + 1.0) * base
    if rule == "additive":
        return value + base
    return value


# How closely a written value reads back, by the text each file kind gets:
# ordinary files "%f" (6 decimals), soil layers 4 decimals, operations field 7
# two decimals (Fortran f6.2).
TOLERANCE = {"ordinary": 1e-6, "soil": 1e-4, "ops": 0.005}


def kind(file_name):
    return {"sol": "soil", "ops": "ops"}.get(file_name.rsplit(".", 1)[-1], "ordinary")


@pytest.fixture
def recorded(calibrate, monkeypatch):
    """trial -> (values, working folder, what its files held after the model ran)."""
    origin = PROJECT / "TxtInOut"
    record = {}
    original = calibrate.run_trial

    def run_and_read(setup, folder, trial, values):
        result = original(setup, folder, trial, values)
        # The thread's next trial starts only after this returns, so the
        # files still hold this trial's values.
        held = {}
        for pattern in {p.files for p in setup.parameters}:
            for path in sorted(origin.glob(pattern)):
                names = [p.name for p in setup.parameters if p.files == pattern]
                locators = [p.locator for p in setup.parameters if p.files == pattern]
                held[path.name] = utility.read_value_swat(str(folder), path.name, names, locators, 0)
        record[trial] = (np.array(values), Path(folder), held)
        return result

    monkeypatch.setattr(calibrate, "run_trial", run_and_read)
    return record


def check_trials(record, results, samples, parameters):
    origin = PROJECT / "TxtInOut"
    assert sorted(record) == [r.trial for r in results] == list(range(len(samples)))
    for result in results:
        assert math.isfinite(result.nse), result
        values, folder, held = record[result.trial]
        np.testing.assert_array_equal(values, samples[result.trial])
        for position, (name, pattern, rule, locator) in enumerate(parameters):
            files = sorted(p.name for p in origin.glob(pattern))
            assert files, pattern
            for file_name in files:
                base = utility.read_value_swat(str(origin), file_name, [name], [locator] if locator else [], 0)[name]
                expected = [meant(rule, b, values[position]) for b in base]
                got = held[file_name][name]
                assert got == pytest.approx(expected, abs=TOLERANCE[kind(file_name)]), (result.trial, file_name, name)


def test_threads_write_every_trial_and_score_it(calibrate, recorded, parameters, tmp_path):
    origin = PROJECT / "TxtInOut"
    before = snapshot(origin)
    setup = calibrate.load_setup(PROJECT)
    samples = calibrate.latin_hypercube(setup.parameters, 4, seed=11)

    results = calibrate.run_threads(setup, samples, 2, tmp_path / "work")

    check_trials(recorded, results, samples, parameters)
    # One working copy per worker thread, copied once and reused.
    folders = {folder for _, folder, _ in recorded.values()}
    assert 1 <= len(folders) <= 2
    assert sorted(p.name for p in (tmp_path / "work").iterdir()) == sorted(f.name for f in folders)
    # The origin is never written.
    assert snapshot(origin) == before


def test_dask_cluster_runs_trials_in_own_working_copies(calibrate, recorded, parameters):
    pytest.importorskip("distributed")
    setup = calibrate.load_setup(PROJECT)
    samples = calibrate.latin_hypercube(setup.parameters, 2, seed=5)
    scratch = Path(tempfile.gettempdir())
    copies_before = set(scratch.glob("utility-calibrate-*"))

    client = calibrate.local_dask_client(2, processes=False)
    try:
        results = calibrate.run_dask(setup, samples, client)
    finally:
        client.close()
        client.cluster.close()

    check_trials(recorded, results, samples, parameters)
    assert all(folder.parent.parent == scratch for _, folder, _ in recorded.values())
    # The workers' copies are removed at the end.
    assert set(scratch.glob("utility-calibrate-*")) == copies_before


def test_main_job_command_runs_end_to_end(tmp_path):
    out = tmp_path / "out"
    done = subprocess.run(
        [sys.executable, str(EXAMPLES / "calibrate.py"), "--trials", "3", "--workers", "2", "--out", str(out)],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        timeout=300,
    )
    assert done.returncode == 0, done.stderr
    assert "best trial" in done.stdout and "Nash-Sutcliffe" in done.stdout
    trials = read_table(out / "trials.csv")
    assert len(trials) == 1 + 3 and all(math.isfinite(float(row[-1])) for row in trials[1:])
    assert len(read_table(out / "best_flow.csv")) == 1 + len(read_table(PROJECT / "observed_flow.csv")) - 1
    if importlib.util.find_spec("matplotlib") is not None:
        assert (out / "best_flow.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    else:
        assert "matplotlib is not installed" in done.stdout
    # The thread workers' copies are removed when the run ends.
    assert [p.name for p in out.iterdir() if p.name.startswith("work-")] == []


def edit_parameters(project, line):
    with (project / "parameters.csv").open("a", encoding="utf-8") as table:
        table.write(line + "\n")


BAD_INPUT = [
    # a project folder that does not exist
    (None, "no project folder"),
    # a name that no .gw line carries
    ("NO_SUCH,*.gw,replace,0,1", "unknown parameter NO_SUCH"),
    # a whole-number value the writer leaves alone as an integer flag
    ("DEP_IMP,*.hru,replace,100,3000", "parameter DEP_IMP in 000010001.hru cannot be written"),
    # an operations locator beyond the file's lines
    ("CONT_P,*.ops,replace,0.5,1,9_8", "locator 9_8"),
    # a file pattern that matches nothing
    ("ALPHA_BF,*.gwx,replace,0,1", "no file matches *.gwx"),
    # a rule the writer does not know
    ("ALPHA_BF,*.gw,double,0,1", "unknown rule 'double'"),
]


@pytest.mark.parametrize("line, message", BAD_INPUT)
def test_bad_input_ends_with_one_line_error(calibrate, tmp_path, capsys, line, message):
    project = tmp_path / "project"
    if line is not None:
        shutil.copytree(PROJECT, project)
        edit_parameters(project, line)
    status = calibrate.main(["--project", str(project), "--trials", "2", "--out", str(tmp_path / "out"), "--no-progress"])
    err = capsys.readouterr().err
    assert status == 2
    assert err.count("\n") == 1 and err.startswith("calibrate.py: error: ") and message in err, err
