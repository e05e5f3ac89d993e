"""What a run pays to store its settings: the digest of the project's input
files (run_settings.py, digests.py) against one working copy of the same
project, which every worker makes anyway.

    python benchmarks/run_settings.py                  # a generated TxtInOut of 5000 files
    python benchmarks/run_settings.py --project DIR    # a real TxtInOut
    python benchmarks/run_settings.py --files 500      # a smaller one (CI)

The two alternate, after one untimed round; the line gives the medians and
their ratio (digest time / copy time: 1 means the digest costs one more
working copy). Nothing here asserts a timing.
"""

import argparse
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

import swatdata

try:
    import utility
    from utility_calibration.digests import folder_content
except ImportError as e:  # pragma: no cover - a message, not a benchmark
    sys.exit(f"cannot import the module or the calibration package ({e}); install the project first")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--project", type=Path, help="a TxtInOut folder (default: a generated one)")
    parser.add_argument("--files", type=int, default=5000, help="files of the generated TxtInOut (default 5000)")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory(prefix="bench-run-settings-") as work:
        origin = args.project
        if origin is None:
            origin = Path(work) / "TxtInOut"
            swatdata.build_txtinout(origin, args.files)
        copy = Path(work) / "copy"
        times = {"digest": [], "copy": []}
        for round_ in range(args.repeat + 1):
            for label in (("digest", "copy") if round_ % 2 else ("copy", "digest")):
                start = time.perf_counter()
                if label == "digest":
                    found = folder_content(origin)
                else:
                    utility.copy_origin_to_tmp(str(origin), str(copy))
                took = time.perf_counter() - start
                if label == "copy":
                    shutil.rmtree(copy)
                if round_:
                    times[label].append(took)
        digest, copied = statistics.median(times["digest"]), statistics.median(times["copy"])
        print(f"{origin}: {len(found.files)} input files; digest {digest * 1000:.0f} ms, one working copy "
              f"{copied * 1000:.0f} ms; digest / copy = {digest / copied:.2f}")


if __name__ == "__main__":
    main()
