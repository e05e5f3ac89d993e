"""Generated SWAT2012 data for the benchmarks.

Everything is built from the HAWQS input files of the package's sample
project (calibration/utility_calibration/sample/TxtInOut/) or written in
the layouts the model itself writes and reads: output.rch with its 9 header
lines and 595-character reach lines, .ops lines in the fixed columns of the
model's operations reader, and a project folder of many HRUs.
"""

import math
import os
import random
import re
import shutil
from pathlib import Path

# The HAWQS files of the sample project the package ships (NOTICE beside them).
TEMPLATES = Path(__file__).resolve().parent.parent / "calibration" / "utility_calibration" / "sample" / "TxtInOut"

# ---------------------------------------------------------------------------
# output.rch

# The reach variables of a SWAT2012 output.rch line after the three
# identifiers (RCH, GIS, MON), in the order the model prints them.
RCH_VARIABLES = (
    "AREAkm2 FLOW_INcms FLOW_OUTcms EVAPcms TLOSScms SED_INtons SED_OUTtons SEDCONCmg/kg "
    "ORGN_INkg ORGN_OUTkg ORGP_INkg ORGP_OUTkg NO3_INkg NO3_OUTkg NH4_INkg NH4_OUTkg NO2_INkg "
    "NO2_OUTkg MINP_INkg MINP_OUTkg CHLA_INkg CHLA_OUTkg CBOD_INkg CBOD_OUTkg DISOX_INkg "
    "DISOX_OUTkg SOLPST_INmg SOLPST_OUTmg SORPST_INmg SORPST_OUTmg REACTPSTmg VOLPSTmg "
    "SETTLPSTmg RESUSP_PSTmg DIFFUSEPSTmg REACBEDPSTmg BURYPSTmg BED_PSTmg BACTP_OUTct "
    "BACTLP_OUTct CMETAL#1kg CMETAL#2kg CMETAL#3kg TOTNkg TOTPkg NO3ConcMg/l WTMPdegC"
).split()
assert len(RCH_VARIABLES) == 47

# Word 7 of a data line ("REACH", RCH, GIS, MON, AREA, FLOW_IN, FLOW_OUT).
FLOW_OUT_WORD = 7
HEADER_LINES = 9


def fortran_e(value, width=12, decimals=4):
    """A number as the model's Ew.d edit writes it: 0.7422E+01."""
    if value == 0.0:
        text = "0." + "0" * decimals + "E+00"
    else:
        exponent = math.floor(math.log10(abs(value))) + 1
        mantissa = round(abs(value) / 10.0 ** exponent, decimals)
        if mantissa >= 1.0:
            mantissa /= 10.0
            exponent += 1
        text = ("-" if value < 0 else "") + f"{mantissa:.{decimals}f}E{exponent:+03d}"
    return text.rjust(width)


def _rch_header():
    columns = "".join(name.rjust(12) for name in RCH_VARIABLES)
    return [
        "1",
        "      SWAT Sep  7 2018    VER 2018/Rev 670                         0/ 0/   0      0: 0: 0",
        "",
        "  General Input/Output section (file.cio):",
        "  generated reach output for the utility benchmarks",
        "",
        "",
        "",
        "       RCH      GIS   MON" + columns,
    ]


class ReachOutput:
    """Where a generated output.rch is and what its series are."""

    def __init__(self, path, reaches, years, lines, last_series_line, flows):
        self.path = path
        self.reaches = reaches
        self.years = years
        self.lines = lines                    # lines in the file
        self.first_line = HEADER_LINES + 1    # first data line
        self.last_series_line = last_series_line  # last line before the average block
        self.flows = flows                    # reach -> FLOW_OUT values over that range, as written

    def expected(self, reach):
        return self.flows[reach]


