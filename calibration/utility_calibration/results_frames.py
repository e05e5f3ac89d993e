"""A results folder read back as pandas DataFrames, for scripts and
notebooks: the one a run just wrote or one left by an earlier run (of the
command or of the API), finished or not.

The files are the command's own (results.py, report.py); nothing here
writes. pandas is imported when a frame is first asked for, so that the
command, which never asks, runs without it.
"""

from __future__ import annotations

import json
from functools import cached_property
from pathlib import Path
from typing import TYPE_CHECKING, Any, Sequence

from .errors import CalibrationError
from .results import SIMULATIONS, STATUS, TRIALS
from . import simulations_store

if TYPE_CHECKING:
    from pandas import DataFrame

BEST, SUMMARY_JSON, SUMMARY_TEXT = "best.csv", "summary.json", "summary.txt"
BOUNDS = ("lower", "upper")


def _pandas() -> Any:
    try:
        import pandas
    except ImportError:
        raise CalibrationError("pandas is not installed: pip install 'swat-utility[calibration]'") from None
    return pandas


class CalibrationResults:
    """The results folder of a calibration run. Each frame is read from its
    file when first asked for, and kept.

    ``lines`` are summary.txt's lines (what the command prints at the end);
    ``messages`` the lines a run said on its way (the notes on the table,
    the run's description, each SUFI-2 iteration's line), for the object a
    run returns."""

    def __init__(self, folder: Path, lines: Sequence[str] | None = None, messages: Sequence[str] = ()) -> None:
        self.folder = Path(folder)
        self._lines = None if lines is None else list(lines)
        self.messages = list(messages)

    @classmethod
    def open(cls, folder: str | Path) -> CalibrationResults:
        """The results in FOLDER, which an earlier run wrote."""
        path = Path(folder)
        if not path.is_dir():
            raise CalibrationError(f"no results folder {path}")
        if not (path / TRIALS).is_file():
            raise CalibrationError(f"{path} holds no {TRIALS}: it is no results folder of a calibration run")
        return cls(path)

    def __repr__(self) -> str:
        return f"CalibrationResults({str(self.folder)!r}: {self.status or 'no status'})"

    def _path(self, name: str) -> Path:
        path = self.folder / name
        if not path.is_file():
            raise CalibrationError(f"{self.folder} holds no {name}: the run has not completed "
                                   f"({self.status or 'no status.txt'})")
        return path

    def _csv(self, name: str, **how: Any) -> DataFrame:
        pandas = _pandas()
        # The files hold each double as the shortest text that reads back as
        # the same double, and so must the frames: pandas before 3 reads
        # that way only when asked (3 does by default, and warns when asked).
        if int(pandas.__version__.split(".")[0]) < 3:
            how["float_precision"] = "round_trip"
        try:
            return pandas.read_csv(self._path(name), **how)
        except (OSError, ValueError) as error:
            raise CalibrationError(f"cannot read {self.folder / name}: {error}") from None

    @property
    def status(self) -> str:
        """status.txt: running, complete (with the count of trials) or failed
        (with the reason); empty where there is none."""
        try:
            return (self.folder / STATUS).read_text(encoding="utf-8").strip()
        except OSError:
            return ""

    @property
    def lines(self) -> list[str]:
        """summary.txt's lines."""
        if self._lines is None:
            self._lines = self._path(SUMMARY_TEXT).read_text(encoding="utf-8").splitlines()
        return self._lines

    @cached_property
    def trials(self) -> DataFrame:
        """trials.csv, indexed by trial: iteration, status, reason, copy, each
        parameter's value, the objective, the scores and the seconds."""
        return self._csv(TRIALS, index_col="trial")

    @cached_property
    def simulations(self) -> DataFrame:
        """The simulated series: a row per trial and series (indexed by
        both, sorted by trial where they come from simulations.parquet), a
        column per printed date. From simulations.parquet, which reads many
        times faster, where the run wrote one and pyarrow is installed;
        from simulations.csv otherwise (an earlier version's results)."""
        store = self.folder / simulations_store.STORE
        if store.is_dir() and (simulations_store.available() or not (self.folder / SIMULATIONS).is_file()):
            _pandas()
            return simulations_store.read(store).frame()
        frame = self._csv(SIMULATIONS, index_col=["trial", "series"])
        frame.columns = _pandas().to_datetime(frame.columns).rename("date")
        return frame

    @cached_property
    def best(self) -> DataFrame:
        """best.csv, indexed by date: NAME_observed and NAME_simulated of the
        best trial for each series, and NAME_lower and NAME_upper where the
        algorithm gives a band; NaN where a value is missing."""
        return self._csv(BEST, index_col="date", parse_dates=["date"])

    @cached_property
    def bands(self) -> DataFrame | None:
        """The band of each series (SUFI-2's last 95PPU, GLUE's), indexed by
        date, columns (series, lower or upper); None for an algorithm that
        gives none."""
        best = self.best
        columns = [c for c in best.columns if c.rsplit("_", 1)[-1] in BOUNDS]
        if not columns:
            return None
        frame = best[columns].copy()
        frame.columns = _pandas().MultiIndex.from_tuples([tuple(c.rsplit("_", 1)) for c in columns],
                                                         names=["series", "bound"])
        return frame

    @cached_property
    def summary(self) -> dict[str, Any]:
        """summary.json."""
        path = self._path(SUMMARY_JSON)
        try:
            data: dict[str, Any] = json.loads(path.read_text(encoding="utf-8"))
        except (OSError, ValueError) as error:
            raise CalibrationError(f"cannot read {path}: {error}") from None
        return data

    @cached_property
    def indices(self) -> DataFrame | None:
        """Sobol's (S1, S1_conf, ST, ST_conf) or Morris' (mu_star,
        mu_star_conf, mu, sigma) indices by parameter; None for the other
        algorithms."""
        found = self.summary.get("indices")
        if found is None:
            return None
        frame = _pandas().DataFrame.from_dict(found["values"], orient="index", dtype=float)
        frame.index.name = "parameter"
        return frame

    @cached_property
    def iterations(self) -> DataFrame | None:
        """SUFI-2's iterations, indexed by iteration: trials, failed,
        behavioural, best_trial, best_objective, and SERIES.PERIOD.p_factor
        and SERIES.PERIOD.r_factor; None for the other algorithms."""
        found = self.summary.get("iterations")
        if found is None:
            return None
        rows = []
        for entry in found:
            row = {key: entry[key] for key in ("iteration", "trials", "failed", "behavioural", "best_trial",
                                                "best_objective")}
            for factor in ("p_factor", "r_factor"):
                for period, by_series in entry[factor].items():
                    row.update({f"{name}.{period}.{factor}": value for name, value in by_series.items()})
            rows.append(row)
        return _pandas().DataFrame(rows).set_index("iteration").astype({"best_objective": float})

    @cached_property
    def ranges(self) -> DataFrame | None:
        """SUFI-2's ranges, indexed by iteration and parameter: low and high
        (sampled), suggested_low and suggested_high (the next iteration's),
        kept (the range stayed), and the sensitivity's t and p; None for the
        other algorithms."""
        found = self.summary.get("iterations")
        if found is None:
            return None
        rows = []
        for entry in found:
            kept = set(entry["kept"])
            for label, (low, high) in entry["ranges"].items():
                suggested = entry["suggested"][label]
                sensitivity = entry["sensitivity"][label]
                rows.append({"iteration": entry["iteration"], "parameter": label, "low": low, "high": high,
                             "suggested_low": suggested[0], "suggested_high": suggested[1], "kept": label in kept,
                             "t": sensitivity["t"], "p": sensitivity["p"]})
        frame = _pandas().DataFrame(rows).set_index(["iteration", "parameter"])
        return frame.astype({"t": float, "p": float})

    @cached_property
    def pareto(self) -> DataFrame | None:
        """The rows of ``trials`` on NSGA-II's Pareto front; None for the
        other algorithms."""
        numbers = self.summary.get("pareto")
        if numbers is None:
            return None
        return self.trials.loc[list(numbers)]
