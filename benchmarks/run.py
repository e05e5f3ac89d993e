"""Benchmarks of the module against what a calibration host would use instead.

    python benchmarks/run.py            # full sizes (one to two minutes)
    python benchmarks/run.py --quick    # small sizes, a few seconds (CI)
    python benchmarks/run.py --disk DIR # file workloads in a folder on disk

The data are generated first (on /dev/shm where there is one, in a temporary
folder that is removed at the end). Every workload runs against the module
and its baselines in the same run, alternating them, one untimed warm-up
round and then --repeat timed rounds; the table gives medians. A ratio is
baseline time / module time, so above 1 means the module is faster.

Nothing here asserts a timing: the exit status is 0 unless a workload
crashed or a baseline's output differed from the module's.
"""

import argparse
import filecmp
import gc
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
from pathlib import Path

import baselines
import swatdata

# The native programs are built the one way the suite builds them.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from support.native import NativeBuildError, build_program, find_compiler  # noqa: E402

try:
    import utility
except ImportError as e:  # pragma: no cover - a message, not a benchmark
    sys.exit(f"cannot import the module utility ({e}); install the project first (python -m pip install .)")

FULL = dict(years=20, reaches=50, hrus=1000, copy_files=5000, memory_runs=5)
QUICK = dict(years=1, reaches=50, hrus=20, copy_files=200, memory_runs=2)

SERIES_REACH = 25


class Mismatch(Exception):
    """A baseline's output differs from the module's."""


# ---------------------------------------------------------------------------
# timing

def alternate(contenders, repeat, after=None):
    """Runs every contender once per round, the order reversed every other
    round, after one untimed warm-up round; returns label -> median seconds.
    `after(label)` runs untimed after each run (to clean up)."""
    times = {label: [] for label, _ in contenders}
    for r in range(repeat + 1):
        order = contenders if r % 2 == 0 else contenders[::-1]
        for label, fn in order:
            gc.collect()
            t0 = time.perf_counter()
            fn()
            elapsed = time.perf_counter() - t0
            if r:
                times[label].append(elapsed)
            if after:
                after(label)
    return {label: statistics.median(v) for label, v in times.items()}


def fmt_time(seconds):
    if seconds >= 1.0:
        return f"{seconds:.2f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.1f} ms"
    return f"{seconds * 1e6:.0f} µs"


class Table:
    def __init__(self):
        self.rows = []
        self.goals = []  # (workload, text, met)

    def add(self, workload, module, baseline, baseline_time, ratio, goal="", met=None, name=None):
        self.rows.append((workload, module, baseline, baseline_time, ratio, goal, met))
        if met is not None:
            self.goals.append((name or workload, f"{baseline}: {ratio} (goal {goal})", met))

    def compare(self, workload, medians, module_label, goals=None, per=None):
        """One row per baseline; goals: baseline label -> (text, test on ratio)."""
        goals = goals or {}
        first = True
        module = medians[module_label]
        for label, t in medians.items():
            if label == module_label:
                continue
            ratio = t / module
            goal, met = "", None
            if label in goals:
                goal, test = goals[label]
                met = test(ratio)
            module_text = fmt_time(module) if first else ""
            if first and per:
                module_text += f" ({fmt_time(module / per)}/file)"
            self.add(workload if first else "", module_text, label, fmt_time(t), f"{ratio:.2f}x", goal, met,
                     name=workload)
            first = False

    def print(self):
        head = ("workload", "module", "baseline", "baseline time", "baseline/module", "goal", "")
        rows = [head] + [tuple("" if c is None else ("met" if c is True else "NOT met") if isinstance(c, bool)
                               else str(c) for c in row) for row in self.rows]
        widths = [max(len(r[i]) for r in rows) for i in range(len(head))]
        line = lambda r: "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
        print(line(rows[0]))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in rows[1:]:
            print(line(r))
        print()
        met = sum(1 for g in self.goals if g[2])
        print(f"goals met: {met} of {len(self.goals)}")
        for workload, goal, ok in self.goals:
            if not ok:
                print(f"  not met: {workload.strip()}: {goal}")


