"""The file system failing under the writer and the working copy: a folder
that cannot be written, an input that is a folder or cannot be read, the
plain temporary name taken, a full disk, a file-size limit.

Each failure must raise an error that names the path, leave the input
byte for byte as it was, and leave no temporary file behind; a copy that
fails part way must leave the origin untouched and no half-written file.

Root passes over permission bits, so as root the permission cases run in
a child interpreter that has given up root (after importing the module),
and read-only or full file systems are small tmpfs mounts made for the
test; where neither works the case is skipped.
"""

from __future__ import annotations

import hashlib
import os
import shutil
import stat
import subprocess
import tempfile
from pathlib import Path

import numpy as np
import pytest

import utility
from support.isolated_call import run_isolated
from support.reference_edits import format_ops_line

NOBODY = 65534

ORDINARY = (b"Watershed HRU:1 Subbasin:1 HRU:1 Luse:FRSD\n"
            b"0.0101108           | HRU_FR : Fraction of subbasin area contained in HRU\n"
            b"0.250               | CN2 : Initial SCS CN II value\n") * 40
SOIL = (b" Soil Name: Nebish\n"
        b" Depth                [mm]:       80.00      230.00      660.00     2000.00\n"
        b" Bulk Density Moist [g/cc]:        1.50        1.65        1.55        1.55\n") * 40
OPS = b"Operation schedule\n" + (format_ops_line([1, 1, 0, 0, 0, 0, 5.0, 0, 0, 0, 0, 0], b"") + b"\n") * 120

# (file name, its contents, the call's arguments after folder and file name)
KINDS = [
    pytest.param("000010001.hru", ORDINARY,
                 (["CN2"], {"CN2": "0.25"}, [0], [1], [], [], np.array([0.1])), id="ordinary"),
    pytest.param("000010001.sol", SOIL,
                 (["Depth"], {"Depth": "80 230 660 2000"}, [0], [1], [], [], np.array([0.1])), id="soil"),
    pytest.param("000010001.ops", OPS,
                 (["HEAT"], {}, [0], [], ["3_7"], [1], np.array([12.5])), id="operations"),
]


def temp_name(file_name: str) -> str:
    """The temporary name without the write's own suffix (messages name it
    with the suffix behind)."""
    stem, _, extension = file_name.rpartition(".")
    return stem + extension + ".tmp"


def call_text(folder: Path, file_name: str, args) -> str:
    names, base, indices, methods, locators, real, values = args
    return (f"utility.write_value_to_file({str(folder)!r}, {file_name!r}, {names!r}, {base!r}, {indices!r},"
            f" {methods!r}, {locators!r}, {real!r}, np.array({values.tolist()!r}))")


def is_root() -> bool:
    return hasattr(os, "geteuid") and os.geteuid() == 0


def as_nobody(calls):
    """The calls run by a child that has given up root after importing the
    module, so that permission bits hold."""
    return run_isolated(calls, setup="import os\nos.setgroups([])\nos.setgid(%d)\nos.setuid(%d)\n" % (NOBODY, NOBODY))


def outcome_where_permissions_hold(call: str):
    """(exception name, message) of `call`, or ("ok", ""): run by a child
    that is not root when this process is, since root ignores permission
    bits."""
    if is_root():
        run = as_nobody([call])
        assert run.returncode == 0, run.describe()
        return tuple(run.outcomes[0])
    try:
        eval(call, {"utility": utility, "np": np})
    except Exception as e:  # noqa: BLE001 - the failure is what is checked
        return type(e).__name__, str(e)
    return "ok", ""


def file_size_limited(calls, limit: int):
    """The calls run by a child whose files may not grow beyond `limit`
    bytes; SIGXFSZ ignored, so that a write past it fails with EFBIG."""
    setup = ("import resource, signal\n"
             "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
             f"resource.setrlimit(resource.RLIMIT_FSIZE, ({limit}, {limit}))\n")
    return run_isolated(calls, setup=setup)


@pytest.fixture
def open_folder():
    """A folder anyone may enter and write, for the child that gave up root
    (the test's own temporary folders are private to root)."""
    folder = Path(tempfile.mkdtemp(prefix="utility-faults-"))
    os.chmod(folder, 0o777)
    yield folder
    for path in [folder, *folder.rglob("*")]:
        try:
            os.chmod(path, 0o777)
        except OSError:
            pass
    shutil.rmtree(folder, ignore_errors=True)