def write_output_rch(path, reaches=50, years=20, first_year=1990, seed=1):
    """Daily output.rch: for each day one line per reach, a yearly summary
    block after each year and the average block at the end, as the model
    prints them; a series over lines 10 .. last_series_line cycles through
    the reaches."""
    rng = random.Random(seed)
    # The variables right of FLOW_OUT come from a pool of pre-formatted
    # tails: they are never read here, only carried along.
    tails = []
    for _ in range(997):
        words = [fortran_e(rng.lognormvariate(3.0, 2.5) * (rng.random() < 0.8)) for _ in range(44)]
        tails.append("".join(words))
    areas = [fortran_e(rng.uniform(50.0, 5000.0)) for _ in range(reaches)]
    flows = {r: [] for r in range(1, reaches + 1)}
    base_flow = [rng.uniform(1.0, 80.0) for _ in range(reaches)]

    count = 0
    tail_index = 0

    def line(reach, mon, flow_in, flow_out):
        nonlocal tail_index
        tail_index = (tail_index + 1) % len(tails)
        flow_text = fortran_e(flow_out)
        flows[reach].append(float(flow_text))
        return (f"REACH{reach:5d}{0:9d}{mon:6d}" + areas[reach - 1] + fortran_e(flow_in) + flow_text
                + tails[tail_index] + f"{reach:6d}\n")

    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write("\n".join(_rch_header()) + "\n")
        count += HEADER_LINES
        for y in range(years):
            year = first_year + y
            days = 366 if (year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)) else 365
            block = []
            for day in range(1, days + 1):
                season = 1.0 + 0.8 * math.sin(2 * math.pi * day / days)
                for r in range(1, reaches + 1):
                    q = base_flow[r - 1] * season * rng.lognormvariate(0.0, 0.5)
                    block.append(line(r, day, q * 1.02, q))
            for r in range(1, reaches + 1):
                q = base_flow[r - 1] * rng.uniform(0.8, 1.2)
                block.append(line(r, year, q * 1.02, q))
            out.writelines(block)
            count += len(block)
        last_series_line = count
        # The average block (MON holds the number of years) ends the file;
        # a series stops before it.
        for r in range(1, reaches + 1):
            out.write(f"REACH{r:5d}{0:9d}{years:6d}" + areas[r - 1] + fortran_e(base_flow[r - 1] * 1.02)
                      + fortran_e(base_flow[r - 1]) + tails[r % len(tails)] + f"{r:6d}\n")
            count += 1
    return ReachOutput(path, reaches, years, count, last_series_line, flows)


# ---------------------------------------------------------------------------
# Operations files

def ops_line(month, day, year, op, i1, i2, r1, r2, r3, r4, r5, r6, r7=0.0, r8=0.0):
    """One schedule line in the columns of the model's .ops reader:
    (1x,i2,1x,i2,5x,i4,1x,i2,1x,i4,1x,i3,1x,f6.2,1x,f12.5,1x,f6.2,1x,f11.5,
    1x,f8.2,1x,f6.2,1x,2f5.2)."""
    return (f" {month:2d} {day:2d}     {year:4d} {op:2d} {i1:4d} {i2:3d} {r1:6.2f} {r2:12.5f} {r3:6.2f}"
            f" {r4:11.5f} {r5:8.2f} {r6:6.2f} {r7:5.2f}{r8:5.2f}")


def ops_text(hru_label, rng):
    lines = [f".ops file Watershed {hru_label} scheduled management operations (generated)"]
    # terraces, contouring, a filter strip and a grassed waterway
    lines.append(ops_line(1, 15, 1, 1, 0, 0, rng.uniform(0.5, 1.0), rng.uniform(20, 60), 0.0, 0.0, 0.0, 0.0))
    lines.append(ops_line(3, 1, 1, 3, 0, 0, rng.uniform(0.1, 0.9), rng.uniform(60, 80), 0.0, 0.0, 0.0, 0.0))
    lines.append(ops_line(4, 10, 1, 4, 1, 0, rng.uniform(0.1, 0.9), rng.uniform(1, 5), 0.0, 0.0, 0.0, 0.0))
    lines.append(ops_line(5, 20, 2, 7, 0, 0, rng.uniform(0.1, 0.5), rng.uniform(0.01, 0.2), 0.5,
                          rng.uniform(1, 20), 0.35, 0.0, 0.50, 0.25))
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------
# The HRU project

