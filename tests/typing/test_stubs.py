"""The stubs against the built module (stubtest) and against typed code
(mypy --strict on the examples and on usage.py, which also runs here)."""

import importlib.util
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import cairo

HERE = Path(__file__).parent
ROOT = HERE.parent.parent
ALLOWLIST = HERE / "stubtest-allowlist.txt"

# The names a build leaves out where cairo lacks a back-end, by flag.
BACKEND_NAMES = {
    "HAS_PDF_SURFACE": r"cairo\.PDF.*",
    "HAS_PS_SURFACE": r"cairo\.PS.*",
    "HAS_SVG_SURFACE": r"cairo\.SVG.*",
    "HAS_SCRIPT_SURFACE": r"cairo\.(Script.*|SCRIPT_.*)",
    "HAS_TEE_SURFACE": r"cairo\.TeeSurface.*",
    "HAS_XCB_SURFACE": r"cairo\.XCBSurface.*",
    "HAS_XLIB_SURFACE": r"cairo\.XlibSurface.*",
    "HAS_FT_FONT": r"cairo\.FTFontFace.*",
}


def mypy(*args, cwd):
    pytest.importorskip("mypy", reason="mypy is not installed")
    # A lasting cache per interpreter: checking numpy's and Pillow's types
    # afresh takes most of a minute where mypy runs uncompiled.
    cache = ROOT / "build" / f"mypy-cache-{sys.implementation.cache_tag}{sys.abiflags}"
    return subprocess.run([sys.executable, "-m", "mypy", "--cache-dir", str(cache), *args],
                          cwd=cwd, capture_output=True, text=True, timeout=600)


def allowlist_for_this_build():
    """The allow-list less its merged-separately entries the module now has,
    plus the names of back-ends this build lacks."""
    lines, merged_separately = [], False
    for line in ALLOWLIST.read_text().splitlines():
        if line.startswith("# merged separately"):
            merged_separately = True
        name = line.strip()
        if merged_separately and name and not name.startswith("#"):
            if hasattr(cairo, name.removeprefix("cairo.").split(".")[0]):
                continue
        lines.append(line)
    lines += [pattern for flag, pattern in BACKEND_NAMES.items() if not getattr(cairo, flag, 1)]
    return "\n".join(lines) + "\n"


def test_stubtest_finds_nothing_missing_or_wrong(tmp_path):
    pytest.importorskip("mypy", reason="mypy is not installed")
    allowlist = tmp_path / "allowlist.txt"
    allowlist.write_text(allowlist_for_this_build())
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "cairo", "--allowlist", str(allowlist),
         "--mypy-config-file", str(tmp_path / "none.ini")],
        cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr


def test_strict_mypy_passes_on_examples_and_usage(tmp_path):
    # The documentation's code too: the pages show it as typed code to copy.
    files = [HERE / "usage.py", *sorted((ROOT / "examples").glob("*.py")),
             *sorted((ROOT / "docs").glob("[!_]*/*.py"))]
    result = mypy("--strict", *map(str, files), cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


# Each line is a mistake the stubs must catch.
MISTAKES = """\
    import cairo
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 10, 10)
    ctx = cairo.Context(surface)
    ctx.move_to("1", 2)
    ctx.get_target().get_eps()
    cairo.Context(cairo.PDFSurface(None, 1, 1)).get_target().get_width()
    ctx.set_source(surface)
    width: str = surface.get_width()
    name: int = cairo.Status.SUCCESS.name
    for kind, points in ctx.copy_path(): kind.upper()
    surface.write_to_png(42)
    cairo.Region([cairo.Rectangle(0, 0, 1, 1)])
    cairo.Glyph(1, 2, 3).index.real + ""
"""


def test_mypy_rejects_wrong_uses(tmp_path):
    source = textwrap.dedent(MISTAKES)
    (tmp_path / "mistakes.py").write_text(source)
    result = mypy("--strict", "mistakes.py", cwd=tmp_path)
    flagged = {int(line.split(":")[1]) for line in result.stdout.splitlines()
               if line.startswith("mistakes.py:") and ": error:" in line}
    assert flagged == set(range(4, len(source.splitlines()) + 1)), result.stdout


def test_usage_runs():
    found = importlib.util.spec_from_file_location("typed_usage", HERE / "usage.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    module.main()
