"""A resume resumes the same run: run.json keeps the settings that decide
the trials' design and their scores, the files by their content; a
--resume that differs in any of them is refused before any trial, with
each difference and both values, and leaves the results as they were; the
settings of where and how the trials run may change; a complete run is
said to be complete and nothing changes."""

from __future__ import annotations

import csv
import dataclasses
import hashlib
import json
import shutil
import sys
from pathlib import Path
from typing import Any, Callable

import pytest

pytest.importorskip("spotpy")

from utility_calibration import cli, job  # noqa: E402
from utility_calibration.options import Options  # noqa: E402
from utility_calibration.run_settings import RUN_FILE, Started, differences  # noqa: E402

SAMPLE = job.SAMPLE
TRIALS = 6


def tree(folder: Path) -> dict[str, str]:
    """Every file below FOLDER by its path, as a digest of its bytes."""
    return {p.relative_to(folder).as_posix(): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in sorted(folder.rglob("*")) if p.is_file()}


def rows(out: Path) -> list[dict[str, str]]:
    with (out / "trials.csv").open(newline="", encoding="utf-8") as stream:
        return sorted(csv.DictReader(stream), key=lambda r: int(r["trial"]))


def kept(out: Path) -> list[list[str]]:
    """What trials.csv says of each trial, less where and how long it ran."""
    return [[v for k, v in r.items() if k not in ("copy", "model_s", "files_s")] for r in rows(out)]


def flags(project: Path, out: Path) -> list[str]:
    return ["--project", str(project / "TxtInOut"), "--observed", str(project / "observed_flow.csv"),
            "--parameters", str(project / "parameters.txt"), "--trials", str(TRIALS), "--out", str(out), "--no-progress"]


def options(project: Path, out: Path, **given: Any) -> Options:
    return Options(**{"project": project / "TxtInOut", "observed": project / "observed_flow.csv",
                      "parameters": project / "parameters.txt", "trials": TRIALS, "out": out, "progress": False, **given})


@pytest.fixture(scope="module")
def first(tmp_path_factory: pytest.TempPathFactory) -> tuple[Path, Path]:
    """A project and a complete run of it with the default settings."""
    base = tmp_path_factory.mktemp("first")
    project = base / "project"
    shutil.copytree(SAMPLE, project)
    out = base / "out"
    job.calibrate(options(project, out), say=lambda line: None)
    return project, out


@pytest.fixture
def again(first: tuple[Path, Path], tmp_path: Path) -> tuple[Path, Path]:
    """A copy of the project and of the first run's results, for a test to change."""
    project, out = tmp_path / "project", tmp_path / "out"
    shutil.copytree(first[0], project)
    shutil.copytree(first[1], out)
    return project, out


def interrupt(out: Path, ended: int = 2) -> None:
    """As an interrupted run leaves its results: ENDED trials."""
    lines = (out / "trials.csv").read_text(encoding="utf-8").splitlines(keepends=True)
    (out / "trials.csv").write_text("".join(lines[: 1 + ended]), encoding="utf-8")
    (out / "status.txt").write_text(f"failed after {ended} trials: interrupted\n", encoding="utf-8")


def edit(path: Path, old: str, new: str) -> None:
    text = path.read_text(encoding="utf-8")
    assert old in text
    path.write_text(text.replace(old, new, 1), encoding="utf-8")


def swat_script(tmp: Path) -> str:
    script = tmp / "swat"
    script.write_text(f'#!/bin/sh\nexec "{sys.executable}" -c "print(1)"\n')
    script.chmod(0o755)
    return str(script)