def _read(name):
    return (TEMPLATES / name).read_text(encoding="utf-8")


def six_layer_soil(text):
    """The 7-layer HAWQS soil with its deepest layer cut off: every layer
    line loses its last 12-column field."""
    out = []
    for line in text.split("\n"):
        if len(line) > 27 and line[26] == ":" and len(line) >= 27 + 7 * 12 and line[1:8] != "Texture":
            line = line[:27 + 6 * 12]
        elif line.startswith(" Texture 1"):
            line = line.rsplit(" ", 1)[0]
        out.append(line)
    return "\n".join(out)


def soil_values(text, label):
    """The layer values of the line whose label starts with `label`."""
    for line in text.split("\n"):
        if line[1:].startswith(label):
            return " ".join(line[27:].split())
    raise KeyError(label)


def _retitle(text, hru):
    """The title line names the HRU: "Watershed HRU:<n> ..."."""
    first, rest = text.split("\n", 1)
    return re.sub(r"Watershed HRU:\d+ ", f"Watershed HRU:{hru} ", first, count=1) + "\n" + rest


# The parameters the write and read workloads change, per file kind, as a
# calibration host names them. Soil names: a mix of names without pattern
# characters and one with (the "." of "Ave. AW" is a pattern character).
GW_NAMES = ["GW_DELAY", "ALPHA_BF", "GWQMN", "GW_REVAP", "RCHRG_DP"]
GW_METHODS = [2, 1, 1, 1, 0]
HRU_NAMES = ["SLSUBBSN", "OV_N", "ESCO"]
HRU_METHODS = [1, 1, 0]
MGT_NAMES = ["CN2", "USLE_P"]
MGT_METHODS = [1, 0]
SOL_NAMES_MIX = ["Bulk Density Moist", "Ave. AW Incl. Rock Frag", "Ksat"]
SOL_NAMES_LITERAL = ["Bulk Density Moist", "Ksat", "Clay"]
SOL_NAMES_PATTERN = ["Bulk Density Moist \\[g/cc\\]", "Ave. AW Incl. Rock Frag", "Ksat. \\(est.\\)"]
SOL_METHODS = [1, 1, 1]
OPS_LOCATORS = ["2_8", "5_7"]
OPS_REAL = [1, 1]

# The labels the soil names stand for, to take their base layer values.
_SOIL_LABEL = {
    "Bulk Density Moist": "Bulk Density Moist",
    "Bulk Density Moist \\[g/cc\\]": "Bulk Density Moist",
    "Ave. AW Incl. Rock Frag": "Ave. AW Incl. Rock Frag",
    "Ksat": "Ksat",
    "Ksat. \\(est.\\)": "Ksat",
    "Clay": "Clay",
}


class Job:
    """One call of write_value_to_file (and its read counterpart)."""

    __slots__ = ("file_name", "names", "base", "indices", "methods", "locators", "real", "values")

    def __init__(self, file_name, names, base, indices, methods, locators, real, values):
        self.file_name = file_name
        self.names = names
        self.base = base
        self.indices = indices
        self.methods = methods
        self.locators = locators
        self.real = real
        self.values = values


def _base_from(text, names):
    base = {}
    for line in text.split("\n"):
        if "|" not in line:
            continue
        value, rest = line.split("|", 1)
        key = rest.split(":")[0].strip()
        if key in names and key not in base:
            base[key] = value.strip()
    return base


