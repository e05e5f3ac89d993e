#!/usr/bin/env bash
# Runs the whole test suite against a build of the module made with clang
# and libc++ (the C++ library of macOS), so that what only holds with GCC's
# library shows up on Linux too. The native checks the suite compiles use
# the same compiler and library.
#
# Needs a Python with venv, clang and libc++ with libc++abi (Debian:
# clang-22 libc++-22-dev libc++abi-22-dev, or the unversioned clang
# libc++-dev libc++abi-dev). Usage, from anywhere:
#
#   bash tools/run_libcxx_tests.sh [pytest arguments]
#
# With no arguments the whole suite under tests/ runs. Set CLANGXX to choose
# the compiler (default: the newest clang++-N found, else clang++), PYTHON
# the interpreter (default python3) and LIBCXX_WORK a folder to keep the
# venv and the build in (default: a new temporary folder; kept, a second run
# rebuilds only what changed).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
python="${PYTHON:-python3}"
work="${LIBCXX_WORK:-$(mktemp -d)}"
mkdir -p "$work/bin"

clangxx="${CLANGXX:-}"
if [ -z "$clangxx" ]; then
  for n in 30 29 28 27 26 25 24 23 22 21 20 19 18 17 16 15 14; do
    if command -v "clang++-$n" >/dev/null 2>&1; then clangxx="clang++-$n"; break; fi
  done
  clangxx="${clangxx:-clang++}"
fi
if ! command -v "$clangxx" >/dev/null 2>&1; then
  echo "run_libcxx_tests: no $clangxx (install clang and libc++)" >&2
  exit 1
fi

# One compiler command for CMake and for the native checks the tests build:
# clang with libc++ for compiling and linking alike. libc++ is linked in
# statically: a Debian libc++-N-dev may come with an older shared runtime
# (libc++-22-dev with libc++1-19) that lacks what the newer headers call.
cxx="$work/bin/c++-libcxx"
cat >"$cxx.new" <<EOF
#!/bin/sh
exec "$(command -v "$clangxx")" -stdlib=libc++ -static-libstdc++ -Wno-unused-command-line-argument "\$@"
EOF
# A kept build made with another compiler command starts afresh.
if ! cmp -s "$cxx.new" "$cxx"; then
  rm -rf "$work/build"
  mv "$cxx.new" "$cxx"
else
  rm -f "$cxx.new"
fi
chmod +x "$cxx"
export CXX="$cxx"

# The build must really use libc++: a program that names its library.
probe="$work/probe"
printf '#include <cstdio>\n#include <ciso646>\nint main(){\n#ifdef _LIBCPP_VERSION\nstd::printf("libc++ %%d\\n", _LIBCPP_VERSION); return 0;\n#else\nreturn 1;\n#endif\n}\n' >"$probe.cpp"
if ! "$cxx" "$probe.cpp" -o "$probe" || ! "$probe"; then
  echo "run_libcxx_tests: $clangxx -stdlib=libc++ does not build against libc++ (install libc++-dev and libc++abi-dev)" >&2
  exit 1
fi

venv="$work/venv"
[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
"$venv/bin/python" -m pip install --quiet --upgrade pip
# The build requirements and the test extra, from pyproject.toml.
"$venv/bin/python" - "$repo/pyproject.toml" >"$work/requirements.txt" <<'PYTHON'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
def table_list(section, key):
    block = re.search(r"(?ms)^\[" + re.escape(section) + r"\]\s*$(.*?)(?=^\[)", text + "\n[")
    found = re.search(r"(?ms)^" + re.escape(key) + r"\s*=\s*\[(.*?)\]", block.group(1))
    return re.findall(r'"([^"]+)"', found.group(1))
for req in table_list("build-system", "requires") + table_list("project", "dependencies") \
        + table_list("project.optional-dependencies", "test"):
    print(req)
PYTHON
"$venv/bin/python" -m pip install --quiet -r "$work/requirements.txt"

"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-deps --force-reinstall \
  --config-settings=build-dir="$work/build" \
  --config-settings=cmake.define.CMAKE_CXX_COMPILER="$cxx" \
  "$repo"

cd "$repo"
if [ "$#" -eq 0 ]; then
  set -- -q tests
fi

# The module must really be the libc++ one, loaded from the venv: libc++
# keeps its names in the namespace std::__1 (or another std::__N).
"$venv/bin/python" - <<'PYTHON'
import re, sys
import utility
with open(utility.__file__, "rb") as module:
    if not re.search(rb"_ZNSt3__\d", module.read()):
        sys.exit("run_libcxx_tests: the module at %s is not built with libc++" % utility.__file__)
print("libc++ module:", utility.__file__)
PYTHON

set +e
"$venv/bin/python" -m pytest "$@"
status=$?
set -e
if [ "$status" -eq 5 ]; then
  echo "run_libcxx_tests: no test ran" >&2
  exit 1
fi
exit "$status"