# Each row: the flags a resume adds (the last of a flag is the one taken),
# what it changes first in the project, and what the refusal names.
REFUSED = [
    # the issue's own: another seed
    (["--seed", "5"], None, "--resume: the run was started with --seed 2022, not 5"),
    # more trials would add trials of another design
    (["--trials", "7"], None, "--trials 6, not 7"),
    # another objective would score the same trials otherwise
    (["--objective", "KGE"], None, "--objective NSE, not KGE"),
    (["--algorithm", "dds"], None, "--algorithm lhs, not dds"),
    (["--warm-up", "30"], None, "--warm-up 0, not 30"),
    (["--missing", "-999"], None, "--missing none, not -999"),
    # two differences, one line naming each
    (["--calibration", "1983-01-01:1984-06-30", "--validation", "1984-07-01:1985-12-31"], None,
     "--calibration none, not 1983-01-01:1984-06-30; --validation none, not 1984-07-01:1985-12-31"),
    # the files by content, whatever their paths: the table, the observed series, one file of the project, a file added
    ([], lambda p: edit(p / "parameters.txt", "v__SURLAG.hru     0.5  10", "v__SURLAG.hru     0.5  12"), "--parameters "),
    ([], lambda p: edit(p / "observed_flow.csv", "1983-01-01,0.0829", "1983-01-01,0.0830"), "--observed "),
    ([], lambda p: edit(p / "TxtInOut" / "000010001.gw", "11/30/2022", "12/01/2022"), ": 000010001.gw changed"),
    ([], lambda p: (p / "TxtInOut" / "extra.pcp").write_text("1\n"), ": extra.pcp added"),
    (["--limits", "{project}/limits.txt"], lambda p: (p / "limits.txt").write_text("CN2 40 90\n"),
     "--limits none, not {project}/limits.txt (SHA-256 "),
    pytest.param(["--swat", "{swat}"], None, "--swat the stand-in model, not {swat} (SHA-256 ",
                 marks=pytest.mark.skipif(sys.platform == "win32", reason="the model is a shell script")),
]


@pytest.mark.parametrize("changed, change, message", REFUSED)
def test_a_resume_with_other_settings_is_refused_and_changes_nothing(
        again: tuple[Path, Path], tmp_path: Path, capsys: pytest.CaptureFixture[str], changed: list[str],
        change: Callable[[Path], None] | None, message: str) -> None:
    project, out = again
    interrupt(out)
    if change is not None:
        change(project)
    before = tree(out)
    names = {"project": project, "swat": swat_script(tmp_path) if "{swat}" in message else ""}
    given = [word.format(**names) for word in changed]
    status = cli.main([*flags(project, out), "--resume", *given])
    err = capsys.readouterr().err
    assert status == 2
    assert err.count("\n") == 1 and err.startswith("utility-calibrate: error: --resume: the run was started with ")
    assert message.format(**names) in err, err
    # Those differences alone: the project copied elsewhere is the same project.
    assert err.count(", not ") == message.count(", not ") or "; " not in message and err.count(", not ") == 1, err
    # Refused before any trial and before anything was written.
    assert tree(out) == before and not list(out.glob("work-*"))


# Each row: what a resume of an interrupted run changes, in its options and in the project.
MAY_CHANGE = [
    ({"workers": 1}, None),
    ({"work": "{tmp}/work"}, None),
    ({"keep_work": True}, None),
    ({"progress": True}, None),
    ({"model_timeout": 120.0}, None),
    ({"max_failures": 0.5}, None),
    # the outlet given as the default takes it
    ({"reach": 1}, None),
    # the model's outputs beside the project's inputs are no input
    ({}, lambda p: (p / "TxtInOut" / "output.std").write_text("printed by an earlier model run\n")),
    # the same bytes, touched
    ({}, lambda p: (p / "observed_flow.csv").write_bytes((p / "observed_flow.csv").read_bytes())),
]


@pytest.mark.parametrize("changed, change", MAY_CHANGE)
def test_a_resume_may_change_where_and_how_the_trials_run(
        first: tuple[Path, Path], again: tuple[Path, Path], tmp_path: Path, changed: dict[str, Any],
        change: Callable[[Path], None] | None) -> None:
    project, out = again
    interrupt(out)
    if change is not None:
        change(project)
    given = {k: (Path(str(v).format(tmp=tmp_path)) if isinstance(v, str) else v) for k, v in changed.items()}
    (tmp_path / "work").mkdir()
    lines = job.calibrate(options(project, out, resume=True, **given), say=lambda line: None)
    assert "2 trials taken from the results of the earlier run" in lines
    assert (out / "status.txt").read_text(encoding="utf-8") == f"complete: {TRIALS} trials\n"
    # The project copied elsewhere is the same project: the same trials, to the bit.
    assert kept(out) == kept(first[1])


def test_dask_may_run_the_rest_of_a_threads_run(first: tuple[Path, Path], again: tuple[Path, Path]) -> None:
    pytest.importorskip("distributed")
    project, out = again
    interrupt(out)
    job.calibrate(options(project, out, resume=True, dask=True), say=lambda line: None)
    assert kept(out) == kept(first[1])


