"""Generated cases that hold the module's fast paths to the rules they
stand for.

- Names the literal matchers serve (plain characters, "." and plain
  groups) take them; "(?:NAME)" is the same pattern forced through the
  regular-expression engine. Both must give the same values, the same
  rewritten files and the same failures, for the reader's value and soil
  patterns and the writer's replace and soil patterns.
- The series reader's word conversion must give what formatted stream
  input gives (checked natively, tests/native/fuzz_stream_words.cpp).
- Operations-line fields must read as the C library's decimal conversion
  of their fixed columns reads them, and a value written into an
  operations file must read back as the text the model finds in its
  columns, every other field keeping its value.

The generators are seeded, so every run checks the same cases; set
UTILITY_FUZZ_SEED to explore others and UTILITY_FUZZ_SCALE (a factor) to
run more. A case that ever fails goes into the fixed tables below.
"""

from __future__ import annotations

import math
import os
import random
import subprocess
from pathlib import Path

import numpy as np
import pytest

import utility
from support.native import NativeBuildError, build_program, find_compiler
from support.reference_edits import (
    DoesNotFit,
    OPS_COLUMNS,
    OPS_WRITTEN,
    RangeError,
    format_ops_line,
    ops_field_text,
    parse_ops_line,
    split_lines,
)
from support.swat_layouts import written_bytes

SEED = int(os.environ.get("UTILITY_FUZZ_SEED", "20240611"))
SCALE = float(os.environ.get("UTILITY_FUZZ_SCALE", "1"))
CASES = max(1, int(10_000 * SCALE))


def rng(tag: str) -> random.Random:
    return random.Random(f"{SEED}:{tag}")


@pytest.fixture
def work_dir(memory_dir):
    return memory_dir


# --------------------------------------------------------------------------
# Generators: names from the alphabets of SWAT parameter names and soil
# labels, lines from the pieces SWAT input lines are made of.

NAME_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ" * 3 + "0123456789_" * 2 + "abcdefgxyz" + " :-/%#,;=!'\"&<>@~`"



def random_name(r: random.Random) -> str:
    """A name the literal matchers serve: plain characters, "." (any
    character but a line end) and plain groups."""
    roll = r.random()
    if roll < 0.03:
        return ""
    if roll < 0.10:
        name = r.choice([" ", "  "]) + "".join(r.choice(NAME_CHARS) for _ in range(r.randint(1, 6)))
    elif roll < 0.22:
        # soil labels as the model's files have them
        name = r.choice(["Bulk Density Moist", "Ksat", "Depth", "Layer 2", "Soil Name", "CRK", "Rock Fragments",
                         "Porosity fraction", "Sol_Z", "Ave. AW", "Ksat. (est.)", "Depth   (mm)", "(CN2)"])
    else:
        name = "".join(r.choice(NAME_CHARS) for _ in range(r.randint(1, 8)))
    if r.random() < 0.3:
        # some characters become "." and a part becomes a group
        chars = list(name)
        for _ in range(r.randint(1, 2)):
            if chars:
                chars[r.randrange(len(chars))] = "."
        name = "".join(chars)
    if r.random() < 0.2 and name:
        i = r.randrange(len(name) + 1)
        j = r.randrange(i, len(name) + 1)
        name = name[:i] + "(" + name[i:j] + ")" + name[j:]
    if r.random() < 0.2:
        # a syntax character made itself by a backslash, as in "Ksat\. \(est\.\)"
        i = r.randrange(len(name) + 1)
        name = name[:i] + "\\" + r.choice("^$\\.*+?()[]{}|/") + name[i:]
    return name


def instance(name: str, r: random.Random) -> str:
    """Text the name matches: its groups dropped, escaped characters as
    themselves, each "." some character (now and then one it does not
    match: a carriage return)."""
    out = []
    i = 0
    while i < len(name):
        c = name[i]
        if c == "\\" and i + 1 < len(name):
            out.append(name[i + 1])
            i += 2
            continue
        if c not in "()":
            out.append(r.choice([" ", "x", ":", "\t", ".", "|", "\x00", "7", "$", "\r"]) if c == "." else c)
        i += 1
    return "".join(out)


def name_variants(name: str, r: random.Random) -> list:
    text = instance(name, r)
    variants = [text, text, instance(name, r), name]
    if text:
        variants += [text[: r.randint(0, len(text))], text + r.choice(["X", "_2", " ", ":"]),
                     text.swapcase(), text[1:]]
    return variants


