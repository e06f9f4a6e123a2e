"""cairo 2D graphics for Python."""

import os as _os

from ._cairo import *  # noqa: F403


def get_include():
    """The directory of native_interface.h, for native extension modules."""
    return _os.path.dirname(_os.path.abspath(__file__))
