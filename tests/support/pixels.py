"""Making images and reading their pixels back, as a user of the module would."""

import struct

import cairo


def image(width, height=None):
    """A new, cleared ARGB32 image of width x height pixels; square when height
    is left out."""
    return cairo.ImageSurface(cairo.Format.ARGB32, width, width if height is None else height)


def pixel(surface, x, y):
    """The ARGB32 pixel at (x, y) as one native-endian, premultiplied integer."""
    surface.flush()
    return struct.unpack_from("=I", surface.get_data(), y * surface.get_stride() + 4 * x)[0]


def pixel_bytes(surface):
    """All of an image's pixel data as bytes, stride padding included, read
    after a flush."""
    surface.flush()
    return bytes(surface.get_data())
