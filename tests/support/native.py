"""The native check programs, built through their CMake targets.

tests/native/*.cpp and benchmarks/engine_bench.cpp are targets of
CMakeLists.txt (option UTILITY_NATIVE_CHECKS), which lists their sources
once. `build_program` builds one of them with the compiler find_compiler
names ($CXX, else the system's c++) into a build folder kept for this
process, so that the programs of one run share one configuration and the
libraries they link. It needs CMake (the build requirements and the test
extra install it), not pybind11.
"""

from __future__ import annotations

import atexit
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path
from typing import Optional

REPO = Path(__file__).resolve().parents[2]

_folder: Optional[Path] = None


class NativeBuildError(Exception):
    """The native build could not be configured or a target did not build."""


def find_compiler() -> Optional[str]:
    """The C++ compiler the native programs are built with: $CXX, else the
    system's."""
    for name in (os.environ.get("CXX"), "c++", "g++", "clang++"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def _tool(name: str) -> Optional[str]:
    # The interpreter's own scripts first: the build requirements (cmake,
    # ninja) are installed there, and the venv may not be on PATH.
    return shutil.which(name, path=sysconfig.get_path("scripts")) or shutil.which(name)


def _environment() -> dict:
    # A sanitizer runtime preloaded into the interpreter is not the build's.
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def _configured() -> Path:
    global _folder
    if _folder is not None:
        return _folder
    cmake = _tool("cmake")
    if cmake is None:
        raise NativeBuildError("no cmake found (install the build requirements: pip install -r build-requirements.txt)")
    folder = Path(tempfile.mkdtemp(prefix="utility-native-"))
    atexit.register(shutil.rmtree, folder, True)
    # The interpreter finds the engine's headers (the boost-headers package).
    command = [cmake, "-S", str(REPO), "-B", str(folder), "-DCMAKE_BUILD_TYPE=Release", "-DUTILITY_MODULE=OFF",
               "-DUTILITY_NATIVE_CHECKS=ON", f"-DPython_EXECUTABLE={sys.executable}"]
    compiler = find_compiler()
    if compiler is not None:
        command.append(f"-DCMAKE_CXX_COMPILER={compiler}")
    ninja = _tool("ninja")
    if ninja is not None:
        command += ["-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}"]
    run = subprocess.run(command, env=_environment(), capture_output=True, text=True)
    if run.returncode != 0:
        raise NativeBuildError(f"configuring the native build failed:\n{run.stdout[-3000:]}{run.stderr[-5000:]}")
    _folder = folder
    return folder


def build_program(target: str) -> Path:
    """Builds the CMake target `target` and returns its program. Raises
    NativeBuildError with the build's output where it fails."""
    folder = _configured()
    run = subprocess.run([_tool("cmake") or "cmake", "--build", str(folder), "--target", target, "--parallel", "2"],
                         env=_environment(), capture_output=True, text=True)
    if run.returncode != 0:
        raise NativeBuildError(f"building {target} failed:\n{run.stdout[-5000:]}{run.stderr[-3000:]}")
    return folder / (target + (".exe" if os.name == "nt" else ""))
