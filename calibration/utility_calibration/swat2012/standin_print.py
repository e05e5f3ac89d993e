"""How the stand-in model (NOT SWAT) prints its days: output.rch,
output.sub, output.hru and output.rsv in the layouts SWAT2012 rev 670
prints them in (see outputs.py), at the step file.cio asks for.

Each table is the model's own: its header names (names that fill their
field run into the next, ``SOLPST_INmgSOLPST_OUTmg``), its label, number and
date columns (MON touching the area in output.sub and output.hru), its
number formats (E12.4; output.sub E10.3 by day and F10.3 by month and year,
output.hru F10.3, the areas .E10.5), and at monthly and yearly print the
year's summary lines (MON the year) and the closing averages (MON the number
of years, with a decimal point; output.rsv prints none).

A month, a year and the averages are made of the printed days by the rules
outputs.variable_aggregate gives (flows and concentrations the mean, loads
and depths the sum, storages the last day's value; the averages the mean of
the years, the last year's for storages), so that a table printed monthly
or yearly is the same run's days aggregated. One difference from rev 670,
on purpose: February's mean is the mean of its days (rev 670 divides their
sum by 27).
"""

from __future__ import annotations

import datetime
import functools
import math
import operator
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Sequence

from .outputs import LAST, MEAN, SUM, variable_aggregate
from .project import PrintedPeriod

Row = list[float]

RCH_NAMES = (
    "AREAkm2", "FLOW_INcms", "FLOW_OUTcms", "EVAPcms", "TLOSScms", "SED_INtons", "SED_OUTtons", "SEDCONCmg/L",
    "ORGN_INkg", "ORGN_OUTkg", "ORGP_INkg", "ORGP_OUTkg", "NO3_INkg", "NO3_OUTkg", "NH4_INkg", "NH4_OUTkg",
    "NO2_INkg", "NO2_OUTkg", "MINP_INkg", "MINP_OUTkg", "CHLA_INkg", "CHLA_OUTkg", "CBOD_INkg", "CBOD_OUTkg",
    "DISOX_INkg", "DISOX_OUTkg", "SOLPST_INmg", "SOLPST_OUTmg", "SORPST_INmg", "SORPST_OUTmg", "REACTPSTmg",
    "VOLPSTmg", "SETTLPSTmg", "RESUSP_PSTmg", "DIFFUSEPSTmg", "REACBEDPSTmg", "BURYPSTmg", "BED_PSTmg",
    "BACTP_OUTct", "BACTLP_OUTct", "CMETAL#1kg", "CMETAL#2kg", "CMETAL#3kg", "TOT Nkg", "TOT Pkg", "NO3ConcMg/l",
    "WTMPdegc",
)
SUB_NAMES = (
    "AREAkm2", "PRECIPmm", "SNOMELTmm", "PETmm", "ETmm", "SWmm", "PERCmm", "SURQmm", "GW_Qmm", "WYLDmm", "SYLDt/ha",
    "ORGNkg/ha", "ORGPkg/ha", "NSURQkg/ha", "SOLPkg/ha", "SEDPkg/ha", "LAT Q(mm)", "LATNO3kg/h", "GWNO3kg/ha",
    "CHOLAmic/L", "CBODU mg/L", "DOXQ mg/L", "TNO3kg/ha", "QTILEmm", "TVAPkg/ha",
)
# The 20 columns file.cio's "HRU output variables" 1 to 20 print (the stand-in
# prints these whatever the list says).
HRU_NAMES = (
    "AREAkm2", "PRECIPmm", "SNOFALLmm", "SNOMELTmm", "IRRmm", "PETmm", "ETmm", "SW_INITmm", "SW_ENDmm", "PERCmm",
    "GW_RCHGmm", "DA_RCHGmm", "REVAPmm", "SA_IRRmm", "DA_IRRmm", "SA_STmm", "DA_STmm", "SURQ_GENmm", "SURQ_CNTmm",
    "TLOSSmm", "LATQGENmm",
)
RSV_NAMES = (
    "VOLUMEm3", "FLOW_INcms", "FLOW_OUTcms", "PRECIPm3", "EVAPm3", "SEEPAGEm3", "SED_INtons", "SED_OUTtons",
    "SED_CONCppm", "ORGN_INkg", "ORGN_OUTkg", "RES_ORGNppm", "ORGP_INkg", "ORGP_OUTkg", "RES_ORGPppm", "NO3_INkg",
    "NO3_OUTkg", "RES_NO3ppm", "NO2_INkg", "NO2_OUTkg", "RES_NO2ppm", "NH3_INkg", "NH3_OUTkg", "RES_NH3ppm",
    "MINP_INkg", "MINP_OUTkg", "RES_MINPppm", "CHLA_INkg", "CHLA_OUTkg", "SECCHIDEPTHm", "PEST_INmg", "REACTPSTmg",
    "VOLPSTmg", "SETTLPSTmg", "RESUSP_PSTmg", "DIFFUSEPSTmg", "REACBEDPSTmg", "BURYPSTmg", "PEST_OUTmg",
    "PSTCNCWmg/m3", "PSTCNCBmg/m3",
)


