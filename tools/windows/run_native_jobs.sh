#!/usr/bin/env bash
# Runs the native job program (tests/native/windows_jobs.cpp) built for
# Windows under Wine and built for Linux, on the calibration example's
# sample files, and compares what the two wrote (compare_jobs.py): equal
# byte for byte apart from line ends. build_module.sh builds the Windows
# programs; the Linux one is built here, in the cache, from the same CMake
# target. Then the number conversions' fixed table
# (tests/native/conversion_table.cpp, which the Linux suite runs) is checked
# on Windows' C library too.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

exe="$cache/build-module/windows_jobs.exe"
for program in "$exe" "$cache/build-module/conversion_table.exe"; do
  [ -f "$program" ] || { echo "run_native_jobs: run tools/windows/build_module.sh first" >&2; exit 1; }
done
venv="$cache/build-venv"
export PATH="$venv/bin:$PATH"

linux_build="$cache/build-linux-jobs"
log "building windows_jobs for Linux"
cmake -S "$repo" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUTILITY_NATIVE_CHECKS=ON \
  -DPython_EXECUTABLE="$venv/bin/python" \
  -Dpybind11_DIR="$("$venv/bin/python" -m pybind11 --cmakedir)" >/dev/null
cmake --build "$linux_build" --target windows_jobs

runs="$cache/jobs"
rm -rf "$runs"
mkdir -p "$runs/linux" "$runs/windows"
sample="$repo/calibration/utility_calibration/sample/TxtInOut"
log "running windows_jobs on Linux"
"$linux_build/windows_jobs" "$sample" "$runs/linux"
log "running windows_jobs.exe under Wine"
# Wine maps the Linux root to drive Z:.
wine_run "$exe" "Z:$sample" "Z:$runs/windows"
"$linux_python" "$repo/tools/windows/compare_jobs.py" "$runs/linux" "$runs/windows"

log "the conversion table on Windows"
wine_run "$cache/build-module/conversion_table.exe"