def build_project(folder, hrus, soil_names=SOL_NAMES_MIX, seed=2):
    """A folder of `hrus` HRUs, each with .gw .hru .mgt .sol .ops, and the
    jobs that write (or read) their parameters. Returns (jobs_by_kind, files)."""
    import numpy as np

    rng = random.Random(seed)
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    templates = {
        "gw": [_read("000010001.gw"), _read("000010013.gw")],
        "hru": [_read("000010001.hru"), _read("000010013.hru")],
        "mgt": [_read("000010001.mgt"), _read("000010013.mgt")],
    }
    soil = six_layer_soil(_read("000010013.sol"))
    soil_base = {name: soil_values(soil, _SOIL_LABEL[name]) for name in set(
        SOL_NAMES_MIX + SOL_NAMES_LITERAL + SOL_NAMES_PATTERN)}
    bases = {
        "gw": [_base_from(t, GW_NAMES) for t in templates["gw"]],
        "hru": [_base_from(t, HRU_NAMES) for t in templates["hru"]],
        "mgt": [_base_from(t, MGT_NAMES) for t in templates["mgt"]],
    }
    jobs = {"gw": [], "hru": [], "mgt": [], "sol": [], "ops": []}
    for k in range(hrus):
        sub, h = k // 100 + 1, k % 100 + 1
        stem = f"{sub:05d}{h:04d}"
        label = f"HRU:{k + 1} Subbasin:{sub} HRU:{h}"
        t = k % 2
        # 5 + 3 + 2 + 3 relative changes, then the two operations values
        trial = [rng.uniform(-0.2, 0.2) for _ in range(13)] + [rng.uniform(10, 90), rng.uniform(0.1, 0.9)]
        values = np.array(trial, dtype=np.float64)
        for kind, names, methods, first in (("gw", GW_NAMES, GW_METHODS, 0), ("hru", HRU_NAMES, HRU_METHODS, 5),
                                            ("mgt", MGT_NAMES, MGT_METHODS, 8)):
            name = f"{stem}.{kind}"
            (folder / name).write_text(_retitle(templates[kind][t], k + 1), encoding="utf-8")
            jobs[kind].append(Job(name, list(names), dict(bases[kind][t]),
                                  list(range(first, first + len(names))), list(methods), [], [], values))
        name = f"{stem}.sol"
        (folder / name).write_text(_retitle(soil, k + 1), encoding="utf-8")
        jobs["sol"].append(Job(name, list(soil_names), {n: soil_base[n] for n in soil_names},
                               [10, 11, 12], list(SOL_METHODS), [], [], values))
        name = f"{stem}.ops"
        (folder / name).write_text(ops_text(label, rng), encoding="utf-8")
        jobs["ops"].append(Job(name, ["TERR_P", "FILTER_RATIO"], {}, [13, 14], [], list(OPS_LOCATORS),
                               list(OPS_REAL), values))
    return jobs


def soil_jobs(jobs, soil_names):
    """The soil jobs of a project with other names (same files)."""
    soil = six_layer_soil(_read("000010013.sol"))
    base = {n: soil_values(soil, _SOIL_LABEL[n]) for n in soil_names}
    return [Job(j.file_name, list(soil_names), dict(base), j.indices, j.methods, [], [], j.values)
            for j in jobs["sol"]]


# ---------------------------------------------------------------------------
# A TxtInOut-like folder for the copy

def build_txtinout(folder, files):
    """A flat TxtInOut folder of `files` files: basin files, then per HRU a
    .gw .hru .mgt .sol .chm, with the template contents. The sample has no
    .rte file (its calibration leaves the channel parameters out), so the
    watershed configuration stands in the basin files' place of one."""
    folder = Path(folder)
    folder.mkdir(parents=True)
    basin = ["file.cio", "basins.bsn", "basins.wwq", "000010000.sub", "fig.fig"]
    contents = {name: (TEMPLATES / name).read_bytes() for name in os.listdir(TEMPLATES) if name != "NOTICE"}
    made = 0
    for name in basin[:files]:
        (folder / name).write_bytes(contents[name])
        made += 1
    k = 0
    while made < files:
        sub, h = k // 100 + 1, k % 100 + 1
        t = "000010001" if k % 2 == 0 else "000010013"
        for ext in ("gw", "hru", "mgt", "sol", "chm"):
            if made == files:
                break
            (folder / f"{sub:05d}{h:04d}.{ext}").write_bytes(contents[f"{t}.{ext}"])
            made += 1
        k += 1
    return made


def copy_project(src, dst):
    shutil.copytree(src, dst)
