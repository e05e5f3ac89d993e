"""Names built of plain characters, escaped syntax characters, "." and plain
groups take the literal matchers, not the pattern engine: soil labels such
as "Ave. AW" and "Ksat\\. \\(est\\.\\)" are common and the engine is slow.
"(?:NAME)" is the same pattern but always goes through the engine, so on
any line the two must read and write alike.

The lines here are made from the name itself with its "." positions filled
by other characters (a carriage return among them, which "." does not
match), so that most cases test the wildcard rather than miss it."""

import random

import numpy as np
import pytest

import utility

NAMES = ["Ave. AW", "Ksat. (est.)", "Bulk.Density", "(SOL)_K", "C.(N.)2", ".", "(.)", ". :", "A..B", "()X",
         # escaped syntax characters stand for themselves
         r"Ksat\. \(est\.\)", r"Bulk Density Moist \[g/cc\]", r"\|", r"a\.b.", r"\\", r"x\/y", r"\{2\}\*\+\?\^\$"]
FILLERS = ["x", ".", " ", "\t", "\r", "(", ")", ":", "|", "5", "\xe9", "\\"]


def elements(name):
    """The name as (character, is "." wildcard) pairs: groups dropped, escapes resolved."""
    out, i = [], 0
    while i < len(name):
        c = name[i]
        if c == "\\":
            out.append((name[i + 1], False))
            i += 2
            continue
        if c not in "()":
            out.append((c, c == "."))
        i += 1
    return out


def variant(rng, name):
    # the text the name matches, its wildcard positions filled at random
    return "".join(rng.choice(FILLERS) if wild and rng.random() < 0.6 else c for c, wild in elements(name))


def ordinary_line(rng, name):
    value = rng.choice(["0.500", "1.5e-3", "-2.25", "7", "", "x"])
    pad = rng.choice(["", " ", "    ", "\t"])
    line = f"{pad}{value}{pad}|{rng.choice(['', ' ', '  '])}{variant(rng, name)}{rng.choice(['', ' : desc', 'X'])}"
    return line if rng.random() < 0.8 else variant(rng, name) + " " + line


def soil_line(rng, name):
    label = rng.choice(["", " ", "Soil "]) + variant(rng, name) + rng.choice(["", " [mm]", "x"])
    colon = rng.choice([":", ": ", ":\t", " ", ":\r "])
    values = "".join(f"{rng.uniform(0, 2000):12.2f}" for _ in range(rng.randint(0, 4)))
    return f" {label:<25}{colon}{values}"


def outcome(call):
    try:
        return ("result", call())
    except Exception as error:  # both paths must fail alike
        return ("raised", type(error).__name__,
                str(error).replace("(?:", "").replace('))"', ')"').replace(')" of "', '" of "'))


def unwrap(result):
    if result[0] == "result" and isinstance(result[1], dict):
        return ("result", {key[3:-1]: value for key, value in result[1].items()})
    return result


@pytest.mark.parametrize("extension, make_line", [("gw", ordinary_line), ("sol", soil_line)])
def test_wildcard_names_read_as_their_pattern(tmp_path, extension, make_line):
    rng = random.Random(f"read-{extension}")
    matched = 0
    for case in range(1500):
        name = rng.choice(NAMES)
        path = tmp_path / f"c{case}.{extension}"
        path.write_bytes(("\n".join(make_line(rng, name) for _ in range(3)) + "\n").encode("utf-8", "surrogateescape"))
        literal = outcome(lambda: utility.read_value_swat(str(tmp_path), path.name, [name], [], 0))
        pattern = unwrap(outcome(lambda: utility.read_value_swat(str(tmp_path), path.name, [f"(?:{name})"], [], 0)))
        assert literal == pattern, (name, path.read_bytes())
        matched += literal[0] == "result" and bool(literal[1])
    assert matched > 300


@pytest.mark.parametrize("extension, make_line, base", [
    ("gw", ordinary_line, "0.5"),
    ("sol", soil_line, "29.62 29.62 25.64"),
])
def test_wildcard_names_write_as_their_pattern(tmp_path, extension, make_line, base):
    rng = random.Random(f"write-{extension}")
    changed = 0
    values = np.array([0.1])
    for case in range(1500):
        name = rng.choice(NAMES)
        contents = ("\n".join(make_line(rng, name) for _ in range(3)) + "\n").encode()
        results = []
        for given in (name, f"(?:{name})"):
            path = tmp_path / f"c{case}.{extension}"
            path.write_bytes(contents)
            result = outcome(lambda: utility.write_value_to_file(str(tmp_path), path.name, [given], {given: base},
                                                                 [0], [1], [], [], values))
            results.append((result, path.read_bytes()))
        assert results[0] == results[1], (name, contents)
        changed += results[0][1] != contents
    assert changed > 300