# ---------------------------------------------------------------------------
# workloads

def bench_series(work, sizes, repeat, table, log):
    t0 = time.perf_counter()
    rch = swatdata.write_output_rch(os.path.join(work, "output.rch"), reaches=sizes["reaches"],
                                    years=sizes["years"])
    size = os.path.getsize(rch.path)
    log(f"series: output.rch with {rch.lines} lines ({size / 1e6:.0f} MB) in {time.perf_counter() - t0:.1f} s")
    args = (rch.path, swatdata.FLOW_OUT_WORD, SERIES_REACH, rch.reaches, rch.first_line, rch.last_series_line)
    expected = rch.expected(SERIES_REACH)

    got = utility.read_simulation(*args)
    if got != expected:
        raise Mismatch(f"read_simulation gave {len(got)} values, the file holds {len(expected)} "
                       f"(first difference at {_first_difference(got, expected)})")
    loop = baselines.series_loop(*args)
    if loop != got:
        raise Mismatch("the Python loop's series differs from read_simulation's")
    contenders = [("module", lambda: utility.read_simulation(*args))]
    pandas_ok = _has_pandas()
    if pandas_ok:
        pd_series = baselines.series_pandas(*args)
        if len(pd_series) != len(got) or any(abs(a - b) > 1e-12 * abs(b) for a, b in zip(pd_series, got)):
            raise Mismatch("the pandas series differs from read_simulation's")
        contenders.append(("pandas read_csv", lambda: baselines.series_pandas(*args)))
    else:
        log("series: pandas is not installed; its baseline is left out")
    contenders += [("Python loop", lambda: baselines.series_loop(*args)),
                   ("wc -l (floor)", lambda: baselines.series_wc(rch.path))]
    medians = alternate(contenders, repeat)
    table.compare(f"series ({rch.lines} lines, {len(got)} values)", medians, "module", {
        "pandas read_csv": ("≥ 10x", lambda r: r >= 10),
        "Python loop": ("≥ 3x", lambda r: r >= 3),
        "wc -l (floor)": ("≥ 0.67x (module within 1.5x)", lambda r: r >= 1 / 1.5),
    })
    return rch


def _first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"value {i}: {x!r} against {y!r}"
    return f"length {len(a)} against {len(b)}"


def _has_pandas():
    try:
        import pandas  # noqa: F401
    except ImportError:
        return False
    return True


def _module_write(folder, jobs):
    w = utility.write_value_to_file
    for j in jobs:
        w(folder, j.file_name, j.names, j.base, j.indices, j.methods, j.locators, j.real, j.values)


def _module_read(folder, jobs):
    r = utility.read_value_swat
    return [r(folder, j.file_name, j.names, j.locators, 0) for j in jobs]


def _python_write(folder, jobs):
    for j in jobs:
        baselines.write_py(folder, j)


def _floor_write(folder, jobs):
    for j in jobs:
        baselines.write_floor(folder, j)


def _same_files(a, b, names, what):
    for name in names:
        if not filecmp.cmp(os.path.join(a, name), os.path.join(b, name), shallow=False):
            la = Path(a, name).read_text(encoding="utf-8").split("\n")
            lb = Path(b, name).read_text(encoding="utf-8").split("\n")
            diff = next((f"line {i + 1}:\n  module: {x!r}\n  python: {y!r}"
                         for i, (x, y) in enumerate(zip(la, lb)) if x != y), "line count")
            raise Mismatch(f"{what}: {name} differs between the module and the Python baseline, {diff}")


def _interleave(jobs):
    """Per HRU its .gw .hru .mgt .sol .ops, HRU after HRU."""
    kinds = ["gw", "hru", "mgt", "sol", "ops"]
    return [jobs[k][i] for i in range(len(jobs["gw"])) for k in kinds]


