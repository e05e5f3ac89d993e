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
- it writes output.rch, output.sub, output.hru and output.rsv in SWAT2012
  rev 670's layouts (standin_print.py): 9 header lines, then one line per
  object and printed step, at the step file.cio asks for.

So a calibration that changes ALPHA_BF, GW_DELAY, CANMX, SURLAG, the soil's
available water or the contoured curve number sees the simulated flow
change, without the SWAT executable, its weather files or its databases.

The weather is synthetic: daily precipitation and temperature drawn from a
fixed seed, the same on every run, so that a run depends on the parameter
files only. Each subbasin's HRUs (files SSSSSHHHH.*, SSSSS the subbasin)
drain into the reach of that subbasin; an HRU's area is its HRU_FR times
the subbasin area (``--subbasin-area``, the same for every subbasin here).
HRUs are numbered from 1 in the order of their files. Where fig.fig routes
a hydrograph through a reservoir (routres), the reservoir is a linear store
(a 30-day residence time, 1 km2 of water surface) fed by that hydrograph:
subbasins give their water yield, routed reaches their outflow, adds the
sum; the reaches themselves are not routed into one another.

Printing follows file.cio as the model's does: IPRINT 1 prints one line per
object and day, IPRINT 0 one per object and month followed by each year's
summary line (MON the year), IPRINT 2 the year's lines alone; monthly and
yearly files end with the period's averages (MON the number of years, 2.0;
output.rsv prints none). ICALEN 1 prints daily whatever IPRINT says, with
month, day and year (MO DA YR) in place of MON in output.rch, output.sub and
output.hru; with ICALEN 0 a daily MON is the day of the year. NYSKIP years
are simulated but not printed. output.hru prints the HRUs file.cio lists
after "HRU data to be printed" (every HRU where it lists none); output.rsv
is printed with its header whatever the project, a line per reservoir and
step where fig.fig routes through one. The values of the monthly and yearly
lines are the printed days aggregated (standin_print.py).

Usage: ``python standin_model.py [FOLDER]`` (default: the current folder,
as SWAT runs in its TxtInOut folder). Exit status 0 on success; on bad input
a one-line message on standard error and status 1.
"""

from __future__ import annotations

import argparse
import datetime
import math
import random
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import NamedTuple

import utility

if not __package__:
    # Run as a script (as the model is, in its working folder): the package
    # is two folders above this file's.
    sys.path.insert(0, str(Path(__file__).resolve().parents[2]))

from utility_calibration.errors import CalibrationError  # noqa: E402
from utility_calibration.swat2012 import project, standin_print  # noqa: E402
from utility_calibration.swat2012.project import PrintedPeriod  # noqa: E402

# Subbasin 1 of the bundled project covers 4520.1 km2 (its .sub file and
# output.sub say so); the stand-in takes one area for every subbasin.
DEFAULT_SUBBASIN_AREA_KM2 = 4520.1
WEATHER_SEED = 7010101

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
    """file.cio's fourth line, which the output tables' headers repeat."""
    lines = (folder / "file.cio").read_text(encoding="utf-8", errors="replace").splitlines()
    return lines[3].strip() if len(lines) > 3 else ""


def read_period(folder: Path) -> PrintedPeriod:
    try:
        return project.read_period(folder)
    except CalibrationError as error:
        raise StandinError(str(error)) from None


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
    deep: float = 0.0  # the deep aquifer's water, mm: it never returns


class HruDay(NamedTuple):
    """One HRU's day, in mm: what output.hru and output.sub print."""

    precipitation: float
    snowfall: float
    melt: float
    pet: float
    evaporation: float  # from the canopy and the soil
    soil_start: float
    soil_end: float
    percolation: float
    recharge: float  # reaching the aquifers, after the GW_DELAY lag
    deep_recharge: float  # of it, to the deep aquifer (RCHRG_DP)
    runoff: float  # generated
    released: float  # reaching the reach, after the SURLAG lag
    baseflow: float
    shallow_store: float  # the baseflow's linear store: baseflow over ALPHA_BF
    deep_store: float

    @property
    def water_yield(self) -> float:
        return self.released + self.baseflow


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


