"""Where a run's files go: every file lies under --out or --work-dir (the
checks before the first trial too, never in the system's temporary folder);
a failed or timed-out trial's model output is kept in --out/logs and its
reason names the kept files; a check that fails keeps its folder, named in
the message; report.html's title names the project, not where the package
is installed."""

from __future__ import annotations

import csv
import os
import re
import shutil
import sys
import tempfile
from pathlib import Path
from typing import Any, Callable, Sequence

import pytest

pytest.importorskip("spotpy")

from utility_calibration import cli, job  # noqa: E402
from utility_calibration.contract import Model, Plan, Reader  # noqa: E402
from utility_calibration.errors import CalibrationError  # noqa: E402
from utility_calibration.swat2012 import model  # noqa: E402
from utility_calibration.swat2012.kind import Swat2012  # noqa: E402
from utility_calibration.trial import WorkingCopies  # noqa: E402

POSIX = pytest.mark.skipif(sys.platform == "win32", reason="the stand-in SWAT executables are shell scripts")

# The stand-in run as SWAT ends, except in the working copy that holds trial
# 3, where it says why on both streams and fails, or (HANG) never ends.
SWAT = """#!/bin/sh
case "$(cat calibration-trial.txt 2>/dev/null)" in "trial 3:"*)
  echo " reading the HRU files of trial 3"; echo "ERROR: trial 3 breaks" >&2; {hang}exit 1;; esac
"{python}" "{standin}" . || exit 1
echo " Execution successfully completed"
"""


def swat(folder: Path, hang: bool = False) -> Path:
    path = folder / ("hanging-swat" if hang else "swat")
    path.write_text(SWAT.format(python=sys.executable, standin=model.STANDIN, hang="sleep 60; " if hang else ""))
    path.chmod(0o755)
    return path


def rows(out: Path) -> list[dict[str, str]]:
    with (out / "trials.csv").open(newline="", encoding="utf-8") as stream:
        return sorted(csv.DictReader(stream), key=lambda row: int(row["trial"]))


def files(folder: Path) -> list[str]:
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


@POSIX
@pytest.mark.parametrize("hang, status, says", [(False, "failed", "ERROR: trial 3 breaks"),
                                                (True, "timeout", "ran past --model-timeout 2 s")])
def test_a_failed_trial_s_log_is_kept_and_named(tmp_path: Path, hang: bool, status: str, says: str) -> None:
    out = tmp_path / "out"
    assert cli.main(["--out", str(out), "--trials", "6", "--workers", "1", "--swat", str(swat(tmp_path, hang)),
                     "--model-timeout", "2", "--max-failures", "0.5", "--no-progress"]) == 0
    failed = rows(out)[2]
    assert (failed["trial"], failed["status"]) == ("3", status) and says in failed["reason"]
    log, err = out.resolve() / "logs" / "trial-3.log", out.resolve() / "logs" / "trial-3.err"
    # The reason names the kept copies, not the working copy's, which the next trial overwrote.
    assert f"{log} and {err}" in failed["reason"] and "copy-1/model.log" not in failed["reason"]
    assert log.read_text() == " reading the HRU files of trial 3\n"
    assert err.read_text() == "ERROR: trial 3 breaks\n"
    # Only the failed trial's output is kept; the working copies are gone with the run.
    assert sorted(p.name for p in (out / "logs").iterdir()) == ["trial-3.err", "trial-3.log"]
    assert not list(out.glob("work-*"))


@POSIX
def test_a_new_run_does_not_keep_an_earlier_run_s_logs(tmp_path: Path) -> None:
    out = tmp_path / "out"
    assert cli.main(["--out", str(out), "--trials", "6", "--workers", "1", "--swat", str(swat(tmp_path)),
                     "--max-failures", "0.5", "--no-progress"]) == 0
    assert (out / "logs" / "trial-3.log").exists()
    assert cli.main(["--out", str(out), "--trials", "3", "--overwrite", "--no-progress"]) == 0
    assert list((out / "logs").iterdir()) == []


