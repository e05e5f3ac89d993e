import shutil
from pathlib import Path

import pytest

import utility_calibration


@pytest.fixture
def sample(tmp_path):
    """A copy of the bundled sample that a test may change."""
    folder = tmp_path / "project"
    shutil.copytree(Path(utility_calibration.__file__).parent / "sample", folder)
    return folder