ORDINARY_PIECES = (
    [" ", " ", "  ", "    ", "\t", "|", "|", " | ", "| ", ":", " : ", "-", "+", ".", "e", "E", "e-", "E+",
     "x", "AB", "\r", "\v", "\f", "$", "$1", "\x00", "\xff", "1,5"]
    + list("0123456789")
    + ["12", "0.5", "-1.25", "1.5e-3", "2E+4", ".5", "5.", "-.75", "1e999", "9" * 40, "0.000"]
)
SOIL_PIECES = ORDINARY_PIECES + [": ", ":", ":  ", ":\t", " [mm]", " [g/cc]", " (est.)", "300.00", "1000.00",
                                 "  29.62", "-5", "+.5", "1.2.3"]


def as_line(text: str) -> bytes:
    """The bytes of a generated line: "\\xff" stands for the byte 0xff, which
    no UTF-8 text holds; there is never a line feed inside."""
    return text.replace("\n", " ").encode("utf-8").replace(b"\xc3\xbf", b"\xff")


def random_line(r: random.Random, name: str, pieces) -> bytes:
    parts = []
    for _ in range(r.randint(0, 14)):
        if r.random() < 0.22:
            parts.append(r.choice(name_variants(name, r)))
        else:
            parts.append(r.choice(pieces))
    return as_line("".join(parts))


def realistic_ordinary_line(r: random.Random, name: str) -> bytes:
    value = r.choice(["0.500", "-1.25", "12", "1.5e-3", "2.0E3", "0.000", ".5", "5.", "", "abc", "1e999"])
    lead = " " * r.randint(0, 16)
    gap = " " * r.randint(0, 6)
    return as_line(f"{lead}{value}{gap}| {instance(name, r)} : description")


def realistic_soil_line(r: random.Random, name: str) -> bytes:
    values = "".join(f"{r.uniform(-10, 2000):12.2f}" for _ in range(r.randint(0, 4)))
    label = f" {instance(name, r)}{r.choice(['', ' [mm]', ' (est.)'])}"
    return as_line(f"{label:<27}:{values}")


def value_text(r: random.Random) -> str:
    """A value text in front of a bar: digits, signs, points, exponents."""
    if r.random() < 0.5:
        number = r.choice(["", "-"]) + str(r.randint(0, 999)) + "." + str(r.randint(0, 9999))
        return number + r.choice(["", "", "e-3", "E+12", "e5", "e", "E+", "x"])
    parts = []
    for _ in range(r.randint(0, 6)):
        parts.append(r.choice(["-", "+", ".", "e", "E", "e-", "E+", "0", "5", "12", "0.5", "3.25", "x"]))
    return "".join(parts)


def noise(r: random.Random, pieces=ORDINARY_PIECES) -> str:
    return "".join(r.choice(pieces) for _ in range(r.randint(0, 2)))


def blank(r: random.Random) -> str:
    return r.choice(["", " ", "  ", "\t", "    "])


def structured_ordinary_line(r: random.Random, name: str) -> bytes:
    """value, white space, bar, white space, a form of the name, then
    anything, with noise around each part."""
    return as_line(noise(r) + blank(r) + value_text(r) + blank(r) + "|" + blank(r)
                   + r.choice(name_variants(name, r)) + r.choice(["", " : description", noise(r)]))


def structured_soil_line(r: random.Random, name: str) -> bytes:
    """white space, a form of the name, label text, colons, values."""
    label = r.choice(["", " [mm]", " (est.)", " x:y", ":", " 2"])
    values = "".join(blank(r) + r.choice(SOIL_PIECES) for _ in range(r.randint(0, 5)))
    return as_line(blank(r) + r.choice(name_variants(name, r)) + label + r.choice([":", ": ", ":  ", " : ", ""])
                   + values)


def generated_lines(r: random.Random, name: str, kind: str, count: int):
    realistic = realistic_soil_line if kind == "sol" else realistic_ordinary_line
    structured = structured_soil_line if kind == "sol" else structured_ordinary_line
    pieces = SOIL_PIECES if kind == "sol" else ORDINARY_PIECES
    lines = []
    for _ in range(count):
        roll = r.random()
        if roll < 0.2:
            lines.append(realistic(r, name))
        elif roll < 0.6:
            lines.append(structured(r, name))
        else:
            lines.append(random_line(r, name, pieces))
    return lines


def forced(name: str) -> str:
    """The same pattern, but through the regular-expression engine."""
    return f"(?:{name})"


