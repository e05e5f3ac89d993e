"""A stand-in for the SWAT model, so that the main job runs anywhere.

THIS IS NOT SWAT. It is a toy rainfall-runoff model (a few buckets and linear
reservoirs per HRU) that behaves like the real model where the calibration
cycle can see it:

- it runs in a project folder (TxtInOut) and takes its settings and
  parameters from the same input files SWAT reads, read with
  ``utility.read_value_swat``: the run period and print settings from
  file.cio, snow settings from basins.bsn, and per HRU the .hru, .gw, .sol,
  .mgt and (where present) .ops files, the contoured curve number from
  field 8 of a contouring line as SWAT's operations reader takes it;
- it writes output.rch in SWAT2012's layout: 9 header lines, then one line
  per reach and time step, numbers in E notation, FLOW_OUTcms as word 7
  (word 9 for daily output with ICALEN 1, as SWAT prints it).

So a calibration that changes ALPHA_BF, GW_DELAY, CANMX, SURLAG, the soil's
available water or the contoured curve number sees the simulated flow
change, without the SWAT executable, its weather files or its databases.

The weather is synthetic: daily precipitation and temperature drawn from a
fixed seed, the same on every run, so that a run depends on the parameter
files only. Each subbasin's HRUs (files SSSSSHHHH.*, SSSSS the subbasin)
drain into the reach of that subbasin; an HRU's area is its HRU_FR times
the subbasin area (``--subbasin-area``, the same for every subbasin here).

Printing follows file.cio: IPRINT 1 prints one line per reach and day, with
the day of the year as MON; IPRINT 0 one line per reach and month, then an
annual line per reach (MON is the year), and after the last year an average
block (MON is the number of years). NYSKIP years are simulated but not
printed. With ICALEN 1 daily lines print month, day and year (MO DA YR) in
place of MON, as SWAT does, so FLOW_OUTcms is then word 9.

Usage: ``python standin_model.py [FOLDER]`` (default: the current folder,
as SWAT runs in its TxtInOut folder). Exit status 0 on success; on bad input
a one-line message on standard error and status 1.
"""

from __future__ import annotations

import argparse
import calendar
import datetime
import math
import random
import sys
from dataclasses import dataclass
from pathlib import Path

import utility

if not __package__:
    # Run as a script (as the model is, in its working folder): the package
    # is two folders above this file's.
    sys.path.insert(0, str(Path(__file__).resolve().parents[2]))

from utility_calibration.errors import CalibrationError  # noqa: E402
from utility_calibration.swat2012 import project  # noqa: E402
from utility_calibration.swat2012.project import PrintedPeriod  # noqa: E402

# Subbasin 1 of the bundled project covers 4520.1 km2 (its .sub file and
# output.sub say so); the stand-in takes one area for every subbasin.
DEFAULT_SUBBASIN_AREA_KM2 = 4520.1
WEATHER_SEED = 7010101

# Columns printed after MON, in SWAT2012's order; the stand-in fills the
# first four and prints zeros for the sediment columns.
RCH_COLUMNS = (
    "AREAkm2",
    "FLOW_INcms",
    "FLOW_OUTcms",
    "EVAPcms",
    "TLOSScms",
    "SED_INtons",
    "SED_OUTtons",
    "SEDCONCmg/kg",
)


class StandinError(Exception):
    """Bad input for the stand-in model; the message names what was wrong."""


def read_values(folder: Path, file_name: str, names: list[str], locators: list[str] | None = None) -> dict[str, float]:
    """First value of each name in one input file; a missing name is an error."""
    try:
        found = utility.read_value_swat(str(folder), file_name, names, locators or [], 0)
    except (ValueError, IndexError, RuntimeError) as error:
        raise StandinError(f"{file_name}: {error}") from error
    missing = [name for name in names if not found.get(name)]
    if missing:
        raise StandinError(f"{file_name}: no value for {', '.join(missing)}")
    return {name: found[name][0] for name in names}


def read_layers(folder: Path, file_name: str, name: str) -> list[float]:
    """All values of one soil property, one per layer."""
    try:
        found = utility.read_value_swat(str(folder), file_name, [name], [], 0)
    except (ValueError, IndexError, RuntimeError) as error:
        raise StandinError(f"{file_name}: {error}") from error
    if not found.get(name):
        raise StandinError(f"{file_name}: no line for {name}")
    return found[name]


