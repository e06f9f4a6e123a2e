"""The documentation builds without a warning, with its pictures drawn."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

DOCS = Path(__file__).parent.parent.parent / "docs"


def test_docs_build_without_warnings(tmp_path):
    pytest.importorskip("sphinx", reason="Sphinx is not installed")
    # The build draws its pictures into its source folder: a copy of its
    # own keeps runs on other interpreters, side by side, from reading
    # pictures half written.
    source = tmp_path / "docs"
    shutil.copytree(DOCS, source, ignore=shutil.ignore_patterns("_generated", "_build"))
    out = tmp_path / "html"
    result = subprocess.run(
        [sys.executable, "-m", "sphinx", "-W", "--keep-going", "-q", "-b", "html",
         "-d", str(tmp_path / "doctrees"), str(source), str(out)],
        capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
    for picture in ["shapes", "gradients", "text", "clipping", "pdf_page", "mesh", "tiles"]:
        assert (out / "_images" / f"{picture}.png").stat().st_size > 1000, picture
    reference = (out / "reference.html").read_text()
    assert 'id="cairo.Context.arc"' in reference and 'id="cairo.ImageSurface"' in reference
    pypdf = pytest.importorskip("pypdf")
    (pdf,) = out.glob("_downloads/*/pdf_page.pdf")
    text = pypdf.PdfReader(pdf).pages[0].extract_text()
    assert "Greetings from cairo" in text