def test_forced_names_take_the_pattern_engine(tmp_path):
    # The comparisons below mean something only while "(?:NAME)" goes
    # through the engine and NAME does not. The engine now matches such a
    # name only after a bar, so a long run of digits without one costs it
    # nothing; run over the whole line, as "NAME|(?!)" still is, it
    # backtracks there and runs out of its bound.
    (tmp_path / "f.hru").write_bytes(b"0" * 100_000 + b"\n0.5 | CN.2\n")
    assert utility.read_value_swat(str(tmp_path), "f.hru", ["C(N)\\.2"], [], 0) == {"C(N)\\.2": [0.5]}
    assert utility.read_value_swat(str(tmp_path), "f.hru", [forced("C(N)\\.2")], [], 0) == {forced("C(N)\\.2"): [0.5]}
    with pytest.raises(ValueError, match="with this search pattern takes more steps than the pattern engine allows"):
        utility.read_value_swat(str(tmp_path), "f.hru", [forced("C(N)\\.2") + "|(?!)"], [], 0)


def outcome(call):
    try:
        return ("ok", call())
    except Exception as e:  # noqa: BLE001 - the failure itself is compared
        return (type(e).__name__, str(e))


def normalised(result, name: str):
    """A literal-path outcome and its "(?:NAME)" counterpart compared: keys
    and messages that name the parameter are mapped back to the name."""
    kind, value = result
    if kind == "ok":
        if isinstance(value, dict):
            return kind, {(name if k == forced(name) else k): v for k, v in value.items()}
        return kind, value
    return kind, value.replace(forced(name), name)


def nan_safe(value):
    """Results compared with NaN equal to NaN."""
    if isinstance(value, float) and math.isnan(value):
        return "nan"
    if isinstance(value, (list, tuple)):
        return [nan_safe(v) for v in value]
    if isinstance(value, dict):
        return {k: nan_safe(v) for k, v in value.items()}
    return value


def report(mismatches):
    shown = "\n".join(repr(m) for m in mismatches[:10])
    return f"{len(mismatches)} cases differ between the literal matcher and the pattern, e.g.:\n{shown}"


# --------------------------------------------------------------------------
# Literal matchers against the pattern: the reader.


def read_both(folder: Path, file_name: str, name: str):
    literal = outcome(lambda: utility.read_value_swat(str(folder), file_name, [name], [], 0))
    pattern = outcome(lambda: utility.read_value_swat(str(folder), file_name, [forced(name)], [], 0))
    return literal, normalised(pattern, name)


# Fixed cases for the reader, (file kind, line, name); each proves one rule
# the literal matcher must share with the pattern.
FIXED_READ = [
    ("hru", b"  0.500    | CN2 : curve number", "CN2"),          # the plain layout
    ("hru", b"1.0 | 2.0 | CN2", "CN2"),                          # the bar nearest the name counts
    ("hru", b"1.5e-3 | ESCO", "ESCO"),                           # exponent kept with its number
    ("hru", b"1.5e | ESCO", "ESCO"),                             # a mark without digits is no exponent
    ("hru", b"e5 | ESCO", "ESCO"),                               # ... nor one without a number before it
    ("hru", b"   | ESCO", "ESCO"),                               # nothing before the bar: no digit
    ("hru", b"1.0 |  X", " X"),                                  # a name that begins with a blank
    ("hru", b"1.0 |X", " X"),                                    # ... needs the blank in the line
    ("hru", b"1.0 | ABC", "AB"),                                 # a prefix of a longer name matches
    ("hru", b"-.5 | A", "A"),                                    # sign and point without integer digits
    ("hru", b"1.2.3 | A", "A"),                                  # the last number-like end part
    ("hru", b"5 |\x00 A", "A"),                                  # NUL is not white space
    ("hru", b"1e999 | A", "A"),                                  # out of range
    ("hru", b"", ""),                                            # empty name on an empty line
    ("hru", b"7 |", ""),                                         # empty name after a bar
    ("sol", b" Depth [mm]:   300.00  1000.00", "Depth"),         # a layer line
    ("sol", b" Layer 2: 1.2.3 -5 +.5 1e3", "Layer 2"),           # digits in the label are taken too
    ("sol", b" Depth\r: 1", "Depth"),                            # a carriage return inside the line
    ("sol", b"xx", "x"),                                         # a name found inside a word
    ("sol", b" Ave. AW Incl. Rock Frag  :        0.22", "Ave. AW"),  # "." in a soil label
    ("sol", b" Ksat. (est.)      [mm/hr]:       32.40", "Ksat. (est.)"),  # a group is no bracket text
    ("sol", b" Ksat. est.      [mm/hr]:       32.40", "Ksat. (est.)"),    # ... it matches its inside
    ("hru", b"1.0 | A\rB", "A.B"),                                # "." does not match a carriage return
    ("hru", b"1.0 | A\x00B", "A.B"),                              # ... but it matches NUL
    ("hru", b"1.0 |  X", ".X"),                                  # "." may take a blank after the bar
    ("hru", b"2.5 | (CN2)", "(CN2)"),                            # a group around the whole name
    ("sol", b" Ksat. (est.)      [mm/hr]:       32.40", "Ksat\\. \\(est\\.\\)"),  # escaped syntax characters
    ("hru", b"1.0 | a/b", "a\\/b"),                              # an escaped "/" is itself
    ("hru", b"1.0 | a\\b", "a\\\\b"),                          # so is an escaped backslash
]