def read_date_line(folder: Path) -> str:
    """file.cio's fourth line, which output.rch's header repeats."""
    lines = (folder / "file.cio").read_text(encoding="utf-8", errors="replace").splitlines()
    return lines[3].strip() if len(lines) > 3 else ""


def read_period(folder: Path) -> PrintedPeriod:
    try:
        period = project.read_period(folder)
    except CalibrationError as error:
        raise StandinError(str(error)) from None
    if period.print_code not in (0, 1):
        raise StandinError(f"file.cio: IPRINT {period.print_code}: the stand-in prints daily (1) or monthly (0) output only")
    return period


@dataclass(frozen=True)
class Snow:
    fall_temperature: float  # SFTMP, deg C
    melt_temperature: float  # SMTMP, deg C
    melt_june: float  # SMFMX, mm/deg C/day on June 21
    melt_december: float  # SMFMN, mm/deg C/day on December 21

    def melt_factor(self, day: int) -> float:
        # The melt factor swings between its December and June values over
        # the year, as in SWAT's snow melt equation.
        swing = math.sin(2.0 * math.pi * (day - 81) / 365.0)
        return 0.5 * (self.melt_june + self.melt_december) + 0.5 * (self.melt_june - self.melt_december) * swing


def read_snow(folder: Path) -> Snow:
    v = read_values(folder, "basins.bsn", ["SFTMP", "SMTMP", "SMFMX", "SMFMN"])
    return Snow(v["SFTMP"], v["SMTMP"], v["SMFMX"], v["SMFMN"])


@dataclass(frozen=True)
class Hru:
    stem: str
    subbasin: int
    area_km2: float
    canopy_mm: float  # CANMX
    surface_lag: float  # SURLAG
    evaporation_factor: float  # ESCO
    delay_days: float  # GW_DELAY
    baseflow_alpha: float  # ALPHA_BF
    deep_fraction: float  # RCHRG_DP
    soil_water_mm: float  # available water of the profile: sum of AWC x thickness
    curve_number: float  # contoured CN from the .ops file, or CN2 from the .mgt


def contouring_lines(path: Path) -> list[int]:
    """The line numbers of the contouring operations (code 3) of an .ops file."""
    if not path.exists():
        return []
    lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
    # Line 1 is a title; the operation code is the i2 field in columns 16-17.
    return [n for n, line in enumerate(lines[1:], 2) if line[16:18].strip() == "3"]


def read_hru(folder: Path, stem: str, subbasin_area: float) -> Hru:
    hru = read_values(folder, f"{stem}.hru", ["HRU_FR", "CANMX", "SURLAG", "ESCO"])
    gw = read_values(folder, f"{stem}.gw", ["GW_DELAY", "ALPHA_BF", "RCHRG_DP"])
    depths = read_layers(folder, f"{stem}.sol", "Depth")
    water = read_layers(folder, f"{stem}.sol", "Ave. AW")
    if len(depths) != len(water):
        raise StandinError(f"{stem}.sol: {len(depths)} depths but {len(water)} available water values")
    tops = [0.0] + depths[:-1]
    soil_water = sum(max(aw, 0.0) * (bottom - top) for aw, top, bottom in zip(water, tops, depths))
    contour_lines = contouring_lines(folder / f"{stem}.ops")
    if contour_lines:
        # As SWAT's operations reader: a contouring line (operation 3) takes
        # the contoured curve number from field 8 (cont_cn = mgt4).
        curve_number = read_values(folder, f"{stem}.ops", ["CONT_CN"], [f"{contour_lines[0]}_8"])["CONT_CN"]
    else:
        curve_number = read_values(folder, f"{stem}.mgt", ["CN2"])["CN2"]
    if not 1.0 <= curve_number <= 100.0:
        raise StandinError(f"{stem}: curve number {curve_number} outside 1 to 100")
    return Hru(
        stem=stem,
        subbasin=int(stem[:5]),
        area_km2=hru["HRU_FR"] * subbasin_area,
        canopy_mm=max(hru["CANMX"], 0.0),
        surface_lag=max(hru["SURLAG"], 0.01),
        evaporation_factor=min(max(hru["ESCO"], 0.0), 1.0),
        delay_days=max(gw["GW_DELAY"], 0.01),
        baseflow_alpha=max(gw["ALPHA_BF"], 0.0),
        deep_fraction=min(max(gw["RCHRG_DP"], 0.0), 1.0),
        soil_water_mm=max(soil_water, 1.0),
        curve_number=curve_number,
    )


