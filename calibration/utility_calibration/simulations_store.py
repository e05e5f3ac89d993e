"""simulations.parquet: the simulated series of every trial that ran, as a
folder of Parquet files that pandas reads in one call
(``pandas.read_parquet(out / "simulations.parquet")``): a row per trial,
series and printed date, with the columns trial, series, date and value.

Each trial is one small file, written whole under a hidden name and then
renamed to a name of its own (pyarrow's readers skip names that start with
"." or "_", so a file being written is never read). Every CHUNK trials'
files are merged into one, which is written the same way before the small
ones are removed: a kill between the two leaves those trials in both, and
the readers here drop such duplicates by trial and series; --resume writes
the folder again without them. The folder holds an empty file with the
columns, so that it reads before its first trial too.

pyarrow is imported here alone: a command without it writes simulations.csv
alone (``available``)."""

from __future__ import annotations

import datetime
import os
from array import array
import secrets
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any, Iterable, Mapping, Sequence

import numpy as np
import numpy.typing as npt

from .errors import CalibrationError

if TYPE_CHECKING:
    from pandas import DataFrame

STORE = "simulations.parquet"
SCHEMA = "schema.parquet"
CHUNK = 64  # trials a merged file holds: about 2 MB of three daily series over ten years
COMPRESSION = "zstd"  # the model prints a few digits: its values compress to about a third


def available() -> bool:
    """pyarrow is installed."""
    try:
        import pyarrow.parquet  # noqa: F401
    except ImportError:
        return False
    return True


def _arrow() -> Any:
    try:
        import pyarrow
        import pyarrow.parquet
    except ImportError:
        raise CalibrationError("pyarrow is not installed: pip install 'swat-utility[calibration]'") from None
    return pyarrow


def _days(dates: Sequence[datetime.date]) -> npt.NDArray[np.datetime64]:
    # Milliseconds, the coarsest unit of Parquet's timestamps (what pyarrow reads back).
    return np.array([d.isoformat() for d in dates], dtype="datetime64[D]").astype("datetime64[ms]")


def _column(kind: Any, values: npt.NDArray[Any]) -> Any:
    """VALUES (a NumPy array of KIND's width) as an Arrow array, from its
    buffer. pyarrow.array would first look for pandas, to see whether it
    was given a pandas Series, and warn of a pandas it finds too old."""
    pa = _arrow()
    values = np.ascontiguousarray(values)
    return pa.Array.from_buffers(kind, len(values), [None, pa.py_buffer(values)])


def _strings(names: Sequence[str]) -> Any:
    pa = _arrow()
    encoded = [name.encode("utf-8") for name in names]
    offsets = np.cumsum([0, *(len(e) for e in encoded)], dtype=np.int32)
    return pa.Array.from_buffers(pa.string(), len(names), [None, pa.py_buffer(offsets), pa.py_buffer(b"".join(encoded))])


def _hidden(path: Path) -> Path:
    return path.with_name(f".{path.name}.{os.getpid()}.{secrets.token_hex(8)}.tmp")


def remove(folder: Path) -> None:
    """The store in FOLDER gone (its files, then the folder if that leaves
    it empty); nothing where there is none."""
    if not folder.is_dir():
        return
    for path in folder.iterdir():
        if path.suffix in (".parquet", ".tmp") and path.is_file():
            path.unlink(missing_ok=True)
    try:
        folder.rmdir()
    except OSError:
        pass  # a file of somebody else's is left, with its folder


