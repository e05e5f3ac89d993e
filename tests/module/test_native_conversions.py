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

import subprocess

import pytest

from support.native import NativeBuildError, build_program, find_compiler

# The native programs are built with the compiler of the system the suite
# runs on; inside Wine there is none for Windows programs (tools/windows/
# cross-compiles and runs the fixed-table check there instead).
pytestmark = pytest.mark.under_wine("no C++ compiler for Windows programs inside Wine")

# The native programs' exit status for "the comparison does not apply to
# this C++ library".
NOT_APPLICABLE = 77


def build(target):
    compiler = find_compiler()
    # CI has a C++ compiler (the module itself is built with one): a missing
    # compiler is a broken environment, not a reason to skip.
    assert compiler is not None, "no C++ compiler found (looked for $CXX, c++, g++, clang++)"
    try:
        return build_program(target)
    except NativeBuildError as e:
        pytest.fail(str(e))


def test_conversions_match_fixed_table():
    program = build("conversion_table")
    run = subprocess.run([str(program)], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, f"the conversions differ from the fixed table:\n{run.stdout}{run.stderr}"
    assert "rows agree" in run.stdout


def test_read_stream_double_matches_istringstream():
    program = build("stream_words")
    run = subprocess.run([str(program)], capture_output=True, text=True, timeout=300)
    if run.returncode == NOT_APPLICABLE:
        pytest.skip(run.stdout.strip())
    assert run.returncode == 0, f"read_stream_double differs from stream input:\n{run.stdout}{run.stderr}"
    assert "checks agree" in run.stdout
