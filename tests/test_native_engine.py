"""The pattern engine checked natively against the engine parameter names
were written for (libstdc++'s std::regex, ECMAScript grammar), and the
matchers for names that need it against the engine running each whole
search pattern.

tests/native/engine_patterns.cpp places seeded random names in each of the
module's four search patterns, searches random lines with both, and
compares every group of every match (the first, and the one after it, as
the writer's replacement of every match searches). It is built from the
module's own sources against the Boost.Regex headers of the boost-headers
package, with a small step budget so that names that backtrack long are
stopped quickly. Where the C++ library is not libstdc++ the program says
so, and the test is skipped.
"""

import subprocess
import sys

import pytest

from test_native_conversions import HERE, SRC, find_compiler

pytestmark = pytest.mark.under_wine("no C++ compiler for Windows programs inside Wine")


def build_check(tmp_path, program_name):
    """Builds tests/native/PROGRAM_NAME.cpp with the module's pattern and
    matcher sources and a small step budget."""
    compiler = find_compiler()
    assert compiler is not None, "no C++ compiler found (looked for $CXX, c++, g++, clang++)"
    if sys.version_info < (3, 9):
        pytest.skip("boost-headers needs Python 3.9 or later")
    boost_headers = pytest.importorskip("boost_headers", reason="the build requirement boost-headers is not installed")

    program = tmp_path / program_name
    sources = [HERE / "native" / f"{program_name}.cpp"]
    sources += [SRC / "patterns" / f"{n}.cpp" for n in
                ("search_pattern", "engine_syntax", "name_sequence", "bar_name", "compiled_name")]
    sources += [SRC / "inputfiles" / f"{n}.cpp" for n in
                ("ordinary/read_matcher", "ordinary/write_matcher", "soil/matcher")]
    sources += [SRC / "text" / f"{n}.cpp" for n in ("message", "numbers", "lines")]
    build = subprocess.run(
        [compiler, "-std=c++17", "-O1", "-DUTILITY_CHECK_SEARCH_BASE_STEPS=1000000", f"-I{SRC}",
         "-isystem", boost_headers.get_include(), *map(str, sources), "-o", str(program)],
        capture_output=True, text=True)
    assert build.returncode == 0, f"compiling {program_name} failed:\n{build.stderr[-5000:]}"
    return program


def test_engine_matches_std_regex(tmp_path):
    program = build_check(tmp_path, "engine_patterns")
    run = subprocess.run([str(program)], capture_output=True, text=True, timeout=300)
    if run.stdout.startswith("skipped:"):
        pytest.skip(run.stdout.strip())
    assert run.returncode == 0, f"the engine differs from std::regex:\n{run.stdout[-5000:]}{run.stderr[-2000:]}"
    assert "checks agree" in run.stdout


def test_name_matchers_match_the_whole_patterns(tmp_path):
    # tests/native/name_matchers.cpp: the matchers for names that need the
    # engine (a line skipped where it lacks what every match of the name
    # holds, the name matched after each bar with the value in front
    # scanned) against the engine running each whole search pattern on
    # every line, for random names of every construct and random lines.
    program = build_check(tmp_path, "name_matchers")
    run = subprocess.run([str(program)], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, f"the matchers differ from the whole patterns:\n{run.stdout[-5000:]}{run.stderr[-2000:]}"
    assert "checks agree" in run.stdout
