# Shared settings of the Windows scripts (sourced, not run).
#
# Everything they make or download lives under one cache folder, so that a
# second run reuses it: $UTILITY_WINDOWS_CACHE, by default build/windows in
# the repository. Nothing is downloaded at test time; downloads come only
# from PyPI (through pip) and Debian (through apt-get).

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cache="${UTILITY_WINDOWS_CACHE:-$repo/build/windows}"
mkdir -p "$cache"
cache="$(cd "$cache" && pwd)"

# The Linux interpreter that drives pip and CMake; the Windows interpreter
# is of the same minor version, so its headers serve both.
linux_python="${PYTHON:-python3}"

# Windows CPython and the wheels installed into it. numpy stays at 2.1:
# later releases call C runtime functions that Wine 8 does not provide.
windows_python_version="3.11"
# pip evaluates the wheels' markers for this (Linux) machine, so the
# Windows-only dependency of pytest, colorama, is named here.
# Beside the test extra: what the calibration example imports (its tests
# run it) and mypy for the stub checks.
windows_requirements=("numpy>=2.1,<2.2" "pytest>=7" "hypothesis>=6" "colorama"
  "tqdm>=4.60" "matplotlib>=3.5" "mypy>=1.10")

windows_python_dir="$cache/python"
windows_site_dir="$cache/site"
windows_python_exe="$windows_python_dir/python.exe"

export WINEPREFIX="${WINEPREFIX:-$cache/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No desktop and no window: Wine runs here without a display, and must not
# ask to install Mono or Gecko into a new prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY

# Runs a Windows program under Wine. Wine's Windows CPython cannot start
# when a standard stream is a regular file or the inherited terminal of a
# batch job ("can't initialize sys standard streams"), so every stream is
# handed over as a pipe; the program's exit status is kept.
wine_run() {
  (set -o pipefail; wine "$@" </dev/null 2> >(cat >&2) | cat)
}

log() { printf '[windows] %s\n' "$*" >&2; }

# A file's content as a short hash, to tell whether a cached result was made
# from the same inputs.
fingerprint() { printf '%s\n' "$@" | sha256sum | cut -c1-16; }
