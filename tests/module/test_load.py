"""A calibration host's load: many threads writing trial values into their
own files while reading other files and series, and processes making
working copies of one origin at the same time. Nothing may be lost or
mixed: every file ends exactly as the edits made to it say, every read
sees a whole file, and every copy equals its origin.

UTILITY_LOAD_WRITES sets the writes per thread (default 300; the full
load is 2000).
"""

from __future__ import annotations

import hashlib
import multiprocessing
import os
import random
import threading
from pathlib import Path

import numpy as np
import pytest

import utility
from support.reference_edits import format_ops_line, parse_ops_line, replace_ordinary, soil_values_line, split_lines
from support.swat_layouts import as_written

THREADS = 8
WRITES = int(os.environ.get("UTILITY_LOAD_WRITES", "300"))

ORDINARY_NAMES = ["CN2", "ESCO", "EPCO", "OV_N", "SLSUBBSN"]
ORDINARY = b"".join([
    b" .hru file Watershed HRU:1 Subbasin:1 HRU:1 Luse:FRSD Soil:398437\n",
    b"       0.0101108    | HRU_FR : Fraction of subbasin area contained in HRU\n",
    b"         101.012    | SLSUBBSN : Average slope length [m]\n",
    b"           0.050    | OV_N : Manning's n value for overland flow\n",
    b"          77.000    | CN2 : Initial SCS CN II value\n",
    b"           0.950    | ESCO : Soil evaporation compensation factor\n",
    b"           1.000    | EPCO : Plant uptake compensation factor\n",
    b"               0    | IEVENT : not used\n",
])
SOIL_NAMES = ["Bulk Density Moist", "Ksat"]
SOIL = b"".join([
    b" Soil Name: Nebish\n",
    b" Depth                [mm]:       80.00      230.00      660.00     2000.00\n",
    b" Bulk Density Moist [g/cc]:        1.50        1.65        1.55        1.55\n",
    b" Ksat. (est.)      [mm/hr]:       32.40      100.80       10.80       32.40\n",
])
# fields the operations writes go to: (line, field, largest value)
OPS_TARGETS = [(2, 7, 999.0), (2, 8, 99999.0), (3, 9, 999.0), (3, 10, 9999.0), (4, 12, 999.0), (4, 3, 9999)]
OPS = b"Operation schedule\n" + b"".join(
    format_ops_line([1, i, 0, 0, 0, 0, 1.5, 2.25, 0, 0, 0, 0], b"") + b"\n" for i in range(1, 5))

INITIAL_ORDINARY = {"CN2": 77.0, "ESCO": 0.95, "EPCO": 1.0, "OV_N": 0.05, "SLSUBBSN": 101.012}
INITIAL_SOIL = {"Bulk Density Moist": [1.5, 1.65, 1.55, 1.55], "Ksat": [32.4, 100.8, 10.8, 32.4]}