class SimulationsStore:
    """The store in FOLDER for the SERIES (in this order) at the printed
    DATES, written trial by trial."""

    def __init__(self, folder: Path, series: Sequence[str], dates: Sequence[datetime.date], chunk: int | None = None) -> None:
        pa = _arrow()
        self.folder = folder
        self.series = list(series)
        self.steps = len(dates)
        self.chunk = chunk or CHUNK
        codes = _column(pa.int32(), np.repeat(np.arange(len(self.series), dtype=np.int32), self.steps))
        self._series = pa.DictionaryArray.from_arrays(codes, _strings(self.series))
        self._dates = _column(pa.timestamp("ms"), np.tile(_days(dates), len(self.series)).view(np.int64))
        self.schema = pa.schema([("trial", pa.int32()), ("series", self._series.type), ("date", self._dates.type),
                                 ("value", pa.float64())])
        self._parts: list[tuple[Path, Any]] = []  # the trials' own files since the last merge, with their tables

    def table(self, trial: int, simulated: Mapping[str, Sequence[float]]) -> Any:
        """TRIAL's rows."""
        pa = _arrow()
        values = np.concatenate([np.asarray(simulated[name], dtype=np.float64) for name in self.series])
        if len(values) != len(self._dates):
            raise ValueError(f"trial {trial}: {len(values)} simulated values, not {len(self._dates)}")
        return pa.Table.from_arrays([_column(pa.int32(), np.full(len(values), trial, dtype=np.int32)), self._series,
                                     self._dates, _column(pa.float64(), values)], schema=self.schema)

    def _write(self, path: Path, tables: Iterable[Any]) -> None:
        """PATH's TABLES, a row group each, in one step: written under a
        hidden name and renamed, to a name no file has (a rename over a
        file would make some file systems write it to the disk at once)."""
        pq = _arrow().parquet
        temporary = _hidden(path)
        try:
            with pq.ParquetWriter(temporary, self.schema, compression=COMPRESSION) as writer:
                for table in tables:
                    writer.write_table(table)
            os.replace(temporary, path)
        finally:
            temporary.unlink(missing_ok=True)

    def start(self) -> None:
        """An empty store, in place of any earlier one."""
        self.folder.mkdir(exist_ok=True)
        self._remove([p for p in self.folder.iterdir() if p.suffix in (".parquet", ".tmp") and p.is_file()])
        self._write(self.folder / SCHEMA, [])
        self._parts = []

    def append(self, trial: int, simulated: Mapping[str, Sequence[float]]) -> None:
        """TRIAL's series, in a file of its own; the last CHUNK trials'
        files merged into one once there are as many."""
        table = self.table(trial, simulated)
        path = self.folder / f"trial-{trial:06d}.parquet"
        if path.exists():
            # The trial again (a resume's): its earlier file is not to be replaced in place.
            path = self.folder / f"trial-{trial:06d}-{secrets.token_hex(4)}.parquet"
        self._write(path, [table])
        self._parts.append((path, table))
        if len(self._parts) >= self.chunk:
            self.merge()

    def merge(self) -> None:
        """The trials' own files since the last merge as one file."""
        if len(self._parts) < 2:
            return
        pa = _arrow()
        numbers = [int(table.column("trial")[0].as_py()) for _, table in self._parts]
        path = self.folder / f"trials-{min(numbers):06d}-{max(numbers):06d}-{secrets.token_hex(4)}.parquet"
        self._write(path, [pa.concat_tables([table for _, table in self._parts])])
        parts, self._parts = self._parts, []
        self._remove([p for p, _ in parts])

    def replace(self, trials: Iterable[tuple[int, Mapping[str, Sequence[float]]]]) -> None:
        """The store anew with TRIALS alone (a resume's, which drops the
        trials the interruption cut short and any duplicate a merge left):
        one file, CHUNK trials to a row group, that replaces every other."""
        pa = _arrow()
        self.folder.mkdir(exist_ok=True)
        earlier = [p for p in self.folder.iterdir() if p.suffix in (".parquet", ".tmp") and p.name != SCHEMA and p.is_file()]
        if not (self.folder / SCHEMA).exists():
            self._write(self.folder / SCHEMA, [])
        listed = list(trials)
        if listed:
            numbers = [number for number, _ in listed]
            path = self.folder / f"trials-{min(numbers):06d}-{max(numbers):06d}-{secrets.token_hex(4)}.parquet"
            groups = (pa.concat_tables([self.table(n, s) for n, s in listed[i:i + self.chunk]])
                      for i in range(0, len(listed), self.chunk))
            self._write(path, groups)
        self._remove(earlier)
        self._parts = []

    def close(self) -> None:
        """The last trials' files merged. A merge that fails leaves them as
        they are, which reads the same."""
        try:
            self.merge()
        except OSError:
            pass

    @staticmethod
    def _remove(paths: Iterable[Path]) -> None:
        for path in paths:
            path.unlink(missing_ok=True)