TINY = 1.0e-99
# An exponent of %e as the model's E edit prints it: one more (0.1234E+02 is
# 1.234e+01); a value out of the exponent's two digits is no key.
EXPONENTS = {f"e{e:+03d}": f"E{e + 1:+03d}" for e in range(-99, 99)}


def fortran_e(value: float, width: int = 12, digits: int = 4, zero: bool = True) -> str:
    """A number as Fortran's E edit prints it: E12.4 "  0.1234E+02";
    without the leading zero where the field has no room for it (E10.5
    ".12345E+02"). Magnitudes below 1E-99 print as 0: the model's
    three-digit exponents lose their E (0.1000-119), which a word read takes
    for 0.1."""
    lead = "0." if zero else "."
    size = -value if value < 0.0 else value
    if not TINY <= size < math.inf:
        return f"{lead}{'0' * digits}E+00".rjust(width)
    text = "%.*e" % (digits - 1, size)  # d.ddde+XX
    exponent = EXPONENTS.get(text[digits + 1 :])
    if exponent is None:
        return "*" * width
    return f"{'-' if value < 0.0 else ''}{lead}{text[0]}{text[2 : digits + 1]}{exponent}".rjust(width)


def _edit(width: int, digits: int, zero: bool = True) -> Callable[[float], str]:
    """fortran_e of one field's width and digits, quick on what the stand-in
    prints most: 0, and positive numbers."""
    blank = fortran_e(0.0, width, digits, zero)
    form, cut = f"%.{digits - 1}e", digits + 1
    lead = ("0." if zero else ".").rjust(width - digits - 4)

    def edit(value: float) -> str:
        if not value:
            return blank
        if TINY <= value < math.inf:
            text = form % value
            exponent = EXPONENTS.get(text[cut:])
            if exponent is not None:
                return lead + text[0] + text[2:cut] + exponent
        return fortran_e(value, width, digits, zero)

    return edit


_E124 = _edit(12, 4)
_E103 = _edit(10, 3)


@functools.lru_cache(maxsize=256)
def _area(value: float) -> str:
    # An object's area is the same every day.
    return fortran_e(value, 10, 5, False)


def _f103(value: float) -> str:
    return "%10.3f" % value


def _chla(value: float) -> str:
    return " " + _area(value)


Field = Callable[[float], str]


@functools.lru_cache(maxsize=256)
def _rch_area(value: float) -> str:
    return _E124(value)


def _rch_field(column: int, daily: bool) -> Field:
    return _rch_area if column == 0 else _E124


def _rsv_field(column: int, daily: bool) -> Field:
    return _E124


def _sub_field(column: int, daily: bool) -> Field:
    # The area, 18 values (E10.3 by day, F10.3 by month and year), the
    # chlorophyll-a in a field of its own (1x,E10.5), then 5 E10.3.
    if column == 0:
        return _area
    if column == 19:
        return _chla
    return _E103 if daily or column > 19 else _f103


def _hru_field(column: int, daily: bool) -> Field:
    return _area if column == 0 else _f103


@dataclass(frozen=True)
class Layout:
    """One table's lines: the header's date columns, each object's label
    before the date, the date as MO DA YR or MON, and each column's edit."""

    file_name: str
    width: int  # of the header fields
    names: tuple[str, ...]
    header_calendar: str  # the header's label and MO DA YR columns
    header_mon: str  # the header's label and MON columns
    calendar: Callable[[datetime.date], str] | None  # MO DA YR; None: the table prints MON alone
    mon_width: int
    field: Callable[[int, bool], Field]  # a column's edit; True: on a daily line
    averages: bool = True  # the closing averages lines
    daily_year: bool = False  # daily lines end with the year


RCH = Layout(
    "output.rch", 12, RCH_NAMES, f"{'RCH':>10}{'GIS':>9}{'MO':>4}{'DA':>3}{'YR':>5}", f"{'RCH':>10}{'GIS':>9}{'MON':>6}",
    lambda d: f"{d.month:4d}{d.day:3d}{d.year:5d} ", 6, _rch_field,
)
SUB = Layout(
    "output.sub", 10, SUB_NAMES, f"{'SUB':>10}{'GIS':>9}{'MO':>4}{'DA':>3}{'YR':>4}", f"{'SUB':>10}{'GIS':>9}{'MON':>5}",
    lambda d: f"{d.month:3d}{d.day:3d}{d.year:5d} ", 5, _sub_field,
)
HRU = Layout(
    "output.hru", 10, HRU_NAMES, f"LULC{'HRU':>5}{'GIS':>10}{'SUB':>5}{'MGT':>5}{'MO':>3}{'DA':>3}{'YR':>5}",
    f"LULC{'HRU':>5}{'GIS':>10}{'SUB':>5}{'MGT':>5}{'MON':>5}",
    lambda d: f" {d.month:2d} {d.day:2d} {d.year:4d} ", 5, _hru_field,
)
RSV = Layout(
    "output.rsv", 12, RSV_NAMES, "", f"{'RES':>14}{'MON':>5}", None, 5, _rsv_field, averages=False, daily_year=True,
)


