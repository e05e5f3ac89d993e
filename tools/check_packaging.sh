#!/usr/bin/env bash
# Checks what cannot run here: the cibuildwheel configuration in
# pyproject.toml, by cibuildwheel's own --print-build-identifiers for each
# platform against the wheels the project promises, and the hosted-CI
# workflows against the workflow schema (check-jsonschema's vendored
# github-workflows schema), and that CI looks for the wheel and sdist files
# of the distribution's name. Neither builds a wheel.
#
# Usage: bash tools/check_packaging.sh. Set PYTHON (default python3) and
# PACKAGING_WORK to keep the venv (default: a new temporary folder).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
python="${PYTHON:-python3}"
work="${PACKAGING_WORK:-$(mktemp -d)}"
venv="$work/venv"
[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
"$venv/bin/python" -m pip install --quiet --upgrade pip
# cibuildwheel 3 is the last to build CPython 3.8; the workflow pins the same.
"$venv/bin/python" -m pip install --quiet "cibuildwheel>=3.1,<4" check-jsonschema

status=0
versions="38 39 310 311 312 313"
expect() {  # platform, then identifier patterns with {v} for the version
  local platform="$1"
  shift
  for v in $versions; do
    for pattern in "$@"; do echo "${pattern//\{v\}/$v}"; done
  done | sort
}
for platform in linux macos windows; do
  case "$platform" in
    linux) wanted="$(expect linux "cp{v}-manylinux_x86_64" "cp{v}-manylinux_aarch64")" ;;
    macos) wanted="$(expect macos "cp{v}-macosx_x86_64" "cp{v}-macosx_arm64")" ;;
    windows) wanted="$(expect windows "cp{v}-win_amd64")" ;;
  esac
  # Run from outside the project, so that nothing but pyproject.toml
  # configures it.
  got="$(cd "$work" && "$venv/bin/cibuildwheel" --print-build-identifiers --platform "$platform" "$repo" | sort)"
  echo "cibuildwheel --platform $platform: $(echo "$got" | wc -l) wheels"
  echo "$got" | sed 's/^/  /'
  if [ "$got" != "$wanted" ]; then
    echo "check_packaging: the $platform wheels differ from the promised ones:" >&2
    diff <(echo "$wanted") <(echo "$got") >&2 || true
    status=1
  fi
done

# build-requirements.txt (the README's two commands) must list what
# [build-system] requires.
echo "build requirements:"
"$venv/bin/python" - "$repo" <<'PY' || status=1
import sys, pathlib
try:
    import tomllib
except ImportError:
    import tomli as tomllib
repo = pathlib.Path(sys.argv[1])
required = tomllib.loads((repo / "pyproject.toml").read_text())["build-system"]["requires"]
listed = [line.strip() for line in (repo / "build-requirements.txt").read_text().splitlines()
          if line.strip() and not line.startswith("#")]
missing = [r for r in required if r not in listed]
if missing:
    sys.exit(f"check_packaging: build-requirements.txt lacks {missing} from [build-system] requires")
print("  build-requirements.txt holds", ", ".join(required))
PY

# The wheel and sdist files CI looks for carry the distribution's name: a
# wrong glob would show only on a real runner, as an upload of nothing.
echo "distribution name:"
"$venv/bin/python" - "$repo" <<'PY' || status=1
import re, sys, pathlib
try:
    import tomllib
except ImportError:
    import tomli as tomllib
repo = pathlib.Path(sys.argv[1])
name = tomllib.loads((repo / "pyproject.toml").read_text())["project"]["name"]
file_name = re.sub(r"[-_.]+", "_", name).lower()  # as in wheel and sdist file names
places = {".ci/run": f"{file_name}-*.whl", ".github/workflows/ci.yml": f"{file_name}-*"}
for place, wanted in places.items():
    if wanted not in (repo / place).read_text():
        sys.exit(f"check_packaging: {place} does not look for {wanted} (the distribution is {name})")
print(f"  {name}: CI looks for {file_name}-* files")
PY

echo "workflow schema:"
"$venv/bin/check-jsonschema" --builtin-schema vendor.github-workflows "$repo"/.github/workflows/*.yml || status=1
exit "$status"