@pytest.mark.parametrize("kind, line, name", FIXED_READ)
def test_reader_literal_equals_pattern_fixed(tmp_path, kind, line, name):
    (tmp_path / f"f.{kind}").write_bytes(line + b"\n")
    literal, pattern = read_both(tmp_path, f"f.{kind}", name)
    assert nan_safe(literal) == nan_safe(pattern)


@pytest.mark.parametrize("kind", [
    "hru",  # ordinary files: the value pattern
    "sol",  # soil files: the soil line pattern
])
def test_reader_literal_equals_pattern_generated(work_dir, kind):
    r = rng(f"read-{kind}")
    file_name = f"f.{kind}"
    path = work_dir / file_name
    mismatches = []
    cases = 0
    while cases < CASES:
        name = random_name(r)
        lines = generated_lines(r, name, kind, 40)
        # Each line alone: which lines match and what they give.
        for line in lines:
            path.write_bytes(line + b"\n")
            literal, pattern = read_both(work_dir, file_name, name)
            if nan_safe(literal) != nan_safe(pattern):
                mismatches.append((line, name, literal, pattern))
            cases += 1
        # The lines together: the first matching line is the one used.
        path.write_bytes(b"\n".join(lines) + b"\n")
        literal, pattern = read_both(work_dir, file_name, name)
        if nan_safe(literal) != nan_safe(pattern):
            mismatches.append((lines, name, literal, pattern))
    assert not mismatches, report(mismatches)


# --------------------------------------------------------------------------
# Literal matchers against the pattern: the writer.


def write_both(tmp_path: Path, file_name: str, contents: bytes, name: str, base: str, method: int, trial: float):
    results = []
    for sub, key in (("literal", name), ("pattern", forced(name))):
        folder = tmp_path / sub
        folder.mkdir(exist_ok=True)
        (folder / file_name).write_bytes(contents)
        result = outcome(lambda: utility.write_value_to_file(
            str(folder), file_name, [key], {key: base}, [0], [method], [], [], np.array([trial])))
        after = (folder / file_name).read_bytes()
        left_over = sorted(p.name for p in folder.iterdir() if p.name != file_name)
        results.append((normalised(result, name), after, left_over))
    return results


ORDINARY_BASES = ["0.5", "1.5e-3", "-2", "", "abc", "1e999", "  7.25", "3 4"]
SOIL_BASES = ["1.0 2.0", "0.5", "300.00 1000.00 29.62", "", "x", "1e999 2", "1.2 x 3.4", "-0.25"]
TRIALS = [0.1, -0.2, 0.0, 2.5, 1e20, -1e-7, 12345.678, float("nan")]

# Fixed cases for the writer, (file kind, line, name, base text, method,
# trial value).
FIXED_WRITE = [
    ("hru", b"          0.950    | PARM_A : desc", "PARM_A", "0.5", 1, 0.5),  # the plain layout
    ("hru", b"1.0 | A 2.0 | A", "A", "0.5", 0, 3.0),                         # every match on the line
    ("hru", b"2 | IEVENT", "IEVENT", "1", 0, 1.0),                           # whole numbers untouched
    ("hru", b"1.5e-3 | ESCO", "ESCO", "0.5", 2, 0.25),                       # exponent replaced whole
    ("hru", b"1.0 | A$1", "A", "0.5", 0, 0.5),                               # "$" in the rest of the line
    ("hru", b"x1.0|A", "A", "0.5", 0, 0.5),                                  # no white space at all
    ("hru", b"1.0 | A$8 : x", "A\\$8", "0.5", 0, 0.5),                        # a "$" the name matches is
    ("hru", b"1.0 | A$& : x", "A.&", "0.5", 0, 0.5),                         # ... kept as it stands
    ("sol", b" Bulk Density Moist [g/cc]:     1.45     1.50", "Bulk Density Moist", "1.45 1.50", 1, 0.1),
    ("sol", b" Ksat. (est.)      [mm/hr]:       29.62       29.62       25.64", "Ksat", "29.62 29.62 25.64",
     1, 0.1),                                                                # the layer fields kept
    ("sol", b" Porosity fraction from which anions are excluded: 0.500", "Porosity", "0.5", 1, 0.1),
    ("sol", b" Depth: ", "Depth", "1", 0, 1.0),                              # no old value
    ("sol", b" Depth:", "Depth", "1", 0, 1.0),                               # colon without blank after
    ("sol", b" A: 1 : 2", "A", "1", 0, 5.0),                                 # the last colon counts
    ("sol", b" A:\r 1", "A", "1", 0, 5.0),                                   # a carriage return inside
    ("sol", b" A: 1", "A", "", 0, 5.0),                                      # base text without number
    ("sol", b" Ave. AW Incl. Rock Frag  :        0.22        0.17", "Ave. AW", "0.22 0.17", 1, 0.1),
    ("hru", b"  0.5 | C.2 : x", "C.2", "0.5", 0, 0.25),                     # "." in an ordinary name
    ("hru", b"  0.5 | CN2", "C(N)2", "0.5", 0, 0.25),                       # a group inside the name
]


