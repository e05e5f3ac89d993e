"""The type stub utility.pyi against the module it describes.

Editors and mypy see only the stub, callers only the module: the two must
agree on every function's arguments, their order and kinds, their types, the
result and the docstring. The module side is read from what it renders in
each function's __doc__, so a change on either side fails here.
"""

import ast
import re
import sys
from pathlib import Path

import pytest

import utility
from support import REPO

SOURCE_STUB = REPO / "src" / "module" / "utility.pyi"

# The module's functions in the order it adds them, with the descriptive
# argument names the stub gives them (the module itself renders arg0, arg1, ...).
FUNCTIONS = {
    "read_value_swat": ["folder", "file_name", "parameter_names", "locators", "key_with_file"],
    "read_simulation": ["file_path", "column", "object_number", "object_count", "first_line", "last_line"],
    "copy_origin_to_tmp": ["origin_folder", "tmp_folder"],
    "write_value_to_file": [
        "folder",
        "file_name",
        "parameter_names",
        "base_values",
        "value_indices",
        "change_methods",
        "locators",
        "real_valued",
        "values",
    ],
}

# pybind11 renders the float64 array argument in its own notation; in a stub
# the same type is NumPy's typing alias.
RENDERED_TO_STUB = {"numpy.ndarray[numpy.float64]": "numpy.typing.NDArray[numpy.float64]"}


def annotation_text(node):
    """The text of a stub annotation, written as pybind11 writes types."""
    if isinstance(node, ast.Name):
        return node.id
    if isinstance(node, ast.Constant):
        return "None" if node.value is None else repr(node.value)
    if isinstance(node, ast.Attribute):
        return f"{annotation_text(node.value)}.{node.attr}"
    if isinstance(node, ast.Subscript):
        inner = node.slice
        if sys.version_info < (3, 9) and isinstance(inner, ast.Index):
            inner = inner.value
        if isinstance(inner, ast.Tuple):
            args = ", ".join(annotation_text(e) for e in inner.elts)
        else:
            args = annotation_text(inner)
        return f"{annotation_text(node.value)}[{args}]"
    if isinstance(node, ast.BinOp) and isinstance(node.op, ast.BitOr):
        return f"{annotation_text(node.left)} | {annotation_text(node.right)}"
    raise AssertionError(f"unexpected annotation node {ast.dump(node)}")


def split_top_level(text):
    """Split "a: x, b: dict[y, z]" at the commas outside brackets."""
    parts, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        if ch == "[":
            depth += 1
        elif ch == "]":
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    if text[start:].strip():
        parts.append(text[start:].strip())
    return parts


def rendered(name):
    """(argument types, result type, docstring) as the module renders them."""
    doc = getattr(utility, name).__doc__
    first, blank, *rest = doc.split("\n")
    assert blank == "", doc
    match = re.fullmatch(re.escape(name) + r"\((.*)\) -> (.*)", first)
    assert match, first
    types = []
    for position, argument in enumerate(split_top_level(match.group(1))):
        arg_name, arg_type = argument.split(": ", 1)
        assert arg_name == f"arg{position}", first
        types.append(RENDERED_TO_STUB.get(arg_type, arg_type))
    return types, RENDERED_TO_STUB.get(match.group(2), match.group(2)), "\n".join(rest).rstrip("\n")


@pytest.fixture(scope="module")
def stub():
    return ast.parse(SOURCE_STUB.read_text(encoding="utf-8"), filename=str(SOURCE_STUB))


@pytest.fixture(scope="module")
def stub_functions(stub):
    return {node.name: node for node in stub.body if isinstance(node, ast.FunctionDef)}


def test_stub_declares_exactly_the_module_functions_in_order(stub_functions):
    module_functions = [n for n, v in vars(utility).items() if type(v).__name__ == "builtin_function_or_method"]
    assert module_functions == list(FUNCTIONS)
    assert list(stub_functions) == list(FUNCTIONS)


def test_stub_module_docstring_is_the_module_docstring(stub):
    assert ast.get_docstring(stub, clean=False) == utility.__doc__


