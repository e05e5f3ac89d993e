"""Where the working copies go: in memory-backed storage by default where
the machine has it and the copies fit, in --out otherwise, below --work-dir
where it is given; on a Dask worker the same, chosen on the worker's
machine, or below --work-dir, which every worker must have. Wherever they
go, the run that completes removes them, and a resume may put its own
elsewhere."""

from __future__ import annotations

import csv
import os
import re
import socket
import sys
import tempfile
from pathlib import Path
from typing import Any, Callable, Iterator

import pytest

pytest.importorskip("spotpy")

from utility_calibration import cli, job, trial, work_folders, work_place  # noqa: E402
from utility_calibration.swat2012 import model  # noqa: E402

SAMPLE = job.SAMPLE / "TxtInOut"
SHELL_SCRIPTS = pytest.mark.skipif(sys.platform == "win32", reason="the failing SWAT is a shell script")

MiB = 1 << 20
PROBE = work_place.memory_room  # the conftest stands in for it in every test


# --- the rule -----------------------------------------------------------------------

@pytest.mark.parametrize("free, copies, size, fits", [
    # Each copy: twice the project and the margin; all of them within half the free space.
    (2 * 2 * (2 * 10 * MiB + work_place.MARGIN), 2, 10 * MiB, True),
    (2 * 2 * (2 * 10 * MiB + work_place.MARGIN) - 2, 2, 10 * MiB, False),
    (2 * 2 * (2 * 10 * MiB + work_place.MARGIN), 3, 10 * MiB, False),  # one worker more
    (64 * MiB, 1, 1 * MiB, False),  # a container's 64 MiB /dev/shm: the margin alone is too much
    (24 << 30, 8, 22 * MiB, True),  # the real 807-HRU project, eight workers, a machine's /dev/shm
], ids=["fits", "a byte short", "a worker more", "small shm", "real project"])
def test_copies_go_to_memory_only_where_they_fit(monkeypatch: pytest.MonkeyPatch, tmp_path: Path, free: int,
                                                 copies: int, size: int, fits: bool) -> None:
    monkeypatch.setattr(work_place, "memory_room", lambda: work_place.Room(tmp_path, free))
    assert work_place.memory_folder(copies, size) == (tmp_path if fits else None)


def test_no_memory_backed_storage_no_memory_folder() -> None:
    # The suite's machine has none (conftest): the copies go where they always went.
    assert work_place.memory_folder(1, 0) is None


@pytest.mark.parametrize("platform, shm, takes", [
    ("linux", "tmpfs", True),
    ("linux", "a folder of the disk", False),  # not a mount of memory: the copies would wait for the disk
    ("darwin", "tmpfs", False),
    ("win32", "tmpfs", False),
], ids=["linux-tmpfs", "linux-disk", "macos", "windows"])
def test_the_probe_takes_a_writable_tmpfs_of_linux_only(monkeypatch: pytest.MonkeyPatch, tmp_path: Path,
                                                         platform: str, shm: str, takes: bool) -> None:
    monkeypatch.setattr(work_place, "memory_room", PROBE)
    monkeypatch.setattr(work_place, "MEMORY", tmp_path)
    monkeypatch.setattr(sys, "platform", platform)
    monkeypatch.setattr(work_place, "_mount_type", lambda folder: "tmpfs" if shm == "tmpfs" else "ext4")
    room = work_place.memory_room()
    assert (room is not None) == takes
    if room is not None:
        assert room.folder == tmp_path.resolve() and room.free > 0


@pytest.mark.skipif(not Path("/proc/self/mounts").exists() or not Path("/dev/shm").is_dir(),
                    reason="a Linux /dev/shm")
def test_the_kernel_s_mount_table_tells_tmpfs_from_a_disk(tmp_path: Path) -> None:
    assert work_place._mount_type(Path("/proc")) == "proc"
    assert work_place._mount_type(tmp_path) is None  # no mount of its own


def test_a_project_s_size_is_every_file_a_copy_copies(tmp_path: Path) -> None:
    (tmp_path / "sub").mkdir()
    (tmp_path / "file.cio").write_bytes(b"x" * 1000)
    (tmp_path / "sub" / "deeper.txt").write_bytes(b"y" * 24)
    assert work_place.project_size(tmp_path) == 1024


# --- local workers ------------------------------------------------------------------

