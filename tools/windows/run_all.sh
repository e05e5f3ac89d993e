#!/usr/bin/env bash
# The Windows verification in one step (what .ci/run calls): installs the
# Debian packages it needs where they are missing (mingw-w64 with POSIX
# threads, Wine), sets up the Windows CPython with its wheels, cross-compiles
# the module and the native job program, runs the job program on Windows
# and Linux and compares what they wrote, then runs the pytest suite on the
# Windows CPython under Wine, the calibration command's Ctrl-C on a console,
# and whole calibrations compared with Linux's. Downloads and builds are kept
# in $UTILITY_WINDOWS_CACHE (default build/windows), so a second run is quick.
# Arguments go to pytest (default: the subset in run_tests.sh).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

start=$SECONDS
timed() {
  local step_start=$SECONDS
  printf '\n--- windows: %s\n' "$1"
  shift
  "$@"
  printf -- '--- %ds\n' "$((SECONDS - step_start))"
}

missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
command -v wine >/dev/null || missing+=(wine64)
if [ "${#missing[@]}" -gt 0 ]; then
  timed "apt-get install ${missing[*]}" bash -c \
    "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ${missing[*]} >/dev/null"
fi

timed "Windows CPython and wheels" bash "$here/setup_python.sh"
timed "cross-compile the module and the job program" bash "$here/build_module.sh"
timed "job program on Windows and Linux, outputs compared" bash "$here/run_native_jobs.sh"
timed "test suite on Windows CPython under Wine" bash "$here/run_tests.sh" "$@"
timed "Ctrl-C on a console under Wine" bash "$here/run_console_tests.sh"
timed "whole calibrations with utility-calibrate.exe, compared with Linux's" bash "$here/run_calibrations.sh"
printf '\nwindows: all steps passed in %ds\n' "$((SECONDS - start))"