@pytest.mark.parametrize("name", list(FUNCTIONS))
def test_stub_signature_matches_rendered_signature(stub_functions, name):
    node = stub_functions[name]
    arguments = node.args
    types, result, docstring = rendered(name)

    # Every argument positional only, as the module refuses keywords; none
    # optional, none variadic.
    assert [a.arg for a in arguments.posonlyargs] == FUNCTIONS[name]
    assert arguments.args == [] and arguments.kwonlyargs == []
    assert arguments.vararg is None and arguments.kwarg is None
    assert arguments.defaults == [] and arguments.kw_defaults == []

    assert [annotation_text(a.annotation) for a in arguments.posonlyargs] == types
    assert annotation_text(node.returns) == result
    assert ast.get_docstring(node, clean=False) == docstring


@pytest.mark.parametrize(
    "installed",
    [
        # beside the extension, where editors look
        "utility.pyi",
        # the stub-only package, where mypy looks
        "utility-stubs/__init__.pyi",
    ],
)
def test_installed_stub_is_the_source_stub(installed):
    path = Path(utility.__file__).parent / installed
    if not path.exists():
        pytest.skip(f"no {installed} installed beside {utility.__file__}")
    assert path.read_bytes() == SOURCE_STUB.read_bytes()


# A type checker using the stub must accept correct calls and refuse the ones
# the module refuses at run time.
CHECKED_CALLS = [
    # positional calls with the documented types pass
    ("ok", 'd: dict[str, list[float]] = utility.read_value_swat("p", "a.gw", ["ALPHA_BF"], [], 0)'),
    ("ok", 'f: list[float] = utility.read_simulation("output.rch", 7, 1, 1, 10, 20)'),
    ("ok", 'utility.copy_origin_to_tmp("origin", "tmp")'),
    (
        "ok",
        'utility.write_value_to_file("p", "a.gw", ["A"], {"A": "1.0"}, [0], [1], [], [],'
        " numpy.zeros(1, dtype=numpy.float64))",
    ),
    # a keyword argument is refused, as at run time
    ("error", 'utility.copy_origin_to_tmp("origin", tmp_folder="tmp")'),
    # a missing argument is refused
    ("error", 'utility.read_simulation("output.rch", 7, 1, 1, 10)'),
    # a float where a 32-bit integer is expected is refused
    ("error", 'utility.read_simulation("output.rch", 7.0, 1, 1, 10, 20)'),
    # the result of read_simulation is a list of floats, not an array
    ("error", 'a: numpy.typing.NDArray[numpy.float64] = utility.read_simulation("o", 7, 1, 1, 10, 20)'),
]


# The callers annotate with dict[...] and list[...], which Python 3.8 takes
# only in postponed annotations.
HEADER = "from __future__ import annotations\n\nimport numpy\nimport numpy.typing\nimport utility\n\n"


@pytest.fixture(scope="module")
def mypy_report(tmp_path_factory):
    """mypy's messages for a caller holding every row of CHECKED_CALLS, one per line."""
    mypy_api = pytest.importorskip("mypy.api")
    folder = tmp_path_factory.mktemp("typecheck")
    (folder / "utility.pyi").write_bytes(SOURCE_STUB.read_bytes())
    program = folder / "caller.py"
    program.write_text(HEADER + "".join(call + "\n" for _, call in CHECKED_CALLS), encoding="utf-8")
    out, err, _ = mypy_api.run(
        [
            "--strict",
            "--python-version",
            f"{sys.version_info.major}.{sys.version_info.minor}",
            "--cache-dir",
            str(folder / "cache"),
            str(program),
        ]
    )
    assert not err, err
    return out


@pytest.mark.under_wine("mypy's compiled Windows build stops with an internal error under Wine")
@pytest.mark.parametrize("row", range(len(CHECKED_CALLS)))
def test_type_checker_reads_the_stub(mypy_report, row):
    expected, call = CHECKED_CALLS[row]
    line = HEADER.count("\n") + row + 1
    errors = [m for m in mypy_report.splitlines() if f"caller.py:{line}: error" in m]
    if expected == "ok":
        assert errors == [], f"{call}\n{mypy_report}"
    else:
        assert errors, f"{call}\n{mypy_report}"
