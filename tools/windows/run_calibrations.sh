#!/usr/bin/env bash
# Whole calibrations under Windows: utility-calibrate.exe, the launcher
# Windows pip made for the command (build_module.sh), on the bundled sample
# with the stand-in model, an LHS run and a SUFI-2 run, under Wine; the same
# runs on Linux with this machine's utility-calibrate (the installed
# command, $LINUX_CALIBRATE), and their results compared (compare_results.py:
# trials.csv by trial, timing and working-copy columns aside; summary.json).
# The Windows runs' results folder lies on another drive than the bundled
# project (C:, Wine's own drive, where Linux's root is Z:), under a name with
# a space and a non-ASCII letter, given with backslashes.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

calibrate_exe="$windows_python_dir/Scripts/utility-calibrate.exe"
[ -f "$calibrate_exe" ] || { echo "run_calibrations: run tools/windows/build_module.sh first" >&2; exit 1; }
linux_calibrate="${LINUX_CALIBRATE:-$(command -v utility-calibrate || true)}"
[ -n "$linux_calibrate" ] || { echo "run_calibrations: no utility-calibrate on PATH (install the project, or set LINUX_CALIBRATE)" >&2; exit 1; }

runs="$cache/calibrations"
rm -rf "$runs"
mkdir -p "$runs/linux"
# Wine's drive C: is the prefix's drive_c folder.
windows_runs="$WINEPREFIX/drive_c/users/José/calibration runs"
rm -rf "$windows_runs"
mkdir -p "$windows_runs"

declare -A flags=(
  [lhs]="--algorithm lhs --trials 6 --seed 11"
  [sufi2]="--algorithm sufi2 --trials 8 --iterations 2 --seed 11"
)
status=0
for name in lhs sufi2; do
  # shellcheck disable=SC2086
  log "$name on Linux"
  (cd "$runs/linux" && "$linux_calibrate" ${flags[$name]} --no-progress --out "$runs/linux/$name" >/dev/null)
  log "$name with utility-calibrate.exe under Wine"
  # shellcheck disable=SC2086
  (cd "$windows_runs" && wine_run "$calibrate_exe" ${flags[$name]} --no-progress \
     --out "C:\\users\\José\\calibration runs\\$name" >/dev/null)
  "$linux_python" "$repo/tools/windows/compare_results.py" "$runs/linux/$name" "$windows_runs/$name" || status=1
done
exit "$status"