@dataclass
class HruState:
    canopy: float = 0.0
    snow: float = 0.0
    soil: float = 0.0
    surface_store: float = 0.0
    recharge: float = 0.0
    baseflow: float = 0.0


def weather(period: PrintedPeriod) -> list[tuple[int, int, float, float]]:
    """(year, day, precipitation mm, mean temperature deg C) for every simulated day."""
    rng = random.Random(WEATHER_SEED)
    wet = False
    days = []
    for year in range(period.first_year, period.first_year + period.years):
        for day in period.days(year):
            season = math.cos(2.0 * math.pi * (day - 200) / 365.0)
            temperature = 5.0 + 15.0 * season + rng.gauss(0.0, 3.0)
            # Wet days follow wet days more often than dry ones (a two-state
            # Markov chain); summer storms are larger.
            wet = rng.random() < (0.55 if wet else 0.25)
            rain = rng.expovariate(1.0 / (4.0 + 3.0 * max(season, 0.0))) if wet else 0.0
            days.append((year, day, rain, temperature))
    return days


def step(hru: Hru, state: HruState, snow: Snow, day: int, rain: float, temperature: float) -> float:
    """One day of one HRU; returns the water yield to the reach in mm."""
    pet = max(0.0, 0.18 * (temperature + 5.0))

    # Snow falls below SFTMP and melts above SMTMP by the degree-day rule.
    if temperature < snow.fall_temperature:
        state.snow += rain
        rain = 0.0
    melt = min(state.snow, max(0.0, snow.melt_factor(day) * (temperature - snow.melt_temperature)))
    state.snow -= melt

    # The canopy holds up to CANMX mm of rain and gives it back to the air.
    held = min(rain, hru.canopy_mm - state.canopy)
    state.canopy += held
    canopy_evaporation = min(state.canopy, pet)
    state.canopy -= canopy_evaporation
    pet -= canopy_evaporation
    water = rain - held + melt

    # Curve number runoff; a wetter soil has less retention.
    retention = 254.0 * (100.0 / hru.curve_number - 1.0) * (1.0 - 0.7 * state.soil / hru.soil_water_mm)
    runoff = (water - 0.2 * retention) ** 2 / (water + 0.8 * retention) if water > 0.2 * retention else 0.0
    state.soil += water - runoff

    # Soil evaporation (ESCO) and percolation below the root zone.
    state.soil -= min(state.soil, pet * hru.evaporation_factor * state.soil / hru.soil_water_mm)
    percolation = max(0.0, state.soil - hru.soil_water_mm)
    state.soil -= percolation
    slow = 0.05 * state.soil * (state.soil / hru.soil_water_mm) ** 3
    state.soil -= slow
    percolation += slow

    # Recharge reaches the aquifer after GW_DELAY days, the baseflow recedes
    # with ALPHA_BF: SWAT's two exponential lags.
    delay = math.exp(-1.0 / hru.delay_days)
    state.recharge = (1.0 - delay) * percolation + delay * state.recharge
    alpha = math.exp(-hru.baseflow_alpha)
    state.baseflow = state.baseflow * alpha + state.recharge * (1.0 - hru.deep_fraction) * (1.0 - alpha)

    # Surface runoff leaves its store at a rate set by SURLAG.
    state.surface_store += runoff
    released = state.surface_store * (1.0 - math.exp(-hru.surface_lag / 2.0))
    state.surface_store -= released
    return released + state.baseflow


def fortran_e(value: float) -> str:
    """A number as Fortran's E12.4 edit prints it: "  0.1234E+02"."""
    if value == 0.0 or not math.isfinite(value):
        return "  0.0000E+00"
    digits, exponent = f"{abs(value):.3e}".split("e")
    mantissa = digits.replace(".", "")
    text = f"0.{mantissa}E{int(exponent) + 1:+03d}"
    return f"{'-' + text if value < 0 else text:>12}"


def rch_line(reach: int, mon: int, values: list[float]) -> str:
    # SWAT2012 writes (a5, i5, i9, i6, e12.4 ...): REACH, RCH, GIS, MON, values.
    return f"REACH{reach:5d}{0:9d}{mon:6d}" + "".join(fortran_e(v) for v in values)


