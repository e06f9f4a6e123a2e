import pytest

import cairo


@pytest.fixture
def surface():
    """A small, cleared ARGB32 image."""
    return cairo.ImageSurface(cairo.Format.ARGB32, 20, 20)


@pytest.fixture
def ctx(surface):
    return cairo.Context(surface)
