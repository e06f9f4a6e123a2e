"""cairo 2D graphics for Python."""

from ._cairo import *  # noqa: F403