class Tmpfs:
    """A small tmpfs mounted for one test (root only)."""

    def __init__(self, where: Path):
        self.path = where
        self.mounted = False

    def mount(self, size: str) -> Path:
        self.path.mkdir(exist_ok=True)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0777", "tmpfs", str(self.path)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            pytest.skip(f"cannot mount a tmpfs here: {done.stderr.strip()}")
        self.mounted = True
        return self.path

    def read_only(self) -> None:
        done = subprocess.run(["mount", "-o", "remount,ro", str(self.path)], capture_output=True, text=True)
        if done.returncode != 0:
            pytest.skip(f"cannot remount the tmpfs read-only: {done.stderr.strip()}")

    def unmount(self) -> None:
        if self.mounted:
            subprocess.run(["umount", "-l", str(self.path)], capture_output=True)
            self.mounted = False


@pytest.fixture
def tmpfs(tmp_path):
    if not is_root() or shutil.which("mount") is None:
        pytest.skip("mounting a file system needs root and mount(8)")
    fs = Tmpfs(tmp_path / "mnt")
    yield fs
    fs.unmount()


def fill(folder: Path) -> Path:
    """Fills the file system of `folder` to the last byte."""
    filler = folder / "filler"
    block = b"\0" * 4096
    with open(filler, "wb", buffering=0) as f:
        try:
            while True:
                f.write(block)
        except OSError:
            pass
    with open(filler, "ab", buffering=0) as f:
        try:
            while True:
                f.write(b"\0")
        except OSError:
            pass
    return filler


def assert_untouched(folder: Path, file_name: str, contents: bytes, allowed=()):
    assert (folder / file_name).read_bytes() == contents
    extra = sorted(p.name for p in folder.iterdir() if p.name != file_name and p.name not in allowed)
    assert extra == [], "left behind"


def assert_names_path(message: str, path: Path):
    assert str(path) in message, message


# --------------------------------------------------------------------------
# The writer.


@pytest.mark.tmpfs_mounts
@pytest.mark.parametrize("file_name, contents, args", KINDS)
def test_read_only_file_system(tmpfs, file_name, contents, args):
    folder = tmpfs.mount("1m")
    (folder / file_name).write_bytes(contents)
    tmpfs.read_only()
    with pytest.raises(RuntimeError) as failed:
        utility.write_value_to_file(str(folder), file_name, *args)
    assert_names_path(str(failed.value), folder / temp_name(file_name))
    assert_untouched(folder, file_name, contents)


@pytest.mark.posix_modes
@pytest.mark.user_ids  # as root: run by a child that gives up root
@pytest.mark.parametrize("file_name, contents, args", KINDS)
def test_folder_without_write_permission(open_folder, file_name, contents, args):
    (open_folder / file_name).write_bytes(contents)
    os.chmod(open_folder / file_name, 0o666)
    os.chmod(open_folder, 0o555)
    kind, message = outcome_where_permissions_hold(call_text(open_folder, file_name, args))
    assert kind == "RuntimeError", message
    assert_names_path(message, open_folder / temp_name(file_name))
    os.chmod(open_folder, 0o777)
    assert_untouched(open_folder, file_name, contents)


@pytest.mark.parametrize("file_name, contents, args", KINDS)
def test_input_that_is_a_folder(tmp_path, file_name, contents, args):
    (tmp_path / file_name).mkdir()
    (tmp_path / file_name / "inside").write_bytes(contents)
    with pytest.raises((ValueError, RuntimeError)) as failed:
        utility.write_value_to_file(str(tmp_path), file_name, *args)
    assert_names_path(str(failed.value), tmp_path / file_name)
    assert (tmp_path / file_name / "inside").read_bytes() == contents
    assert sorted(p.name for p in tmp_path.iterdir()) == [file_name]


@pytest.mark.posix_modes
@pytest.mark.user_ids  # as root: run by a child that gives up root
@pytest.mark.parametrize("file_name, contents, args", KINDS)
def test_input_that_cannot_be_read(open_folder, file_name, contents, args):
    (open_folder / file_name).write_bytes(contents)
    os.chmod(open_folder / file_name, 0)
    kind, message = outcome_where_permissions_hold(call_text(open_folder, file_name, args))
    assert kind == "RuntimeError", message
    assert_names_path(message, open_folder / file_name)
    os.chmod(open_folder / file_name, 0o644)
    assert_untouched(open_folder, file_name, contents)


@pytest.mark.posix_modes
@pytest.mark.user_ids  # as root: run by a child that gives up root
def test_reader_on_a_file_that_cannot_be_read(open_folder):
    # The reader reports any file it cannot open with the one message.
    (open_folder / "000010001.hru").write_bytes(ORDINARY)
    os.chmod(open_folder / "000010001.hru", 0)
    kind, message = outcome_where_permissions_hold(
        f"utility.read_value_swat({str(open_folder)!r}, '000010001.hru', ['CN2'], [], 0)")
    assert (kind, message) == ("ValueError", "The file does not exist")


