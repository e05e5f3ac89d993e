"""A write killed at any moment spoils nothing and blocks nothing.

A calibration runs unattended for thousands of trials, and a worker may be
killed at any time (a time limit, a cluster pre-empting it, a user). A
child process writes three files (ordinary, soil, operations) in a loop,
each time with the other of two trial values, and is killed with SIGKILL at
a random moment, 200 times. After each kill every file must hold wholly
its old or wholly its new contents, and the next write of each must
succeed. Temporary files of the killed writes may remain; they are
harmless.

The kills run in one controller process that forks the writer (a fork is
quick, so 200 rounds take a few seconds); the controller is kept single
threaded so that forking it is safe.
"""

from __future__ import annotations

import json
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import utility
from support.writer_support import TEMPORARY_SUFFIX

pytestmark = pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork and SIGKILL")

ROUNDS = 200

ORDINARY = b"".join(b"%-20s| PARM_%d : parameter %d\n" % (b"%.4f" % (i / 7), i, i) for i in range(3000))
SOIL = (b" Soil Name: Nebish\n"
        b" Depth                [mm]:       80.00      230.00      660.00     2000.00\n"
        b" Bulk Density Moist [g/cc]:        1.50        1.65        1.55        1.55\n") * 200
OPS = b"Operation schedule\n" + b"".join(
    b"  1  1     2001  3    0   0  %5.2f      0.00000   0.00     0.00000     0.00   0.00\n" % (i % 50)
    for i in range(1, 600))

# (file name, contents, the call's arguments after folder, file name and values)
FILES = [
    ("000010001.hru", ORDINARY, [["PARM_1500"], {"PARM_1500": "0.25"}, [0], [1], [], []]),
    ("000010001.sol", SOIL, [["Depth"], {"Depth": "80 230 660 2000"}, [0], [1], [], []]),
    ("000010001.ops", OPS, [["HEAT"], {}, [0], [], ["300_7"], [1]]),
]
TRIALS = (0.25, 0.5)

CONTROLLER = r"""
import json, os, random, signal, sys, time
import numpy as np
import utility

folder, files, trials, rounds, seed = json.loads(sys.stdin.read())
rng = random.Random(seed)

def write(name, args, trial):
    utility.write_value_to_file(folder, name, *args, np.array([trial]))

def expected():
    # the contents each trial gives, written once in a folder of its own
    out = {}
    for t, trial in enumerate(trials):
        ref = os.path.join(folder, "reference%d" % t)
        os.mkdir(ref)
        for name, contents, args in files:
            with open(os.path.join(ref, name), "wb") as f:
                f.write(contents.encode("latin-1"))
            utility.write_value_to_file(ref, name, *args, np.array([trial]))
            with open(os.path.join(ref, name), "rb") as f:
                out[name, t] = f.read()
    return out

want = expected()
for name, contents, args in files:
    with open(os.path.join(folder, name), "wb") as f:
        f.write(contents.encode("latin-1"))
    write(name, args, trials[0])

torn, failed, killed_alive = [], [], 0
for r in range(rounds):
    pid = os.fork()
    if pid == 0:
        try:
            i = 0
            while True:
                name, _, args = files[i % len(files)]
                write(name, args, trials[(i // len(files)) % 2])
                i += 1
        finally:
            os._exit(0)
    time.sleep(rng.uniform(0, 0.004))
    os.kill(pid, signal.SIGKILL)
    _, status = os.waitpid(pid, 0)
    killed_alive += os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGKILL
    for name, _, args in files:
        with open(os.path.join(folder, name), "rb") as f:
            got = f.read()
        if got not in (want[name, 0], want[name, 1]):
            torn.append([r, name, len(got)])
        trial = rng.randrange(2)
        try:
            write(name, args, trials[trial])
        except Exception as e:
            failed.append([r, name, "%s: %s" % (type(e).__name__, e)])
            continue
        with open(os.path.join(folder, name), "rb") as f:
            if f.read() != want[name, trial]:
                torn.append([r, name, "after the next write"])

left = sorted(n for n in os.listdir(folder) if ".tmp" in n)
print(json.dumps({"torn": torn, "failed": failed, "killed": killed_alive, "left": left}))
"""


def test_killed_writes_leave_whole_files_and_block_no_later_write(tmp_path):
    folder = tmp_path / "TxtInOut"
    folder.mkdir()
    files = [[name, contents.decode("latin-1"), args] for name, contents, args in FILES]
    # One thread in the controller: forking a process with threads is unsafe.
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MKL_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", CONTROLLER],
                          input=json.dumps([str(folder), files, list(TRIALS), ROUNDS, 20261216]),
                          capture_output=True, text=True, timeout=300, env=env)
    assert done.returncode == 0, done.stderr[-3000:]
    report = json.loads(done.stdout.strip().splitlines()[-1])
    assert report["torn"] == []
    assert report["failed"] == []
    # Every round killed a writer that was still writing.
    assert report["killed"] == ROUNDS
    # Some kills came between a temporary file's creation and its rename
    # (else the test proved little); those files remain under names of
    # their own, which no later write used.
    assert report["left"], "no kill landed inside a write"
    patterns = [name.rpartition(".")[0] + name.rpartition(".")[2] + ".tmp" for name, _, _ in FILES]
    for left in report["left"]:
        assert any(re.fullmatch(re.escape(p) + TEMPORARY_SUFFIX, left) for p in patterns), left
    # The files are whole model files, read back by the module.
    assert utility.read_value_swat(str(folder), "000010001.hru", ["PARM_1500"], [], 0)["PARM_1500"][0] in \
        [(1 + t) * 0.25 for t in TRIALS]
