"""Reading a series out of a SWAT2012 output.sub dated by MON (the date
touching the area, so read by the model's columns in Python) against the
same table dated MO DA YR (read by word with read_simulation).

    python benchmarks/swat2012_tables.py           # 50 subbasins, 10 years of days (about a minute)
    python benchmarks/swat2012_tables.py --quick   # 2 years

Both tables are written in the model's layout by the stand-in's printer
(calibration/utility_calibration/swat2012/standin_print.py), with the same
values; the ratio is the Python read's time over read_simulation's (above
1: the Python read is slower). Nothing here asserts a timing.
"""

import argparse
import random
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "calibration"))

from utility_calibration.swat2012 import outputs, standin_print  # noqa: E402
from utility_calibration.swat2012.project import PrintedPeriod  # noqa: E402


def write(folder, period, subbasins, rng):
    days = period.dates()
    filled = tuple(range(len(standin_print.SUB_NAMES)))
    objects = [standin_print.Printed(standin_print.sub_label(n),
                                     [[4520.1] + [rng.lognormvariate(0.0, 2.0) for _ in filled[1:]] for _ in days])
               for n in range(1, subbasins + 1)]
    folder.mkdir()
    standin_print.write_table(folder, standin_print.SUB, period, days, filled, objects, ["1"] + [""] * 7)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args(argv)
    years, subbasins = (2, 50) if args.quick else (10, 50)
    rng = random.Random(1)
    with tempfile.TemporaryDirectory() as scratch:
        readers = {}
        for label, icalen in (("MON, by column (Python)", 0), ("MO DA YR, read_simulation", 1)):
            period = PrintedPeriod(2000, years, 1, 366, 0, 1, icalen)
            folder = Path(scratch) / f"icalen{icalen}"
            write(folder, period, subbasins, rng if icalen == 0 else random.Random(1))
            readers[label] = (outputs.printed_reader(period, "output.sub", "WYLDmm", 25, 25, subbasins), folder)
        first = [r.read(f) for r, f in readers.values()]
        assert first[0] == first[1], "the two reads differ"
        times = {label: [] for label in readers}
        for round_ in range(args.repeat):
            for label in (list(readers) if round_ % 2 == 0 else list(reversed(readers))):
                reader, folder = readers[label]
                start = time.perf_counter()
                reader.read(folder)
                times[label].append(time.perf_counter() - start)
        lines = len(PrintedPeriod(2000, years, 1, 366, 0, 1, 0).dates()) * subbasins
        python, native = (statistics.median(t) for t in times.values())
        print(f"output.sub, {lines} lines ({subbasins} subbasins, {years} years of days), one series of {lines // subbasins} days")
        for label, t in zip(times, (python, native)):
            print(f"  {label:28s} {t * 1000:8.1f} ms")
        print(f"  ratio Python / read_simulation: {python / native:.2f}")


if __name__ == "__main__":
    main()
