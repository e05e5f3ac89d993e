"""What the test files share: the SWAT layouts and the model's reads, the
reference edits, the writer's call, isolated calls, the system's messages,
and the native check programs' build."""

from pathlib import Path

# The repository's root: the test files reach the project's own files from
# here, whichever folder of tests/ holds them.
REPO = Path(__file__).resolve().parents[2]

# Real SWAT2012 input files (HUC8 07010101, MIT; see the NOTICE beside
# them): the sample project the package ships, read where the repository
# keeps it.
SAMPLE_TXTINOUT = REPO / "calibration" / "utility_calibration" / "sample" / "TxtInOut"