@pytest.mark.parametrize("changed", [[], ["--workers", "1", "--keep-work"]])
def test_a_resume_of_a_complete_run_says_so_and_changes_nothing(
        again: tuple[Path, Path], capsys: pytest.CaptureFixture[str], changed: list[str]) -> None:
    project, out = again
    before = tree(out)
    times = {p.name: p.stat().st_mtime_ns for p in out.iterdir()}
    assert cli.main([*flags(project, out), "--resume", *changed]) == 0
    said = capsys.readouterr().out
    assert said == f"--resume: the run in {out} is complete ({TRIALS} trials): nothing was changed; --overwrite starts it again\n"
    assert tree(out) == before and {p.name: p.stat().st_mtime_ns for p in out.iterdir()} == times


def test_results_of_a_version_before_run_json_resume_as_they_did(first: tuple[Path, Path], again: tuple[Path, Path],
                                                                  capsys: pytest.CaptureFixture[str]) -> None:
    project, out = again
    interrupt(out)
    (out / RUN_FILE).unlink()
    lines = job.calibrate(options(project, out, resume=True), say=lambda line: None)
    assert "2 trials taken from the results of the earlier run" in lines and kept(out) == kept(first[1])
    # From now on the folder keeps the run's settings.
    interrupt(out)
    assert cli.main([*flags(project, out), "--resume", "--seed", "5"]) == 2
    assert "--seed 2022, not 5" in capsys.readouterr().err


def test_overwrite_starts_another_run_with_its_own_settings(again: tuple[Path, Path], capsys: pytest.CaptureFixture[str]) -> None:
    project, out = again
    job.calibrate(options(project, out, seed=5, overwrite=True), say=lambda line: None)
    assert json.loads((out / RUN_FILE).read_text(encoding="utf-8"))["settings"]["--seed"] == 5
    interrupt(out)
    assert cli.main([*flags(project, out), "--resume"]) == 2
    assert "--seed 5, not 2022" in capsys.readouterr().err


def test_the_threshold_of_iterations_is_part_of_the_design(tmp_path: Path, capsys: pytest.CaptureFixture[str]) -> None:
    # SUFI-2's next ranges come from the behavioural trials of the one before;
    # a single iteration's threshold only chooses among the same trials
    # (GLUE's test resumes with a lower one).
    pytest.importorskip("scipy")
    out = tmp_path / "out"
    run = ["--algorithm", "sufi2", "--iterations", "2", "--trials", "8", "--out", str(out), "--no-progress"]
    assert cli.main([*run, "--behavioural", "0.1"]) == 0
    interrupt(out, 10)
    capsys.readouterr()
    assert cli.main([*run, "--behavioural", "0.2", "--resume"]) == 2
    assert "--behavioural 0.1, not 0.2" in capsys.readouterr().err


def test_a_difference_names_both_values_and_the_files_that_differ() -> None:
    project = {"path": "/a/TxtInOut", "sha256": "1" * 64}
    before = Started({"--project": project, "--seed": 2022, "--behavioural": 0.5, "--missing": []},
                     {"--project": {"a.hru": "1", "b.gw": "2", "c.sol": "3", "d.mgt": "4", "e.chm": "5", "f.sol": "6"}})
    moved = dataclasses.replace(before, settings={**before.settings, "--project": {"path": "/b/TxtInOut", "sha256": "1" * 64}})
    assert differences(before, moved) == []  # by content, not by path
    now = Started({"--project": {"path": "/b/TxtInOut", "sha256": "2" * 64}, "--seed": 2022, "--behavioural": 0.25,
                   "--missing": [-999.0, -99.0], "--new-setting": 1},
                  {"--project": {"a.hru": "9", "b.gw": "9", "c.sol": "9", "d.mgt": "9", "e.chm": "5", "g.pcp": "7"}})
    assert differences(before, now) == [
        f"--project /a/TxtInOut (SHA-256 {'1' * 12}), not /b/TxtInOut (SHA-256 {'2' * 12}): a.hru, b.gw, c.sol and 1 more "
        "changed; g.pcp added; f.sol removed",
        "--behavioural 0.5, not 0.25",
        "--missing none, not -999,-99",
    ]
