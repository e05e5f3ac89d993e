"""A SWAT2012 project as it comes: its TxtInOut, the numbered input files, the
outlet of fig.fig, the printed steps of file.cio, the stand-in's print."""

import subprocess
import sys

from pathlib import Path

import pytest



import utility_calibration
from utility_calibration import txtinout
from utility_calibration.swat2012 import model, outputs, project, table, writes

SAMPLE = Path(utility_calibration.__file__).parent / "sample"
ORIGIN = SAMPLE / "TxtInOut"
STEM_1, STEM_13 = "000010001", "000010013"


def test_project_folder_or_its_parent(sample):
    assert txtinout.find_txtinout(sample) == txtinout.find_txtinout(sample / "TxtInOut") == (sample / "TxtInOut").resolve()


def test_hru_files_by_their_numbered_names(sample):
    origin = sample / "TxtInOut"
    # What the model writes beside the inputs: never a file to calibrate.
    for name in ("output.hru", "output.sub", "output.rch", "output.std"):
        (origin / name).write_text("model output\n")
    (origin / "000010000.sub").write_text("subbasin file\n")
    assert project.model_files(origin, "hru") == [f"{STEM_1}.hru", f"{STEM_13}.hru"]
    assert project.model_files(origin, "sub") == ["000010000.sub"]
    assert project.model_files(origin, "bsn") == ["basins.bsn"]
    plan = writes.plan_writes(origin, table.parse_table("r__CANMX.hru -0.1 0.1", "t"))
    assert [w.file_name for w in plan.writes] == [f"{STEM_1}.hru", f"{STEM_13}.hru"]


def test_parameter_of_a_missing_file_kind_is_left_out():
    plan = writes.plan_writes(ORIGIN, table.read_table(None))
    assert [p.label for p in plan.parameters] == [
        "r__CN2.mgt", "v__ALPHA_BF.gw", "a__GW_DELAY.gw", "a__GWQMN.gw", "v__GW_REVAP.gw", "a__REVAPMN.gw",
        "v__ESCO.hru", "v__EPCO.hru", "r__SOL_AWC.sol", "r__SOL_K.sol", "v__SURLAG.hru",
    ]
    assert plan.left_out == tuple(f"{label}: the project has no .rte files; left out" for label in ("v__CH_N2.rte", "v__CH_K2.rte"))


FIG = """subbasin       1     1     1
          000010000.sub
subbasin       1     2     2
          000020000.sub
subbasin       1     3     3
          000030000.sub
route          2     4     1     1
          000010000.rte000010000.swq
route          2     5     2     2
          000020000.rte000020000.swq
add            5     6     4     5
add            5     7     6     3
route          2     8     3     7
          000030000.rte000030000.swq
routres        3     9     1     8
          000030000.res000030000.lwq
saveconc      14     9     1     0
          watout.dat
finish         0
"""


@pytest.mark.parametrize("fig, reach", [
    # the outlet's hydrograph leaves reach 3 through a reservoir
    (FIG, 3),
    # the last hydrograph is an add of two reaches: no single outlet reach
    (FIG.replace("routres        3     9     1     8", "add            5     9     5     8"), None),
])
def test_outlet_reach_from_fig_fig(tmp_path, fig, reach):
    (tmp_path / "fig.fig").write_text(fig)
    assert project.reach_count(tmp_path) == 3
    if reach is None:
        with pytest.raises(project.CalibrationError, match="give --reach"):
            project.outlet_reach(tmp_path)
    else:
        assert project.outlet_reach(tmp_path) == reach


@pytest.mark.parametrize("print_code, first_day, last_day, skip, steps, ranges", [
    # daily, 1983-1985 printed: 1096 days, no summary lines
    (1, 1, 365, 2, 1096, ((10, 10 + 2 * 1096 - 1),)),
    # monthly: 12 months per year, each year followed by its 2 annual lines
    (0, 1, 365, 2, 36, ((10, 33), (36, 59), (62, 85))),
    # yearly: the annual lines alone
    (2, 1, 365, 2, 3, ((10, 15),)),
    # daily from day 32 of the first year to day 59 of the last, nothing skipped
    (1, 32, 59, 0, 365 - 31 + 366 + 365 + 365 + 59, ((10, 10 + 2 * (365 - 31 + 366 + 365 + 365 + 59) - 1),)),
    # monthly from February of the first year to February of the last
    (0, 32, 59, 0, 11 + 12 + 12 + 12 + 2, ((10, 31), (34, 57), (60, 83), (86, 109), (112, 115))),
])
def test_printed_steps_and_output_lines(print_code, first_day, last_day, skip, steps, ranges):
    period = project.PrintedPeriod(1981, 5, first_day, last_day, skip, print_code, 1)
    assert len(period.dates()) == steps
    assert period.rch_ranges(2) == ranges


def test_monthly_printing_of_the_standin_reads_back(sample):
    origin = sample / "TxtInOut"
    cio = origin / "file.cio"
    # Monthly printing needs ICALEN 0 too: ICALEN 1 prints daily whatever IPRINT says.
    cio.write_text(cio.read_text().replace("1                   | IPRINT", "0                   | IPRINT")
                   .replace("1                   | ICALEN", "0                   | ICALEN"))
    period = project.read_period(origin)
    assert (period.time_step, period.flow_word) == ("monthly", 7)
    subprocess.run([sys.executable, str(model.STANDIN), "."], cwd=origin, check=True)
    series = outputs.OutputReader("output.rch", "FLOW_OUTcms", 1, 1, period.rch_ranges(1), False)
    flow = series.read(origin)
    assert len(flow) == 36 and all(v > 0 for v in flow)


