"""The number conversion behind read_simulation and the soil-layer reads,
checked natively against the standard stream input it replaces.

tests/native/stream_words.cpp compares utility::text::read_stream_double
with `std::istringstream >> double` (classic locale) on a large table of
words: SWAT output words, malformed and partial numbers, huge and tiny
magnitudes, 800-digit numbers, rounding edge cases and seeded random words.
"""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
SRC = REPO / "src"


def find_compiler():
    for name in (os.environ.get("CXX"), "c++", "g++", "clang++"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


@pytest.mark.under_wine("no C++ compiler for Windows programs runs inside Wine here; the Linux suite runs this check")
def test_read_stream_double_matches_istringstream(tmp_path):
    compiler = find_compiler()
    # CI has a C++ compiler (the module itself is built with one): a missing
    # compiler is a broken environment, not a reason to skip.
    assert compiler is not None, "no C++ compiler found (looked for $CXX, c++, g++, clang++)"

    program = tmp_path / "stream_words"
    build = subprocess.run(
        [
            compiler,
            "-std=c++17",
            "-O1",
            f"-I{SRC}",
            str(HERE / "native" / "stream_words.cpp"),
            str(SRC / "text" / "numbers.cpp"),
            str(SRC / "text" / "lines.cpp"),
            "-o",
            str(program),
        ],
        capture_output=True,
        text=True,
    )
    assert build.returncode == 0, f"compiling the conversion check failed:\n{build.stderr}"

    run = subprocess.run([str(program)], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, f"read_stream_double differs from stream input:\n{run.stdout}{run.stderr}"
    assert "checks agree" in run.stdout
