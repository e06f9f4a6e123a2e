"""Images and numpy arrays sharing one block of pixels, copied neither way."""

from __future__ import annotations

import numpy as np

import cairo


def pixels(surface: cairo.ImageSurface) -> np.ndarray:
    """An (height, width, 4) uint8 view of an ARGB32 or RGB24 image's pixels.

    Rows are the surface's stride apart, which may be more than 4 * width.
    Each pixel is a native-endian 32-bit value, so on a little-endian machine
    its bytes are blue, green, red, alpha (premultiplied). Call
    surface.flush() before reading what cairo drew and surface.mark_dirty()
    after writing."""
    data = surface.get_data()
    height, width = surface.get_height(), surface.get_width()
    return np.ndarray((height, width, 4), dtype=np.uint8, buffer=data,
                      strides=(surface.get_stride(), 4, 1))


def image_over(array: np.ndarray) -> cairo.ImageSurface:
    """An ARGB32 image drawing straight into a (height, width, 4) uint8 array.

    The array must be C-contiguous with rows of a stride cairo accepts (4 *
    width always is); it must stay alive, and unresized, while the surface
    is used."""
    height, width, channels = array.shape
    if channels != 4 or array.dtype != np.uint8 or not array.flags.c_contiguous:
        raise ValueError("need a C-contiguous (height, width, 4) uint8 array")
    return cairo.ImageSurface.create_for_data(array, cairo.Format.ARGB32, width, height,
                                              array.strides[0])
