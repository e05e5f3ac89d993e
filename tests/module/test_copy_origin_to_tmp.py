"""copy_origin_to_tmp: the working copy of a SWAT project folder.

The origin is copied with everything below it; links are followed; a file
that already exists in the destination is never replaced: the copy stops
there with RuntimeError `copy: <description>: "<origin>", "<destination>"`,
naming the two paths of the call.
"""

import errno
import os
import re
import stat

import pytest

import utility
from support.os_messages import os_messages


def copy_errors(code, origin, destination):
    """The exact message of a failed copy (on Windows, one of the system's
    texts for the code)."""
    return [f'copy: {text}: "{origin}", "{destination}"' for text in os_messages(code)]


def raises_copy_error(code, origin, destination):
    return pytest.raises(RuntimeError, match="^(" + "|".join(map(re.escape, copy_errors(code, origin, destination))) + ")$")


def put(path, data=b"", mode=None):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data if isinstance(data, bytes) else data.encode())
    if mode is not None:
        os.chmod(path, mode)
    return path


def snapshot(root):
    """Every entry below `root`: folders, and files with their bytes and
    permission bits. Links are recorded as links, not followed."""
    entries = {}

    def walk(folder, rel):
        for entry in os.scandir(folder):
            name = f"{rel}/{entry.name}" if rel else entry.name  # "/" on every system
            info = os.lstat(entry.path)
            if stat.S_ISLNK(info.st_mode):
                entries[name] = ("link", os.readlink(entry.path))
            elif stat.S_ISDIR(info.st_mode):
                entries[name] = ("folder",)
                walk(entry.path, name)
            else:
                with open(entry.path, "rb") as f:
                    entries[name] = ("file", f.read(), stat.S_IMODE(info.st_mode))

    walk(root, "")
    return entries


def make_project(root):
    """A SWAT project folder: TxtInOut-style input and output files, with
    CRLF and non-UTF-8 bytes, a hidden file, an empty file, a file larger
    than any copy buffer, nested folders and empty folders."""
    put(root / "file.cio", "Master Watershed File: file.cio\nProject Description:\n       2    | NBYR\n")
    put(root / "basins.bsn", "Basin data\n     0.500    | SFTMP : Snowfall temperature [\xbaC]\n".encode("utf-8"))
    put(root / "basins.wwq", b"Watershed water quality\r\n    1.0000    | RS1 : \xb5g/l\r\n")
    put(root / "000010001.gw", "          0.6250    | ALPHA_BF : Baseflow alpha factor [days]\n")
    put(root / "000010001.sol", " Ksat. (est.)      [mm/hr]:       12.30       4.50\n")
    put(root / "output.rch", b"REACH    1        0     1  0.2345E+04\n" * 70000)  # about 2.6 MB
    put(root / ".swat_run_lock", "hidden files are copied too\n")
    put(root / "empty.txt", b"")
    put(root / "Scenarios" / "Default" / "Scen" / "notes.txt", "scenario notes\n")
    (root / "Scenarios" / "Default" / "TxtInOut").mkdir(parents=True)
    (root / "Scenarios" / "Default" / "Tablesout").mkdir(parents=True)
    put(root / "a" / "b" / "c" / "d" / "deep.txt", "four folders down\n")
    (root / "empty_folder").mkdir()
    return root


@pytest.fixture
def project(tmp_path):
    return make_project(tmp_path / "origin")


# --- copies that succeed ------------------------------------------------------


def test_full_copy_into_an_absent_destination(tmp_path, project):
    tmp = tmp_path / "tmp"
    assert utility.copy_origin_to_tmp(str(project), str(tmp)) is None
    assert snapshot(tmp) == snapshot(project)
    assert (tmp / "empty_folder").is_dir() and not any((tmp / "empty_folder").iterdir())
    assert (tmp / "Scenarios" / "Default" / "TxtInOut").is_dir()


def test_existing_empty_destination_gets_the_entries_directly(tmp_path, project):
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    utility.copy_origin_to_tmp(str(project), str(tmp))
    assert snapshot(tmp) == snapshot(project)
    assert not (tmp / "origin").exists()


@pytest.mark.parametrize(
    "origin_suffix, tmp_suffix",
    [
        # trailing separators change nothing
        ("/", "/"),
        ("", "/"),
        ("/", ""),
    ],
)
def test_trailing_separators(tmp_path, project, origin_suffix, tmp_suffix):
    utility.copy_origin_to_tmp(str(project) + origin_suffix, str(tmp_path / "tmp") + tmp_suffix)
    assert snapshot(tmp_path / "tmp") == snapshot(project)


