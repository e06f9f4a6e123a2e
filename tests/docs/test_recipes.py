"""The documentation's recipes, imported from the docs folder and run."""

import importlib.util
from pathlib import Path

import pytest

import cairo

RECIPES = Path(__file__).parent.parent.parent / "docs" / "recipes"


def load(name):
    found = importlib.util.spec_from_file_location(f"recipe_{name}", RECIPES / f"{name}.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def numpy_recipes():
    pytest.importorskip("numpy")
    return load("numpy_images")


@pytest.fixture(scope="module")
def pillow_recipes():
    pytest.importorskip("PIL")
    return load("pillow_images")


def painted(width, height, rgba):
    surface = cairo.ImageSurface(cairo.Format.ARGB32, width, height)
    ctx = cairo.Context(surface)
    ctx.set_source_rgba(*rgba)
    ctx.set_operator(cairo.Operator.SOURCE)
    ctx.paint()
    surface.flush()
    return surface


def test_pixels_is_a_live_view_with_the_stride(numpy_recipes):
    # 3 pixels wide: rows of 12 bytes, a stride cairo keeps at 12.
    surface = painted(3, 5, (1, 0, 0, 1))
    view = numpy_recipes.pixels(surface)
    assert view.shape == (5, 3, 4)
    assert tuple(view[4, 2]) == (0, 0, 255, 255)
    view[1, 1] = (255, 0, 0, 255)      # blue, written through the view
    surface.mark_dirty()
    assert bytes(surface.get_data())[surface.get_stride() + 4:][:4] == b"\xff\x00\x00\xff"
    ctx = cairo.Context(surface)
    ctx.set_source_rgb(0, 1, 0)
    ctx.paint()
    surface.flush()
    assert tuple(view[0, 0]) == (0, 255, 0, 255)


def test_image_over_an_array_draws_into_it(numpy_recipes):
    import numpy as np
    array = np.zeros((6, 10, 4), np.uint8)
    surface = numpy_recipes.image_over(array)
    assert (surface.get_width(), surface.get_height()) == (10, 6)
    ctx = cairo.Context(surface)
    ctx.set_source_rgb(0, 0, 1)
    ctx.rectangle(0, 0, 5, 6)
    ctx.fill()
    surface.flush()
    assert tuple(array[3, 2]) == (255, 0, 0, 255) and tuple(array[3, 7]) == (0, 0, 0, 0)
    array[0, 9] = (0, 255, 0, 255)     # seen by cairo without a copy
    surface.mark_dirty()
    assert numpy_recipes.pixels(surface)[0, 9].tolist() == [0, 255, 0, 255]


def test_image_over_refuses_other_layouts(numpy_recipes):
    import numpy as np
    with pytest.raises(ValueError):
        numpy_recipes.image_over(np.zeros((4, 4, 3), np.uint8))
    with pytest.raises(ValueError):
        numpy_recipes.image_over(np.zeros((4, 8, 4), np.uint8)[:, ::2])


def test_pillow_round_trip_keeps_colour_and_alpha(pillow_recipes):
    surface = painted(4, 3, (0.8, 0.4, 0.2, 0.5))
    image = pillow_recipes.to_pil(surface)
    assert image.mode == "RGBA" and image.size == (4, 3)
    red, green, blue, alpha = image.getpixel((3, 2))
    assert alpha == 128
    # Premultiplied to 8 bits and back loses at most a step or two.
    assert max(abs(red - 204), abs(green - 102), abs(blue - 51)) <= 2
    back = pillow_recipes.from_pil(image)
    assert bytes(back.get_data()) == bytes(surface.get_data())


def test_from_pil_converts_other_modes(pillow_recipes):
    from PIL import Image
    surface = pillow_recipes.from_pil(Image.new("L", (7, 2), 255))
    assert (surface.get_width(), surface.get_height(), surface.get_format()) == (7, 2, cairo.Format.ARGB32)
    assert bytes(surface.get_data())[:4] == b"\xff\xff\xff\xff"