@pytest.mark.parametrize("file_name, contents, args", KINDS)
def test_plain_temporary_name_taken_by_a_folder(tmp_path, file_name, contents, args):
    # Each write's temporary name has a suffix of its own: a folder at the
    # name without it is not in the way, and is left as it is.
    (tmp_path / file_name).write_bytes(contents)
    taken = tmp_path / temp_name(file_name)
    taken.mkdir()
    (taken / "keep").write_bytes(b"not ours\n")
    utility.write_value_to_file(str(tmp_path), file_name, *args)
    assert (tmp_path / file_name).read_bytes() != contents
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([file_name, taken.name])
    assert (taken / "keep").read_bytes() == b"not ours\n"


@pytest.mark.tmpfs_mounts
@pytest.mark.parametrize("file_name, contents, args", KINDS)
def test_full_disk(tmpfs, file_name, contents, args):
    folder = tmpfs.mount("256k")
    (folder / file_name).write_bytes(contents)
    filler = fill(folder)
    with pytest.raises(RuntimeError) as failed:
        utility.write_value_to_file(str(folder), file_name, *args)
    assert_names_path(str(failed.value), folder / temp_name(file_name))
    assert_untouched(folder, file_name, contents, allowed={filler.name})
    # With room again the same call succeeds.
    filler.unlink()
    utility.write_value_to_file(str(folder), file_name, *args)
    assert (folder / file_name).read_bytes() != contents
    assert sorted(p.name for p in folder.iterdir()) == [file_name]


@pytest.mark.resource_limits
@pytest.mark.parametrize("limit", [
    0,      # not a byte may be written
    4096,   # the write stops part way
])
@pytest.mark.parametrize("file_name, contents, args", KINDS)
def test_file_size_limit(tmp_path, file_name, contents, args, limit):
    assert len(contents) > 4096
    (tmp_path / file_name).write_bytes(contents)
    run = file_size_limited([call_text(tmp_path, file_name, args)], limit)
    assert run.returncode == 0, run.describe()
    kind, message = run.outcomes[0]
    assert kind == "RuntimeError", message
    assert_names_path(message, tmp_path / temp_name(file_name))
    assert_untouched(tmp_path, file_name, contents)


# --------------------------------------------------------------------------
# The working copy.


def tree_digest(root: Path):
    """Every file and folder below `root`, with the files' contents hashed
    and their permission bits."""
    digest = {}
    for path in sorted(root.rglob("*")):
        rel = str(path.relative_to(root))
        st = path.lstat()
        if stat.S_ISDIR(st.st_mode):
            digest[rel] = ("dir", stat.S_IMODE(st.st_mode))
        else:
            digest[rel] = (hashlib.sha256(path.read_bytes()).hexdigest(), stat.S_IMODE(st.st_mode), st.st_mtime_ns)
    return digest


@pytest.fixture
def project(tmp_path):
    """An origin project of about 1.3 MB in a few folders."""
    origin = tmp_path / "origin"
    (origin / "Scenarios" / "Default" / "TxtInOut").mkdir(parents=True)
    (origin / "Watershed").mkdir()
    for i in range(4):
        (origin / "Scenarios" / "Default" / "TxtInOut" / f"00001000{i}.hru").write_bytes(ORDINARY * 60)
    (origin / "Watershed" / "basins.bsn").write_bytes(ORDINARY)
    (origin / "file.cio").write_bytes(b"Master Watershed File: file.cio\n")
    return origin


def assert_no_partial_copy(origin: Path, destination: Path):
    """Whatever the failed copy left behind is whole: each file equals its
    origin file, nothing is cut short."""
    for path in destination.rglob("*"):
        if path.is_file():
            assert path.read_bytes() == (origin / path.relative_to(destination)).read_bytes(), path


@pytest.mark.tmpfs_mounts
def test_copy_onto_a_disk_that_fills_up(tmpfs, project):
    before = tree_digest(project)
    folder = tmpfs.mount("1m")
    destination = folder / "work"
    with pytest.raises(RuntimeError) as failed:
        utility.copy_origin_to_tmp(str(project), str(destination))
    message = str(failed.value)
    assert message.startswith("copy: ") and f'"{project}", "{destination}"' in message, message
    assert tree_digest(project) == before
    assert_no_partial_copy(project, destination)


@pytest.mark.resource_limits
@pytest.mark.parametrize("limit", [
    0,            # no file may grow at all
    300 * 1024,   # the first large file is cut part way
])
def test_copy_under_a_file_size_limit(tmp_path, project, limit):
    before = tree_digest(project)
    destination = tmp_path / "work"
    run = file_size_limited([f"utility.copy_origin_to_tmp({str(project)!r}, {str(destination)!r})"], limit)
    assert run.returncode == 0, run.describe()
    kind, message = run.outcomes[0]
    assert kind == "RuntimeError" and message.startswith("copy: "), message
    assert f'"{project}", "{destination}"' in message
    assert tree_digest(project) == before
    assert_no_partial_copy(project, destination)
