"""Messages that say what to fix: each mistake a new user makes ends with
one line that names the bad input and the way out, and exit status 2."""

import os
import shutil
import stat
import sys
from pathlib import Path

import pytest

pytest.importorskip("spotpy")

from utility_calibration import cli, job, kinds  # noqa: E402
from utility_calibration.processes import error_line, last_words  # noqa: E402

SAMPLE = job.SAMPLE


@pytest.fixture
def sample(tmp_path):
    folder = tmp_path / "project"
    shutil.copytree(SAMPLE, folder)
    return folder


def not_executable(tmp_path):
    path = tmp_path / "swat2012"
    path.write_text("#!/bin/sh\necho hello\n")
    path.chmod(stat.S_IRUSR | stat.S_IWUSR)
    return path


def silent_model(tmp_path):
    # exits 0 and prints nothing: SWAT always ends with its completion line
    path = tmp_path / "silent.py"
    path.write_text("")
    wrapper = tmp_path / ("silent.cmd" if os.name == "nt" else "silent")
    if os.name == "nt":
        wrapper.write_text(f'@"{sys.executable}" "{path}"\r\n')
    else:
        wrapper.write_text(f'#!/bin/sh\nexec "{sys.executable}" "{path}"\n')
        wrapper.chmod(0o755)
    return wrapper


MESSAGES = [
    # the model's file is there but may not run, and the line says how to fix it
    pytest.param(lambda tmp, project: ["--swat", str(not_executable(tmp))], None, "is not executable: chmod +x",
                 marks=pytest.mark.skipif(os.name == "nt", reason="Windows has no execute bit")),
    # a limits line whose min is above its max says so, not "expected NAME min max"
    (lambda tmp, project: ["--limits", str(_write(tmp / "limits.txt", "CN2 98 35\n"))], None,
     "CN2's min 98 is above its max 35"),
    # a filter that matches nothing lists what the project has
    (lambda tmp, project: [], "r__CN2.mgt landuse=CORN -0.1 0.1", "the project has landuse FRSD"),
    (lambda tmp, project: [], "r__CN2.mgt hydgrp=A,B -0.1 0.1", "the project has hydgrp C"),
    # a name put in the wrong kind of file: where it lives
    (lambda tmp, project: [], "v__ALPHA_BF.hru 0 1", "ALPHA_BF is in the .gw files: v__ALPHA_BF.gw"),
    # a model that printed nothing is said to have printed nothing
    (lambda tmp, project: ["--swat", str(silent_model(tmp))], None, "did not complete"),
    # a validation period after the simulated period lies outside it, not over the calibration period
    (lambda tmp, project: ["--validation", "2030-01-01:2030-12-31"], None,
     "the validation period (2030-01-01 to 2030-12-31) lies outside the simulated period, 1983-01-01 to 1985-12-31"),
    # a missing-value code read as a flow: the file, the line, the value, and the flag that takes it as a gap
    (lambda tmp, project: ["--observed", str(_write(tmp / "codes.csv", "date,flow\n1983-01-01,1.5\n# gauge down\n"
                                                    "1983-01-02,-999\n1983-01-03,1.4\n"))], None,
     "codes.csv line 4: -999 is below 0, which FLOW_OUTcms cannot be: if it marks a missing value, --missing -999 takes "
     "it as a gap"),
    # the results folder inside the project
    (lambda tmp, project: ["--out", str(project / "TxtInOut" / "results")], None,
     "results lies inside the project"),
]


def _write(path, text):
    path.write_text(text)
    return path


@pytest.mark.parametrize("flags, line, message", MESSAGES)
def test_a_message_says_what_to_fix(sample, tmp_path, capsys, flags, line, message):
    table = sample / "parameters.txt"
    if line is not None:
        table.write_text(line + "\n")
    argv = ["--project", str(sample / "TxtInOut"), "--observed", str(sample / "observed_flow.csv"),
            "--parameters", str(table), "--out", str(tmp_path / "out"), "--trials", "2", "--no-progress",
            *flags(tmp_path, sample)]
    status = cli.main(argv)
    err = capsys.readouterr().err
    assert status == 2
    assert err.count("\n") == 1 and err.startswith("utility-calibrate: error: ") and message in err, err


