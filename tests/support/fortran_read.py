"""Reading SWAT input lines the way the model's Fortran readers do.

The model reads soil and operations files with fixed-column formats, so a
file we write is only right if those formats give back the values we
meant. The rules that matter:

* a field ``Fw.d`` or ``Iw`` takes exactly ``w`` characters, whatever they
  hold; a line shorter than the format is padded with blanks;
* blanks inside a field are ignored, so a digit that strays into the next
  field becomes part of the next number ("5      27.50" in one 12-column
  field reads as 527.5); a field of blanks reads as 0;
* a real number without a decimal point is scaled by 10**-d ("  1234" in
  ``F6.2`` reads as 12.34);
* an ``Iw`` field takes a whole number only.

Columns count from 0. Anything a Fortran read would refuse raises
``FortranReadError``.
"""

import re
from decimal import Decimal

__all__ = [
    "FortranReadError",
    "read_format",
    "read_real",
    "read_integer",
    "read_list_directed",
    "soil_layers",
    "anion_exclusion",
    "crack_volume",
    "rooting_depth",
    "ops_fields",
    "OPS_FORMAT",
    "SOIL_LAYER_FORMAT",
]


class FortranReadError(ValueError):
    """The text would make the model's read statement fail."""


_REAL = re.compile(r"([-+]?)(\d*)(\.?)(\d*)(?:[eEdD]([-+]?\d+)|([-+]\d+))?")
_INTEGER = re.compile(r"[-+]?\d+")


def _real_text(text, decimals):
    """The value of a real number's text with its blanks removed, or None."""
    m = _REAL.fullmatch(text)
    if not m or (m.group(2) == "" and m.group(4) == ""):
        return None
    sign, whole, point, fraction, exponent, bare_exponent = m.groups()
    value = Decimal(whole + fraction or "0")
    # With a point, the digits after it are the decimals; without one the
    # format's d says how many of the digits are decimals.
    value = value.scaleb(-len(fraction) if point else -decimals)
    exp = exponent if exponent is not None else bare_exponent
    if exp is not None:
        value = value.scaleb(int(exp))
    result = float(value)
    return -result if sign == "-" else result


def read_real(field, decimals):
    """The value of one ``Fw.d`` field (``field`` is its w characters)."""
    text = field.replace(" ", "")
    if text == "":
        return 0.0
    value = _real_text(text, decimals)
    if value is None:
        raise FortranReadError(f"not a real number in F format: {field!r}")
    return value


def read_integer(field):
    """The value of one ``Iw`` field."""
    text = field.replace(" ", "")
    if text == "":
        return 0
    if not _INTEGER.fullmatch(text):
        raise FortranReadError(f"not a whole number in I format: {field!r}")
    return int(text)


_ITEM = re.compile(r"\s*(\d*)\s*([xXiIfF])\s*(\d*)(?:\.(\d+))?\s*")


def _items(fmt):
    body = fmt.strip()
    if not (body.startswith("(") and body.endswith(")")):
        raise ValueError(f"format must be in parentheses: {fmt!r}")
    for part in body[1:-1].split(","):
        m = _ITEM.fullmatch(part)
        if not m:
            raise ValueError(f"unsupported format item {part!r}")
        repeat, kind, width, decimals = m.groups()
        kind = kind.lower()
        if kind == "x":
            # "5x": the number stands in front of the letter.
            yield ("x", int(repeat or "1"), None)
            continue
        for _ in range(int(repeat or "1")):
            yield (kind, int(width), int(decimals) if decimals is not None else None)


def read_format(line, fmt):
    """Every value that a formatted read of ``line`` with ``fmt`` gives.

    ``fmt`` may use ``nX``, ``Iw`` and ``Fw.d`` items with repeat counts,
    e.g. ``"(27x,15f12.2)"``.
    """
    values = []
    column = 0
    for kind, width, decimals in _items(fmt):
        if kind == "x":
            column += width
            continue
        field = line[column:column + width].ljust(width)
        column += width
        if kind == "i":
            values.append(read_integer(field))
        else:
            values.append(read_real(field, decimals))
    return values


def read_list_directed(line, integer=False):
    """The first item of a list-directed read (``read (unit,*) x``).

    The item ends at a blank, comma or slash. An integer variable given a
    text with a point or an exponent is a read error.
    """
    item = re.split(r"[ ,/\t]", line.lstrip(" \t"), maxsplit=1)[0]
    if integer:
        if not _INTEGER.fullmatch(item):
            raise FortranReadError(f"not a whole number for a list-directed read: {item!r}")
        return int(item)
    # List-directed input reads a number without a point as written.
    value = _real_text(item, 0) if item else None
    if value is None:
        raise FortranReadError(f"not a real number for a list-directed read: {item!r}")
    return value


# Soil layer lines: 27 label columns, then one 12-column field per layer.
SOIL_LAYER_FORMAT = "(27x,15f12.2)"

# Operations lines: month, day, year, operation code, two whole-number
# parameters, a whole number in i3, six real parameters, and two more f5.2
# fields in columns 83-92 that some operations use.
OPS_FORMAT = "(1x,i2,1x,i2,5x,i4,1x,i2,1x,i4,1x,i3,1x,f6.2,1x,f12.5,1x,f6.2,1x,f11.5,1x,f8.2,1x,f6.2,1x,2f5.2)"


def soil_layers(line, layers=None):
    """The layer values of a soil layer line (``layers`` of the 15 read)."""
    values = read_format(line, SOIL_LAYER_FORMAT)
    return values if layers is None else values[:layers]


def anion_exclusion(line):
    """" Porosity fraction from which anions are excluded: 0.500" (51x,f5.3)."""
    return read_format(line, "(51x,f5.3)")[0]


def crack_volume(line):
    """" Crack volume potential of soil: 0.500" (33x,f5.3)."""
    return read_format(line, "(33x,f5.3)")[0]


def rooting_depth(line):
    """" Maximum rooting depth(m) :    1500.00" (28x,f12.2)."""
    return read_format(line, "(28x,f12.2)")[0]


def ops_fields(line):
    """The fourteen values the model reads from one operations line."""
    return read_format(line, OPS_FORMAT)
