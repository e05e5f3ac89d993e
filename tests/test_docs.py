"""The README and the manual stay true: their Python examples run against
the bundled sample project and give the results their comments show, and
their links lead to files that exist.

A page's examples run in order, as a reader would run them, in one
namespace and in a folder of their own holding the sample's TxtInOut (and,
for a page that makes no working copy itself, a copy of it as `work`); a
page whose examples import the calibration package needs its extra. A call
directly followed by a comment line that holds a Python literal
(`# {'ALPHA_BF': [0.7121]}`) must return that literal."""

from __future__ import annotations

import ast
import re
import shutil
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parent.parent
SAMPLE = REPO / "calibration" / "utility_calibration" / "sample" / "TxtInOut"
PAGES = [REPO / "README.md", *sorted((REPO / "docs").glob("*.md"))]

FENCE = re.compile(r"^```python\n(.*?)^```$", re.M | re.S)
# Markdown links [text](target), not images or pages on the web.
LINK = re.compile(r"(?<!!)\[[^\]]*\]\(([^)\s]+)\)")


def python_blocks(page: Path) -> list[str]:
    return FENCE.findall(page.read_text(encoding="utf-8"))


EXAMPLE_PAGES = [page for page in PAGES if python_blocks(page)]


def with_checked_results(block: str) -> str:
    """The block with each statement that a literal comment follows turned
    into an assertion that it returns that literal."""
    tree = ast.parse(block)
    lines = block.splitlines()
    checks = {}
    for statement in tree.body:
        after = statement.end_lineno  # the comment's line, counted from 0
        if not isinstance(statement, ast.Expr) or after >= len(lines):
            continue
        comment = lines[after].strip()
        if not comment.startswith("#"):
            continue
        try:
            expected = ast.literal_eval(comment[1:].strip())
        except (ValueError, SyntaxError):
            continue
        checks[statement.lineno - 1, statement.end_lineno] = expected
    out = []
    index = 0
    for (first, end), expected in sorted(checks.items()):
        out.extend(lines[index:first])
        call = "\n".join(lines[first:end])
        out.append(f"__result = (\n{call}\n)")
        out.append(f"assert __result == {expected!r}, __result")
        index = end
    out.extend(lines[index:])
    return "\n".join(out)


def test_the_pages_have_examples():
    # The README, the functions page and the API's each show calls: an empty
    # list here would mean the examples below silently stopped being checked.
    assert python_blocks(REPO / "README.md")
    assert python_blocks(REPO / "docs" / "functions.md")
    assert python_blocks(REPO / "docs" / "api.md")


@pytest.mark.parametrize("page", EXAMPLE_PAGES, ids=[p.name for p in EXAMPLE_PAGES])
def test_examples_run_on_the_sample_with_the_results_shown(page, tmp_path, monkeypatch):
    blocks = python_blocks(page)
    if any("import utility_calibration" in block for block in blocks):
        # The calibration package's examples need the calibration extra.
        pytest.importorskip("spotpy")
        pytest.importorskip("pandas")
    shutil.copytree(SAMPLE, tmp_path / "TxtInOut")
    if not any("copy_origin_to_tmp(" in block for block in blocks):
        shutil.copytree(SAMPLE, tmp_path / "work")
    monkeypatch.chdir(tmp_path)
    namespace: dict = {}
    for number, block in enumerate(blocks, 1):
        exec(compile(with_checked_results(block), f"{page.name}, example {number}", "exec"), namespace)


@pytest.mark.parametrize("page", PAGES, ids=[p.name for p in PAGES])
def test_local_links_lead_to_files(page):
    missing = []
    for target in LINK.findall(page.read_text(encoding="utf-8")):
        if re.match(r"[a-z]+:", target) or target.startswith("#"):
            continue
        path = target.split("#", 1)[0]
        if not (page.parent / path).exists():
            missing.append(target)
    assert not missing, f"{page.name} links to files that do not exist: {missing}"