@pytest.fixture
def ran_in(monkeypatch: pytest.MonkeyPatch) -> list[Path]:
    """The working copies the trials of the test's process ran in."""
    folders: list[Path] = []
    run = trial.Workload.run

    def recorded(self: trial.Workload, folder: Path, number: int, values: Any) -> Any:
        folders.append(folder)
        return run(self, folder, number, values)

    monkeypatch.setattr(trial.Workload, "run", recorded)
    return folders


def calibrate(out: Path, **given: Any) -> list[str]:
    said: list[str] = []
    job.calibrate(job.Options(out=out, trials=4, progress=False, **given), say=said.append)
    return said


def copies_line(said: list[str]) -> Path:
    (line,) = [line for line in said if line.startswith("calibrating ")]
    found = re.search(r"\(working copies in (\S+)\)", line)
    assert found, line
    return Path(found.group(1))


@pytest.mark.parametrize("room, work_dir, where, name", [
    (1 << 40, False, "memory", "utility-calibrate-"),
    (64 * MiB, False, "out", "work-"),  # the copies do not fit
    (1 << 40, True, "work", "work-"),  # --work-dir wins
], ids=["memory", "no room", "work-dir"])
def test_local_workers_copy_to_the_place_the_rule_chooses(tmp_path: Path, memory: Path, monkeypatch: pytest.MonkeyPatch,
                                                         ran_in: list[Path], room: int, work_dir: bool, where: str,
                                                         name: str) -> None:
    monkeypatch.setattr(work_place, "memory_room", lambda: work_place.Room(memory, room))
    out, work = tmp_path / "out", tmp_path / "work"
    work.mkdir()
    said = calibrate(out, workers=2, work=work if work_dir else None, keep_work=True)
    place = {"memory": memory, "out": out.resolve(), "work": work.resolve()}[where]
    base = copies_line(said)
    assert base.parent == place and base.name.startswith(name)
    # Every trial ran there, in one copy per worker, and the run notes the folder for its clean-up.
    assert {folder.parent for folder in ran_in} == {base} and 1 <= len(set(ran_in)) <= 2
    assert work_folders.noted(out) == [base]
    for other in {memory, out, work} - {place}:
        assert not list(other.glob("work-*")) and not list(other.glob("utility-calibrate-*"))


def test_copies_in_memory_are_removed_when_the_run_completes(tmp_path: Path, memory: Path) -> None:
    out = tmp_path / "out"
    base = copies_line(calibrate(out))
    assert list(memory.iterdir()) == [] and not base.exists()
    assert not (out / work_folders.NOTE).exists()


FAILING_SWAT = """#!/bin/sh
case "$(cat calibration-trial.txt)" in "trial 3:"*) echo "ERROR: trial 3 breaks" >&2; exit 1;; esac
"{python}" "{standin}" . || exit 1
echo " Execution successfully completed"
"""


@SHELL_SCRIPTS
def test_a_resume_may_put_its_copies_elsewhere_and_removes_the_earlier_ones(
        tmp_path: Path, memory: Path, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]) -> None:
    swat = tmp_path / "swat"
    swat.write_text(FAILING_SWAT.format(python=sys.executable, standin=model.STANDIN))
    swat.chmod(0o755)
    out = tmp_path / "out"
    argv = ["--out", str(out), "--trials", "6", "--workers", "1", "--swat", str(swat), "--no-progress"]
    # Trial 3 fails and ends the run: its copies stay, in memory.
    assert cli.main([*argv, "--max-failures", "0"]) == 2
    (kept,) = memory.iterdir()
    assert (kept / "copy-1" / trial.MARKER).read_text() == "trial 3: written, model running\n"
    # The resume runs on a machine without memory-backed storage: in --out, and nothing refuses it.
    monkeypatch.setattr(work_place, "memory_room", lambda: None)
    capsys.readouterr()
    assert cli.main([*argv, "--max-failures", "0.5", "--resume"]) == 0, capsys.readouterr().err
    assert "working copies in " + str(out.resolve() / "work-") in capsys.readouterr().out
    # The run that completed removed both runs' copies.
    assert list(memory.iterdir()) == [] and not list(out.glob("work-*"))
    with (out / "trials.csv").open(newline="", encoding="utf-8") as stream:
        assert sorted(int(row["trial"]) for row in csv.DictReader(stream)) == [1, 2, 3, 4, 5, 6]