@pytest.fixture
def watched_scratch(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> tuple[Path, Path]:
    """The system's temporary folder and the working folder, empty folders
    of their own; whatever is made in the temporary folder stays there (its
    removal is refused), so that a file written and removed during the run
    still shows."""
    scratch, here = tmp_path / "tmp", tmp_path / "here"
    scratch.mkdir()
    here.mkdir()
    for name in ("TMPDIR", "TEMP", "TMP"):
        monkeypatch.setenv(name, str(scratch))
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    monkeypatch.chdir(here)

    def kept(remove: Callable[..., None]) -> Callable[..., None]:
        def refused(path: Any, *args: Any, **kwargs: Any) -> None:
            if Path(os.path.abspath(path)).is_relative_to(scratch):
                return
            remove(path, *args, **kwargs)
        return refused

    for module, name in ((shutil, "rmtree"), (os, "unlink"), (os, "remove"), (os, "rmdir")):
        monkeypatch.setattr(module, name, kept(getattr(module, name)))
    return scratch, here


@POSIX
@pytest.mark.parametrize("flags", [
    ["--trials", "4"],
    ["--trials", "4", "--keep-work", "--work-dir", "{work}"],
    ["--trials", "6", "--algorithm", "sobol", "--workers", "1", "--swat", "{swat}"],  # trial 3 fails: the run stops
], ids=["out", "work-dir", "failed-run"])
def test_no_file_is_written_outside_out_and_work_dir(tmp_path: Path, watched_scratch: tuple[Path, Path],
                                                     flags: list[str]) -> None:
    scratch, here = watched_scratch
    work = tmp_path / "work"
    work.mkdir()
    given = [flag.format(work=work, swat=swat(tmp_path)) for flag in flags]
    assert cli.main(["--out", str(tmp_path / "out"), "--no-progress", *given]) == (2 if "--swat" in flags else 0)
    assert files(scratch) == [] and files(here) == []
    if "--work-dir" in flags:
        assert [p.name[:5] for p in work.iterdir()] == ["work-"]
    # The checks' folders are gone once they pass.
    assert not list((tmp_path / "out").glob("check-*")) and not list(work.glob("check-*"))


class ModelCheckedFirst(Swat2012):
    """SWAT2012 with a run of the untouched project before the first trial,
    as SWAT+ has: the model's failure there ends the run."""

    def verify(self, origin: Path, plan: Plan, readers: Sequence[tuple[str, Reader]], model: Model, scratch: Path,
               workers: int) -> list[str]:
        folder = WorkingCopies(scratch, origin, "probe").folder()
        (folder / "calibration-trial.txt").write_text("trial 3: the untouched run\n", encoding="utf-8")
        model.run(folder, None)
        return []


@POSIX
@pytest.mark.parametrize("work_dir", [False, True])
def test_a_check_that_fails_keeps_its_folder_and_names_it(tmp_path: Path, work_dir: bool) -> None:
    out, work = tmp_path / "out", tmp_path / "work"
    work.mkdir()
    options = job.Options(out=out, swat=str(swat(tmp_path)), work=work if work_dir else None, progress=False)
    with pytest.raises(CalibrationError) as caught:
        job.prepare(options, lambda line: None, ModelCheckedFirst())
    message = str(caught.value)
    kept = re.search(r"the check's files are kept in (\S+)\)$", message)
    assert kept and "ERROR: trial 3 breaks" in message, message
    folder = Path(kept.group(1))
    assert folder.parent.parent == (work if work_dir else out).resolve() and folder.name == "model"
    # What the message names is there to look at: the model's output of the check.
    assert (folder / "probe-1" / "model.err").read_text() == "ERROR: trial 3 breaks\n"
    assert f"{folder / 'probe-1' / 'model.log'}" in message
    shutil.rmtree(folder.parent)


def title(page: Path) -> str:
    found = re.search(r"<title>(.*?)</title>", page.read_text(encoding="utf-8"))
    assert found
    return found.group(1)


@pytest.mark.parametrize("given, expected", [
    (None, "Bundled sample project: lhs"),
    ("MyWatershed", "MyWatershed: lhs"),  # the folder holding TxtInOut
    ("MyWatershed/TxtInOut", "MyWatershed: lhs"),  # TxtInOut itself
    ("MyWatershed/Scenarios/Default/TxtInOut", "MyWatershed: lhs"),  # an editor's project
])
def test_the_report_s_title_names_the_project(tmp_path: Path, given: str | None, expected: str) -> None:
    pytest.importorskip("matplotlib")
    project = None
    if given is not None:
        project = tmp_path / given
        shutil.copytree(job.SAMPLE / "TxtInOut", project if project.name == "TxtInOut" else project / "TxtInOut")
    out = tmp_path / "out"
    job.calibrate(job.Options(out=out, project=project, observed=job.SAMPLE / "observed_flow.csv", trials=2,
                              progress=False), say=lambda line: None)
    assert title(out / "report.html") == expected
