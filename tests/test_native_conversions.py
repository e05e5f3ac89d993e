"""The number conversions behind read_simulation, the soil-layer reads, the
parameter reads and every number the writer writes, checked natively.

- tests/native/conversion_table.cpp checks read_stream_double, stod_classic,
  format_fixed and format_shortest against the fixed tables of
  tests/native/conversion_tables.hpp: the results the module defines, the
  same with every compiler, C++ library and system.
- tests/native/stream_words.cpp compares read_stream_double with
  `std::istringstream >> double` (classic locale) on a large table of words:
  SWAT output words, malformed and partial numbers, huge and tiny
  magnitudes, 800-digit numbers, rounding edge cases and seeded random
  words. That stream is libstdc++'s, which the module's reading follows;
  built with another C++ library (libc++ reads some words otherwise) the
  comparison is skipped.
"""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
SRC = REPO / "src"
NATIVE = HERE / "native"

# The native programs are built with the compiler of the system the suite
# runs on; inside Wine there is none for Windows programs (tools/windows/
# cross-compiles and runs the fixed-table check there instead).
pytestmark = pytest.mark.under_wine("no C++ compiler for Windows programs inside Wine")

# The native programs' exit status for "the comparison does not apply to
# this C++ library".
NOT_APPLICABLE = 77


def find_compiler():
    for name in (os.environ.get("CXX"), "c++", "g++", "clang++"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def build(program_source, tmp_path):
    compiler = find_compiler()
    # CI has a C++ compiler (the module itself is built with one): a missing
    # compiler is a broken environment, not a reason to skip.
    assert compiler is not None, "no C++ compiler found (looked for $CXX, c++, g++, clang++)"
    program = tmp_path / program_source.stem
    result = subprocess.run(
        [
            compiler,
            "-std=c++17",
            "-O1",
            f"-I{SRC}",
            f"-I{NATIVE}",
            str(program_source),
            str(SRC / "text" / "numbers.cpp"),
            str(SRC / "text" / "lines.cpp"),
            "-o",
            str(program),
        ],
        capture_output=True,
        text=True,
    )
    assert result.returncode == 0, f"compiling {program_source.name} failed:\n{result.stderr}"
    return program


def test_conversions_match_fixed_table(tmp_path):
    program = build(NATIVE / "conversion_table.cpp", tmp_path)
    run = subprocess.run([str(program)], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, f"the conversions differ from the fixed table:\n{run.stdout}{run.stderr}"
    assert "rows agree" in run.stdout


def test_read_stream_double_matches_istringstream(tmp_path):
    program = build(NATIVE / "stream_words.cpp", tmp_path)
    run = subprocess.run([str(program)], capture_output=True, text=True, timeout=300)
    if run.returncode == NOT_APPLICABLE:
        pytest.skip(run.stdout.strip())
    assert run.returncode == 0, f"read_stream_double differs from stream input:\n{run.stdout}{run.stderr}"
    assert "checks agree" in run.stdout
