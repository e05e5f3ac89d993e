"""The SWAT2012 parameter table: filters that choose HRUs, two parameters on
one value, the limits, and the contoured CN the stand-in reads."""

import subprocess
import sys

import numpy as np
from pathlib import Path

import pytest

import utility

from support import fortran_read

import utility_calibration
from utility_calibration.swat2012 import model, outputs, project, table, writes

SAMPLE = Path(utility_calibration.__file__).parent / "sample"
ORIGIN = SAMPLE / "TxtInOut"
STEM_1, STEM_13 = "000010001", "000010013"


@pytest.mark.parametrize("filters, files", [
    # no filter: both HRUs
    ("", [STEM_1, STEM_13]),
    # land use of the title line (both are forest)
    ("landuse=frsd", [STEM_1, STEM_13]),
    # soil name of the .sol file
    ("soil=Nebish", [STEM_1]),
    # hydrologic group of the .sol file
    ("hydgrp=" + project.read_hru(ORIGIN, STEM_13).hydrologic_group, [STEM_13] if project.read_hru(ORIGIN, STEM_1).hydrologic_group != project.read_hru(ORIGIN, STEM_13).hydrologic_group else [STEM_1, STEM_13]),
    # slope class of the title line
    ("slope=" + project.read_hru(ORIGIN, STEM_1).slope_class, [s for s in (STEM_1, STEM_13) if project.read_hru(ORIGIN, s).slope_class == project.read_hru(ORIGIN, STEM_1).slope_class]),
    # subbasin ranges
    ("subbasin=1-3", [STEM_1, STEM_13]),
    # two filters together
    ("landuse=FRSD soil=Rosy", [STEM_13]),
])
def test_filters_choose_hrus(filters, files):
    plan = writes.plan_writes(ORIGIN, table.parse_table(f"r__SOL_AWC.sol {filters} -0.1 0.1", "t"))
    assert [w.file_name for w in plan.writes] == [f"{stem}.sol" for stem in files]


def test_two_parameters_on_one_value_are_refused():
    both = table.parse_table("r__CN2.mgt -0.1 0.1\nv__CN2.mgt soil=Nebish 50 60", "t")
    with pytest.raises(table.CalibrationError, match="both change CN2 in 000010001.mgt"):
        writes.plan_writes(ORIGIN, both)


def test_changed_values_are_clipped_to_the_limits(tmp_path):
    limits = table.parse_limits("CONT_CN 50 60\nSOL_AWC 0 0.2", "t", table.read_limits(None))
    plan = writes.plan_writes(ORIGIN, table.parse_table("v__CONT_CN.ops 45 85\nr__SOL_AWC.sol -0.5 0.5", "t"))
    utility.copy_origin_to_tmp(str(ORIGIN), str(tmp_path / "w"))
    work = tmp_path / "w"
    for write in plan.writes:
        write.apply(work, plan.parameters, limits, [80.0, 0.5])
    for stem in (STEM_1, STEM_13):
        # The contoured CN goes to field 8 of the contouring line, as the model reads it.
        ops = (work / f"{stem}.ops").read_text().splitlines()
        assert fortran_read.ops_fields(ops[1])[7] == 60.0
        origin_ops = (ORIGIN / f"{stem}.ops").read_text().splitlines()
        assert fortran_read.ops_fields(ops[1])[8] == fortran_read.ops_fields(origin_ops[1])[8]
        base = utility.read_value_swat(str(ORIGIN), f"{stem}.sol", ["Ave. AW"], [], 0)["Ave. AW"]
        got = utility.read_value_swat(str(work), f"{stem}.sol", ["Ave. AW"], [], 0)["Ave. AW"]
        assert got == pytest.approx([min(1.5 * b, 0.2) for b in base], abs=5e-5)


def test_user_limits_replace_and_add(tmp_path):
    path = tmp_path / "limits.txt"
    path.write_text("# my limits\nCN2 40 90\nMY_PAR -1 1\n")
    limits = table.read_limits(path)
    assert limits["CN2"] == (40.0, 90.0) and limits["MY_PAR"] == (-1.0, 1.0) and limits["ALPHA_BF"] == (0.0, 1.0)


def test_standin_reads_the_contoured_cn_from_field_8(sample):
    origin = sample / "TxtInOut"
    period = project.read_period(origin)
    series = outputs.OutputReader("output.rch", "FLOW_OUTcms", 1, 1, period.rch_ranges(1), True)

    def flow_with(field, value):
        work = sample / f"work-{field}-{value}"
        utility.copy_origin_to_tmp(str(origin), str(work))
        for stem in (STEM_1, STEM_13):
            utility.write_value_to_file(str(work), f"{stem}.ops", ["CN"], {}, [0], [], [f"2_{field}"], [1], np.array([value]))
        subprocess.run([sys.executable, str(model.STANDIN), "."], cwd=work, check=True)
        return series.read(work)

    assert flow_with(8, 85.0) != flow_with(8, 45.0)
    assert flow_with(7, 85.0) == flow_with(7, 45.0)