def places(names: tuple[str, ...], filled: Sequence[str]) -> tuple[int, ...]:
    """Where each of FILLED lies among NAMES: the stand-in keeps the values
    of those columns alone, and prints 0 in the others."""
    return tuple(names.index(name) for name in filled)


class Values:
    """A step's values as the table prints them: the FILLED columns' edits,
    0 in the others, in one format string (F10.3 edits are its own)."""

    def __init__(self, layout: Layout, filled: tuple[int, ...], daily: bool) -> None:
        edits = [layout.field(column, daily) for column in filled]
        # float hands an F10.3 value to the format as it is.
        self.edits: list[Callable[[float], object]] = [float if edit is _f103 else edit for edit in edits]
        fields = dict(zip(filled, ("%10.3f" if edit is _f103 else "%s" for edit in edits)))
        self.form = "".join(fields.get(c, layout.field(c, daily)(0.0)) for c in range(len(layout.names)))

    def __call__(self, row: Row) -> str:
        return self.form % tuple(map(operator.call, self.edits, row))


@dataclass(frozen=True)
class Printed:
    """One object of a table: its label before the date (REACH and the
    reach's numbers, ...) and its values, a row of the filled columns a
    printed day."""

    label: str
    days: list[Row]


def _aggregate(rows: Sequence[Row], rules: Sequence[str]) -> Row:
    out: Row = []
    for column, rule in enumerate(rules):
        if rule == LAST:
            out.append(rows[-1][column])
        else:
            total = math.fsum(row[column] for row in rows)
            out.append(total / len(rows) if rule == MEAN else total)
    return out


def _averages(years: Sequence[Row], rules: Sequence[str]) -> Row:
    return [years[-1][c] if rule == LAST else math.fsum(y[c] for y in years) / len(years) for c, rule in enumerate(rules)]


def rules(layout: Layout, filled: Sequence[int]) -> list[str]:
    found = [variable_aggregate(layout.file_name, layout.names[column]) for column in filled]
    return [rule if rule in (MEAN, SUM, LAST) else MEAN for rule in found]


def table_lines(layout: Layout, period: PrintedPeriod, days: Sequence[datetime.date], filled: tuple[int, ...],
                objects: Sequence[Printed], title: Sequence[str]) -> list[str]:
    """The whole table: TITLE (the 8 lines above the header), the header,
    then every printed step's lines, one an object. DAYS are the printed
    days, FILLED the columns the objects' rows hold."""
    calendar = period.print_code == 1 and period.calendar_dates == 1 and layout.calendar is not None
    names = "".join(f"{name:>{layout.width}}" for name in layout.names)
    lines = [*title, (layout.header_calendar if calendar else layout.header_mon) + names]
    if not objects:
        return lines
    if period.print_code == 1:
        values = Values(layout, filled, True)
        for index, day in enumerate(days):
            date = layout.calendar(day) if calendar and layout.calendar else f"{day.timetuple().tm_yday:{layout.mon_width}d}"
            tail = f"{day.year:5d}" if layout.daily_year else ""
            lines.extend(o.label + date + values(o.days[index]) + tail for o in objects)
        return lines
    values = Values(layout, filled, False)
    how = rules(layout, filled)
    years = sorted({day.year for day in days})
    summaries: list[list[Row]] = [[] for _ in objects]
    for year in years:
        of_year = [i for i, day in enumerate(days) if day.year == year]
        if period.print_code == 0:
            for month in sorted({days[i].month for i in of_year}):
                in_month = [i for i in of_year if days[i].month == month]
                for o in objects:
                    lines.append(o.label + f"{month:{layout.mon_width}d}" + values(_aggregate([o.days[i] for i in in_month], how)))
        for o, kept in zip(objects, summaries):
            kept.append(_aggregate([o.days[i] for i in of_year], how))
            lines.append(o.label + f"{year:{layout.mon_width}d}" + values(kept[-1]))
    if layout.averages:
        for o, kept in zip(objects, summaries):
            lines.append(o.label + f"{len(years):{layout.mon_width}.1f}" + values(_averages(kept, how)))
    return lines


def write_table(folder: Path, layout: Layout, period: PrintedPeriod, days: Sequence[datetime.date],
                filled: tuple[int, ...], objects: Sequence[Printed], title: Sequence[str]) -> None:
    text = "\n".join(table_lines(layout, period, days, filled, objects, title)) + "\n"
    (folder / layout.file_name).write_text(text, encoding="ascii")


def rch_label(reach: int) -> str:
    return f"REACH {reach:5d}{0:9d}"


def sub_label(subbasin: int) -> str:
    return f"BIGSUB{subbasin:5d}{0:9d}"


def hru_label(land_use: str, hru: int, stem: str, subbasin: int) -> str:
    return f"{land_use[:4]:<4}{hru:5d} {stem:>9} {subbasin:4d} {0:4d}"


def rsv_label(reservoir: int) -> str:
    return f"RES{reservoir:11d}"
