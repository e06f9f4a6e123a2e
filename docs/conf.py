"""Sphinx settings. The pictures and timings on the pages are made by the
module during the build (_ext/pictures.py); the reference is read from the
installed module's docstrings."""

import sys
from pathlib import Path

import cairo

HERE = Path(__file__).parent
sys.path.insert(0, str(HERE / "_ext"))

project = "ostra"
release = version = cairo.version
extensions = ["sphinx.ext.autodoc", "pictures"]
exclude_patterns = ["_build", "_generated/*.rst"]
html_theme = "alabaster"
autodoc_default_options = {"members": True, "undoc-members": True, "show-inheritance": True}
# The signatures come from the docstrings' first lines.
autodoc_docstring_signature = True