@pytest.mark.non_utf8_names
def test_bytes_paths_and_names_that_are_not_utf8(tmp_path):
    origin = tmp_path / "origin"
    put(origin / "plain.gw", "0.5 | GW_DELAY\n")
    name = b"r\xe9seau.txt"  # Latin-1 file name
    with open(os.path.join(os.fsencode(origin), name), "wb") as f:
        f.write(b"\xe9\n")
    tmp = os.fsencode(tmp_path / "tmp")
    utility.copy_origin_to_tmp(os.fsencode(origin), tmp)
    with open(os.path.join(tmp, name), "rb") as f:
        assert f.read() == b"\xe9\n"
    assert snapshot(tmp_path / "tmp") == snapshot(origin)


def test_folders_only_origin_copies_any_number_of_times(tmp_path):
    origin = tmp_path / "origin"
    (origin / "Scenarios" / "Default" / "TxtInOut").mkdir(parents=True)
    (origin / "empty").mkdir()
    tmp = tmp_path / "tmp"
    for _ in range(3):
        utility.copy_origin_to_tmp(str(origin), str(tmp))
    assert snapshot(tmp) == snapshot(origin)


def test_partial_destination_is_completed(tmp_path, project):
    tmp = tmp_path / "tmp"
    # some of the origin's folders, none of its files, and a file of its own
    (tmp / "Scenarios" / "Default").mkdir(parents=True)
    (tmp / "a" / "b").mkdir(parents=True)
    (tmp / "empty_folder").mkdir()
    put(tmp / "model.log", "written by the host\n")
    utility.copy_origin_to_tmp(str(project), str(tmp))
    expected = snapshot(project)
    expected["model.log"] = snapshot(tmp)["model.log"]
    assert snapshot(tmp) == expected


@pytest.mark.parametrize(
    "make_target, copied_to, trailing",
    [
        # an existing folder receives the file under its own name
        (lambda tmp: tmp.mkdir(), lambda tmp: tmp / "000010001.gw", ""),
        # also when named with a separator at its end
        (lambda tmp: tmp.mkdir(), lambda tmp: tmp / "000010001.gw", os.sep),
        # an absent path becomes the file
        (lambda tmp: None, lambda tmp: tmp, ""),
    ],
)
@pytest.mark.posix_modes
def test_file_origin(tmp_path, make_target, copied_to, trailing):
    origin = put(tmp_path / "TxtInOut" / "000010001.gw", "          0.6250    | ALPHA_BF\n", mode=0o640)
    tmp = tmp_path / "tmp"
    make_target(tmp)
    utility.copy_origin_to_tmp(str(origin), str(tmp) + trailing)
    target = copied_to(tmp)
    assert target.read_bytes() == origin.read_bytes()
    assert stat.S_IMODE(target.stat().st_mode) == 0o640


# Windows keeps a read-only attribute, not mode bits: there a file is 0o444
# or 0o666, so only those two rows hold everywhere.
@pytest.mark.parametrize("mode", [0o444] + [pytest.param(m, marks=pytest.mark.posix_modes)
                                           for m in (0o400, 0o555, 0o600, 0o640)]
                         + [0o666] + [pytest.param(m, marks=pytest.mark.posix_modes) for m in (0o755, 0o777)])
def test_file_permissions_are_kept(tmp_path, mode):
    origin = tmp_path / "origin"
    put(origin / "000010001.hru", "0.100 | HRU_FR\n", mode=mode)
    put(origin / "sub" / "000010001.mgt", "0.200 | BIOMIX\n", mode=mode)
    tmp = tmp_path / "tmp"
    utility.copy_origin_to_tmp(str(origin), str(tmp))
    for rel in ("000010001.hru", "sub/000010001.mgt"):
        assert stat.S_IMODE((tmp / rel).stat().st_mode) == mode
        assert (tmp / rel).read_bytes() == (origin / rel).read_bytes()


