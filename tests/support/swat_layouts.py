"""Builders for SWAT2012 input files in the layouts the model reads.

The tests make their fixtures with these functions instead of copying
model files, so every fixture line has the columns of a real one:

- ordinary parameter files (.hru .gw .bsn .sub ...): value, bar, name,
  description; HAWQS left-aligns the value in 20 columns, ArcSWAT
  right-aligns it in 16 and puts 4 blanks before the bar;
- soil files (.sol): one blank, a label padded to 25 characters, a colon in
  column 26 and one 12-column value per layer (the model reads 27 label
  columns, then 12 columns a layer);
- operations files (.ops): a title line, then lines in the model's read
  format (1x,i2,1x,i2,5x,i4,1x,i2,1x,i4,1x,i3,1x,f6.2,1x,f12.5,1x,f6.2,
  1x,f11.5,1x,f8.2,1x,f6.2), whose twelve fields ``ops_fields`` cuts back
  out of a line the way the model does.

Files are written as bytes, so tests choose the line end (LF or CRLF) and
whether the last line has one.
"""

from __future__ import annotations

import os
from pathlib import Path
from typing import Iterable, Sequence, Union

Text = Union[str, bytes]

# (first column counted from 0, width) of the twelve fields of an
# operations line, as the model's format above places them.
OPS_COLUMNS = (
    (1, 2), (4, 2), (11, 4), (16, 2), (19, 4), (24, 3),
    (28, 6), (35, 12), (48, 6), (55, 11), (67, 8), (76, 6),
)
# Fields 1 to 6 are whole numbers (i2, i2, i4, i2, i4, i3); 7 to 12 are
# reals with these decimals (f6.2, f12.5, f6.2, f11.5, f8.2, f6.2).
OPS_DECIMALS = (None, None, None, None, None, None, 2, 5, 2, 5, 2, 2)


def ordinary_line(value: str, name: str, description: str = "", layout: str = "hawqs") -> str:
    """One line of an ordinary parameter file: ``value | NAME : description``.

    ``value`` is the text written in front of the bar, exactly as given.
    ``layout`` "hawqs" left-aligns it in 20 columns and writes "| NAME";
    "arcswat" right-aligns it in 16 columns followed by 4 blanks.
    """
    if layout == "hawqs":
        head = f"{value:<20}| {name}"
    elif layout == "arcswat":
        head = f"{value:>16}    | {name}"
    else:
        raise ValueError(f"unknown layout {layout!r}")
    return f"{head} : {description}" if description else head


def soil_line(label: str, values: Iterable[float], decimals: int = 2) -> str:
    """One soil layer line: blank, label in 25 columns, colon, 12-column values."""
    fields = "".join(f"{v:12.{decimals}f}" for v in values)
    return f" {label:<25}:{fields}"


def soil_file_lines(layers: dict, title: str = ".sol file Watershed HRU:1 Subbasin:1 HRU:1") -> list:
    """A soil file's lines: the title and header lines of a HAWQS .sol file,
    then one line per (label, values) entry of ``layers``, in order."""
    lines = [
        title,
        " Soil Name: TESTSOIL",
        " Soil Hydrologic Group: C",
        " Maximum rooting depth(m) : 2000.00",
        " Porosity fraction from which anions are excluded: 0.500",
        " Crack volume potential of soil: 0.500",
        " Texture 1                : L- FSL- CL- L",
    ]
    lines += [soil_line(label, values) for label, values in layers.items()]
    return lines


def ops_line(fields: Sequence) -> str:
    """An operations line from its twelve fields, in the model's format.

    ``fields`` holds up to twelve numbers (missing ones are left blank);
    fields 1 to 6 are written as whole numbers, 7 to 12 in fixed notation
    with the model's decimals, each right-aligned in its columns.
    """
    if len(fields) > len(OPS_COLUMNS):
        raise ValueError("an operations line has twelve fields")
    line = [" "] * 82
    for value, (first, width), decimals in zip(fields, OPS_COLUMNS, OPS_DECIMALS):
        if value is None:
            continue
        text = f"{int(value):>{width}d}" if decimals is None else f"{value:>{width}.{decimals}f}"
        if len(text) > width:
            raise ValueError(f"{value!r} does not fit in {width} columns")
        line[first:first + width] = text
    return "".join(line).rstrip()


def ops_fields(line: str) -> list:
    """The twelve fields of an operations line, cut from the model's columns.

    A blank or missing field reads as 0, as a Fortran read of blanks does.
    """
    values = []
    for first, width in OPS_COLUMNS:
        text = line[first:first + width].strip()
        values.append(float(text) if text else 0.0)
    return values


def ops_file_lines(rows: Iterable[Sequence], title: str = "Operation Schedule: HRU 1 Subbasin 1") -> list:
    """An operations file's lines: its title line, then one line per row of fields."""
    return [title] + [ops_line(row) for row in rows]


def encode(text: Text) -> bytes:
    return text if isinstance(text, bytes) else text.encode("utf-8")


# The line end the module writes after every line: CR LF on Windows, as
# Windows text files have it, LF elsewhere.
WRITTEN_LINE_END = b"\r\n" if os.name == "nt" else b"\n"


def as_written(expected: bytes) -> bytes:
    """``expected``, the bytes of a file the module writes, given with LF
    line ends, with the line end the module writes on this system."""
    return expected if WRITTEN_LINE_END == b"\n" else expected.replace(b"\n", WRITTEN_LINE_END)


def written_bytes(path: Path) -> bytes:
    """The bytes of a file the module wrote, its line ends given as LF: on
    Windows every line end it wrote is CR LF, and each is read back as LF
    (a carriage return that is part of a line stays)."""
    data = Path(path).read_bytes()
    if WRITTEN_LINE_END == b"\n":
        return data
    assert data.count(b"\n") == data.count(WRITTEN_LINE_END), f"{path} has a line end that is not CR LF"
    return data.replace(WRITTEN_LINE_END, b"\n")


def lf_bytes(path: Path) -> bytes:
    """The bytes of a file the module may have written or left as it was,
    with the line ends it writes on this system read back as LF."""
    data = Path(path).read_bytes()
    return data if WRITTEN_LINE_END == b"\n" else data.replace(WRITTEN_LINE_END, b"\n")


def file_bytes(lines: Iterable[Text], line_end: Text = "\n", final_line_end: bool = True) -> bytes:
    """The bytes of a text file made of ``lines`` joined by ``line_end``."""
    end = encode(line_end)
    body = end.join(encode(line) for line in lines)
    return body + end if final_line_end else body


def write_lines(path: Path, lines: Iterable[Text], line_end: Text = "\n", final_line_end: bool = True) -> Path:
    """Writes ``lines`` to ``path`` as bytes (see ``file_bytes``) and returns the path."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(file_bytes(lines, line_end, final_line_end))
    return path
