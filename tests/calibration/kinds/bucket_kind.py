"""A third kind of project, made only of what the contract asks: a linear
reservoir ("bucket") fed by a rain series, whose two parameters live in
bucket.par and whose daily outflow the model prints to bucket.out.

A project is a folder holding bucket.cio (the first day and the number of
days), rain.txt (a value a day), bucket.par (NAME value lines); the model
runs in this process. Nothing of the package is changed to calibrate it:
the tests register this kind and run the command's phases on it."""

from __future__ import annotations

import datetime
from dataclasses import dataclass
from pathlib import Path
from typing import Sequence

from utility_calibration.contract import Limits, Model, Parameter, Plan, Reader, Values
from utility_calibration.errors import CalibrationError
from utility_calibration.series import SeriesDefinition
from utility_calibration.tables import checked_table, table_range

MARKER = "bucket.cio"
PARAMETERS = "bucket.par"
OUTPUT = "bucket.out"
FLOW = "outflow"


def read_parameters(folder: Path) -> dict[str, float]:
    lines = (folder / PARAMETERS).read_text(encoding="utf-8").split("\n")
    return {name: float(value) for name, value in (line.split() for line in lines if line.strip())}


def simulate(rain: Sequence[float], k: float, storage: float) -> list[float]:
    """Outflow k x storage a day; the bucket starts with STORAGE."""
    flows = []
    for r in rain:
        storage += r
        out = k * storage
        storage -= out
        flows.append(out)
    return flows


def make_project(folder: Path, days: int = 120, k: float = 0.3, storage: float = 5.0) -> Path:
    folder.mkdir(parents=True)
    (folder / MARKER).write_text(f"2001-01-01 {days}\n", encoding="utf-8")
    rain = [10.0 if day % 7 == 0 else (3.0 if day % 5 == 0 else 0.0) for day in range(days)]
    (folder / "rain.txt").write_text("".join(f"{r}\n" for r in rain), encoding="utf-8")
    (folder / PARAMETERS).write_text(f"K {k}\nSTORAGE {storage}\n", encoding="utf-8")
    return folder


@dataclass(frozen=True)
class BucketModel:
    @property
    def description(self) -> str:
        return "the bucket model (a test's)"

    @property
    def is_standin(self) -> bool:
        return True

    def run(self, folder: Path, timeout: float | None = None) -> None:
        values = read_parameters(folder)
        rain = [float(v) for v in (folder / "rain.txt").read_text(encoding="utf-8").split()]
        flows = simulate(rain, values["K"], values["STORAGE"])
        (folder / OUTPUT).write_text("".join(f"{f!r}\n" for f in flows), encoding="utf-8")


@dataclass(frozen=True)
class OutflowReader:
    file_name: str = OUTPUT
    variable: str = FLOW
    object: int = 1

    def read(self, folder: Path) -> list[float]:
        return [float(v) for v in (folder / self.file_name).read_text(encoding="utf-8").split()]


@dataclass(frozen=True)
class ParameterWrite:
    """bucket.par of a trial: each parameter changed from the origin's value."""

    base: tuple[tuple[str, float], ...]
    file_name: str = PARAMETERS

    def touches(self, position: int) -> bool:
        return True

    def apply(self, folder: Path, parameters: Sequence[Parameter], limits: Limits, values: Values) -> None:
        new = dict(self.base)
        for parameter, value in zip(parameters, values):
            new[parameter.name] = parameter.change(new[parameter.name], float(value))
        (folder / self.file_name).write_text("".join(f"{name} {value!r}\n" for name, value in new.items()),
                                             encoding="utf-8")


@dataclass(frozen=True)
class Bucket:
    @property
    def name(self) -> str:
        return "bucket"

    def recognises(self, path: Path) -> bool:
        return (path / MARKER).is_file()

    def find(self, path: Path) -> Path:
        return path.resolve()

    def dates(self, origin: Path, files: Sequence[str]) -> tuple[list[datetime.date], str]:
        first, days = (origin / MARKER).read_text(encoding="utf-8").split()
        start = datetime.date.fromisoformat(first)
        return [start + datetime.timedelta(days=n) for n in range(int(days))], "daily"

    def outlet(self, origin: Path) -> int:
        return 1

    def flow(self, origin: Path) -> tuple[str, str]:
        return OUTPUT, FLOW

    def object_name(self, file_name: str) -> str:
        return "bucket"

    def reader(self, origin: Path, file_name: str, variable: str, number: int, where: str) -> Reader:
        if (file_name, variable, number) != (OUTPUT, FLOW, 1):
            raise CalibrationError(f"{where}: a bucket prints only its {FLOW} to {OUTPUT}")
        return OutflowReader()

    def unit(self, origin: Path, file_name: str, variable: str) -> str | None:
        return "m3/s"

    def table(self, origin: Path, path: Path | None) -> tuple[Parameter, ...]:
        assert path is not None
        known = read_parameters(origin)
        found = []
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            words = line.split()
            if not words:
                continue
            code, _, rest = words[0].partition("__")
            name = rest.removesuffix(".par").upper()
            if name not in known:
                raise CalibrationError(f"{path} line {number}: a bucket has no {name}")
            low, high = table_range(words, f"{path} line {number}", "")
            found.append(Parameter(code, name, "par", low, high))
        return checked_table(found, str(path))

    def limits(self, path: Path | None) -> Limits:
        return {}

    def plan(self, origin: Path, parameters: Sequence[Parameter], series: Sequence[SeriesDefinition]) -> Plan:
        return Plan(tuple(parameters), (ParameterWrite(tuple(read_parameters(origin).items())),), ())

    def check(self, origin: Path, plan: Plan, limits: Limits, scratch: Path) -> None:
        pass

    def model(self, executable: str | None) -> Model:
        return BucketModel()

    def verify(self, origin: Path, plan: Plan, readers: Sequence[tuple[str, Reader]], model: Model, scratch: Path,
               workers: int) -> list[str]:
        return []


BUCKET = Bucket()
