"""The wheels scripts/wheels builds, each installed into a fresh virtual
environment that sees nothing of the build machine's cairo: no library
path, no pkg-config path, no run path into the project's cache. Runs where
OSTRA_WHEELS names the folder of the wheels."""

import glob
import os
import subprocess
import sys
import sysconfig

import pytest

WHEELS = os.environ.get("OSTRA_WHEELS")
CACHE = os.path.realpath(os.environ.get("OSTRA_CACHE", os.path.expanduser("~/.cache/ostra")))
# The wheel this interpreter installs.
ABI = "cp313t" if sysconfig.get_config_var("Py_GIL_DISABLED") else "cp313"

pytestmark = pytest.mark.skipif(not WHEELS, reason="OSTRA_WHEELS names no folder of wheels")

USE = r"""
import math, os, sys
import cairo

surface = cairo.ImageSurface(cairo.Format.ARGB32, 120, 60)
ctx = cairo.Context(surface)
ctx.set_source_rgb(1, 1, 1)
ctx.paint()
ctx.set_source_rgb(0, 0, 0)
ctx.select_font_face("DejaVu Sans")
ctx.set_font_size(20)
ctx.move_to(8, 40)
ctx.show_text("wheel")
surface.flush()
stride, data = surface.get_stride(), surface.get_data()
inked = sum(1 for y in range(60) for x in range(120) if data[y * stride + 4 * x] < 128)
surface.write_to_png("out.png")
pdf = cairo.PDFSurface("out.pdf", 100, 100)
ctx = cairo.Context(pdf)
ctx.arc(50, 50, 30, 0, 2 * math.pi)
ctx.fill()
ctx.show_page()
pdf.finish()
with open("/proc/self/maps") as maps:
    libs = sorted({line.split()[-1] for line in maps if "/libcairo" in line})
print(cairo.cairo_version_string(), inked, *libs)
"""


def wheel_for_this_interpreter():
    found = glob.glob(os.path.join(WHEELS, f"ostra-*-cp313-{ABI}-*.whl"))
    assert len(found) == 1, f"one {ABI} wheel in {WHEELS}: {found}"
    return found[0]


def test_wheel_is_repaired_for_manylinux():
    assert "-manylinux_" in os.path.basename(wheel_for_this_interpreter())


def test_wheel_draws_with_its_own_cairo(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys._base_executable, "-m", "venv", "--without-pip", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    subprocess.run([sys.executable, "-m", "pip", "--python", python, "install", "--quiet",
                    "--no-index", "--no-deps", wheel_for_this_interpreter()], check=True)
    env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp_path), "LANG": "C.UTF-8"}
    out = subprocess.run([python, "-I", "-c", USE], cwd=tmp_path, env=env, capture_output=True,
                         text=True)
    assert out.returncode == 0, out.stderr
    version, inked, *libs = out.stdout.split()
    assert version.startswith("1.18.")
    assert int(inked) > 50, "the text drew no glyphs"
    site = os.path.realpath(subprocess.run(
        [python, "-I", "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"],
        env=env, capture_output=True, text=True, check=True).stdout.strip())
    assert libs and all(os.path.realpath(lib).startswith(os.path.join(site, "ostra.libs", ""))
                        for lib in libs), libs
    assert not any(os.path.realpath(lib).startswith(CACHE + os.sep) for lib in libs), libs
    assert (tmp_path / "out.png").read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    pdf = (tmp_path / "out.pdf").read_bytes()
    assert pdf.startswith(b"%PDF-") and pdf.rstrip().endswith(b"%%EOF")
