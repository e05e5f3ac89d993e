"""What a host author would write instead of the module: the same jobs in
plain Python, with pandas, or with the system's tools.

The write and read baselines make exactly the edits the module makes (the
same line matches, the same change rule and number layout, the same
temporary file beside the input and one rename), so that the run can check
that both give the same files and the same values.
"""

import os
import re
import shutil
import subprocess

# ---------------------------------------------------------------------------
# series

def series_pandas(path, column, number, count, first, last):
    import pandas as pd

    frame = pd.read_csv(path, sep=r"\s+", header=None, skiprows=first - 1, nrows=last - first + 1,
                        usecols=[column - 1])
    return frame[column - 1].iloc[number - 1::count].tolist()


def series_loop(path, column, number, count, first, last):
    target = 0 if number == count else number
    out = []
    with open(path, encoding="ascii") as f:
        for n, line in enumerate(f, 1):
            if n < first:
                continue
            if n > last:
                break
            if (n - first + 1) % count == target:
                words = line.split()
                if len(words) >= column:
                    out.append(float(words[column - 1]))
    return out


def series_wc(path):
    subprocess.run(["wc", "-l", path], check=True, stdout=subprocess.DEVNULL)


# ---------------------------------------------------------------------------
# change rule and number layouts

def _change(method, trial, base):
    if method == 1:
        return (trial + 1.0) * base
    if method == 2:
        return trial + base
    return trial


def _soil_field(value, width):
    # four decimals, fewer where they would leave no blank in front, down
    # to a whole number with its point; otherwise whole after one blank
    full = f"{value:.4f}"
    text = full
    for d in range(3, -1, -1):
        if len(text) + 1 <= width:
            break
        text = f"{value:.{d}f}" + ("." if d == 0 else "")
    if len(text) + 1 > width:
        return " " + full
    return text.rjust(width)


_OPS_COLUMNS = ((1, 2), (4, 2), (11, 4), (16, 2), (19, 4), (24, 3),
                (28, 6), (35, 12), (48, 6), (55, 11), (67, 8), (76, 6))
_OPS_OUTPUT = ((3, -1), (3, -1), (9, -1), (3, -1), (5, -1), (4, -1),
               (7, 2), (13, 5), (7, 2), (12, 5), (9, 2), (7, 2))
_NUMBER_PREFIX = re.compile(r"\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)")


def _ops_fields(line):
    record = []
    for first, width in _OPS_COLUMNS:
        m = _NUMBER_PREFIX.match(line[first:first + width]) if first < len(line) else None
        record.append(float(m.group(1)) if m else 0.0)
    return record


def _ops_line(record, old):
    parts = []
    for (width, decimals), (_, columns), value in zip(_OPS_OUTPUT, _OPS_COLUMNS, record):
        if decimals < 0:
            text = str(int(value))
        else:
            for d in range(decimals, -1, -1):
                text = f"{value:.{d}f}" + ("." if d == 0 else "")
                if len(text) <= columns:
                    break
        parts.append(text.rjust(width))
    return "".join(parts) + old[82:]


def _lines(path):
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [line[:-1] if line.endswith("\r") else line for line in lines]


def _replace(path, folder, file_name, lines):
    stem, dot, ext = file_name.rpartition(".")
    temp = os.path.join(folder, (stem + ext if dot else "") + ".tmp")
    with open(temp, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n" if lines else "")
    os.replace(temp, path)


# ---------------------------------------------------------------------------
# write

def write_py(folder, job):
    path = os.path.join(folder, job.file_name)
    lines = _lines(path)
    ext = job.file_name.rpartition(".")[2]
    n = len(job.names)
    if ext == "ops":
        for i in range(n):
            l, f = (int(p) for p in job.locators[i].split("_", 1))
            record = _ops_fields(lines[l - 1])
            value = float(job.values[job.indices[i]])
            record[f - 1] = value if job.real[i] else float(int(value))
            lines[l - 1] = _ops_line(record, lines[l - 1])
        _replace(path, folder, job.file_name, lines)
        return
    soil = ext == "sol"
    if soil:
        patterns = [re.compile(r"\s*(" + name + r")(.*:\s+)(.*)") for name in job.names]
    else:
        patterns = [re.compile(r"(\s*)(-?\d+\.\d+(?:[eE][-+]?\d+)?)(\s*\|\s*" + name + ")")
                    for name in job.names]
    pending = [True] * n
    for k, line in enumerate(lines):
        for i in range(n):
            if not pending[i]:
                continue
            m = patterns[i].search(line)
            if not m:
                continue
            trial = float(job.values[job.indices[i]])
            base = job.base.get(job.names[i], "")
            method = job.methods[i]
            if soil:
                last = m.re.groups
                colon = m.start(last - 1) + m.group(last - 1).rfind(":")
                old = m.group(last)
                first_width = 12
                if old:
                    first_width = m.start(last) + len(old.split()[0]) - (colon + 1)
                new = [_change(method, trial, float(b)) for b in base.split()]
                line = line[:colon + 1] + "".join(
                    _soil_field(v, first_width if j == 0 else 12) for j, v in enumerate(new))
            else:
                text = f"{_change(method, trial, float(base)):f}"
                replacement = m.group(1) + text + m.group(3)
                line = patterns[i].sub(lambda _m: replacement, line)
            pending[i] = False
        lines[k] = line
    _replace(path, folder, job.file_name, lines)


def write_floor(folder, job):
    """Only what any rewrite must do: read the file, write a temporary file
    beside it, rename it over the input."""
    path = os.path.join(folder, job.file_name)
    with open(path, "rb") as f:
        data = f.read()
    temp = path + ".tmp"
    with open(temp, "wb") as f:
        f.write(data)
    os.replace(temp, path)


# ---------------------------------------------------------------------------
# read

_SOIL_NUMBER = re.compile(r"[-+]?[0-9]*\.?[0-9]+")


def read_py(folder, job):
    path = os.path.join(folder, job.file_name)
    lines = _lines(path)
    ext = job.file_name.rpartition(".")[2]
    result = {}
    if ext == "ops":
        for i, name in enumerate(job.names):
            l, f = (int(p) for p in job.locators[i].split("_", 1))
            result.setdefault(name, []).append(_ops_fields(lines[l - 1])[f - 1])
        return result
    soil = ext == "sol"
    if soil:
        patterns = [re.compile(r"\s*(" + name + r").*") for name in job.names]
    else:
        patterns = [re.compile(r"\s*(-?\d*\.?\d*?|-?(?:\d+\.?\d*|\.\d+)[eE][-+]?\d+)\s*\|\s*" + name)
                    for name in job.names]
    pending = [True] * len(job.names)
    for line in lines:
        for i, name in enumerate(job.names):
            if not pending[i]:
                continue
            m = patterns[i].search(line)
            if not m:
                continue
            values = result.setdefault(name, [])
            if soil:
                values.extend(float(t) for t in _SOIL_NUMBER.findall(line))
            else:
                values.append(float(m.group(1)))
            pending[i] = False
    return result


# ---------------------------------------------------------------------------
# copy

def copy_cp(src, dst):
    subprocess.run(["cp", "-r", src, dst], check=True)


def copy_shutil(src, dst):
    shutil.copytree(src, dst)