def step(hru: Hru, state: HruState, snow: Snow, day: int, rain: float, temperature: float) -> HruDay:
    """One day of one HRU; its water yield to the reach is released + baseflow."""
    precipitation = rain
    soil_start = state.soil
    pet = max(0.0, 0.18 * (temperature + 5.0))
    potential = pet

    # Snow falls below SFTMP and melts above SMTMP by the degree-day rule.
    snowfall = 0.0
    if temperature < snow.fall_temperature:
        state.snow += rain
        snowfall = rain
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
    soil_evaporation = min(state.soil, pet * hru.evaporation_factor * state.soil / hru.soil_water_mm)
    state.soil -= soil_evaporation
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
    state.deep += state.recharge * hru.deep_fraction

    # Surface runoff leaves its store at a rate set by SURLAG.
    state.surface_store += runoff
    released = state.surface_store * (1.0 - math.exp(-hru.surface_lag / 2.0))
    state.surface_store -= released
    return HruDay(
        precipitation=precipitation, snowfall=snowfall, melt=melt, pet=potential,
        evaporation=canopy_evaporation + soil_evaporation, soil_start=soil_start, soil_end=state.soil,
        percolation=percolation, recharge=state.recharge, deep_recharge=state.recharge * hru.deep_fraction,
        runoff=runoff, released=released, baseflow=state.baseflow,
        shallow_store=state.baseflow / hru.baseflow_alpha if hru.baseflow_alpha > 0.0 else 0.0, deep_store=state.deep,
    )


def rch_values(area: float, flow: float) -> list[float]:
    """AREAkm2, FLOW_INcms, FLOW_OUTcms and EVAPcms of a reach's day."""
    evaporation = 0.01 * flow
    return [area, flow, flow - evaporation, evaporation]


# Sediment yield of an HRU, t/ha per mm of surface runoff reaching the
# reach; a reach passes 90 % of its sediment.
SEDIMENT_T_HA_PER_MM = 0.002
RESERVOIR_DAYS = 30.0
RESERVOIR_AREA_KM2 = 1.0
RESERVOIR_START_M3 = 1.0e7
DAY_SECONDS = 86400.0

# The columns the stand-in fills; it prints 0 in the others.
RCH_FILLED = standin_print.places(standin_print.RCH_NAMES, (
    "AREAkm2", "FLOW_INcms", "FLOW_OUTcms", "EVAPcms", "SED_INtons", "SED_OUTtons", "SEDCONCmg/L"))
SUB_FILLED = standin_print.places(standin_print.SUB_NAMES, (
    "AREAkm2", "PRECIPmm", "SNOMELTmm", "PETmm", "ETmm", "SWmm", "PERCmm", "SURQmm", "GW_Qmm", "WYLDmm", "SYLDt/ha"))
HRU_FILLED = standin_print.places(standin_print.HRU_NAMES, (
    "AREAkm2", "PRECIPmm", "SNOFALLmm", "SNOMELTmm", "PETmm", "ETmm", "SW_INITmm", "SW_ENDmm", "PERCmm", "GW_RCHGmm",
    "DA_RCHGmm", "SA_STmm", "DA_STmm", "SURQ_GENmm", "SURQ_CNTmm"))
RSV_FILLED = standin_print.places(standin_print.RSV_NAMES, ("VOLUMEm3", "FLOW_INcms", "FLOW_OUTcms", "PRECIPm3", "EVAPm3"))


def reach_row(area: float, flow: float, days: list[tuple[Hru, HruDay]]) -> list[float]:
    _, flow_in, flow_out, evaporation = rch_values(area, flow)
    sediment = sum(SEDIMENT_T_HA_PER_MM * d.released * h.area_km2 * 100.0 for h, d in days)
    concentration = 0.9 * sediment * 1.0e6 / (flow_out * DAY_SECONDS) if flow_out > 0.0 else 0.0
    return [area, flow_in, flow_out, evaporation, sediment, 0.9 * sediment, concentration]


def subbasin_row(area: float, days: list[tuple[Hru, HruDay]]) -> list[float]:
    """The subbasin's day: its HRUs' depths weighted by their areas."""
    sums = [area] + [0.0] * 10
    for h, d in days:
        share = h.area_km2 / area
        for n, value in enumerate((d.precipitation, d.melt, d.pet, d.evaporation, d.soil_end, d.percolation, d.released,
                                   d.baseflow, d.water_yield, SEDIMENT_T_HA_PER_MM * d.released), 1):
            sums[n] += value * share
    return sums


def hru_row(hru: Hru, d: HruDay) -> list[float]:
    return [hru.area_km2, d.precipitation, d.snowfall, d.melt, d.pet, d.evaporation, d.soil_start, d.soil_end,
            d.percolation, d.recharge, d.deep_recharge, d.shallow_store, d.deep_store, d.runoff, d.released]


