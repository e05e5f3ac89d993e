#!/usr/bin/env bash
# The calibration command's Ctrl-C test on a console under Wine. Wine gives
# a Windows program a console only where it runs on a terminal, and sends a
# console's CTRL_C_EVENT only there, so the test runs on a pseudo-terminal
# (script(1)); run_tests.sh, whose streams are pipes, skips it saying so.
# Ctrl-Break is skipped here too: Wine 8 sends no CTRL_BREAK_EVENT.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

cd "$repo"
# The terminal's control sequences are left out of the log; script -e
# exits with the program's status.
script -qec "wine '$windows_python_exe' -m pytest -p no:cacheprovider -q -rs \
  tests/calibration/test_calibrate_failures.py -k ctrl" /dev/null </dev/null \
  | sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b\][^\x1b]*\x1b\\//g' -e 's/\r//g'
