#!/usr/bin/env bash
# Runs the native job program (tests/native/windows_jobs.cpp) built for
# Windows under Wine and built for Linux, on the calibration example's
# sample files, and compares what the two wrote (compare_jobs.py): equal
# byte for byte apart from line ends. build_module.sh builds the Windows
# program; the Linux one is built here, in the cache. Then the number
# conversions' fixed table (tests/native/conversion_table.cpp, which the
# Linux suite runs) is checked on Windows' C library too.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

exe="$cache/build-module/windows_jobs.exe"
[ -f "$exe" ] || { echo "run_native_jobs: run tools/windows/build_module.sh first" >&2; exit 1; }
venv="$cache/build-venv"
export PATH="$venv/bin:$PATH"

linux_build="$cache/build-linux-jobs"
log "building windows_jobs for Linux"
cmake -S "$repo" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUTILITY_NATIVE_JOBS=ON \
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
# The same compile line as tests/test_native_conversions.py, for Windows.
"$mingw_cxx" -std=c++17 -O1 -static -I"$repo/src" -I"$repo/tests/native" \
  "$repo/tests/native/conversion_table.cpp" "$repo/src/text/numbers.cpp" "$repo/src/text/lines.cpp" \
  -o "$cache/conversion_table.exe"
wine_run "$cache/conversion_table.exe"
