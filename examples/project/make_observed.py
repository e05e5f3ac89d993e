"""Make observed_flow.csv, the SYNTHETIC observed series of the sample project.

No measured flow comes with the sample project, so the "observed" series is
made with the stand-in model (not SWAT): the parameter values below are
written into a working copy of TxtInOut, the stand-in runs there, and its
reach 1 flow gets 8 % multiplicative noise (seed 7). A calibration of the
sample therefore has a known answer to find. Run from the repository root:

    python examples/project/make_observed.py
"""

from __future__ import annotations

import datetime
import sys
import tempfile
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

import calibrate  # noqa: E402  (the example beside this folder)

import utility  # noqa: E402

# The values the calibration should recover, in the order of parameters.csv.
TRUE_VALUES = {"ALPHA_BF": 0.3, "GW_DELAY": -20.0, "CANMX": 0.2, "SURLAG": 3.0, "Ave. AW": -0.1, "CONT_CN": 72.0}
NOISE = 0.08
SEED = 7


def main() -> None:
    origin = HERE / "TxtInOut"
    parameters = calibrate.read_parameters(HERE / "parameters.csv")
    values = np.array([TRUE_VALUES[p.name] for p in parameters], dtype=np.float64)
    reaches = calibrate.count_reaches(origin)
    series = calibrate.Series("output.rch", 7, 1, reaches, calibrate.output_ranges(origin, reaches))
    cio = utility.read_value_swat(str(origin), "file.cio", ["IYR", "NYSKIP"], [], 0)
    start = datetime.date(int(cio["IYR"][0] + cio["NYSKIP"][0]), 1, 1)

    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch) / "TxtInOut"
        utility.copy_origin_to_tmp(str(origin), str(work))
        for write in calibrate.plan_writes(origin, parameters):
            write.apply(work, values)
        calibrate.StandinModel().run(work)
        flow = np.array(series.read(work))

    rng = np.random.default_rng(SEED)
    observed = flow * (1.0 + NOISE * rng.standard_normal(len(flow)))
    with (HERE / "observed_flow.csv").open("w", encoding="utf-8") as table:
        table.write("# SYNTHETIC observed flow of reach 1 (m3/s): the stand-in model (not SWAT) with\n")
        table.write("# " + ", ".join(f"{k} {v:g}" for k, v in TRUE_VALUES.items()) + f", {NOISE:.0%} noise, seed {SEED}.\n")
        table.write("# Made by make_observed.py; not a measurement.\n")
        table.write("date,flow_cms\n")
        for day, value in enumerate(observed):
            table.write(f"{start + datetime.timedelta(days=day)},{max(value, 0.0):.4f}\n")


if __name__ == "__main__":
    main()
