#!/usr/bin/env bash
# Runs the pytest suite on the Windows CPython under Wine, against the
# utility.pyd that build_module.sh installed. Arguments go to pytest
# (default: -q tests). Run from anywhere.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

[ -f "$windows_python_exe" ] || { echo "run_tests: run tools/windows/setup_python.sh first" >&2; exit 1; }
ls "$windows_site_dir"/utility*.pyd >/dev/null 2>&1 || { echo "run_tests: run tools/windows/build_module.sh first" >&2; exit 1; }

cd "$repo"
[ "$#" -gt 0 ] || set -- -q tests
# The cache folder of pytest would be written into the repository through
# Wine's drive mapping; the Linux run keeps its own.
wine_run "$windows_python_exe" -m pytest -p no:cacheprovider "$@"