def test_read_only_origin_folders_give_a_writable_working_copy(tmp_path):
    origin = tmp_path / "origin"
    put(origin / "TxtInOut" / "000010001.gw", "0.6250 | ALPHA_BF\n")
    locked = [origin / "TxtInOut", origin]
    for folder in locked:
        os.chmod(folder, 0o555)
    try:
        tmp = tmp_path / "tmp"
        utility.copy_origin_to_tmp(str(origin), str(tmp))
        # folders are created plain: the host must be able to write trial
        # files into the working copy
        for folder in (tmp, tmp / "TxtInOut"):
            assert stat.S_IMODE(folder.stat().st_mode) & 0o700 == 0o700
        assert (tmp / "TxtInOut" / "000010001.gw").read_bytes() == b"0.6250 | ALPHA_BF\n"
    finally:
        for folder in locked:
            os.chmod(folder, 0o755)


@pytest.mark.symlinks
def test_links_are_followed(tmp_path):
    outside = tmp_path / "outside"
    put(outside / "weather" / "pcp1.pcp", "precipitation\n")
    put(outside / "weather" / "inner" / "tmp1.tmp", "temperature\n")
    put(outside / "shared.bsn", "0.500 | SFTMP\n", mode=0o444)
    origin = tmp_path / "origin"
    put(origin / "file.cio", "master\n")
    os.symlink(outside / "shared.bsn", origin / "basins.bsn")
    os.symlink(outside / "weather", origin / "weather")
    os.symlink("file.cio", origin / "relative.cio")
    tmp = tmp_path / "tmp"
    utility.copy_origin_to_tmp(str(origin), str(tmp))
    assert snapshot(tmp) == {
        "file.cio": ("file", b"master\n", stat.S_IMODE((origin / "file.cio").stat().st_mode)),
        "basins.bsn": ("file", b"0.500 | SFTMP\n", 0o444),
        "relative.cio": ("file", b"master\n", stat.S_IMODE((origin / "file.cio").stat().st_mode)),
        "weather": ("folder",),
        "weather/pcp1.pcp": snapshot(outside)["weather/pcp1.pcp"],
        "weather/inner": ("folder",),
        "weather/inner/tmp1.tmp": snapshot(outside)["weather/inner/tmp1.tmp"],
    }


@pytest.mark.symlinks
def test_origin_given_as_a_link_to_a_folder(tmp_path, project):
    link = tmp_path / "current_project"
    os.symlink(project, link)
    utility.copy_origin_to_tmp(str(link), str(tmp_path / "tmp"))
    assert snapshot(tmp_path / "tmp") == snapshot(project)


# --- failures -----------------------------------------------------------------


def test_second_copy_fails_and_changes_nothing(tmp_path, project):
    tmp = tmp_path / "tmp"
    utility.copy_origin_to_tmp(str(project), str(tmp))
    # the host has written trial values into the working copy meanwhile
    put(tmp / "000010001.gw", "          0.9000    | ALPHA_BF\n")
    before = snapshot(tmp)
    mtimes = {p: os.stat(p).st_mtime_ns for p in tmp.rglob("*") if p.is_file()}
    with raises_copy_error(errno.EEXIST, str(project), str(tmp)):
        utility.copy_origin_to_tmp(str(project), str(tmp))
    assert snapshot(tmp) == before
    assert {p: os.stat(p).st_mtime_ns for p in tmp.rglob("*") if p.is_file()} == mtimes


@pytest.mark.posix_modes
def test_copy_stops_at_the_first_existing_file(tmp_path):
    origin = tmp_path / "origin"
    for n in range(1, 7):
        put(origin / f"00001000{n}.gw", f"0.{n} | ALPHA_BF\n")
    # the order in which the folder lists its entries is the copy's order
    order = [entry.name for entry in os.scandir(origin)]
    tmp = tmp_path / "tmp"
    put(tmp / order[3], "kept\n", mode=0o600)
    with raises_copy_error(errno.EEXIST, str(origin), str(tmp)):
        utility.copy_origin_to_tmp(str(origin), str(tmp))
    # the files before it are copied whole, the existing one is untouched,
    # the ones after it are not copied
    for name in order[:3]:
        assert (tmp / name).read_bytes() == (origin / name).read_bytes()
    assert (tmp / order[3]).read_bytes() == b"kept\n"
    assert stat.S_IMODE((tmp / order[3]).stat().st_mode) == 0o600
    assert sorted(os.listdir(tmp)) == sorted(order[:4])


