"""The pattern engine checked natively against the engine parameter names
were written for (libstdc++'s std::regex, ECMAScript grammar), and the
matchers for names that need it against the engine running each whole
search pattern.

tests/native/engine_patterns.cpp places seeded random names in each of the
module's four search patterns, searches random lines with both, and
compares every group of every match (the first, and the one after it, as
the writer's replacement of every match searches). It is the CMake target
engine_patterns, linked with the module's own libraries (the engine's
headers from the boost-headers package), and searches on a small step
budget so that names that backtrack long are stopped quickly. Where the C++ library is not libstdc++ the program says
so, and the test is skipped.
"""

import subprocess
import sys

import pytest

from support.native import NativeBuildError, build_program, find_compiler

pytestmark = pytest.mark.under_wine("no C++ compiler for Windows programs inside Wine")


def build_check(program_name):
    """Builds the native check tests/native/PROGRAM_NAME.cpp (its CMake
    target)."""
    compiler = find_compiler()
    assert compiler is not None, "no C++ compiler found (looked for $CXX, c++, g++, clang++)"
    if sys.version_info < (3, 9):
        pytest.skip("boost-headers needs Python 3.9 or later")
    pytest.importorskip("boost_headers", reason="the build requirement boost-headers is not installed")
    try:
        return build_program(program_name)
    except NativeBuildError as e:
        pytest.fail(f"building {program_name} failed:\n{e}")


def test_engine_matches_std_regex():
    program = build_check("engine_patterns")
    run = subprocess.run([str(program)], capture_output=True, text=True, timeout=300)
    if run.stdout.startswith("skipped:"):
        pytest.skip(run.stdout.strip())
    assert run.returncode == 0, f"the engine differs from std::regex:\n{run.stdout[-5000:]}{run.stderr[-2000:]}"
    assert "checks agree" in run.stdout


def test_name_matchers_match_the_whole_patterns():
    # tests/native/name_matchers.cpp: the matchers for names that need the
    # engine (a line skipped where it lacks what every match of the name
    # holds, the name matched after each bar with the value in front
    # scanned) against the engine running each whole search pattern on
    # every line, for random names of every construct and random lines.
    program = build_check("name_matchers")
    run = subprocess.run([str(program)], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, f"the matchers differ from the whole patterns:\n{run.stdout[-5000:]}{run.stderr[-2000:]}"
    assert "checks agree" in run.stdout
