#!/usr/bin/env bash
# Cross-compiles the module for 64-bit Windows CPython 3.11 with mingw-w64
# and installs utility.pyd (with its stub) into the Windows site folder that
# setup_python.sh made. The source list stays in CMakeLists.txt: this is an
# ordinary CMake build with the toolchain file beside this script.
# Incremental: the build folder is kept in the cache.
#
# Headers: CPython's headers are the same for every system except
# pyconfig.h, so the Linux CPython 3.11 headers are used with a pyconfig.h
# written for mingw-w64 against the 64-bit Windows CPython. pybind11 (2.13,
# whose signature texts the tests check) comes from PyPI into a build venv.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

[ -f "$windows_python_exe" ] || bash "$repo/tools/windows/setup_python.sh"

# pyconfig.h for Windows: $WINDOWS_PYCONFIG, else the shared copy of this
# machine (read-only; only read here).
pyconfig="${WINDOWS_PYCONFIG:-/work/shared/windows-python/pyconfig.h}"
[ -f "$pyconfig" ] || { echo "build_module: no Windows pyconfig.h at $pyconfig (set WINDOWS_PYCONFIG)" >&2; exit 1; }

# A Linux venv with the build-time Python packages: pybind11's headers and
# CMake files, and anything else CMakeLists.txt asks Python for.
venv="$cache/build-venv"
# The project's own build requirements (pyproject.toml), plus CMake and Ninja.
mapfile -t build_requirements < <("$linux_python" -c '
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    print("\n".join(r for r in tomllib.load(f)["build-system"]["requires"] if not r.startswith("scikit-build-core")))
' "$repo/pyproject.toml")
build_requirements+=("cmake>=3.15" "ninja")
venv_stamp="$venv/requirements.stamp"
venv_want="$(fingerprint "${build_requirements[@]}")"
if [ ! -f "$venv_stamp" ] || [ "$(cat "$venv_stamp")" != "$venv_want" ]; then
  log "build venv: ${build_requirements[*]}"
  rm -rf "$venv"
  "$linux_python" -m venv "$venv"
  "$venv/bin/python" -m pip install --quiet "${build_requirements[@]}"
  echo "$venv_want" > "$venv_stamp"
fi

# The Linux interpreter's headers, of the Windows interpreter's version,
# copied with the Windows pyconfig.h in place of Linux's: Python.h includes
# "pyconfig.h" from its own folder, so an include path in front would not win.
linux_headers="${LINUX_PYTHON_INCLUDE:-$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')}"
header_version="$("$venv/bin/python" -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')"
if [ "$header_version" != "$windows_python_version" ]; then
  echo "build_module: the Linux Python is $header_version, the Windows one $windows_python_version (set PYTHON to a python$windows_python_version)" >&2
  exit 1
fi
headers="$cache/python-include"
headers_want="$(fingerprint "$linux_headers" "$(sha256sum "$pyconfig")")"
if [ ! -f "$headers.stamp" ] || [ "$(cat "$headers.stamp")" != "$headers_want" ]; then
  rm -rf "$headers"
  cp -r "$linux_headers" "$headers"
  cp "$pyconfig" "$headers/pyconfig.h"
  echo "$headers_want" > "$headers.stamp"
fi

# An import library for python311.dll, made from the DLL's own export table:
# CMake links a Windows DLL through one (mingw could link the DLL itself).
# FindPython looks for the DLL beside it only inside the toolchain's root,
# so the build is told where it is (_Python_RUNTIME_LIBRARY_RELEASE, the
# cache entry FindPython fills from that search); otherwise it takes the
# import library for a static one and adds the Linux interpreter's -ldl.
dll="$windows_python_dir/python${windows_python_version/./}.dll"
implib="$cache/libpython${windows_python_version/./}.dll.a"
if [ ! -f "$implib" ] || [ "$dll" -nt "$implib" ]; then
  {
    echo "LIBRARY $(basename "$dll")"
    echo "EXPORTS"
    x86_64-w64-mingw32-objdump -p "$dll" \
      | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
      | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p'
  } > "$cache/python.def"
  x86_64-w64-mingw32-dlltool --dllname "$(basename "$dll")" --def "$cache/python.def" --output-lib "$implib"
fi

build="$cache/build-module"
# Keep the build tools of the venv in front: its cmake and ninja, and its
# python for anything CMakeLists.txt runs at configure time.
export PATH="$venv/bin:$PATH"
# Configured on every run (a few seconds) so that a changed option here
# reaches a kept build folder; the build itself stays incremental.
log "configuring $build"
cmake -S "$repo" -B "$build" -G Ninja \
  --toolchain "$repo/tools/windows/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DUTILITY_NATIVE_CHECKS=ON \
  -DPython_EXECUTABLE="$venv/bin/python" \
  -DPython_INCLUDE_DIR="$headers" \
  -DPython_LIBRARY="$implib" \
  -D_Python_RUNTIME_LIBRARY_RELEASE="$dll" \
  -Dpybind11_DIR="$("$venv/bin/python" -m pybind11 --cmakedir)" >/dev/null
log "building utility.pyd, windows_jobs.exe and conversion_table.exe"
cmake --build "$build" --target utility windows_jobs conversion_table
# Installed as a wheel, by Windows pip: the module with its stub, and the
# calibration command's package beside it, as a published wheel carries
# them, with the launcher pip makes for the command (utility-calibrate.exe).
# Its dependencies are installed already (setup_python.sh).
staged="$cache/wheel-root"
rm -rf "$staged"
cmake --install "$build" --prefix "$staged" >/dev/null
cp -r "$repo/calibration/utility_calibration" "$staged/utility_calibration"
find "$staged/utility_calibration" -name __pycache__ -prune -exec rm -rf {} +
rm -rf "$cache/dist"
wheel="$("$linux_python" "$repo/tools/windows/make_wheel.py" "$repo/pyproject.toml" "$staged" "$cache/dist" \
  "cp${windows_python_version/./}-cp${windows_python_version/./}-win_amd64")"
log "installing $(basename "$wheel") with Windows pip"
wine_run "$windows_python_exe" -m pip install --quiet --disable-pip-version-check --no-warn-script-location \
  --no-index --no-deps --force-reinstall "Z:$wheel"
log "installed $(ls "$windows_site_dir"/utility*.pyd) and $windows_python_dir/Scripts/utility-calibrate.exe"