def test_existing_file_in_a_sub_folder_is_never_replaced(tmp_path, project):
    tmp = tmp_path / "tmp"
    kept = put(tmp / "a" / "b" / "c" / "d" / "deep.txt", "the host's own version\n", mode=0o444)
    with raises_copy_error(errno.EEXIST, str(project), str(tmp)):
        utility.copy_origin_to_tmp(str(project), str(tmp))
    assert kept.read_bytes() == b"the host's own version\n"
    assert stat.S_IMODE(kept.stat().st_mode) == 0o444
    # whatever was copied before the stop is a whole copy
    origin_entries = snapshot(project)
    for name, entry in snapshot(tmp).items():
        if name != "a/b/c/d/deep.txt":
            assert entry == origin_entries[name]


@pytest.mark.parametrize(
    "destination",
    [
        # the same path
        lambda origin: str(origin),
        # the same folder under other spellings
        lambda origin: str(origin) + "/",
        lambda origin: str(origin) + "/.",
        lambda origin: str(origin / ".." / origin.name),
    ],
)
def test_same_folder_is_refused(tmp_path, project, destination):
    before = snapshot(project)
    target = destination(project)
    with raises_copy_error(errno.EEXIST, str(project), target):
        utility.copy_origin_to_tmp(str(project), target)
    assert snapshot(project) == before


@pytest.mark.symlinks
def test_same_folder_through_a_link_is_refused(tmp_path, project):
    link = tmp_path / "link_to_origin"
    os.symlink(project, link)
    before = snapshot(project)
    with raises_copy_error(errno.EEXIST, str(project), str(link)):
        utility.copy_origin_to_tmp(str(project), str(link))
    assert snapshot(project) == before


def test_same_file_is_refused(tmp_path):
    origin = put(tmp_path / "000010001.gw", "0.6250 | ALPHA_BF\n")
    with raises_copy_error(errno.EEXIST, str(origin), str(tmp_path)):
        utility.copy_origin_to_tmp(str(origin), str(tmp_path))
    assert origin.read_bytes() == b"0.6250 | ALPHA_BF\n"


def test_origin_absent(tmp_path):
    origin, tmp = tmp_path / "no_such_project", tmp_path / "tmp"
    with raises_copy_error(errno.ENOENT, str(origin), str(tmp)):
        utility.copy_origin_to_tmp(str(origin), str(tmp))
    assert not tmp.exists()


def test_parent_of_destination_absent(tmp_path, project):
    tmp = tmp_path / "no_such_parent" / "tmp"
    with raises_copy_error(errno.ENOENT, str(project), str(tmp)):
        utility.copy_origin_to_tmp(str(project), str(tmp))
    assert not (tmp_path / "no_such_parent").exists()


def test_empty_destination_text_leaves_out_the_second_path(tmp_path, project):
    texts = [re.escape(f'copy: {text}: "{project}"') for text in os_messages(errno.ENOENT)]
    with pytest.raises(RuntimeError, match="^(" + "|".join(texts) + ")$"):
        utility.copy_origin_to_tmp(str(project), "")


@pytest.mark.parametrize(
    "origin_is_file",
    [
        False,  # a folder onto a file
        True,  # a file onto a file
    ],
)
def test_existing_file_as_destination(tmp_path, origin_is_file):
    origin = put(tmp_path / "origin" / "000010001.gw", "new\n")
    if not origin_is_file:
        origin = origin.parent
    tmp = put(tmp_path / "tmp", "an existing file\n", mode=0o644)
    with raises_copy_error(errno.EEXIST, str(origin), str(tmp)):
        utility.copy_origin_to_tmp(str(origin), str(tmp))
    assert tmp.read_bytes() == b"an existing file\n"


def test_file_origin_into_a_folder_that_has_it(tmp_path):
    origin = put(tmp_path / "origin" / "000010001.gw", "new\n")
    tmp = tmp_path / "tmp"
    kept = put(tmp / "000010001.gw", "old\n")
    with raises_copy_error(errno.EEXIST, str(origin), str(tmp)):
        utility.copy_origin_to_tmp(str(origin), str(tmp))
    assert kept.read_bytes() == b"old\n"


@pytest.mark.symlinks
def test_dangling_link_in_origin(tmp_path):
    origin = tmp_path / "origin"
    put(origin / "sub" / "file.cio", "master\n")
    os.symlink(tmp_path / "removed_weather.pcp", origin / "sub" / "pcp1.pcp")
    tmp = tmp_path / "tmp"
    with raises_copy_error(errno.ENOENT, str(origin), str(tmp)):
        utility.copy_origin_to_tmp(str(origin), str(tmp))


