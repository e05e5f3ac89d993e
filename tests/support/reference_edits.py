"""Plain-Python statements of what the module reads from and writes into
SWAT files, used as the reference that generated cases are checked
against (tests/test_fuzz.py, tests/test_load.py).

Everything works on bytes, as the files hold them:

- ``strtod_prefix`` / ``stod_or_zero``: the C library's decimal conversion
  in the "C" locale (leading white space, the longest numeric prefix,
  hexadecimal, inf and nan included, and its range errors), which the
  module applies to every operations-line field;
- ``parse_ops_line``: the twelve fixed fields of an operations line;
- ``format_ops_line``: an operations line rebuilt in the model's read
  format, each field right-aligned so that it ends in the last column the
  model reads it from, with fewer decimals where a value would not fit;
- ``soil_values_line``: a soil line with new layer values, in 12-column
  fields after the colon;
- ``replace_ordinary``: the value in front of "| NAME" replaced by a "%f"
  text.
"""

from __future__ import annotations

import math
import re
from fractions import Fraction
from typing import List, Optional, Sequence, Tuple, Union

# White space as the "C" locale classifies it (Python's own str.isspace
# also counts \x1c-\x1f and many non-ASCII characters).
C_SPACE = b" \t\n\v\f\r"

# (first column counted from 0, width) where the model's operations reader
# takes each field: 1x,i2,1x,i2,5x,i4,1x,i2,1x,i4,1x,i3,1x,f6.2,1x,f12.5,
# 1x,f6.2,1x,f11.5,1x,f8.2,1x,f6.2.
OPS_COLUMNS = (
    (1, 2), (4, 2), (11, 4), (16, 2), (19, 4), (24, 3),
    (28, 6), (35, 12), (48, 6), (55, 11), (67, 8), (76, 6),
)
# Written width of each rebuilt field (the blank before it included) and
# its decimals (None: a whole number).
OPS_WRITTEN = (
    (3, None), (3, None), (9, None), (3, None), (5, None), (4, None),
    (7, 2), (13, 5), (7, 2), (12, 5), (9, 2), (7, 2),
)
OPS_LINE_WIDTH = 82

_HEX = re.compile(rb"([+-]?)0[xX]((?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+))(?:[pP]([+-]?[0-9]+))?")
_SPECIAL = re.compile(rb"[+-]?(?:inf(?:inity)?|nan(?:\([0-9A-Za-z_]*\))?)", re.IGNORECASE)
_DECIMAL = re.compile(rb"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")

SMALLEST_NORMAL = 2.2250738585072014e-308


class RangeError(Exception):
    """The conversion's range error ("stod argument out of range")."""


def _exact_hex(sign: bytes, digits: bytes, exponent: Optional[bytes]) -> Optional[Fraction]:
    whole, _, fraction = digits.partition(b".")
    mantissa = int((whole + fraction) or b"0", 16)
    power = (int(exponent) if exponent else 0) - 4 * len(fraction)
    if mantissa == 0:
        return Fraction(0)
    if abs(power) > 5000:
        return None  # far outside the double range either way
    value = Fraction(mantissa) * (Fraction(2) ** power)
    return -value if sign == b"-" else value


def _exact_decimal(text: bytes) -> Optional[Fraction]:
    mantissa, _, exponent = text.lower().partition(b"e")
    if not mantissa.strip(b"+-.0"):
        return Fraction(0)
    if exponent and abs(int(exponent)) > 5000:
        return None
    return Fraction(text.decode("ascii"))


def strtod_prefix(text: bytes) -> Tuple[Optional[float], int]:
    """(value, characters used) of strtod on ``text``; (None, 0) when
    nothing converts. Raises RangeError where strtod sets ERANGE: a finite
    text too large for a double, or one whose nonzero value lands inexactly
    below the smallest normal double (glibc's rule)."""
    i = 0
    while i < len(text) and text[i] in C_SPACE:
        i += 1
    rest = text[i:]
    m = _HEX.match(rest)
    if m:
        sign, digits, exponent = m.group(1), m.group(2), m.group(3)
        exact = _exact_hex(sign, digits, exponent)
        try:
            value = float.fromhex(m.group(0).decode("ascii"))
        except OverflowError:
            raise RangeError(m.group(0)) from None
        _check_range(value, exact)
        return value, i + m.end()
    m = _SPECIAL.match(rest)
    if m:
        word = m.group(0).lower()
        negative = word.startswith(b"-")
        if b"nan" in word:
            value = float("nan")
        else:
            value = float("inf")
        return (-value if negative else value), i + m.end()
    m = _DECIMAL.match(rest)
    if m:
        value = float(m.group(0).decode("ascii"))
        _check_range(value, _exact_decimal(m.group(0)))
        return value, i + m.end()
    return None, 0


def _check_range(value: float, exact: Optional[Fraction]) -> None:
    if math.isinf(value):
        raise RangeError(value)
    if abs(value) < SMALLEST_NORMAL:
        if exact is None:
            if value == 0.0:
                raise RangeError(value)  # a huge negative exponent: underflow
            return
        if exact != 0 and Fraction(value) != exact:
            raise RangeError(value)