def bench_write_read(work, sizes, repeat, table, log):
    t0 = time.perf_counter()
    origin = os.path.join(work, "project")
    jobs = swatdata.build_project(origin, sizes["hrus"])
    mod_dir, py_dir, floor_dir = (os.path.join(work, n) for n in ("project-module", "project-python",
                                                                   "project-floor"))
    for d in (mod_dir, py_dir, floor_dir):
        shutil.copytree(origin, d)
    all_jobs = _interleave(jobs)
    names = [j.file_name for j in all_jobs]
    log(f"write/read: {sizes['hrus']} HRUs, {len(all_jobs)} files in {time.perf_counter() - t0:.1f} s")

    # the same edits, the same files
    _module_write(mod_dir, all_jobs)
    _python_write(py_dir, all_jobs)
    _same_files(mod_dir, py_dir, names, "write")
    unchanged = [n for n in names if filecmp.cmp(os.path.join(origin, n), os.path.join(mod_dir, n), shallow=False)]
    if unchanged:
        raise Mismatch(f"write: {len(unchanged)} files were not changed, e.g. {unchanged[0]}")

    medians = alternate([("module", lambda: _module_write(mod_dir, all_jobs)),
                         ("plain Python (re)", lambda: _python_write(py_dir, all_jobs)),
                         ("read+write+rename (floor)", lambda: _floor_write(floor_dir, all_jobs))], repeat)
    table.compare(f"write ({sizes['hrus']} HRUs, {len(all_jobs)} files)", medians, "module", {
        "plain Python (re)": ("≥ 3x", lambda r: r >= 3),
        "read+write+rename (floor)": ("≥ 0.77x (module within 1.3x)", lambda r: r >= 1 / 1.3),
    }, per=len(all_jobs))
    _same_files(mod_dir, py_dir, names, "write, after the timed rounds")

    # by file kind, and soil names with and without pattern characters
    breakdown = [(f".{k} ({len(jobs[k][0].names) if k != 'ops' else 2} "
                  f"{'locators' if k == 'ops' else 'names'})", jobs[k]) for k in ("gw", "hru", "mgt", "sol", "ops")]
    breakdown += [(".sol, literal names", swatdata.soil_jobs(jobs, swatdata.SOL_NAMES_LITERAL)),
                  (".sol, pattern names", swatdata.soil_jobs(jobs, swatdata.SOL_NAMES_PATTERN))]
    log("write/read: soil names of the mix: " + ", ".join(swatdata.SOL_NAMES_MIX)
        + "; literal: " + ", ".join(swatdata.SOL_NAMES_LITERAL)
        + "; pattern: " + ", ".join(swatdata.SOL_NAMES_PATTERN))
    for label, kind_jobs in breakdown:
        _module_write(mod_dir, kind_jobs)
        _python_write(py_dir, kind_jobs)
        _same_files(mod_dir, py_dir, [j.file_name for j in kind_jobs], f"write {label}")
        m = alternate([("module", lambda: _module_write(mod_dir, kind_jobs)),
                       ("plain Python (re)", lambda: _python_write(py_dir, kind_jobs))], repeat)
        table.compare(f"  write {label}", m, "module", per=len(kind_jobs))

    # read: the same files and names, from the untouched project
    got = _module_read(origin, all_jobs)
    want = [baselines.read_py(origin, j) for j in all_jobs]
    for j, a, b in zip(all_jobs, got, want):
        if a != b:
            raise Mismatch(f"read: {j.file_name}: the module read {a}, the Python baseline {b}")
        if len(a) != len(set(j.names)):
            raise Mismatch(f"read: {j.file_name}: not every name was found ({a})")
    medians = alternate([("module", lambda: _module_read(origin, all_jobs)),
                         ("plain Python (re)", lambda: [baselines.read_py(origin, j) for j in all_jobs])], repeat)
    table.compare(f"read ({len(all_jobs)} files)", medians, "module",
                  {"plain Python (re)": ("≥ 3x", lambda r: r >= 3)}, per=len(all_jobs))
    for label, kind_jobs in breakdown:
        got = _module_read(origin, kind_jobs)
        want = [baselines.read_py(origin, j) for j in kind_jobs]
        if got != want:
            raise Mismatch(f"read {label}: the module and the Python baseline differ")
        m = alternate([("module", lambda: _module_read(origin, kind_jobs)),
                       ("plain Python (re)", lambda: [baselines.read_py(origin, j) for j in kind_jobs])], repeat)
        table.compare(f"  read {label}", m, "module", per=len(kind_jobs))

    # threads: the write workload on one thread, then split over two
    hrus = sizes["hrus"]
    halves = [all_jobs[: (hrus // 2) * 5], all_jobs[(hrus // 2) * 5:]]

    def threaded(parts):
        errors = []

        def work_on(folder, part):
            try:
                _module_write(folder, part)
            except BaseException as e:  # noqa: BLE001 - reported below
                errors.append(e)

        threads = [threading.Thread(target=work_on, args=p) for p in parts]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if errors:
            raise errors[0]

    # the two halves in one folder, and (as parallel trials would) in two
    # working copies
    second = os.path.join(work, "project-module-2")
    shutil.copytree(mod_dir, second)
    medians = alternate([("2 threads", lambda: threaded([(mod_dir, halves[0]), (mod_dir, halves[1])])),
                         ("2 threads, 2 folders", lambda: threaded([(mod_dir, halves[0]), (second, halves[1])])),
                         ("1 thread", lambda: threaded([(mod_dir, all_jobs)]))], repeat)
    _same_files(mod_dir, py_dir, names, "threads")
    _same_files(second, py_dir, [j.file_name for j in halves[1]], "threads, second folder")
    t1 = medians["1 thread"]
    t2, t2f = medians["2 threads"], medians["2 threads, 2 folders"]
    table.add(f"threads (write, {len(all_jobs)} files)", fmt_time(t2) + " on 2 threads", "1 thread", fmt_time(t1),
              f"{t1 / t2:.2f}x", "≥ 1.5x throughput", t1 / t2 >= 1.5)
    table.add("  threads, halves in 2 folders", fmt_time(t2f) + " on 2 threads", "1 thread", fmt_time(t1),
              f"{t1 / t2f:.2f}x")


def bench_copy(work, sizes, repeat, table, log):
    origin = os.path.join(work, "TxtInOut")
    t0 = time.perf_counter()
    count = swatdata.build_txtinout(origin, sizes["copy_files"])
    log(f"copy: TxtInOut with {count} files in {time.perf_counter() - t0:.1f} s")
    dest = {label: os.path.join(work, "copy-" + label.split()[0]) for label in ("module", "cp -r", "shutil.copytree")}

    utility.copy_origin_to_tmp(origin, dest["module"])
    match, mismatch, errors = filecmp.cmpfiles(origin, dest["module"], os.listdir(origin), shallow=False)
    if mismatch or errors or len(os.listdir(dest["module"])) != count:
        raise Mismatch("copy: the module's copy differs from the origin")
    shutil.rmtree(dest["module"])

    medians = alternate([("module", lambda: utility.copy_origin_to_tmp(origin, dest["module"])),
                         ("cp -r", lambda: baselines.copy_cp(origin, dest["cp -r"])),
                         ("shutil.copytree", lambda: baselines.copy_shutil(origin, dest["shutil.copytree"]))],
                        repeat, after=lambda label: shutil.rmtree(dest[label]))
    table.compare(f"copy ({count} files)", medians, "module", {
        "cp -r": ("≥ 0.83x (module within 1.2x)", lambda r: r >= 1 / 1.2),
        "shutil.copytree": ("≥ 1.5x", lambda r: r >= 1.5),
    })


MEMORY_PROBE = textwrap.dedent("""
    import sys
    import utility

    def status(key):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024
        return None

    before = status("VmRSS")
    try:
        # start the peak afresh at the present resident size
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass
    result = utility.read_simulation(sys.argv[1], *map(int, sys.argv[2:]))
    peak = status("VmHWM")
    print(before, peak, len(result))
""")


def bench_memory(rch, sizes, table, log):
    args = [rch.path] + [str(a) for a in (swatdata.FLOW_OUT_WORD, SERIES_REACH, rch.reaches, rch.first_line,
                                          rch.last_series_line)]
    growths, befores = [], []
    for _ in range(sizes["memory_runs"]):
        out = subprocess.run([sys.executable, "-c", MEMORY_PROBE] + args, check=True, capture_output=True,
                             text=True).stdout.split()
        before, peak, n = (int(x) for x in out)
        if n != len(rch.expected(SERIES_REACH)):
            raise Mismatch("memory: read_simulation in the probe returned the wrong number of values")
        growths.append(peak - before)
        befores.append(before)
    growth = max(growths)
    table.add(f"memory (series, {rch.lines} lines)", f"{growth / 2**20:.1f} MB peak growth",
              "resident before the call", f"{statistics.median(befores) / 2**20:.1f} MB", "",
              "< 16 MB", growth < 16 * 2**20)


# ---------------------------------------------------------------------------

def bench_engine(work, sizes, repeat, table, log):
    """The pattern engine against std::regex, natively on the same patterns
    and real lines (benchmarks/engine_bench.cpp, the CMake target
    engine_bench, built here), and a pattern name against a literal one through
    read_value_swat on a real .hru file."""
    templates = swatdata.TEMPLATES
    files = [str(templates / n) for n in ("000010001.hru", "000010001.gw", "000010001.mgt", "000010001.sol")]

    # Through the module: the names the literal matcher serves against the
    # same names forced through the engine.
    folder = os.path.join(work, "engine")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(templates / "000010001.hru", folder)
    calls = 200 if sizes is QUICK else 2000
    for literal, pattern in (("CN2", "(?:CN2)"), ("NOWHERE", "(?:NOWHERE)")):
        def read(name):
            return lambda: [utility.read_value_swat(folder, "000010001.hru", [name], [], 0) for _ in range(calls)]
        medians = alternate([("pattern", read(pattern)), ("literal", read(literal))], repeat)
        table.add(f"read .hru, name {pattern} ({calls} calls)", fmt_time(medians["pattern"]), f"literal {literal}",
                  fmt_time(medians["literal"]), f"{medians['literal'] / medians['pattern']:.2f}x")

    bench_pattern_names(work, sizes, repeat, table, log)

    try:
        import boost_headers  # noqa: F401  (the build finds the engine's headers through it)
    except ImportError:
        boost_headers = None
    if find_compiler() is None or boost_headers is None:
        log("engine: skipped (needs a C++ compiler and the boost-headers package)")
        return
    log("engine: building the native comparison")
    try:
        program = build_program("engine_bench")
    except NativeBuildError as e:
        raise Mismatch(f"engine_bench did not build:\n{e}")
    run = subprocess.run([str(program), str(repeat), *files], capture_output=True, text=True, timeout=600)
    for line in run.stdout.splitlines():
        if line.startswith("MISMATCH"):
            raise Mismatch(line)
        file_name, kind, old, new, matches = line.split()
        table.add(f"engine: {file_name} {kind} (4 names, every line)", fmt_time(float(new)), "std::regex",
                  fmt_time(float(old)), f"{float(old) / float(new):.2f}x", ">= 1x", float(old) >= float(new),
                  name=f"engine {file_name} {kind}")
    if run.returncode != 0:
        raise Mismatch(f"engine_bench failed: {run.stderr[-2000:]}")


# Names a host writes as patterns, each beside the literal name it matches on
# the real files: a one-character class, a class and trailing blanks.
PATTERN_NAMES = (("CANMX", "CAN[M]X"), ("ESCO", r"ES[C]O\s*"), ("EPCO", "E[P]CO"))
PATTERN_NAME_GOAL = 3.0  # a pattern name within 3x the cost of its literal form


def bench_pattern_names(work, sizes, repeat, table, log):
    """read_value_swat with a name that needs the pattern engine against the
    same name written literally, one name a call as a host reads one
    parameter, on the real .hru (where the names stand) and .mgt (where
    they do not, so every line is searched) of the package's sample."""
    sample = Path(__file__).resolve().parent.parent / "calibration" / "utility_calibration" / "sample" / "TxtInOut"
    folder = os.path.join(work, "pattern-names")
    os.makedirs(folder, exist_ok=True)
    calls = 200 if sizes is QUICK else 2000
    for file_name in ("000010001.hru", "000010001.mgt"):
        shutil.copy(sample / file_name, folder)
        for literal, pattern in PATTERN_NAMES:
            got = utility.read_value_swat(folder, file_name, [pattern], [], 0)
            want = utility.read_value_swat(folder, file_name, [literal], [], 0)
            if list(got.values()) != list(want.values()):
                raise Mismatch(f"read {file_name}: {pattern} gave {got}, {literal} gave {want}")

            def read(name):
                return lambda: [utility.read_value_swat(folder, file_name, [name], [], 0) for _ in range(calls)]

            medians = alternate([("pattern", read(pattern)), ("literal", read(literal))], repeat)
            cost = medians["pattern"] / medians["literal"]
            table.add(f"read {file_name}, name {pattern} ({calls} calls)",
                      f"{fmt_time(medians['pattern'] / calls)}/call", f"literal {literal}",
                      f"{fmt_time(medians['literal'] / calls)}/call",
                      f"{medians['literal'] / medians['pattern']:.2f}x (pattern costs {cost:.1f}x)",
                      f"≥ {1 / PATTERN_NAME_GOAL:.2f}x (within {PATTERN_NAME_GOAL:g}x)",
                      cost <= PATTERN_NAME_GOAL, name=f"pattern name {pattern} on {file_name}")


def machine(work):
    cpu = platform.processor() or ""
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), cpu)
    except OSError:
        pass
    try:
        fs = subprocess.run(["stat", "-f", "-c", "%T", work], capture_output=True, text=True).stdout.strip()
    except OSError:
        fs = "?"
    load = ", ".join(f"{x:.1f}" for x in os.getloadavg())
    return (f"{cpu}, {os.cpu_count()} cores (load average {load}); {platform.system()} {platform.release()}; "
            f"Python {platform.python_version()}; data in {work} ({fs})")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="small sizes, a few seconds (no timing asserted)")
    parser.add_argument("--disk", metavar="DIR", help="put the generated data in a folder under DIR "
                        "(default: /dev/shm where there is one)")
    parser.add_argument("--repeat", type=int, default=5, help="timed rounds per workload (at least 5)")
    parser.add_argument("--only", nargs="+", choices=["series", "write", "copy", "memory", "engine"],
                        help="run only these workloads (write includes read and threads)")
    args = parser.parse_args(argv)
    repeat = max(args.repeat, 5)
    sizes = QUICK if args.quick else FULL
    only = set(args.only or ["series", "write", "copy", "memory", "engine"])

    if args.disk:
        base = args.disk
    elif os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
        base = "/dev/shm"
    else:
        base = None
    work = tempfile.mkdtemp(prefix="utility-bench-", dir=base)
    log = lambda text: print(text, flush=True)
    log(machine(work))
    table = Table()
    status = 0
    try:
        rch = None
        if only & {"series", "memory"}:
            if "series" in only:
                rch = bench_series(work, sizes, repeat, table, log)
            else:
                rch = swatdata.write_output_rch(os.path.join(work, "output.rch"), reaches=sizes["reaches"],
                                                years=sizes["years"])
        if "write" in only:
            bench_write_read(work, sizes, repeat, table, log)
        if "copy" in only:
            bench_copy(work, sizes, repeat, table, log)
        if "memory" in only:
            bench_memory(rch, sizes, table, log)
        if "engine" in only:
            bench_engine(work, sizes, repeat, table, log)
    except Mismatch as e:
        print(f"MISMATCH: {e}", file=sys.stderr)
        status = 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print()
    table.print()
    print("load average at the end: " + ", ".join(f"{x:.1f}" for x in os.getloadavg()))
    if args.quick:
        print("(--quick: small sizes; the goals are for the full sizes)")
    return status


if __name__ == "__main__":
    sys.exit(main())