@dataclass(frozen=True)
class Stored:
    """A store read back: the trials' numbers and series names (a row
    each, sorted by trial and then by the series' order), the printed
    dates and the values (a row each, a column per date)."""

    trials: npt.NDArray[np.int64]
    series: list[str]
    dates: npt.NDArray[np.datetime64]
    values: npt.NDArray[np.float64]

    def by_trial(self) -> dict[int, dict[str, array[float]]]:
        found: dict[int, dict[str, array[float]]] = {}
        for trial, name, row in zip(self.trials.tolist(), self.series, self.values):
            found.setdefault(int(trial), {})[name] = array("d", np.ascontiguousarray(row, dtype=np.float64).tobytes())
        return found

    def frame(self) -> DataFrame:
        """As simulations.csv reads: indexed by trial and series, a column per date."""
        import pandas

        index = pandas.MultiIndex.from_arrays([self.trials, self.series], names=["trial", "series"])
        # As the CSV's header of ISO dates becomes its columns.
        columns = pandas.to_datetime(np.datetime_as_string(self.dates, unit="D").tolist()).rename("date")
        return pandas.DataFrame(self.values, index=index, columns=columns, copy=False)


def read(folder: Path, dates: Sequence[datetime.date] | None = None) -> Stored:
    """The store in FOLDER, each trial's series once. DATES: the printed
    dates every series must have (an earlier run's other project is
    refused); None: those of the store's first series, which every other
    must have too."""
    pa = _arrow()
    pq = pa.parquet
    # The files pyarrow's own reader of the folder reads: the hidden ones
    # are being written. (Its reader would look for pandas, as pyarrow.array does.)
    files = sorted(p for p in folder.glob("*.parquet") if not p.name.startswith((".", "_")))
    try:
        table = pa.concat_tables([pq.ParquetFile(path).read() for path in files]) if files else None
    except (OSError, ValueError, pa.ArrowException) as error:
        raise CalibrationError(f"cannot read {folder}: {error}") from None
    if table is None:
        raise CalibrationError(f"cannot read {folder}: it holds no Parquet file")
    table = table.unify_dictionaries()
    series = table.column("series").combine_chunks()
    if not isinstance(series, pa.DictionaryArray):
        raise CalibrationError(f"cannot read {folder}: its series column is not the command's")
    names = series.dictionary.to_pylist()
    codes = series.indices.to_numpy(zero_copy_only=False)
    trials = table.column("trial").to_numpy()
    days = table.column("date").to_numpy().astype("datetime64[ms]", copy=False)
    values = table.column("value").to_numpy()
    # The files hold whole trials, one after another: every series of the
    # trial in turn, each at every printed date in order.
    width = len(names)
    if len(trials) == 0:
        return Stored(np.array([], dtype=np.int64), [], _days(dates or []), np.empty((0, len(dates or []))))
    if dates is not None:
        steps = len(dates)
    else:
        changes = np.flatnonzero(trials != trials[0])
        steps = (int(changes[0]) if len(changes) else len(trials)) // max(width, 1)
    block = width * steps
    if block == 0 or len(trials) % block:
        raise CalibrationError(f"{folder} was made for other series or printed dates")
    expected = _days(dates) if dates is not None else days[:steps]
    count = len(trials) // block
    by_block = trials.reshape(count, block)
    if not ((by_block == by_block[:, :1]).all()
            and (codes.reshape(count, width, steps) == np.arange(width)[None, :, None]).all()
            and (days.reshape(count * width, steps) == expected[None, :]).all()):
        raise CalibrationError(f"{folder} was made for other series or printed dates")
    # A trial a kill during a merge left twice is read once.
    numbers, first = np.unique(by_block[:, 0], return_index=True)
    blocks = values.reshape(count, block)
    in_order = len(numbers) == count and bool((first == np.arange(count)).all())
    kept = (blocks if in_order else blocks[first]).reshape(len(numbers) * width, steps)
    return Stored(np.repeat(numbers.astype(np.int64), width), names * len(numbers), expected, kept)