@pytest.mark.parametrize("kind, line, name, base, method, trial", FIXED_WRITE)
def test_writer_literal_equals_pattern_fixed(tmp_path, kind, line, name, base, method, trial):
    literal, pattern = write_both(tmp_path, f"f.{kind}", line + b"\n", name, base, method, trial)
    assert literal == pattern


@pytest.mark.parametrize("kind", [
    "hru",  # ordinary files: the replace pattern
    "sol",  # soil files: the soil replace pattern
])
def test_writer_literal_equals_pattern_generated(work_dir, kind):
    r = rng(f"write-{kind}")
    bases = SOIL_BASES if kind == "sol" else ORDINARY_BASES
    file_name = f"f.{kind}"
    mismatches = []
    cases = 0
    while cases < CASES:
        name = random_name(r)
        lines = generated_lines(r, name, kind, 40)
        base, method, trial = r.choice(bases), r.choice([0, 1, 2, 3]), r.choice(TRIALS)
        for line in lines:
            literal, pattern = write_both(work_dir, file_name, line + b"\n", name, base, method, trial)
            if literal != pattern:
                mismatches.append((line, name, base, method, trial, literal, pattern))
            cases += 1
        literal, pattern = write_both(work_dir, file_name, b"\n".join(lines) + b"\n", name, base, method, trial)
        if literal != pattern:
            mismatches.append((lines, name, base, method, trial, literal, pattern))
    assert not mismatches, report(mismatches)


# --------------------------------------------------------------------------
# Pattern names: the fast search of a name that needs the engine (a line is
# skipped where it lacks what every match of the name holds; an ordinary
# name is matched after each bar, the value in front scanned) against the
# engine running the whole search pattern on every line. "NAME|(?!)" means
# the same as NAME ("(?!)" never matches), but its "|" leaves the name
# nothing it provably holds and no place after a bar of its own, so it is
# searched the old way.


def whole(name: str) -> str:
    return name + "|(?!)"


def pattern_form(name: str, r: random.Random) -> str:
    """The generated name with pattern syntax worked in: one-character
    classes, escapes, optional and counted characters, alternatives,
    lookaheads, word boundaries, anchors and blanks."""
    units, i = [], 0
    while i < len(name):
        step = 2 if name[i] == "\\" and i + 1 < len(name) else 1
        units.append(name[i:i + step])
        i += step
    out = []
    for u in units:
        roll = r.random()
        if len(u) == 1 and u not in "()|.\\[]^-" and roll < 0.45:
            out.append(r.choice([
                f"[{u}]", f"[{u}]", f"\\x{ord(u):02X}" if ord(u) < 128 else u, f"{u}?", f"{u}{{1}}", f"{u}+",
                f"(?:{u}|Q)", f"(?={u}){u}", f"[{u}Q]",
            ]))
        else:
            out.append(u)
    text = "".join(out)
    lead = r.choice(["", "", "", "\\b", "^", "(?:)", "\\s*"])
    tail = r.choice(["", "", "", "\\s*", "\\b", "$", "(?=\\s)", "[:]?", " *\\S"])
    return lead + text + tail


def as_named(result, name: str, key: str):
    """An outcome under the key or in the message of another spelling of
    the same name, shown as under `name`."""
    kind, value = result
    if kind == "ok":
        if isinstance(value, dict):
            return kind, {(name if k == key else k): v for k, v in value.items()}
        return kind, value
    return kind, value.replace(key, name)


