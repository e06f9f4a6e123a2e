"""A first look at the module: versions, enumerations and matrices."""

import math
import sys

import cairo

print(f"module {cairo.version}, built for cairo {cairo.CAIRO_VERSION_STRING}, "
      f"running cairo {cairo.cairo_version_string()}")
print(f"global lock enabled: {sys._is_gil_enabled()}")
print(f"{cairo.Format.ARGB32!r} rows of 100 pixels take "
      f"{cairo.Format.ARGB32.stride_for_width(100)} bytes")
print(f"{cairo.FORMAT_RGB24!r} is cairo.Format.RGB24: {cairo.FORMAT_RGB24 is cairo.Format.RGB24}")

rotate = cairo.Matrix.init_rotate(math.pi / 2)
move = cairo.Matrix(x0=10, y0=5)
both = rotate * move
print(f"rotate then move {both}: (1, 0) -> {tuple(round(v, 6) for v in both.transform_point(1, 0))}")
both.invert()
print(f"and back: (10, 6) -> {tuple(round(v, 6) for v in both.transform_point(10, 6))}")
