"""Make observed_flow.csv, the SYNTHETIC observed series of the bundled sample.

No measured flow comes with the sample, so the "observed" series is made
with the stand-in model (not SWAT): the parameter values below are written
into a working copy of TxtInOut, the stand-in runs there, and its reach 1
flow gets 8 % multiplicative noise (seed 7). A calibration of the sample
therefore has a known answer to find. Run it as

    python -m utility_calibration.sample.make_observed
"""

from __future__ import annotations

import tempfile
from pathlib import Path

import numpy as np

import utility

from ..swat2012.model import StandinModel
from ..swat2012.outputs import OutputReader
from ..swat2012.project import reach_count, read_period
from ..swat2012.table import read_limits, read_table
from ..swat2012.writes import plan_writes

HERE = Path(__file__).resolve().parent

# The values the calibration should recover, in the order of parameters.txt.
TRUE_VALUES = {"ALPHA_BF": 0.3, "GW_DELAY": -20.0, "CANMX": 0.2, "SURLAG": 3.0, "SOL_AWC": -0.1, "CONT_CN": 72.0}
NOISE = 0.08
SEED = 7


def main() -> None:
    origin = HERE / "TxtInOut"
    plan = plan_writes(origin, read_table(HERE / "parameters.txt"))
    limits = read_limits(None)
    values = [TRUE_VALUES[p.name] for p in plan.parameters]
    period = read_period(origin)
    reaches = reach_count(origin)
    calendar_dates = period.print_code == 1 and period.calendar_dates == 1
    series = OutputReader("output.rch", "FLOW_OUTcms", 1, reaches, period.rch_ranges(reaches), calendar_dates)
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch) / "TxtInOut"
        utility.copy_origin_to_tmp(str(origin), str(work))
        for write in plan.writes:
            write.apply(work, plan.parameters, limits, np.array(values, dtype=np.float64))
        StandinModel().run(work)
        flow = np.array(series.read(work))
    rng = np.random.default_rng(SEED)
    observed = flow * (1.0 + NOISE * rng.standard_normal(len(flow)))
    with (HERE / "observed_flow.csv").open("w", encoding="utf-8") as table:
        table.write("# SYNTHETIC observed flow of reach 1 (m3/s): the stand-in model (not SWAT) with\n")
        table.write("# " + ", ".join(f"{k} {v:g}" for k, v in TRUE_VALUES.items()) + f", {NOISE:.0%} noise, seed {SEED}.\n")
        table.write("# Made by make_observed.py; not a measurement.\n")
        table.write("date,flow_cms\n")
        for day, value in zip(period.dates(), observed):
            table.write(f"{day.isoformat()},{max(value, 0.0):.4f}\n")


if __name__ == "__main__":
    main()