def stod_or_zero(text: bytes) -> float:
    value, _ = strtod_prefix(text)
    return 0.0 if value is None else value


def split_lines(contents: bytes) -> List[bytes]:
    """Lines as the module splits a file: at line feeds, a carriage return
    before a line feed dropped, no empty line after a final line feed."""
    if not contents:
        return []
    parts = contents.split(b"\n")
    if contents.endswith(b"\n"):
        parts.pop()
        return [p[:-1] if p.endswith(b"\r") else p for p in parts]
    return [p[:-1] if p.endswith(b"\r") else p for p in parts[:-1]] + [parts[-1]]


def parse_ops_line(line: bytes) -> List[float]:
    """The twelve fields of an operations line; raises RangeError."""
    return [stod_or_zero(line[first:first + width]) if first < len(line) else 0.0
            for first, width in OPS_COLUMNS]


class DoesNotFit(Exception):
    """A value the rebuilt line cannot hold in its field's columns."""


def cut_to_whole(value: float) -> int:
    if math.isnan(value) or math.isinf(value):
        raise DoesNotFit(value)
    whole = math.trunc(value)
    if not -2147483648 <= whole <= 2147483647:
        raise DoesNotFit(value)
    return whole


def ops_field_text(index: int, value: float) -> str:
    """The text of field ``index`` (0-based), without its padding."""
    columns = OPS_COLUMNS[index][1]
    decimals = OPS_WRITTEN[index][1]
    if decimals is None:
        text = str(cut_to_whole(value))
        if len(text) > columns:
            raise DoesNotFit(value)
        return text
    if not math.isfinite(value):
        raise DoesNotFit(value)
    for d in range(decimals, -1, -1):
        text = "%.*f" % (d, value)
        if d == 0:
            text += "."
        if len(text) <= columns:
            return text
    raise DoesNotFit(value)


def format_ops_line(record: Sequence[float], old_line: bytes) -> bytes:
    """The rebuilt line: twelve right-aligned fields, then the old line's
    text from column 82 on. Raises DoesNotFit."""
    out = "".join(ops_field_text(i, v).rjust(OPS_WRITTEN[i][0]) for i, v in enumerate(record))
    return out.encode("ascii") + old_line[OPS_LINE_WIDTH:]


def read_back(text: str) -> float:
    """The value the module (and the model) reads from a written field."""
    return float(text)


def stream_numbers(text: bytes) -> List[float]:
    """Numbers read from a soil base text by formatted stream input, up to
    the first read that fails."""
    numbers = []
    i = 0
    pattern = re.compile(rb"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
    while True:
        while i < len(text) and text[i] in C_SPACE:
            i += 1
        m = pattern.match(text, i)
        if not m:
            return numbers
        # The stream takes an exponent mark (and its sign) greedily and
        # fails where no digit follows.
        end = m.end()
        if end < len(text) and text[end] in b"eE" and not re.search(rb"[eE]", m.group(0)):
            return numbers
        value = float(m.group(0))
        if math.isinf(value):
            return numbers
        numbers.append(value)
        i = end


def soil_values_line(line: bytes, name: bytes, values: Sequence[float]) -> Optional[bytes]:
    """A soil line whose values after the last colon followed by white
    space are replaced by ``values`` in 12-column fields (the first field
    ending where the first old value ended), or None where the line does
    not hold ``name`` followed by such a colon."""
    at = line.find(name)
    if at < 0:
        return None
    after = at + len(name)
    colon = -1
    for i in range(len(line) - 2, after - 1, -1):
        if line[i:i + 1] == b":" and line[i + 1] in C_SPACE:
            colon = i
            break
    if colon < 0:
        return None
    start = colon + 1
    while start < len(line) and line[start] in C_SPACE:
        start += 1
    old = line[start:]
    first_width = 12
    if old:
        token = 0
        while token < len(old) and old[token] not in C_SPACE:
            token += 1
        first_width = start + token - (colon + 1)
    out = line[:colon + 1]
    for k, v in enumerate(values):
        width = first_width if k == 0 else 12
        full = "%.4f" % v
        text = full
        for d in range(3, -1, -1):
            if len(text) + 1 <= width:
                break
            text = "%.*f" % (d, v) + ("." if d == 0 else "")
        field = (" " + full) if len(text) + 1 > width else text.rjust(width)
        out += field.encode("ascii")
    return out


_REPLACE = rb"(\s*)(-?[0-9]+\.[0-9]+(?:[eE][-+]?[0-9]+)?)(\s*\|\s*%s)"


def replace_ordinary(line: bytes, name: bytes, new_value: float) -> Optional[bytes]:
    """The line with every "value | NAME" match's value replaced by the
    "%f" text of ``new_value`` (group 1 and group 3 of the first match kept
    around it), or None where nothing matches."""
    pattern = re.compile(_REPLACE % re.escape(name))
    m = pattern.search(line)
    if not m:
        return None
    replacement = m.group(1) + (b"%f" % new_value) + m.group(3)
    return pattern.sub(lambda _: replacement, line)


Number = Union[int, float]
