"""Packs the cross-compiled module and the calibration command's package
into a win_amd64 wheel, so that Windows pip installs them as it installs a
published wheel: with the dependencies' metadata and the entry point's
launcher (utility-calibrate.exe).

    python make_wheel.py PYPROJECT STAGED_ROOT WHEEL_FOLDER TAG

STAGED_ROOT holds the files as they go into site-packages (what CMake
installs, and utility_calibration/); the metadata comes from PYPROJECT's
[project] table, as the build backend would write it. Prints the wheel's
path.
"""

import base64
import hashlib
import os
import sys
import tomllib
import zipfile


def metadata(project):
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {project['version']}"]
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    lines += [f"Requires-Dist: {r}" for r in project.get("dependencies", [])]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        for requirement in requirements:
            requirement, _, marker = requirement.partition(";")
            condition = f"({marker.strip()}) and extra == '{extra}'" if marker else f"extra == '{extra}'"
            lines.append(f"Requires-Dist: {requirement.strip()}; {condition}")
    return "\n".join(lines) + "\n"


def entry_points(project):
    scripts = project.get("scripts", {})
    return "[console_scripts]\n" + "".join(f"{name} = {target}\n" for name, target in scripts.items())


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def main(pyproject, staged, out, tag):
    with open(pyproject, "rb") as f:
        project = tomllib.load(f)["project"]
    name = project["name"].replace("-", "_")
    info = f"{name}-{project['version']}.dist-info"
    files = {}
    for folder, dirs, names in os.walk(staged):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for file_name in sorted(names):
            path = os.path.join(folder, file_name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, staged).replace(os.sep, "/")] = f.read()
    files[f"{info}/METADATA"] = metadata(project).encode()
    files[f"{info}/WHEEL"] = (f"Wheel-Version: 1.0\nGenerator: tools/windows/make_wheel.py\n"
                              f"Root-Is-Purelib: false\nTag: {tag}\n").encode()
    files[f"{info}/entry_points.txt"] = entry_points(project).encode()
    record = [record_line(n, d) for n, d in files.items()] + [f"{info}/RECORD,,"]
    files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
    os.makedirs(out, exist_ok=True)
    wheel = os.path.join(out, f"{name}-{project['version']}-{tag}.whl")
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as z:
        for file_name, data in files.items():
            z.writestr(file_name, data)
    print(wheel)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
