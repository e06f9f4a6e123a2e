"""Images to Pillow and back. cairo keeps premultiplied alpha in native-endian
32-bit pixels; Pillow's "BGRa" raw mode is that layout on a little-endian
machine, so the conversion is one call each way."""

from __future__ import annotations

import sys

from PIL import Image

import cairo

if sys.byteorder != "little":
    raise ImportError("these recipes read cairo's pixels in little-endian order")


def to_pil(surface: cairo.ImageSurface) -> Image.Image:
    """An RGBA copy of an ARGB32 image, with alpha no longer premultiplied."""
    surface.flush()
    return Image.frombuffer("RGBA", (surface.get_width(), surface.get_height()),
                            bytes(surface.get_data()), "raw", "BGRa", surface.get_stride(), 1)


def from_pil(image: Image.Image) -> cairo.ImageSurface:
    """An ARGB32 image of any Pillow image (converted to RGBA first)."""
    rgba = image.convert("RGBA")
    width, height = rgba.size
    surface = cairo.ImageSurface(cairo.Format.ARGB32, width, height)
    stride = surface.get_stride()
    data = surface.get_data()
    row = rgba.tobytes("raw", "BGRa")
    for y in range(height):
        data[y * stride:y * stride + 4 * width] = row[y * 4 * width:(y + 1) * 4 * width]
    surface.mark_dirty()
    return surface
