"""The registry of algorithms: --algorithm offers every entry and only
those; each entry's fewest trials and planned trials; the optional
settings go with the entries that take them; and DDS, the entry added as
one module and one line, runs on the bundled sample."""

from __future__ import annotations

import csv
import json
from pathlib import Path

import pytest

from utility_calibration import algorithms, cli
from utility_calibration.algorithms.base import Planned, Settings
from utility_calibration.errors import CalibrationError

# name, minimum trials for 6 parameters, and the planned trials of
# --trials 70 (--iterations 3 where the entry takes it).
TABLE = [
    ("lhs", 1, Planned(70)),
    ("sceua", 13, Planned(70)),  # one complex of 2n+1 points
    ("dream", 7, Planned(70)),  # 7 chains
    ("sufi2", 8, Planned(70, 3)),  # N - n - 1 >= 1
    ("sobol", 16, Planned(64)),  # the largest power of two N with N(n + 2) <= 70: 8
    ("morris", 14, Planned(70)),  # 10 trajectories of n + 1
    ("dds", 6, Planned(70)),  # 5 random starts and one step
    ("glue", 1, Planned(70)),  # one Latin hypercube
    ("nsga2", 16, Planned(70)),  # two generations of n + 1 rounded up to a multiple of 4
]


# A value of each optional setting, for the entries that require it.
GIVEN = {"iterations": "2", "behavioural": "0.5"}


def test_the_table_names_every_entry_and_the_flag_offers_them(capsys: pytest.CaptureFixture[str]) -> None:
    assert [row[0] for row in TABLE] == list(algorithms.names())
    for name in algorithms.names():
        required = sorted(algorithms.algorithm(name).requires)
        flags = [part for setting in required for part in (f"--{setting}", GIVEN[setting])]
        assert cli.parse_arguments(["--algorithm", name, *flags]).algorithm == name
        for setting in required:
            # Without a setting it requires, the entry is refused, and the flag named.
            with pytest.raises(SystemExit):
                cli.parse_arguments(["--algorithm", name])
            assert f"--algorithm {name} needs --{setting}" in capsys.readouterr().err


def test_an_unknown_name_lists_the_known_ones(capsys: pytest.CaptureFixture[str]) -> None:
    with pytest.raises(CalibrationError, match=r"unknown algorithm hill \(lhs, sceua, .*, dds, glue, nsga2\)"):
        algorithms.algorithm("hill")
    with pytest.raises(SystemExit):
        cli.parse_arguments(["--algorithm", "hill"])
    assert "invalid choice: 'hill'" in capsys.readouterr().err


@pytest.mark.parametrize("name, minimum, planned", TABLE, ids=[row[0] for row in TABLE])
def test_minimum_and_planned_trials(name: str, minimum: int, planned: Planned) -> None:
    entry = algorithms.algorithm(name)
    assert entry.minimum_trials(6) == minimum
    iterations = 3 if "iterations" in entry.takes else 1
    assert entry.planned(Settings(70, iterations=iterations), 6) == planned
    # The fewest trials still plan some.
    assert entry.planned(Settings(minimum), 6).trials >= 1


@pytest.mark.parametrize("setting, flags, expected", [("iterations", ["--iterations", "2"], ["sufi2"]),
                                                     ("behavioural", ["--behavioural", "0.5"], ["sufi2", "glue"])])
def test_a_setting_goes_with_the_entries_that_take_it(setting: str, flags: list[str], expected: list[str],
                                                      capsys: pytest.CaptureFixture[str]) -> None:
    takers = [name for name in algorithms.names() if setting in algorithms.algorithm(name).takes]
    assert takers == expected
    for name in algorithms.names():
        if name in takers:
            cli.parse_arguments(["--algorithm", name, *flags])
            continue
        with pytest.raises(SystemExit):
            cli.parse_arguments(["--algorithm", name, *flags])
        assert f"--{setting} goes with --algorithm {' or '.join(expected)}" in capsys.readouterr().err


def _run(out: Path, trials: int) -> list[dict[str, str]]:
    pytest.importorskip("spotpy")
    from utility_calibration import job

    job.calibrate(job.Options(out=out, algorithm="dds", trials=trials, workers=2, progress=False), say=lambda line: None)
    with (out / "trials.csv").open(newline="", encoding="utf-8") as table:
        return sorted(csv.DictReader(table), key=lambda row: int(row["trial"]))


def test_dds_runs_the_trials_asked_for_on_the_sample(tmp_path: Path) -> None:
    rows = _run(tmp_path / "a", 9)
    assert [int(row["trial"]) for row in rows] == list(range(1, 10)) and {row["status"] for row in rows} == {"ok"}
    summary = json.loads((tmp_path / "a" / "summary.json").read_text(encoding="utf-8"))
    assert summary["algorithm"] == "dds" and summary["trials"] == 9
    # Greedy: after its random starts, each trial perturbs the best so far;
    # the same seed takes the same path.
    labels = [label for label in rows[0] if "__" in label]
    again = _run(tmp_path / "b", 9)
    assert [[row[label] for label in labels] for row in again] == [[row[label] for label in labels] for row in rows]
