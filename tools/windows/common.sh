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

# Windows CPython and what Windows pip installs into it beside the
# calibration extra (setup_python.sh reads that from pyproject.toml): the
# test tools and mypy for the stub checks. numpy stays at 2.0: later
# releases call C runtime functions that Wine 8's ucrtbase has only as
# stubs that abort (2.1 calls crealf in a cast to complex64, which
# scipy.linalg makes on import). pyarrow (the Parquet results) is named
# with the release whose win_amd64 wheel was seen to import and write
# Parquet under Wine with that numpy.
windows_python_version="3.11"
windows_requirements=("numpy>=2.0,<2.1" "pytest>=7" "hypothesis>=6" "mypy>=1.10" "pyarrow>=26,<27")

windows_python_dir="$cache/python"
windows_site_dir="$windows_python_dir/Lib/site-packages"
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
