"""The project is never written: every run the command refuses, each row
of the bad-input table and the refusals of the results folder's settings
and of the observed files, leaves the project's files byte for byte as they
were, and adds none."""

from __future__ import annotations

import hashlib
import json
import shutil
from pathlib import Path

import pytest

pytest.importorskip("spotpy")

from test_calibrate import BAD_INPUT, SAMPLE, edit_table  # noqa: E402
from utility_calibration import cli  # noqa: E402


def tree(folder: Path) -> dict[str, str]:
    """Every file and folder below FOLDER by its path; a file as a digest of its bytes."""
    return {p.relative_to(folder).as_posix(): hashlib.sha256(p.read_bytes()).hexdigest() if p.is_file() else "folder"
            for p in sorted(folder.rglob("*"))}


NEGATIVE = "date,flow_cms\n1983-01-01,0.08\n1983-01-02,-999\n1983-01-03,0.08\n"

MORE = [
    # a missing-value code taken for a flow
    (["--observed", "{tmp}/negative.csv"], None, "negative.csv line 3: -999 is below 0"),
    # a resume of a run of other settings
    (["--out", "{tmp}/started", "--resume", "--seed", "5"], None, "--resume: the run was started with --seed 2022, not 5"),
    # a validation period after the simulated period
    (["--calibration", "1983-01-01:1983-12-31", "--validation", "2030-01-01:2030-12-31"], None,
     "lies outside the simulated period"),
    # both at once: the project's folder as the results folder
    (["--out", "{project}"], None, "lies inside the project"),
]


@pytest.mark.parametrize("flags, line, message", BAD_INPUT + MORE)
def test_a_refused_run_leaves_the_project_as_it_was(tmp_path: Path, capsys: pytest.CaptureFixture[str], flags: list[str],
                                                    line: str | None, message: str) -> None:
    sample = tmp_path / "project"
    shutil.copytree(SAMPLE, sample)
    (tmp_path / "file").write_text("")
    (tmp_path / "earlier").mkdir()
    (tmp_path / "earlier" / "trials.csv").write_text("trial\n")
    (tmp_path / "negative.csv").write_text(NEGATIVE)
    (tmp_path / "started").mkdir()
    (tmp_path / "started" / "trials.csv").write_text("trial\n")
    (tmp_path / "started" / "run.json").write_text(json.dumps({"format": 1, "settings": {"--seed": 2022}}))
    if line is not None:
        edit_table(sample, line)
    flags = [f.format(tmp=tmp_path, project=sample / "TxtInOut") for f in flags]
    # Every row against the copy: the bundled sample's place taken by it.
    if "--project" not in flags:
        flags = ["--project", str(sample / "TxtInOut"), "--observed", str(sample / "observed_flow.csv"), *flags]
    if line is not None or "--parameters" not in flags:
        flags += ["--parameters", str(sample / "parameters.txt")]
    if line is not None and "--observed" not in flags:
        flags += ["--observed", str(sample / "observed_flow.csv")]
    if "--out" not in flags:
        flags += ["--out", str(tmp_path / "out")]
    if "--trials" not in flags:
        flags += ["--trials", "2"]
    before = tree(sample)
    status = cli.main([*flags, "--no-progress"])
    err = capsys.readouterr().err
    assert status == 2 and err.count("\n") == 1 and message.format(tmp=tmp_path) in err, err
    assert tree(sample) == before
