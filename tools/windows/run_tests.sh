#!/usr/bin/env bash
# Runs the pytest suite on the Windows CPython under Wine, against the
# module and the calibration command that build_module.sh installed.
# Arguments go to pytest; run from anywhere.
#
# By default: the module's whole suite, and of the calibration command's
# the tests of what Windows does its own way (a hung model's process tree,
# Ctrl-C, paths, drives, MAX_PATH, line ends, code pages). The command's
# other tests are Python that runs the same on every system, tested on
# Linux; under Wine, where every model run starts Windows processes,
# they take too long for CI: test_calibrate.py alone ran past 27 minutes
# (its 129 tests take under 3 minutes on Linux). `run_tests.sh -q tests`
# runs them all.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

[ -f "$windows_python_exe" ] || { echo "run_tests: run tools/windows/setup_python.sh first" >&2; exit 1; }
ls "$windows_site_dir"/utility*.pyd >/dev/null 2>&1 || { echo "run_tests: run tools/windows/build_module.sh first" >&2; exit 1; }

cd "$repo"
windows_own=(tests/calibration/test_calibrate_failures.py tests/calibration/test_platform_paths.py
  tests/calibration/test_atomic_write.py tests/calibration/test_report_html.py)
[ "$#" -gt 0 ] || set -- -q -rs tests/module tests/test_docs.py "${windows_own[@]}"
# The cache folder of pytest would be written into the repository through
# Wine's drive mapping; the Linux run keeps its own.
wine_run "$windows_python_exe" -m pytest -p no:cacheprovider "$@"
