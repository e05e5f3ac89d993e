"""The command where Windows differs: a project, results folder and model
under paths with spaces and non-ASCII letters (on Windows with
backslashes, and the results on another drive than the project), a path
past Windows' MAX_PATH, model outputs with CR LF line ends or LF, and
output that goes to a file in a code page without the command's
characters."""

from __future__ import annotations

import csv
import os
import shutil
import string
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Iterator

import pytest

pytest.importorskip("spotpy")

from support.model_programs import program  # noqa: E402
from utility_calibration import cli, job  # noqa: E402
from utility_calibration.path_limits import MAX_PATH, long_paths_enabled  # noqa: E402
from utility_calibration.swat2012 import model  # noqa: E402

SAMPLE = job.SAMPLE

# The stand-in run as SWAT is, then its output tables given LINE_END.
STANDIN = """import pathlib, subprocess, sys
done = subprocess.run([sys.executable, {standin!r}, "."])
for table in pathlib.Path(".").glob("output.*"):
    lines = table.read_bytes().replace(b"\\r\\n", b"\\n").split(b"\\n")
    table.write_bytes({line_end!r}.join(lines))
print("Execution successfully completed")
sys.exit(done.returncode)
"""


def standin(path: Path, line_end: bytes = b"\n") -> Path:
    return program(path, STANDIN.format(standin=str(model.STANDIN), line_end=line_end))


def rows(out: Path) -> list[dict[str, str]]:
    with (out / "trials.csv").open(newline="", encoding="utf-8") as stream:
        return sorted(csv.DictReader(stream), key=lambda row: int(row["trial"]))


def scores(out: Path) -> list[dict[str, str]]:
    return [{k: v for k, v in row.items() if k not in ("copy", "model_s", "files_s")} for row in rows(out)]


def calibrate(project: Path, out: Path, swat: Path, *more: str) -> int:
    return cli.main(["--project", str(project), "--observed", str(project.parent / "observed_flow.csv"),
                     "--parameters", str(project.parent / "parameters.txt"), "--swat", str(swat), "--out", str(out),
                     "--trials", "3", "--workers", "1", "--seed", "5", "--no-progress", *more])


def project_in(folder: Path) -> Path:
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copytree(SAMPLE / "TxtInOut", folder / "TxtInOut")
    for name in ("observed_flow.csv", "parameters.txt"):
        shutil.copy(SAMPLE / name, folder / name)
    return folder / "TxtInOut"


def other_drive(than: Path) -> Path | None:
    """A writable folder on another drive letter than THAN's (under Wine,
    Z: maps the Linux root, where the temporary folder is on C:)."""
    drive = than.drive.upper()
    for letter in string.ascii_uppercase:
        root = Path(f"{letter}:\\")
        if f"{letter}:" == drive or letter in "AB" or not root.is_dir():
            continue
        for parent in (root / "tmp", root):
            try:
                return Path(tempfile.mkdtemp(prefix="utility-drive-", dir=parent))
            except OSError:
                continue
    return None


@pytest.fixture
def elsewhere(tmp_path: Path) -> Iterator[Path]:
    if os.name != "nt":
        pytest.skip("drive letters are Windows'")
    folder = other_drive(tmp_path)
    if folder is None:
        pytest.skip("no other drive letter to write on here")
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def test_a_project_results_and_model_under_spaces_and_non_ascii_letters(tmp_path: Path) -> None:
    home = tmp_path / "Users" / "José" / "SWAT projects"
    project = project_in(home / "Río Grande 中文")
    out = home / "results of José"
    swat = standin(home / "model folder" / "swat 2012")
    assert calibrate(project, out, swat) == 0
    found = rows(out)
    assert [r["status"] for r in found] == ["ok"] * 3
    if os.name == "nt":
        assert "\\" in str(out) and "/" not in str(out)  # given as Windows writes them
    assert (out / "summary.json").is_file()


def test_the_results_on_another_drive_than_the_project(tmp_path: Path, elsewhere: Path) -> None:
    project = project_in(tmp_path / "José" / "project")
    out = elsewhere / "results José"
    assert out.drive != project.drive
    assert calibrate(project, out, standin(tmp_path / "swat")) == 0
    assert [r["status"] for r in rows(out)] == ["ok"] * 3


def test_a_path_past_max_path_runs_or_is_refused_naming_the_limit(tmp_path: Path,
                                                                  capsys: pytest.CaptureFixture[str]) -> None:
    project = project_in(tmp_path / "project")
    deep = tmp_path.joinpath(*(f"a folder of results, level {n:02d}" for n in range(9)))
    assert len(str(deep)) > MAX_PATH
    status = calibrate(project, deep / "out", standin(tmp_path / "swat"))
    err = capsys.readouterr().err
    if long_paths_enabled():
        assert status == 0 and [r["status"] for r in rows(deep / "out")] == ["ok"] * 3
    else:
        assert status == 2 and len(err.splitlines()) == 1
        assert f"--out {deep / 'out'} is {len(str(deep / 'out'))} characters long" in err and "MAX_PATH" in err
        assert not deep.exists()  # refused before anything was made


@pytest.mark.parametrize("line_end", [b"\r\n", b"\n"], ids=["CR LF", "LF"])
def test_model_outputs_with_either_line_end_give_the_same_results(tmp_path: Path, line_end: bytes) -> None:
    project = project_in(tmp_path / "project")
    swat = standin(tmp_path / "swat", line_end)
    # The model's tables do end their lines so.
    trial = shutil.copytree(project, tmp_path / "one run")
    subprocess.run([str(swat)], cwd=trial, check=True, capture_output=True)
    printed = (trial / "output.rch").read_bytes()
    assert printed.count(b"\n") > 1000 and printed.count(b"\r\n") == (printed.count(b"\n") if line_end == b"\r\n" else 0)
    assert calibrate(project, tmp_path / "plain", standin(tmp_path / "plain-swat")) == 0
    assert calibrate(project, tmp_path / "out", swat) == 0
    assert scores(tmp_path / "out") == scores(tmp_path / "plain")
    assert all(r["status"] == "ok" for r in rows(tmp_path / "out"))


def test_output_to_a_file_in_a_code_page_without_its_characters_is_printed(tmp_path: Path) -> None:
    # SUFI-2's lines hold "≥", which cp1252 (Windows' code page for a file or a pipe) lacks.
    environment = dict(os.environ, PYTHONIOENCODING="cp1252:surrogateescape")  # as Wine's interpreter has it
    if "PYTHONPATH" in environment:  # the sources under test, from the child's folder too
        environment["PYTHONPATH"] = os.pathsep.join(str(Path(p).resolve()) for p in environment["PYTHONPATH"].split(os.pathsep))
    done = subprocess.run([sys.executable, "-m", "utility_calibration", "--algorithm", "sufi2", "--trials", "8",
                           "--iterations", "1", "--no-progress", "--out", str(tmp_path / "out")],
                          cwd=tmp_path, env=environment, capture_output=True)
    assert done.returncode == 0, done.stderr.decode("cp1252")
    assert b"?" in done.stdout and b"Traceback" not in done.stderr