# Every command-line error is one line, ending with where to read more;
# argparse's own texts differ between Python versions, so their start is given.
COMMAND_LINE = [
    (["--trials", "x"], "argument --trials: invalid int value: 'x'"),
    (["--missing", "gap"], "argument --missing: invalid float value: 'gap'"),
    (["--algorithm", "hill"], "argument --algorithm: invalid choice: 'hill'"),
    (["--resume", "--overwrite"], "argument --overwrite: not allowed with argument --resume"),
    (["--flow"], "unrecognized arguments: --flow"),
    (["--trials", "0"], "--trials must be at least 1"),
    (["--iterations", "2"], "--iterations goes with --algorithm sufi2"),
    (["--algorithm", "glue"], "--algorithm glue needs --behavioural"),
    (["--cluster", "pbs"], "argument --cluster: invalid choice: 'pbs'"),
    (["--cluster", "slurm", "--scheduler", "tcp://127.0.0.1:8786"], "argument --scheduler: not allowed with argument --cluster"),
    (["--queue", "long"], "--queue goes with --cluster slurm"),
    (["--memory", "4GB"], "--memory goes with --cluster slurm"),
    (["--cluster", "slurm", "--walltime", "2h"], "--walltime '2h': give SLURM's time, such as 90 (minutes), 12:00:00"),
    (["--cluster", "slurm", "--memory", "plenty"], "--memory 'plenty': give a size such as 4GB"),
    (["--cluster", "slurm", "--queue", "a b"], "--queue 'a b': give a queue's name"),
]


@pytest.mark.parametrize("argv, message", COMMAND_LINE)
def test_a_command_line_error_is_one_line(capsys, argv, message):
    with pytest.raises(SystemExit) as ended:
        cli.parse_arguments(argv)
    err = capsys.readouterr().err
    assert ended.value.code == 2
    assert err.startswith(f"utility-calibrate: error: {message}") and err.endswith("; see utility-calibrate --help\n"), err
    assert err.count("\n") == 1, err


def test_the_version_is_the_distribution_s(capsys):
    from importlib import metadata
    import re

    import utility_calibration

    version = metadata.version("swat-utility")
    pyproject = (Path(__file__).resolve().parents[2] / "pyproject.toml").read_text(encoding="utf-8")
    assert re.search(r'^version = "(.*)"$', pyproject, re.M).group(1) == version == utility_calibration.__version__
    with pytest.raises(SystemExit) as ended:
        cli.parse_arguments(["--version"])
    assert ended.value.code == 0
    assert capsys.readouterr().out == f"utility-calibrate {version} (swat-utility {version})\n"


@pytest.mark.parametrize("stdout, stderr, expected", [
    # a SWAT+ run that aborts: its reason on standard output, a backtrace on standard error
    ("  Error: basin_salt print object is duplicated in the input file print.prt.  Aborting\n",
     "Program received signal SIGSEGV\nBacktrace for this error:\n#0  0x7f1 in ???\n#4  0x68f44a in main\n",
     "Error: basin_salt print object is duplicated in the input file print.prt.  Aborting"),
    # no line reads as an error: the last line printed
    ("reading file.cio\nreading fig.fig\n", "", "reading fig.fig"),
    # an error on standard error after ordinary progress on standard output
    ("day 1\nday 2\n", "forrtl: severe (24): end-of-file during read, unit 12, file 000010001.sol\n",
     "forrtl: severe (24): end-of-file during read, unit 12, file 000010001.sol"),
    # nothing at all
    ("", "\n", "it printed nothing"),
])
def test_the_model_s_reason_is_its_error_line(stdout, stderr, expected):
    assert error_line(stdout, stderr) == expected


def test_a_model_that_printed_nothing_is_said_so():
    assert last_words("") == "it printed nothing"
    assert last_words("a\nb\n") == "its last line is 'b'"


@pytest.mark.parametrize("below", ["TxtInOut", "Scenarios/Default/TxtInOut"])
def test_the_project_is_found_below_its_root(tmp_path, below):
    # the folder above TxtInOut, and an ArcSWAT or QSWAT project's root
    shutil.copytree(SAMPLE / "TxtInOut", tmp_path / "root" / below)
    kind = kinds.kind_of(tmp_path / "root")
    assert kind.find(tmp_path / "root") == (tmp_path / "root" / below).resolve()
