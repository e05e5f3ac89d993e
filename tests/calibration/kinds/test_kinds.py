"""The list of kinds: each kind recognises its own projects, and a kind
from outside the package (the bucket of bucket_kind.py) is calibrated by
the command's phases once registered, with no change to the package."""

import csv
import datetime
import hashlib
import math
from pathlib import Path

import pytest

pytest.importorskip("spotpy")

from bucket_kind import BUCKET, make_project, simulate  # noqa: E402
from utility_calibration import job, kinds  # noqa: E402
from utility_calibration.errors import CalibrationError  # noqa: E402
from utility_calibration.options import Options  # noqa: E402

SAMPLE = Path(job.SAMPLE)
SWATPLUS = Path(__file__).resolve().parents[3] / ".." / "shared" / "swatplus-project"
TRUTH = {"K": 0.42, "STORAGE": 12.0}


@pytest.fixture
def bucket():
    kinds.register(BUCKET)
    yield BUCKET
    kinds.unregister(BUCKET)


def tree_hash(folder: Path) -> str:
    digest = hashlib.sha256()
    for path in sorted(folder.rglob("*")):
        digest.update(str(path.relative_to(folder)).encode())
        if path.is_file():
            digest.update(path.read_bytes())
    return digest.hexdigest()


@pytest.mark.parametrize("make, expected", [
    # the bundled sample, by its folder or its TxtInOut
    (lambda tmp: SAMPLE, "SWAT2012"),
    (lambda tmp: SAMPLE / "TxtInOut", "SWAT2012"),
    # a registered kind is asked first, and takes only its own projects
    (lambda tmp: make_project(tmp / "bucket"), "bucket"),
])
def test_each_kind_recognises_its_projects(bucket, tmp_path, make, expected):
    assert kinds.kind_of(make(tmp_path)).name == expected


def test_the_swatplus_project_is_swatplus():
    if not (SWATPLUS / "file.cio").is_file() and not (SWATPLUS / "TxtInOut").is_dir():
        pytest.skip("the SWAT+ sample project is not beside the clone")
    assert kinds.kind_of(SWATPLUS.resolve()).name == "SWAT+"


@pytest.mark.parametrize("name, message", [
    ("missing", "no project folder"),
    ("empty", "no file.cio in it"),
])
def test_a_folder_no_kind_takes_is_refused(tmp_path, name, message):
    if name == "empty":
        (tmp_path / name).mkdir()
    with pytest.raises(CalibrationError, match=message):
        kinds.kind_of(tmp_path / name)


def test_unregistered_the_bucket_is_no_project(tmp_path):
    with pytest.raises(CalibrationError, match="no file.cio"):
        kinds.kind_of(make_project(tmp_path / "bucket"))


def test_a_whole_calibration_of_a_new_kind(bucket, tmp_path):
    origin = make_project(tmp_path / "bucket")
    before = tree_hash(origin)
    rain = [float(v) for v in (origin / "rain.txt").read_text().split()]
    observed = tmp_path / "observed.csv"
    flows = simulate(rain, TRUTH["K"], TRUTH["STORAGE"])
    observed.write_text("date,flow\n" + "".join(f"{day},{flow!r}\n" for day, flow in zip(_days(len(flows)), flows)))
    table = tmp_path / "table.txt"
    table.write_text("v__K.par 0.05 0.95\nv__STORAGE.par 0 30\n")
    out = tmp_path / "out"
    lines = job.calibrate(Options(project=origin, observed=observed, parameters=table, trials=60, out=out,
                                  progress=False, seed=3), say=lambda line: None)
    assert any("bucket model" in line for line in lines)
    # the kind names its own objects: the report says "bucket 1", not a reach
    assert any("outflow of bucket 1" in line for line in lines)
    with (out / "trials.csv").open(newline="") as stream:
        rows = list(csv.DictReader(stream))
    assert len(rows) == 60 and {r["status"] for r in rows} == {"ok"}
    best = max(rows, key=lambda r: float(r["objective"]))
    # The outflow depends on K sharply: the best of 60 Latin hypercube sets lies near the truth.
    assert float(best["objective"]) > 0.9
    assert math.isclose(float(best["v__K.par"]), TRUTH["K"], abs_tol=0.1)
    # The origin is never written; the working copies are gone.
    assert tree_hash(origin) == before
    assert not list(out.glob("work-*"))


def _days(count):
    start = datetime.date(2001, 1, 1)
    return [(start + datetime.timedelta(days=n)).isoformat() for n in range(count)]
