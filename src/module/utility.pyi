"""Swat utility plugin"""

import numpy
import numpy.typing

# Every argument is positional only: the functions refuse keywords, even the
# rendered names arg0, arg1, ... The names below say what each argument is.
# Paths and names typed `str` also accept bytes at run time (taken byte for
# byte); the annotations follow the signatures the module renders.

def read_value_swat(
    folder: str,
    file_name: str,
    parameter_names: list[str],
    locators: list[str],
    key_with_file: int,
    /,
) -> dict[str, list[float]]:
    """A function that reads and processes file data based on regex patterns."""

def read_simulation(
    file_path: str,
    column: int,
    object_number: int,
    object_count: int,
    first_line: int,
    last_line: int,
    /,
) -> list[float]:
    """A function that reads the 6th column from a file and returns as a numpy array"""

def copy_origin_to_tmp(origin_folder: str, tmp_folder: str, /) -> None:
    """A function that copies the origin folder to the tmp folder"""

def write_value_to_file(
    folder: str,
    file_name: str,
    parameter_names: list[str],
    base_values: dict[str, str],
    value_indices: list[int],
    change_methods: list[int],
    locators: list[str],
    real_valued: list[int],
    values: numpy.typing.NDArray[numpy.float64],
    /,
) -> None:
    """A function that writes the value to the file"""