@pytest.mark.parametrize("kind", [
    "hru",  # ordinary files: the value pattern, read; the replace pattern, written
    "sol",  # soil files: the line pattern, read; the soil replace pattern, written
])
def test_pattern_names_equal_the_whole_pattern_generated(work_dir, kind):
    r = rng(f"pattern-{kind}")
    file_name = f"f.{kind}"
    path = work_dir / file_name
    bases = SOIL_BASES if kind == "sol" else ORDINARY_BASES
    mismatches = []
    cases = 0
    while cases < max(1, CASES // 4):
        plain = random_name(r)
        name = pattern_form(plain, r)
        lines = generated_lines(r, plain, kind, 20)
        base, method, trial = r.choice(bases), r.choice([0, 1, 2, 3]), r.choice(TRIALS)
        for contents in [line + b"\n" for line in lines] + [b"\n".join(lines) + b"\n"]:
            path.write_bytes(contents)
            fast = outcome(lambda: utility.read_value_swat(str(work_dir), file_name, [name], [], 0))
            slow = as_named(outcome(lambda: utility.read_value_swat(str(work_dir), file_name, [whole(name)], [], 0)),
                            name, whole(name))
            if nan_safe(fast) != nan_safe(slow):
                mismatches.append(("read", contents, name, fast, slow))
            written = []
            for sub, key in (("fast", name), ("whole", whole(name))):
                folder = work_dir / sub
                folder.mkdir(exist_ok=True)
                (folder / file_name).write_bytes(contents)
                result = outcome(lambda: utility.write_value_to_file(
                    str(folder), file_name, [key], {key: base}, [0], [method], [], [], np.array([trial])))
                written.append((as_named(result, name, key), (folder / file_name).read_bytes()))
            if written[0] != written[1]:
                mismatches.append(("write", contents, name, base, method, trial, *written))
            cases += 1
    assert not mismatches, report(mismatches)


# --------------------------------------------------------------------------
# The series word conversion against std::istringstream >> double.


def test_stream_word_conversion_matches_formatted_input():
    if find_compiler() is None:
        pytest.skip("no C++ compiler to build the native comparison")
    # The comparison is a program of its own: the interpreter's sanitizer
    # runtime, where one is preloaded, is not the compiler's business.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    try:
        program = build_program("fuzz_stream_words")
    except NativeBuildError as e:
        pytest.fail(str(e))
    words = max(10_000, int(200_000 * SCALE))
    run = subprocess.run([str(program), str(SEED), str(words)], env=env, capture_output=True, text=True,
                         timeout=600)
    if run.returncode == 77:  # the stream compared with is libstdc++'s; built with another library
        pytest.skip(run.stdout.strip())
    assert run.returncode == 0, run.stdout + run.stderr
    assert f"compared {words} words" in run.stdout


# --------------------------------------------------------------------------
# Operations-line fields against the C library's conversion of their
# columns.

OPS_ALPHABET = (" " * 12 + "0123456789" * 3 + "..--+eE" + "xXpPaAfFiInN()_" + "\t\v\f" + "\x00\xff\r")


def random_ops_line(r: random.Random) -> bytes:
    roll = r.random()
    if roll < 0.4:
        return model_ops_line(r, tail=r.random() < 0.2)
    chars = "".join(r.choice(OPS_ALPHABET) for _ in range(r.randint(0, 96)))
    line = chars.encode("latin-1")
    if roll < 0.7:
        # a model line with a few characters changed
        base = bytearray(model_ops_line(r, tail=False))
        for _ in range(r.randint(1, 6)):
            if base:
                base[r.randrange(len(base))] = ord(r.choice(OPS_ALPHABET).encode("latin-1"))
        line = bytes(base)
    return line


def ops_value(r: random.Random, index: int):
    decimals = OPS_WRITTEN[index][1]
    columns = OPS_COLUMNS[index][1]
    if decimals is None:
        return r.randint(-(10 ** (columns - 1) - 1), 10 ** columns - 1)
    limit = 10 ** (columns - decimals - 1) - 1
    return round(r.uniform(-limit / 10, limit), decimals)


def model_ops_line(r: random.Random, tail: bool) -> bytes:
    """A line as the model's own files have it: every field in its columns
    with the decimals of its read format."""
    fields = [ops_value(r, i) for i in range(12)]
    text = "".join(
        (str(v) if OPS_WRITTEN[i][1] is None else "%.*f" % (OPS_WRITTEN[i][1], v)).rjust(OPS_WRITTEN[i][0])
        for i, v in enumerate(fields))
    if tail:
        text += "%5d%5d" % (r.randint(0, 99999), r.randint(0, 99999))
    return text.encode()


def expected_fields(line: bytes):
    try:
        return parse_ops_line(line)
    except RangeError:
        return None


def read_all_fields(folder: Path, file_name: str, line_numbers):
    names, locators = [], []
    for n in line_numbers:
        for f in range(1, 13):
            names.append(f"n{n}_{f}")
            locators.append(f"{n}_{f}")
    got = utility.read_value_swat(str(folder), file_name, names, locators, 0)
    return {n: [got[f"n{n}_{f}"][0] for f in range(1, 13)] for n in line_numbers}


FIXED_OPS_LINES = [
    b"",                                          # an empty line: twelve zeros
    b" 1  2      3  4    5   6  7.5",            # a short line: missing fields read as 0
    b"  1.5xy",                                   # a number with text after it
    b" 0x1p3",                                    # hexadecimal, as the C conversion reads it
    b" inf nan",                                  # inf and nan words
    b"                            1e999",        # out of range: the call fails
    b"                            1e-320",       # underflow to a tiny number: out of range too
    b"                           0x1p-1074",     # an exact tiny hexadecimal number is no range error
    b" \x0b1",                                    # vertical tab is white space
    b" \x001",                                    # NUL ends the field's text
    b"  -0",                                      # negative zero
]


def ops_cases_equal(got, want):
    return nan_safe(got) == nan_safe(want) and all(
        math.copysign(1, g) == math.copysign(1, w) for g, w in zip(got, want) if not math.isnan(w))


@pytest.mark.parametrize("line", FIXED_OPS_LINES)
def test_ops_fields_fixed(tmp_path, line):
    (tmp_path / "f.ops").write_bytes(b"title\n" + line + b"\n")
    want = expected_fields(line)
    if want is None:
        with pytest.raises(IndexError, match="stod argument out of range"):
            read_all_fields(tmp_path, "f.ops", [2])
    else:
        assert ops_cases_equal(read_all_fields(tmp_path, "f.ops", [2])[2], want)


def test_ops_fields_generated(work_dir):
    tmp_path = work_dir
    r = rng("ops-read")
    mismatches = []
    cases = 0
    while cases < CASES:
        lines = [random_ops_line(r) for _ in range(100)]
        (tmp_path / "f.ops").write_bytes(b"\n".join(lines) + b"\n")
        split = split_lines((tmp_path / "f.ops").read_bytes())
        wanted = [expected_fields(line) for line in split]
        if all(w is not None for w in wanted):
            got = read_all_fields(tmp_path, "f.ops", range(1, len(split) + 1))
            for n, want in enumerate(wanted, 1):
                if not ops_cases_equal(got[n], want):
                    mismatches.append((split[n - 1], got[n], want))
        else:
            for n, want in enumerate(wanted, 1):
                if want is None:
                    try:
                        read_all_fields(tmp_path, "f.ops", [n])
                        mismatches.append((split[n - 1], "no failure", "stod argument out of range"))
                    except IndexError as e:
                        if str(e) != "stod argument out of range":
                            mismatches.append((split[n - 1], str(e), "stod argument out of range"))
                else:
                    got = read_all_fields(tmp_path, "f.ops", [n])[n]
                    if not ops_cases_equal(got, want):
                        mismatches.append((split[n - 1], got, want))
        cases += len(lines)
    assert not mismatches, f"{len(mismatches)} lines read differently, e.g. {mismatches[:5]}"


# --------------------------------------------------------------------------
# A value written into an operations file, read back.


def ops_trial_value(r: random.Random, field: int) -> float:
    roll = r.random()
    if roll < 0.02:
        return r.choice([float("nan"), float("inf"), -float("inf")])
    if roll < 0.06:
        return r.choice([2147483647.9, 2147483648.0, -2147483648.5, -2147483649.0, 1e300, -1e-300])
    magnitude = 10 ** r.uniform(-4, 9 if field >= 7 else 5)
    value = magnitude * r.choice([1, -1])
    if r.random() < 0.3:
        value = round(value, r.randint(0, 6))
    return value


def apply_ops_entries(lines, entries):
    """The reference edit: (locator line, field, real_valued, value) applied
    in order; returns the new lines or the failing entry's exception."""
    lines = list(lines)
    for n, field, real, value in entries:
        record = parse_ops_line(lines[n - 1])
        if not real:
            if not math.isfinite(value) or not -2147483648 <= math.trunc(value) <= 2147483647:
                return DoesNotFit(value)
            value = float(math.trunc(value))
        if not math.isfinite(value):
            return ValueError(value)
        record[field - 1] = value
        try:
            lines[n - 1] = format_ops_line(record, lines[n - 1])
        except DoesNotFit as e:
            return e
    return lines


FIXED_OPS_WRITES = [
    # (line number, field, real_valued, value) entries of one call
    [(2, 7, 1, 12.5)],              # a plain value in field 7
    [(2, 7, 0, 12.5)],              # cut to a whole number first
    [(2, 1, 1, 7.9)],               # whole-number fields are cut whatever real_valued says
    [(2, 7, 1, 1234.5)],            # one decimal fewer to fit the six columns
    [(2, 7, 1, 12345.6)],           # no decimals left: "12346."
    [(2, 7, 1, 123456.7)],          # does not fit at all
    [(2, 3, 1, 12345.0)],           # a whole number too wide for its four columns
    [(2, 7, 0, 2147483648.0)],      # outside the 32-bit range
    [(2, 8, 1, -0.000001)],         # rounds to -0.00000
    [(2, 7, 1, 1.0), (2, 8, 1, 2.0), (3, 12, 1, 3.0)],  # several entries, one line twice
]


def ops_fixture_lines(r: random.Random, count: int):
    lines = [b"Operation schedule: generated"]
    for i in range(count):
        roll = r.random()
        if roll < 0.1:
            lines.append(model_ops_line(r, tail=False)[: r.randint(0, 81)])  # a short line
        else:
            lines.append(model_ops_line(r, tail=roll < 0.3))
    return lines


def check_ops_write(folder: Path, lines, entries, values_array=None):
    """Writes the entries through the module and compares the file, byte
    for byte and as read back field by field, with the reference edit."""
    path = folder / "f.ops"
    before = b"\n".join(lines) + b"\n"
    path.write_bytes(before)
    trials = np.array([e[3] for e in entries], dtype=np.float64)
    problems = []
    try:
        utility.write_value_to_file(
            str(folder), "f.ops", [f"p{i}" for i in range(len(entries))], {}, list(range(len(entries))), [],
            [f"{n}_{f}" for n, f, _, _ in entries], [real for _, _, real, _ in entries], trials)
        error = None
    except (ValueError, IndexError) as e:
        error = e
    want = apply_ops_entries(lines, entries)
    leftovers = [p.name for p in folder.iterdir() if p.name != "f.ops"]
    if leftovers:
        problems.append(("left behind", leftovers))
    if isinstance(want, Exception):
        if error is None or not isinstance(error, ValueError):
            problems.append(("expected ValueError", entries, error))
        elif path.read_bytes() != before:
            problems.append(("file changed by a failed call", entries))
        return problems, lines
    if error is not None:
        problems.append(("unexpected failure", entries, error))
        return problems, lines
    after = written_bytes(path)
    if after != b"\n".join(want) + b"\n":
        problems.append(("bytes differ", entries, after, want))
    touched = sorted({n for n, _, _, _ in entries})
    got = read_all_fields(folder, "f.ops", touched)
    for n in touched:
        old = parse_ops_line(lines[n - 1])
        for f in range(1, 13):
            mine = [e for e in entries if e[0] == n and e[1] == f]
            if mine:
                _, _, real, v = mine[-1]
                v = v if real else float(math.trunc(v))
                expected = float(ops_field_text(f - 1, v))  # the value rounded to what the field holds
            else:
                expected = old[f - 1]  # every other field keeps its value
            if got[n][f - 1] != expected:
                problems.append(("read back", n, f, got[n][f - 1], expected, entries))
    return problems, want


@pytest.mark.parametrize("entries", FIXED_OPS_WRITES)
def test_ops_write_reads_back_fixed(tmp_path, entries):
    lines = ops_fixture_lines(rng("ops-fixed"), 4)
    problems, _ = check_ops_write(tmp_path, lines, entries)
    assert not problems


def test_ops_write_reads_back_generated(work_dir):
    tmp_path = work_dir
    r = rng("ops-write")
    problems = []
    cases = 0
    lines = ops_fixture_lines(r, 12)
    while cases < CASES:
        if r.random() < 0.05:
            lines = ops_fixture_lines(r, 12)
        entries = []
        for _ in range(r.randint(1, 4)):
            field = r.randint(1, 12)
            entries.append((r.randint(2, len(lines)), field, r.randint(0, 1), ops_trial_value(r, field)))
        found, new_lines = check_ops_write(tmp_path, lines, entries)
        problems += found
        lines = new_lines  # the next call edits the file this one wrote
        cases += len(entries)
    assert not problems, f"{len(problems)} problems, e.g. {problems[:5]}"
