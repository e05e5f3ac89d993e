"""The pattern engine checked natively against the engine parameter names
were written for (libstdc++'s std::regex, ECMAScript grammar).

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


def test_engine_matches_std_regex(tmp_path):
    compiler = find_compiler()
    assert compiler is not None, "no C++ compiler found (looked for $CXX, c++, g++, clang++)"
    if sys.version_info < (3, 9):
        pytest.skip("boost-headers needs Python 3.9 or later")
    boost_headers = pytest.importorskip("boost_headers", reason="the build requirement boost-headers is not installed")

    program = tmp_path / "engine_patterns"
    sources = [HERE / "native" / "engine_patterns.cpp"]
    sources += [SRC / "patterns" / f"{n}.cpp" for n in
                ("search_pattern", "engine_syntax", "name_sequence", "compiled_name")]
    sources += [SRC / "inputfiles" / f"{n}.cpp" for n in
                ("ordinary/read_matcher", "ordinary/write_matcher", "soil/matcher")]
    sources += [SRC / "text" / f"{n}.cpp" for n in ("message", "numbers", "lines")]
    build = subprocess.run(
        [compiler, "-std=c++17", "-O1", "-DUTILITY_CHECK_SEARCH_BASE_STEPS=1000000", f"-I{SRC}",
         "-isystem", boost_headers.get_include(), *map(str, sources), "-o", str(program)],
        capture_output=True, text=True)
    assert build.returncode == 0, f"compiling the engine check failed:\n{build.stderr[-5000:]}"

    run = subprocess.run([str(program)], capture_output=True, text=True, timeout=300)
    if run.stdout.startswith("skipped:"):
        pytest.skip(run.stdout.strip())
    assert run.returncode == 0, f"the engine differs from std::regex:\n{run.stdout[-5000:]}{run.stderr[-2000:]}"
    assert "checks agree" in run.stdout
