"""The writer's literal fast path gives exactly what its patterns give.

A name without pattern characters is matched by scanning; the name
"(?:NAME)" means the same pattern but goes through the regular-expression
engine. On many generated ordinary and soil lines both must write
byte-identical files, or fail alike.
"""

import random

import numpy as np
import pytest

import utility

SEED = 20240611

ORDINARY_NAMES = ["ALPHA_BF", "CN2", "X", "e", "5", "-", " N", "N ", "\tGW", "A B", "", "POT_VOL", ":",
                  # "." and plain groups also take the literal path
                  "CN.", ".N", "(CN)2", "C.(N.)", ".", "(.)", "()X", "(ALPHA)_BF"]
SOIL_NAMES = ["Depth", "Ksat", "k", ":", " ", "", "Bulk Density", "5", "a:",
              "Ave. AW", "Ksat. (est.)", "Ksat. .est..", "(D)epth", ".", "a.:", ". :"]

BLANKS = ["", " ", "  ", "\t", " \t ", "\v", "\f", "\r", "    "]


def number(rng):
    """A value text: mostly well-formed, sometimes one of the forms the pattern refuses."""
    form = rng.random()
    digits = lambda: "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 4)))
    if form < 0.6:
        text = rng.choice(["", "", "-", "+", "--"]) + digits() + "." + digits()
        if rng.random() < 0.3:
            text += rng.choice("eE") + rng.choice(["", "+", "-", "--"]) + rng.choice([digits(), ""])
        return text
    return rng.choice([digits(), "." + digits(), digits() + ".", digits() + "." + digits() + "." + digits(),
                       digits() + "e" + digits(), "1.5e", "x" + digits() + "." + digits(), "0"])


def ordinary_piece(rng, names):
    name = rng.choice(names)
    return rng.choice([
        lambda: rng.choice(BLANKS),
        lambda: "|",
        lambda: number(rng),
        lambda: name,
        lambda: name + rng.choice(["X", "_D", " :", ""]),
        lambda: name[:-1],
        lambda: "".join(rng.choice("ab:|.-+eE5 ") for _ in range(rng.randint(1, 5))),
        # a whole "value | name" group, the form the pattern looks for
        lambda: rng.choice(BLANKS) + number(rng) + rng.choice(BLANKS) + "|" + rng.choice(BLANKS) + name,
    ])()


def ordinary_line(rng, names):
    return "".join(ordinary_piece(rng, names) for _ in range(rng.randint(0, 9)))


def soil_line(rng, names):
    parts = []
    for _ in range(rng.randint(0, 8)):
        name = rng.choice(names)
        parts.append(rng.choice([
            lambda: rng.choice(BLANKS),
            lambda: name,
            lambda: ":",
            lambda: ":" + rng.choice(BLANKS),
            lambda: rng.choice(["Ksat. (est.)", "[mm/hr]", "Soil Name", "HRU:1", "Texture 1"]),
            lambda: " ".join(number(rng) for _ in range(rng.randint(1, 4))),
            lambda: f"{rng.uniform(-100, 3000):12.2f}" * rng.randint(1, 3),
            lambda: " " + name.ljust(25) + ":" + "".join(f"{rng.uniform(0, 2000):12.2f}" for _ in range(3)),
        ])())
    return "".join(parts)


def base_text(rng, soil):
    if soil:
        return rng.choice(["1 2 3", "0.5", "29.62 29.62 25.64", "-1.25 1e3 7", "", "x 1", "1e999", "3 x 4"])
    return rng.choice(["0.5", "1e2", "-3", "  7.25", "1.5abc", "", "abc", "1e400", "inf"])


def outcome(folder, file_name, contents, names, base, indices, methods, values):
    path = folder / file_name
    path.write_bytes(contents)
    try:
        utility.write_value_to_file(str(folder), file_name, names, base, indices, methods, [], [], values)
    except Exception as e:  # the two paths must fail alike
        return ("raised", type(e).__name__, str(e), path.read_bytes())
    return ("wrote", path.read_bytes())


def wrapped(name):
    return "(?:" + name + ")"


def normalise(result, names):
    # Messages that name a parameter name the wrapped one on the pattern path.
    if result[0] != "raised":
        return result
    message = result[2]
    for name in sorted(set(names), key=len, reverse=True):
        message = message.replace('"' + wrapped(name) + '"', '"' + name + '"')
    return result[:2] + (message,) + result[3:]


@pytest.mark.parametrize("kind, file_name, all_names, line, cases", [
    ("ordinary", "000010001.hru", ORDINARY_NAMES, ordinary_line, 1500),
    ("soil", "000010001.sol", SOIL_NAMES, soil_line, 1500),
])
def test_literal_and_pattern_paths_write_the_same_bytes(tmp_path, kind, file_name, all_names, line, cases):
    rng = random.Random(f"{SEED}-{kind}")
    soil = kind == "soil"
    outcomes = {"wrote": 0, "raised": 0}
    changed = 0
    for case in range(cases):
        names = [rng.choice(all_names) for _ in range(rng.randint(1, 3))]
        lines = [line(rng, names) for _ in range(rng.randint(1, 6))]
        contents = "\n".join(lines).encode() + rng.choice([b"\n", b"", b"\r\n"])
        base = {n: base_text(rng, soil) for n in names if rng.random() < 0.9}
        indices = [rng.choice([0, 1, 2, 3]) for _ in names]  # 3 lies outside the array
        methods = [rng.choice([0, 1, 2, 7]) for _ in names]
        values = np.array([rng.uniform(-2, 2), rng.choice([0.1, -0.5, 1e300]), rng.uniform(-1e4, 1e4)])

        literal = outcome(tmp_path, file_name, contents, names, dict(base), indices, methods, values)
        pattern_base = {wrapped(n): v for n, v in base.items()}
        pattern = outcome(tmp_path, file_name, contents, [wrapped(n) for n in names], pattern_base, indices,
                          methods, values)
        assert normalise(pattern, names) == literal, (case, names, lines, base, indices, methods, values)
        outcomes[literal[0]] += 1
        if literal[0] == "wrote" and literal[1] != contents.replace(b"\r\n", b"\n"):
            changed += 1
    # The generator reaches both outcomes and lines that do change (fewer
    # soil lines since a base text must hold as many numbers as its line).
    assert outcomes["wrote"] > cases // 4 and outcomes["raised"] > cases // 20
    assert changed > cases // 7