@pytest.mark.symlinks
@pytest.mark.parametrize(
    "entry",
    [
        "file.cio",  # a file of the origin meets a link to nothing
        "Scenarios",  # a folder of the origin meets a link to nothing
    ],
)
def test_link_to_nothing_in_the_destination_is_not_written_through(tmp_path, project, entry):
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    outside = tmp_path / "outside_target"
    os.symlink(outside, tmp / entry)
    with raises_copy_error(errno.EEXIST, str(project), str(tmp)):
        utility.copy_origin_to_tmp(str(project), str(tmp))
    assert not os.path.lexists(outside)
    assert os.readlink(tmp / entry) == str(outside)


@pytest.mark.fifos
@pytest.mark.parametrize(
    "case",
    [
        "pipe in origin",  # neither copied nor opened (opening it would block)
        "link to a pipe in origin",
        "origin is a pipe",
        "destination is a pipe",  # a file origin onto a pipe
    ],
)
def test_pipes_are_not_copied(tmp_path, case):
    origin = tmp_path / "origin"
    tmp = tmp_path / "tmp"
    if case == "pipe in origin":
        origin.mkdir()
        os.mkfifo(origin / "model.fifo")
    elif case == "link to a pipe in origin":
        origin.mkdir()
        os.mkfifo(tmp_path / "model.fifo")
        os.symlink(tmp_path / "model.fifo", origin / "model.fifo")
    elif case == "origin is a pipe":
        origin = tmp_path / "model.fifo"
        os.mkfifo(origin)
    else:
        origin = put(tmp_path / "000010001.gw", "0.5\n")
        os.mkfifo(tmp)
    with raises_copy_error(errno.EOPNOTSUPP, str(origin), str(tmp)):
        utility.copy_origin_to_tmp(str(origin), str(tmp))


@pytest.mark.parametrize(
    "name",
    [
        "projét".encode("utf-8"),  # UTF-8 stays as it is
        "流域_🌧".encode("utf-8"),  # three- and four-byte characters
        *[pytest.param(name, marks=pytest.mark.non_utf8_names) for name in (
            b"proj\xe9t",  # a Latin-1 byte
            b"\xff\xfe",  # bytes that never occur in UTF-8
            b"a\xe2\x82",  # a character cut short at the end
            b"a\xe2\x82b",  # a character cut short before another
            b"\xc0\xaf",  # an overlong form
            b"\xed\xa0\x80",  # a surrogate
            b"\xf4\x90\x80\x80",  # beyond U+10FFFF
            b"\x80\xbf",  # continuation bytes alone
        )],
    ],
)
def test_error_names_a_path_that_is_not_utf8(tmp_path, name):
    # The message is text whatever bytes the path holds: UTF-8 as it is,
    # every other byte as \xNN.
    origin = os.fsencode(tmp_path) + b"/" + name
    tmp = os.fsencode(tmp_path) + b"/tmp"
    with pytest.raises(RuntimeError) as caught:
        utility.copy_origin_to_tmp(origin, tmp)
    shown = origin.decode("utf-8", "backslashreplace")
    assert str(caught.value) in [f'copy: {text}: "{shown}", "{tmp.decode()}"' for text in os_messages(errno.ENOENT)]


# --- a destination inside the origin ------------------------------------------


@pytest.mark.parametrize("destination", [
    "origin/work",             # absent, directly inside
    "origin/sub/deeper/work",  # absent, its parent absent too
    "origin/sub",              # an existing folder of the origin
    pytest.param("link-into-origin/work", marks=pytest.mark.symlinks),  # reached through a link
])
def test_a_destination_inside_the_origin_is_refused_before_anything_is_made(tmp_path, project, destination):
    # The copy would copy itself into the origin without end.
    (project / "sub").mkdir(exist_ok=True)
    if destination.startswith("link-into-origin"):
        (tmp_path / "link-into-origin").symlink_to(project / "sub")
    before = snapshot(project)
    with pytest.raises(RuntimeError) as failed:
        utility.copy_origin_to_tmp(str(project), str(tmp_path / destination))
    assert str(failed.value) == (f'copy: the destination lies inside the origin folder: "{project}", '
                                 f'"{tmp_path / destination}"')
    assert snapshot(project) == before