def rch_day_line(reach: int, year: int, day: int, values: list[float]) -> str:
    # With ICALEN 1: REACH, RCH, GIS, MO, DA, YR, values.
    date = datetime.date(year, 1, 1) + datetime.timedelta(days=day - 1)
    return f"REACH{reach:5d}{0:9d}{date.month:4d}{date.day:3d}{date.year:5d}" + "".join(fortran_e(v) for v in values)


def rch_values(area: float, flow: float) -> list[float]:
    evaporation = 0.01 * flow
    return [area, flow, flow - evaporation, evaporation, 0.0, 0.0, 0.0, 0.0]


def run(folder: Path, subbasin_area: float) -> None:
    period = read_period(folder)
    snow = read_snow(folder)
    stems = sorted(p.stem for p in folder.glob("*.hru") if len(p.stem) == 9 and p.stem.isdigit())
    if not stems:
        raise StandinError(f"{folder}: no HRU files (SSSSSHHHH.hru)")
    hrus = [read_hru(folder, stem, subbasin_area) for stem in stems]
    reaches = max(h.subbasin for h in hrus)
    areas = [sum(h.area_km2 for h in hrus if h.subbasin == r) for r in range(1, reaches + 1)]
    states = [HruState(soil=0.5 * h.soil_water_mm) for h in hrus]

    # Daily flow of every reach, in m3/s (1 mm over 1 km2 is 1000 m3).
    flows: list[tuple[int, int, list[float]]] = []
    for year, day, rain, temperature in weather(period):
        reach_flow = [0.0] * reaches
        for hru, state in zip(hrus, states):
            reach_flow[hru.subbasin - 1] += step(hru, state, snow, day, rain, temperature) * hru.area_km2 * 1000.0 / 86400.0
        flows.append((year, day, reach_flow))

    calendar_days = period.print_code == 1 and period.calendar_dates == 1
    header = [
        "1",
        "    Stand-in model (not SWAT) of the utility calibration command",
        "",
        "    General Input/Output section (file.cio):",
        "    " + read_date_line(folder),
        "",
        "",
        "",
        (f"{'RCH':>10}{'GIS':>9}{'MO':>4}{'DA':>3}{'YR':>5}" if calendar_days else f"{'RCH':>10}{'GIS':>9}{'MON':>6}")
        + "".join(f"{name:>12}" for name in RCH_COLUMNS),
    ]
    lines = list(header)
    printed = [f for f in flows if f[0] >= period.first_year + period.skip_years]
    if period.print_code == 1:
        for year, day, reach_flow in printed:
            if calendar_days:
                lines.extend(rch_day_line(r + 1, year, day, rch_values(areas[r], q)) for r, q in enumerate(reach_flow))
            else:
                lines.extend(rch_line(r + 1, day, rch_values(areas[r], q)) for r, q in enumerate(reach_flow))
    else:
        years = sorted({year for year, _, _ in printed})
        totals = [0.0] * reaches
        for year in years:
            of_year = [f for f in printed if f[0] == year]
            for month in range(1, 13):
                in_month = [f[2] for f in of_year if _month(year, f[1]) == month]
                if not in_month:
                    continue
                for r in range(reaches):
                    lines.append(rch_line(r + 1, month, rch_values(areas[r], sum(q[r] for q in in_month) / len(in_month))))
            for r in range(reaches):
                mean = sum(f[2][r] for f in of_year) / len(of_year)
                totals[r] += mean
                lines.append(rch_line(r + 1, year, rch_values(areas[r], mean)))
        for r in range(reaches):
            lines.append(rch_line(r + 1, len(years), rch_values(areas[r], totals[r] / max(len(years), 1))))
    (folder / "output.rch").write_text("\n".join(lines) + "\n", encoding="ascii")


def _month(year: int, day: int) -> int:
    month = 1
    while month < 12 and day > sum(calendar.monthrange(year, m)[1] for m in range(1, month + 1)):
        month += 1
    return month


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Stand-in for the SWAT model (not SWAT): writes output.rch.")
    parser.add_argument("folder", nargs="?", default=".", type=Path, help="project folder (TxtInOut)")
    parser.add_argument("--subbasin-area", type=float, default=DEFAULT_SUBBASIN_AREA_KM2, help="km2")
    args = parser.parse_args(argv)
    try:
        if not (args.folder / "file.cio").is_file():
            raise StandinError(f"{args.folder}: no file.cio, not a SWAT project folder")
        run(args.folder, args.subbasin_area)
    except (StandinError, OSError) as error:
        print(f"standin_model.py: error: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
