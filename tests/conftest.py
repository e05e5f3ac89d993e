"""The markers of tests that need something a platform may lack, for every
folder of the suite.

A test that needs a POSIX feature carries a marker naming it (see
PLATFORM_NEEDS); where the system lacks the feature it is skipped with the
reason, everywhere else it runs. `under_wine(reason)` marks a test that
needs what Wine lacks but a real Windows has: it is skipped only under Wine.
"""

import functools
import importlib.util
import os
import shutil
import sys
import tempfile

import pytest


@functools.lru_cache(maxsize=None)
def _can_make(kind: str) -> bool:
    """Whether this system lets a test make a symbolic link, or a file whose
    name is not UTF-8, in a scratch folder (Windows grants links only to
    some users; macOS and Windows refuse names that are not UTF-8)."""
    folder = tempfile.mkdtemp(prefix="utility-probe-")
    try:
        if kind == "symlink":
            # made and followed: Wine 8 reports success but makes no link
            with open(os.path.join(folder, "target"), "wb") as f:
                f.write(b"x")
            os.symlink(os.path.join(folder, "target"), os.path.join(folder, "link"))
            with open(os.path.join(folder, "link"), "rb") as f:
                return os.path.islink(os.path.join(folder, "link")) and f.read() == b"x"
        else:
            open(os.path.join(os.fsencode(folder), b"name\xff"), "wb").close()
        return True
    except (OSError, NotImplementedError, ValueError):
        return False
    finally:
        shutil.rmtree(folder, ignore_errors=True)


@functools.lru_cache(maxsize=None)
def under_wine() -> bool:
    """Whether this is Windows as Wine provides it (its ntdll exports
    wine_get_version)."""
    if sys.platform != "win32":
        return False
    import ctypes

    return hasattr(ctypes.WinDLL("ntdll"), "wine_get_version")


# marker: (what it needs, whether this system has it)
PLATFORM_NEEDS = {
    "posix_modes": ("POSIX permission bits (Windows keeps only a read-only attribute)",
                    lambda: os.name == "posix"),
    "symlinks": ("symbolic links", lambda: _can_make("symlink")),
    "resource_limits": ("resource limits (the resource module)",
                        lambda: importlib.util.find_spec("resource") is not None),
    "user_ids": ("POSIX user ids (a child that gives up root)",
                 lambda: hasattr(os, "setuid") and hasattr(os, "geteuid")),
    "non_utf8_names": ("file names that are not UTF-8", lambda: _can_make("non-utf8")),
    "fork": ("fork()", lambda: hasattr(os, "fork")),
    "proc": ("the /proc file system", lambda: os.name == "posix" and os.path.isdir("/proc/self")),
    "fifos": ("named pipes (FIFOs)", lambda: hasattr(os, "mkfifo")),
    "tmpfs_mounts": ("tmpfs mounts (Linux)", lambda: sys.platform.startswith("linux")),
    # Windows refuses to replace a file while a handle that does not share
    # deletion (Python's open() among them) holds it
    "replace_open_files": ("a file replaced while another handle holds it open",
                           lambda: os.name == "posix"),
}


# What Wine lacks of what Windows has, for the markers above.
WINE_LACKS = {
    "symlinks": "Wine 8 makes no symbolic link (CreateSymbolicLinkW does nothing), Windows does",
}


def _lacking(name):
    needs, present = PLATFORM_NEEDS[name]
    if present():
        return None
    if name in WINE_LACKS and under_wine():
        return WINE_LACKS[name]
    return f"needs {needs}, which {sys.platform} lacks here"


def pytest_configure(config):
    for name, (needs, _) in PLATFORM_NEEDS.items():
        config.addinivalue_line("markers", f"{name}: needs {needs}; skipped where the system lacks it")
    config.addinivalue_line(
        "markers", "under_wine(reason): needs what Wine lacks but Windows has; skipped under Wine with the reason")


def pytest_collection_modifyitems(config, items):
    lacking = {}
    for item in items:
        for marker in item.iter_markers():
            if marker.name in PLATFORM_NEEDS:
                if marker.name not in lacking:
                    lacking[marker.name] = _lacking(marker.name)
                if lacking[marker.name]:
                    item.add_marker(pytest.mark.skip(reason=lacking[marker.name]))
            elif marker.name == "under_wine" and under_wine():
                item.add_marker(pytest.mark.skip(reason=f"Wine lacks this: {marker.args[0]}"))
