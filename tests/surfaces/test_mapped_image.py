"""Mapped images: Surface.map_to_image, Surface.unmap_image and their memory."""

import gc

import pytest

import cairo
from cairo import RectangleInt
from isolated import run_isolated


def first_pixel(surface):
    return bytes(surface.get_data()[:4])


@pytest.mark.parametrize("extents, size", [
    (None, (20, 20)),
    (RectangleInt(2, 3, 4, 5), (4, 5)),
    (RectangleInt(0, 0, 20, 20), (20, 20)),
])
def test_map_gives_an_image_of_the_area(surface, extents, size):
    with surface.map_to_image(extents) as mapped:
        assert (type(mapped).__module__, type(mapped).__name__) == \
            ("__cairo__", "MappedImageSurface")
        assert isinstance(mapped, cairo.ImageSurface)
        assert (mapped.get_width(), mapped.get_height()) == size


def test_pixels_drawn_are_written_back_at_the_end_of_the_block(surface):
    with surface.map_to_image(RectangleInt(0, 0, 2, 2)) as mapped:
        ctx = cairo.Context(mapped)
        ctx.set_source_rgb(1, 0, 0)
        ctx.paint()
        del ctx
    assert first_pixel(surface) == b"\x00\x00\xff\xff"
    assert bytes(surface.get_data()[8:12]) == b"\x00\x00\x00\x00"


def test_a_mapped_image_released_unmapped_is_unmapped(surface):
    mapped = surface.map_to_image(None)
    cairo.Context(mapped).paint()
    del mapped
    gc.collect()
    assert first_pixel(surface) == b"\x00\x00\x00\xff"
    surface.finish()


def test_a_sub_surface_maps_into_its_parent(surface):
    sub = surface.create_for_rectangle(1, 0, 4, 4)
    with sub.map_to_image(None) as mapped:
        assert mapped.get_width() == 4
        cairo.Context(mapped).paint()
    assert first_pixel(surface) == b"\x00\x00\x00\x00"
    assert bytes(surface.get_data()[4:8]) == b"\x00\x00\x00\xff"


def test_unmapped_twice(surface):
    with pytest.raises(RuntimeError, match="^MappedImageSurface was already unmapped$"):
        with surface.map_to_image(None) as mapped:
            surface.unmap_image(mapped)
            # What is left is a finished empty image.
            assert (mapped.get_width(), mapped.get_height()) == (0, 0)
    with pytest.raises(RuntimeError, match="^MappedImageSurface was already unmapped$"):
        surface.unmap_image(mapped)


def test_unmapped_only_by_its_parent(surface):
    mapped = surface.map_to_image(None)
    with pytest.raises(ValueError, match="^ImageSurface isn't mapped from this surface$"):
        cairo.ImageSurface(cairo.Format.ARGB32, 20, 20).unmap_image(mapped)
    # Any wrapper of the parent's cairo surface will do.
    cairo.Context(surface).get_target().unmap_image(mapped)


@pytest.mark.parametrize("call, error, message", [
    (lambda m: hash(m), TypeError, "unhashable"),
    (lambda m: m.finish(), RuntimeError,
     "^The MappedImage type cannot be finished, use Surface.unmap_image instead$"),
    (lambda m: cairo.Surface.finish(m), RuntimeError, "^The MappedImage type cannot be finished"),
    (lambda m: cairo.Surface.__exit__(m, None, None, None), RuntimeError,
     "^The MappedImage type cannot be finished"),
    (lambda m: cairo.Context(m).get_target().finish(), RuntimeError,
     "^The MappedImage type cannot be finished"),
    (lambda m: type(m)(), TypeError, "^The MappedImage type cannot be instantiated$"),
])
def test_mapped_images_refuse(surface, call, error, message):
    with surface.map_to_image(None) as mapped:
        with pytest.raises(error, match=message):
            call(mapped)
        assert mapped == mapped and mapped != surface.map_to_image(None)


