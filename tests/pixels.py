"""Reading pixels back, as a user of the module would."""

import struct


def pixel(surface, x, y):
    """The ARGB32 pixel at (x, y) as one native-endian, premultiplied integer."""
    surface.flush()
    return struct.unpack_from("=I", surface.get_data(), y * surface.get_stride() + 4 * x)[0]
