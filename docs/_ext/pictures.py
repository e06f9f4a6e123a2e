"""Draws the documentation's pictures with the module before Sphinx reads
the pages: each tutorial file's draw(ctx) on an image (and the PDF page on a
PDF as well), and the tile example of the threads page, timed."""

import importlib.util
import os
import sys
import time
from pathlib import Path

import cairo


def load(path):
    spec = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def draw_tutorial(source, out):
    for path in sorted((source / "tutorial").glob("*.py")):
        module = load(path)
        image = cairo.ImageSurface(cairo.Format.ARGB32, module.WIDTH, module.HEIGHT)
        module.draw(cairo.Context(image))
        image.write_to_png(out / f"{path.stem}.png")
        if hasattr(module, "write_pdf"):
            module.write_pdf(out / f"{path.stem}.pdf")


def time_tiles(source, out):
    tiles = load(source / "threads" / "tiles.py")
    # The cores this process may run on (taskset narrows them), not the machine's.
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    workers = max(2, min(4, cores))
    seconds = {}
    for count in (1, workers):
        start = time.perf_counter()
        image = tiles.render(count)
        seconds[count] = time.perf_counter() - start
    image.write_to_png(out / "tiles.png")
    gil = "enabled" if getattr(sys, "_is_gil_enabled", lambda: True)() else "disabled"
    (out / "tiles_timing.rst").write_text(
        f".. list-table:: Measured while these pages were built (Python "
        f"{sys.version.split()[0]}, global lock {gil}, {cores} cores available)\n"
        f"   :header-rows: 1\n\n"
        f"   * - threads\n     - seconds\n"
        f"   * - 1\n     - {seconds[1]:.2f}\n"
        f"   * - {workers}\n     - {seconds[workers]:.2f}\n\n"
        f"Speedup: {seconds[1] / seconds[workers]:.2f} times with {workers} threads.\n")


def draw_all(app):
    source = Path(app.srcdir)
    out = source / "_generated"
    out.mkdir(exist_ok=True)
    draw_tutorial(source, out)
    time_tiles(source, out)


def setup(app):
    app.connect("builder-inited", draw_all)
    return {"parallel_read_safe": True}