# --- Dask workers -------------------------------------------------------------------

@pytest.fixture(scope="module")
def workers() -> Iterator[tuple[str, list[str]]]:
    """A scheduler and two single-thread workers in this process (so that
    the test's stand-ins reach them): its address and the workers'."""
    distributed = pytest.importorskip("distributed")
    import logging

    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False, dashboard_address=":0",
                                       silence_logs=logging.CRITICAL)
    try:
        yield cluster.scheduler_address, sorted(cluster.workers[name].address for name in cluster.workers)
    finally:
        cluster.close()


@pytest.fixture
def copied(monkeypatch: pytest.MonkeyPatch) -> list[str]:
    """The working copies made (the module's copy of the project), by target."""
    made: list[str] = []
    copy: Callable[[str, str], None] = trial.utility.copy_origin_to_tmp

    def counted(origin: str, target: str) -> None:
        made.append(target)
        copy(origin, target)

    monkeypatch.setattr(trial.utility, "copy_origin_to_tmp", counted)
    return made


@pytest.mark.parametrize("given", ["work-dir", "memory", "neither"])
def test_dask_workers_copy_below_work_dir_or_where_their_machine_chooses(
        tmp_path: Path, memory: Path, monkeypatch: pytest.MonkeyPatch, workers: tuple[str, list[str]],
        ran_in: list[Path], copied: list[str], given: str) -> None:
    scheduler, _ = workers
    work = tmp_path / "work"
    work.mkdir()
    if given == "neither":
        # No memory-backed storage on the workers' machine: its temporary folder.
        monkeypatch.setattr(work_place, "memory_room", lambda: None)
    said = calibrate(tmp_path / "out", scheduler=scheduler, work=work if given == "work-dir" else None)
    place = {"work-dir": work.resolve(), "memory": memory, "neither": Path(tempfile.gettempdir())}[given]
    base = copies_line(said)
    assert base.parent == place and base.name.startswith("utility-calibrate-")
    assert ran_in and {folder.parent for folder in ran_in} == {base}
    # Each worker (a thread each) copied the project once, and reused its copy.
    made = [Path(target) for target in copied if Path(target).parent == base]  # not the checks' copies
    assert len(made) == len(set(made)) == len(set(ran_in)) <= 2 and set(made) == set(ran_in)
    assert all(target.name.startswith(f"{socket.gethostname()}-{os.getpid()}-") for target in made)
    # The copies are gone with the run.
    assert not base.exists() and list(work.iterdir()) == []
    assert not (memory.exists() and list(memory.iterdir()))


@pytest.mark.parametrize("fault, says", [("missing", "is no folder on"), ("read-only", "is not writable on")])
def test_a_work_dir_a_dask_worker_lacks_fails_the_run_in_one_line(
        tmp_path: Path, workers: tuple[str, list[str]], capsys: pytest.CaptureFixture[str],
        monkeypatch: pytest.MonkeyPatch, fault: str, says: str) -> None:
    scheduler, addresses = workers
    work = tmp_path / "work"
    if fault == "read-only":
        work.mkdir()
        # As a read-only mount is to anyone (permission bits do not hold for root).
        access = os.access
        monkeypatch.setattr(os, "access", lambda path, mode, **kw: Path(path) != work and access(path, mode, **kw))
    out = tmp_path / "out"
    status = cli.main(["--out", str(out), "--trials", "3", "--scheduler", scheduler, "--work-dir", str(work),
                       "--no-progress"])
    err = capsys.readouterr().err
    assert status == 2 and err.count("\n") == 1, err
    assert f"--work-dir {work} {says} the Dask worker " in err
    assert any(address in err for address in addresses), err
    # Nothing was made for the copies, on any worker.
    assert not work.exists() or list(work.iterdir()) == []
    assert (out / "status.txt").read_text().startswith("failed before the first trial: --work-dir ")


def test_the_command_s_own_dask_cluster_copies_where_the_command_chooses(tmp_path: Path, memory: Path) -> None:
    pytest.importorskip("distributed")
    # Its workers share the command's machine: the command chooses for them all, as for threads.
    base = copies_line(calibrate(tmp_path / "out", workers=2, dask=True))
    assert base.parent == memory and base.name.startswith("utility-calibrate-")
    assert list(memory.iterdir()) == []  # gone with the run