@pytest.mark.parametrize("extents, error, status", [
    (5, TypeError, None),
    ("a", TypeError, None),
    (RectangleInt(2147483646, 0, 10, 1), cairo.Error, cairo.Status.INVALID_SIZE),
    (RectangleInt(0, 2147483646, 1, 10), cairo.Error, cairo.Status.INVALID_SIZE),
    (RectangleInt(-2147483648, 0, -10, 1), cairo.Error, cairo.Status.INVALID_SIZE),
    (RectangleInt(15, 0, 10, 1), cairo.Error, cairo.Status.INVALID_SIZE),
    (RectangleInt(-1, 0, 5, 5), cairo.Error, cairo.Status.INVALID_SIZE),
])
def test_map_refuses_areas(surface, extents, error, status):
    with pytest.raises(error) as info:
        surface.map_to_image(extents)
    if status is None:
        assert str(info.value) == "argument must be a RectangleInt or None."
    else:
        assert info.value.status == status
    assert surface.map_to_image(None).get_width() == 20


def test_unmap_takes_only_mapped_images(surface):
    with pytest.raises(TypeError, match="Surface.unmap_image"):
        surface.unmap_image(surface)


def test_a_finished_surface_maps_nothing(surface):
    surface.finish()
    # cairo has no error image for SURFACE_FINISHED and hands out its
    # out-of-memory one.
    with pytest.raises(cairo.Error) as info:
        surface.map_to_image(None)
    assert info.value.status == cairo.Status.NO_MEMORY


@pytest.mark.parametrize("reader", [
    "mapped.get_data()",
    "cairo.Context(mapped).get_target().get_data()",
    "mapped.create_for_rectangle(0, 0, 2, 2)",
    "mapped.map_to_image(None)",
])
def test_readers_of_the_pixels_keep_the_image_mapped(surface, reader):
    mapped = surface.map_to_image(None)
    held = eval(reader)
    with pytest.raises(BufferError, match="^a mapped image cannot be unmapped while"):
        surface.unmap_image(mapped)
    if isinstance(held, type(mapped)):
        mapped.unmap_image(held)
    del held
    gc.collect()
    surface.unmap_image(mapped)


# Big images: their pixels are mapped memory of their own, which the system
# takes back when they are freed, so a view reaching them afterwards crashes.
BIG = """
import gc, warnings, cairo
def big_parent():
    return cairo.ImageSurface(cairo.Format.ARGB32, 1, 1).create_similar_image(
        cairo.Format.ARGB32, 2000, 2000)
"""


@pytest.mark.parametrize("scenario", [
    # The parent ends while a view of the mapped image lives.
    """
parent = big_parent()
mapped = parent.map_to_image(None)
view = mapped.get_data()
parent.finish()
del parent
view[:] = b"\\x7f" * len(view)
""",
    # The wrapper goes, unmapped, while a view made through another wrapper
    # lives.
    """
parent = big_parent()
mapped = parent.map_to_image(None)
view = cairo.Context(mapped).get_target().get_data()
del mapped
gc.collect()
parent.finish()
view[:] = b"\\x7f" * len(view)
""",
    # After unmapping, the wrapper's views are empty.
    """
parent = big_parent()
mapped = parent.map_to_image(None)
parent.unmap_image(mapped)
parent.finish()
with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    assert len(mapped.get_data()) == 0
""",
    # A view taken, dropped, then the image unmapped and the parent finished.
    """
parent = big_parent()
mapped = parent.map_to_image(None)
view = mapped.get_data()
view[:4] = b"\\x01\\x02\\x03\\x04"
del view
parent.unmap_image(mapped)
assert bytes(parent.get_data()[:4]) == b"\\x01\\x02\\x03\\x04"
parent.finish()
""",
])
def test_no_view_outlives_the_pixels_it_shows(scenario):
    assert run_isolated(BIG + scenario + "\nprint('ok')\n").split() == ["ok"]