SERIES_LINES = 600  # 3 objects a day, 200 days
SERIES = b"".join(
    b"REACH %4d        0 %5d  %.4E  %.4E\n" % (n % 3 + 1, n // 3 + 1, (n % 3 + 1) * 1.5, (n // 3) * 0.25)
    for n in range(SERIES_LINES))


def thread_value(thread: int, step: int) -> float:
    """A value that shows whose it is: the thread number before the point."""
    return thread + (step % 997) / 1000.0


class Writer:
    """One thread's files and the edits it made to them, in order."""

    def __init__(self, folder: Path, thread: int):
        self.folder = folder
        self.thread = thread
        self.files = {kind: f"t{thread}.{kind}" for kind in ("hru", "sol", "ops")}
        self.edits = {kind: [] for kind in self.files}
        self.rng = random.Random(thread)

    def write(self, step: int):
        kind = ("hru", "sol", "ops")[step % 3]
        v = thread_value(self.thread, step)
        f = str(self.folder)
        if kind == "hru":
            name = self.rng.choice(ORDINARY_NAMES)
            utility.write_value_to_file(f, self.files[kind], [name], {name: "1.0"}, [0], [0], [], [], np.array([v]))
            got = utility.read_value_swat(f, self.files[kind], [name], [], 0)[name]
            assert got == [float("%f" % v)], (name, got, v)
        elif kind == "sol":
            name = self.rng.choice(SOIL_NAMES)
            utility.write_value_to_file(f, self.files[kind], [name], {name: "1 1 1 1"}, [2], [0], [], [],
                                        np.array([0.0, -1.0, v]))
            got = utility.read_value_swat(f, self.files[kind], [name], [], 0)[name]
            assert got[-4:] == [float("%.4f" % v)] * 4, (name, got, v)
        else:
            line, field, largest = self.rng.choice(OPS_TARGETS)
            value = float(int(v * 100)) if field <= 6 else round(v * 7, 2)
            assert value <= largest
            utility.write_value_to_file(f, self.files[kind], ["P"], {}, [0], [], [f"{line}_{field}"], [1],
                                        np.array([value]))
            got = utility.read_value_swat(f, self.files[kind], ["P"], [f"{line}_{field}"], 0)["P"]
            assert got == [value], (line, field, got, value)
            name, v = (line, field), value
        self.edits[kind].append((name, v))

    def expected(self, kind: str) -> bytes:
        """The file as the edits made to it say, from the reference edits."""
        original = {"hru": ORDINARY, "sol": SOIL, "ops": OPS}[kind]
        lines = split_lines(original)
        for name, v in self.edits[kind]:
            if kind == "ops":
                line, field = name
                record = parse_ops_line(lines[line - 1])
                record[field - 1] = v
                lines[line - 1] = format_ops_line(record, lines[line - 1])
                continue
            for i, text in enumerate(lines):
                if kind == "hru":
                    new = replace_ordinary(text, name.encode(), v)
                else:
                    new = soil_values_line(text, name.encode(), [v] * 4)
                if new is not None:
                    lines[i] = new
                    break
        written = b"".join(line + b"\n" for line in lines)
        # a file the module rewrote has the line ends it writes
        return as_written(written) if self.edits[kind] else written


def check_other_reads(folder: Path, thread: int, step: int):
    """Reads of files this thread does not write: the shared static files,
    the series, and another thread's files while it rewrites them."""
    f = str(folder)
    assert utility.read_value_swat(f, "static.hru", ORDINARY_NAMES, [], 1) == {
        f"{name}|static.hru": [value] for name, value in INITIAL_ORDINARY.items()}
    assert utility.read_value_swat(f, "static.sol", SOIL_NAMES, [], 0) == INITIAL_SOIL
    assert utility.read_value_swat(f, "static.ops", ["heat"], ["3_7"], 0) == {"heat": [1.5]}

    obj = step % 3 + 1
    first = 1 + step % 50
    got = utility.read_simulation(str(folder / "output.rch"), 5, obj, 3, first, SERIES_LINES)
    want = [(n % 3 + 1) * 1.5 for n in range(first - 1, SERIES_LINES) if (n - (first - 1)) % 3 == (obj - 1) % 3]
    assert got == pytest.approx(want, rel=1e-12, abs=0) and len(got) == len(want)

    other = (thread + 1 + step % (THREADS - 1)) % THREADS
    # A whole file or the one before it, never a part: every name is there,
    # and every value written into it is the other thread's.
    seen = utility.read_value_swat(f, f"t{other}.hru", ORDINARY_NAMES, [], 0)
    assert sorted(seen) == sorted(ORDINARY_NAMES)
    for name, (value,) in seen.items():
        assert value == INITIAL_ORDINARY[name] or int(value) == other, (name, value)
    seen = utility.read_value_swat(f, f"t{other}.sol", SOIL_NAMES, [], 0)
    assert sorted(seen) == sorted(SOIL_NAMES)
    for name, values in seen.items():
        assert values == INITIAL_SOIL[name] or (len(set(values)) == 1 and int(values[0]) == other), (name, values)


def test_threads_write_their_files_while_others_read(tmp_path):
    for name, contents in (("static.hru", ORDINARY), ("static.sol", SOIL), ("static.ops", OPS),
                           ("output.rch", SERIES)):
        (tmp_path / name).write_bytes(contents)
    writers = [Writer(tmp_path, k) for k in range(THREADS)]
    for w in writers:
        for kind, name in w.files.items():
            (tmp_path / name).write_bytes({"hru": ORDINARY, "sol": SOIL, "ops": OPS}[kind])

    failures = []
    start = threading.Barrier(THREADS)

    def run(w: Writer):
        try:
            start.wait()
            for step in range(WRITES):
                w.write(step)
                if step % 2 == 0:
                    check_other_reads(tmp_path, w.thread, step)
        except BaseException as e:  # noqa: BLE001 - reported by the main thread
            failures.append((w.thread, repr(e)))

    threads = [threading.Thread(target=run, args=(w,)) for w in writers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures, failures[:3]

    for w in writers:
        for kind, name in w.files.items():
            assert (tmp_path / name).read_bytes() == w.expected(kind), name
        assert sum(len(e) for e in w.edits.values()) == WRITES
    # no temporary file left anywhere
    assert not [p.name for p in tmp_path.iterdir() if ".tmp" in p.name]


# --------------------------------------------------------------------------
# Two processes copying the same origin at once.


def tree_digest(root: Path):
    return {str(p.relative_to(root)): (hashlib.sha256(p.read_bytes()).hexdigest() if p.is_file() else "dir")
            for p in sorted(root.rglob("*"))}


@pytest.fixture
def origin(tmp_path):
    """A project of some 250 files in nested folders, about 12 MB."""
    r = random.Random(11)
    root = tmp_path / "origin"
    for sub in range(10):
        folder = root / "Scenarios" / f"S{sub}" / "TxtInOut"
        folder.mkdir(parents=True)
        for n in range(25):
            size = r.randint(1_000, 90_000)
            (folder / f"{n:09d}.hru").write_bytes(bytes(r.getrandbits(8) for _ in range(64)) * (size // 64))
    (root / "empty").mkdir()
    (root / "file.cio").write_bytes(b"Master Watershed File: file.cio\n")
    return root


def copy_job(start, origin: str, destination: str) -> None:
    """One host process making its working copy (module level, so that a
    spawned process can import it); both start together."""
    start.wait()
    utility.copy_origin_to_tmp(origin, destination)


@pytest.mark.parametrize("round_", range(3))
def test_two_processes_copy_one_origin(tmp_path, origin, round_):
    context = multiprocessing.get_context("spawn")
    destinations = [tmp_path / f"work{k}" for k in range(2)]
    start = context.Barrier(len(destinations))
    processes = [context.Process(target=copy_job, args=(start, str(origin), str(d))) for d in destinations]
    for p in processes:
        p.start()
    for p in processes:
        p.join(timeout=300)
    assert [p.exitcode for p in processes] == [0, 0]
    want = tree_digest(origin)
    for d in destinations:
        assert tree_digest(d) == want