class Reservoirs:
    """The reservoirs of fig.fig's routres commands, each a linear store fed
    by the hydrograph the command routes."""

    def __init__(self, commands: list[project.Command]) -> None:
        self.commands = [c for c in commands if c.code in (1, project.ROUTE, project.ROUTRES, project.ADD)]
        self.count = max((c.numbers[1] for c in self.commands if c.code == project.ROUTRES and len(c.numbers) >= 3), default=0)
        self.volumes = [RESERVOIR_START_M3] * self.count

    def day(self, flows: list[float], outflows: list[float], rain: float, pet: float) -> list[list[float]]:
        """Every reservoir's row of the day, from the reaches' flows (m3/s)."""
        rows = [[v, 0.0, 0.0, 0.0, 0.0] for v in self.volumes]
        made: dict[int, float] = {}
        for c in self.commands:
            if len(c.numbers) < 2 or (c.code != 1 and len(c.numbers) < 3):
                continue
            out, first = c.numbers[0], c.numbers[1]
            if c.code == 1:
                made[out] = flows[first - 1] if 1 <= first <= len(flows) else 0.0
            elif c.code == project.ROUTE:
                made[out] = outflows[first - 1] if 1 <= first <= len(outflows) else 0.0
            elif c.code == project.ADD:
                made[out] = made.get(first, 0.0) + made.get(c.numbers[2], 0.0)
            elif 1 <= first <= self.count:
                inflow = made.get(c.numbers[2], 0.0)
                precipitation = rain * RESERVOIR_AREA_KM2 * 1000.0
                water = self.volumes[first - 1] + inflow * DAY_SECONDS + precipitation
                evaporation = min(water, pet * RESERVOIR_AREA_KM2 * 1000.0)
                water -= evaporation
                outflow = water / (RESERVOIR_DAYS * DAY_SECONDS)
                self.volumes[first - 1] = water - outflow * DAY_SECONDS
                made[out] = outflow
                rows[first - 1] = [self.volumes[first - 1], inflow, outflow, precipitation, evaporation]
        return rows


def title_lines(folder: Path) -> list[str]:
    return [
        "1",
        "    Stand-in model (not SWAT) of the utility calibration command",
        "",
        "    General Input/Output section (file.cio):",
        "    " + read_date_line(folder),
        "",
        "",
        "",
    ]


def printed_hrus(folder: Path, count: int) -> list[int]:
    try:
        printed = project.printed_hrus(folder)
    except CalibrationError as error:
        raise StandinError(str(error)) from None
    missing = [n for n in printed if n > count]
    if missing:
        raise StandinError(f"file.cio prints HRU {missing[0]} in output.hru, but the project has {count} HRUs")
    return printed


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
    shown = printed_hrus(folder, len(hrus))
    reservoirs = Reservoirs(project.read_commands(folder) if (folder / "fig.fig").is_file() else [])
    first_printed = period.first_year + period.skip_years
    members = [[n for n, h in enumerate(hrus) if h.subbasin == r + 1] for r in range(reaches)]

    dates: list[datetime.date] = []
    rows: dict[str, list[list[list[float]]]] = {
        "rch": [[] for _ in range(reaches)], "sub": [[] for _ in range(reaches)],
        "hru": [[] for _ in shown], "rsv": [[] for _ in range(reservoirs.count)],
    }
    for year, day, rain, temperature in weather(period):
        # Daily flow of every reach, in m3/s (1 mm over 1 km2 is 1000 m3).
        reach_flow = [0.0] * reaches
        of_hrus = []
        for hru, state in zip(hrus, states):
            result = step(hru, state, snow, day, rain, temperature)
            reach_flow[hru.subbasin - 1] += result.water_yield * hru.area_km2 * 1000.0 / 86400.0
            of_hrus.append((hru, result))
        reservoir_rows = reservoirs.day(reach_flow, [rch_values(a, q)[2] for a, q in zip(areas, reach_flow)], rain,
                                        max(0.0, 0.18 * (temperature + 5.0))) if reservoirs.count else []
        if year < first_printed:
            continue
        dates.append(datetime.date(year, 1, 1) + datetime.timedelta(days=day - 1))
        for r in range(reaches):
            in_reach = [of_hrus[n] for n in members[r]]
            rows["rch"][r].append(reach_row(areas[r], reach_flow[r], in_reach))
            rows["sub"][r].append(subbasin_row(areas[r], in_reach))
        for n, number in enumerate(shown):
            rows["hru"][n].append(hru_row(*of_hrus[number - 1]))
        for n, row in enumerate(reservoir_rows):
            rows["rsv"][n].append(row)

    title = title_lines(folder)
    labels = {
        "rch": [standin_print.rch_label(r + 1) for r in range(reaches)],
        "sub": [standin_print.sub_label(r + 1) for r in range(reaches)],
        "hru": [standin_print.hru_label(project.read_hru(folder, stems[n - 1]).land_use or "NONE", n, stems[n - 1],
                                        hrus[n - 1].subbasin) for n in shown],
        "rsv": [standin_print.rsv_label(n + 1) for n in range(reservoirs.count)],
    }
    for key, layout, filled in (("rch", standin_print.RCH, RCH_FILLED), ("sub", standin_print.SUB, SUB_FILLED),
                                ("hru", standin_print.HRU, HRU_FILLED), ("rsv", standin_print.RSV, RSV_FILLED)):
        objects = [standin_print.Printed(label, days) for label, days in zip(labels[key], rows[key])]
        standin_print.write_table(folder, layout, period, dates, filled, objects, title)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Stand-in for the SWAT model (not SWAT): writes output.rch, output.sub, output.hru and output.rsv.")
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
