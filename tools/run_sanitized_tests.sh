#!/usr/bin/env bash
# Runs the whole test suite against a build of the module with
# AddressSanitizer and UndefinedBehaviorSanitizer (CMake option
# UTILITY_SANITIZE), and fails on any sanitizer report.
#
# Needs only a Python with venv and a g++ (or the compiler named by $CXX)
# that ships the sanitizer runtimes; everything else is installed into a
# fresh virtual environment. Usage, from anywhere:
#
#   bash tools/run_sanitized_tests.sh [pytest arguments]
#
# With no arguments the whole suite under tests/ runs. Set PYTHON to choose
# the interpreter (default python3) and SANITIZE_WORK to keep the venv, the
# build and the reports in a folder of your choice (default: a new
# temporary folder).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
python="${PYTHON:-python3}"
export CXX="${CXX:-g++}"
work="${SANITIZE_WORK:-$(mktemp -d)}"
mkdir -p "$work"
reports="$work/reports"
rm -rf "$reports"
mkdir -p "$reports"

# The interpreter itself is not instrumented, so the sanitizer runtime has
# to be the first library loaded into it: find the one that belongs to the
# compiler. The C++ runtime is loaded with it, so that the sanitizer finds
# the real exception-throwing entry it wraps (the interpreter does not link
# the C++ runtime, and one loaded later with the module is not seen).
runtime() {
  local found
  found="$("$CXX" -print-file-name="$1")"
  if [ ! -e "$found" ]; then
    echo "run_sanitized_tests: $CXX has no $1 (install its sanitizer and C++ runtimes)" >&2
    return 1
  fi
  readlink -f "$found"
}
asan_runtime="$(runtime libasan.so)"
cxx_runtime="$(runtime libstdc++.so)"
preload="$asan_runtime:$cxx_runtime"

venv="$work/venv"
"$python" -m venv "$venv"
"$venv/bin/python" -m pip install --quiet --upgrade pip
"$venv/bin/python" -m pip install --quiet "pybind11>=2.13,<3" numpy pytest hypothesis "boost-headers>=1.85,<1.86"

# The sanitized module, built by the project's own build backend into the
# venv. RelWithDebInfo keeps the optimisation of a release build (the
# stack use the module is designed for) and adds line numbers to reports.
"$venv/bin/python" -m pip install --quiet --no-cache-dir --force-reinstall --no-deps \
  --config-settings=cmake.define.UTILITY_SANITIZE=ON \
  --config-settings=cmake.build-type=RelWithDebInfo \
  --config-settings=build-dir="$work/build" \
  "$repo"

# AddressSanitizer reports go to files as well, so that a report raised in
# a subprocess that a test started (and whose output it captured) still
# fails the run. UndefinedBehaviorSanitizer, loaded beside it, writes to
# standard error only: pytest captures at the Python level alone
# (--capture=sys), so that a report from the interpreter running the tests
# reaches the log below even when it ends that process. Leak checking is
# off: the interpreter leaks at exit.
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=0:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"

cd "$repo"
if [ "$#" -eq 0 ]; then
  set -- -q tests
fi

# The module must really be the sanitized one, loaded from the venv.
LD_PRELOAD="$preload" "$venv/bin/python" - <<'PYTHON'
import sys
import utility
with open("/proc/self/maps") as maps:
    loaded = maps.read()
if "libasan" not in loaded or "libubsan" not in loaded:
    sys.exit("run_sanitized_tests: the module at %s is not built with the sanitizers" % utility.__file__)
print("sanitized module:", utility.__file__)
PYTHON

log="$work/pytest.log"
set +e
LD_PRELOAD="$preload" "$venv/bin/python" -m pytest --capture=sys "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e

found=0
for report in "$reports"/*; do
  [ -e "$report" ] || continue
  found=1
  echo "===== sanitizer report: $report" >&2
  cat "$report" >&2
done
if grep -q -E "runtime error:|ERROR: AddressSanitizer" "$log"; then
  found=1
  echo "===== sanitizer reports in the test output ($log):" >&2
  grep -E -A 12 "runtime error:|ERROR: AddressSanitizer" "$log" | head -200 >&2
fi
if [ "$found" -ne 0 ]; then
  echo "run_sanitized_tests: sanitizer reports found (see above)" >&2
  exit 1
fi
if [ "$status" -eq 5 ]; then
  echo "run_sanitized_tests: no test ran" >&2
  exit 1
fi
exit "$status"
