# The manual: Markdown pages read by MyST, built by Sphinx. CI builds it
# with warnings as errors (-W --keep-going), so a broken link or a page
# left out of the contents fails the build:
#   python -m sphinx -W --keep-going -b html docs build/docs
import re
from pathlib import Path

project = "swat-utility"
author = "The utility developers"
copyright = "2026, The utility developers"
# The version pyproject.toml gives, read as text (tomllib is 3.11 and newer).
release = re.search(r'^version = "([^"]+)"', (Path(__file__).parent.parent / "pyproject.toml").read_text(), re.M).group(1)
version = release

extensions = ["myst_parser"]
source_suffix = {".md": "markdown"}
root_doc = "index"
exclude_patterns = ["_build"]

# Blocks without a language (folder maps, commands, file lines) stay plain.
highlight_language = "none"

# Links to a heading within a page ("#the-parameter-table") need anchors
# made from the headings, three levels deep.
myst_heading_anchors = 3

html_theme = "alabaster"
html_title = "swat-utility"
html_theme_options = {
    "description": "SWAT2012 input and output files for calibration, fast and safe",
    "page_width": "1100px",
    "sidebar_width": "240px",
}
