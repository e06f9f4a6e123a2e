"""What IPython shows for surfaces, read through its formatter API."""

import io
import xml.etree.ElementTree as ET

import pytest
from IPython.core.formatters import DisplayFormatter, PNGFormatter

import cairo

PNG = "image/png"
SVG = "image/svg+xml"


def shown(obj):
    return DisplayFormatter().format(obj)[0]


def png_written(surface):
    out = io.BytesIO()
    surface.write_to_png(out)
    return out.getvalue()


def decoded(png):
    return cairo.ImageSurface.create_from_png(io.BytesIO(png))


def pixel(image, x, y):
    image.flush()
    stride = image.get_stride()
    return bytes(image.get_data()[y * stride + 4 * x:y * stride + 4 * x + 4])


@pytest.mark.parametrize("fmt", [
    cairo.Format.ARGB32, cairo.Format.RGB24, cairo.Format.A8, cairo.Format.A1, cairo.Format.RGB16_565,
    cairo.Format.RGB30, cairo.Format.RGB96F, cairo.Format.RGBA128F,
])
def test_image_shows_as_its_png(fmt):
    image = cairo.ImageSurface(fmt, 7, 5)
    ctx = cairo.Context(image)
    ctx.set_source_rgb(1, 0.5, 0)
    ctx.rectangle(1, 1, 3, 2)
    ctx.fill()
    data = shown(image)
    assert data[PNG] == png_written(image) == PNGFormatter()(image)
    assert decoded(data[PNG]).get_width() == 7


def test_finished_image_shows_as_text():
    image = cairo.ImageSurface(cairo.Format.ARGB32, 2, 2)
    image.finish()
    assert image._repr_png_() is None
    assert list(shown(image)) == ["text/plain"]


def draw_square(surface, x, y, size):
    ctx = cairo.Context(surface)
    ctx.set_source_rgb(0, 0, 1)
    ctx.rectangle(x, y, size, size)
    ctx.fill()


def test_recording_shows_its_ink():
    recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
    draw_square(recording, 10.5, -20, 8)
    image = decoded(shown(recording)[PNG])
    # Whole pixels from x 10 to 19 and y -20 to -12.
    assert (image.get_width(), image.get_height()) == (9, 8)
    assert pixel(image, 0, 0)[:3] == bytes([128, 0, 0])  # half covered, premultiplied
    assert pixel(image, 4, 4) == bytes([255, 0, 0, 255])


def test_bounded_recording_shows_its_extents():
    recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, (5, 5, 20, 10))
    draw_square(recording, 5, 5, 2)
    image = decoded(shown(recording)[PNG])
    assert (image.get_width(), image.get_height()) == (20, 10)
    assert pixel(image, 1, 1) == bytes([255, 0, 0, 255])
    assert pixel(image, 19, 9) == bytes(4)


def test_empty_recording_shows_as_text():
    recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
    assert recording._repr_png_() is None
    assert list(shown(recording)) == ["text/plain"]


def test_svg_written_to_memory_shows_once_finished():
    out = io.BytesIO()
    surface = cairo.SVGSurface(out, 40, 30)
    draw_square(surface, 1, 1, 10)
    surface.flush()
    # cairo writes the document whole when the surface is finished.
    assert SVG not in shown(surface)
    surface.finish()
    text = shown(surface)[SVG]
    assert text == out.getvalue().decode()
    assert ET.fromstring(text).tag == "{http://www.w3.org/2000/svg}svg"


class WriteOnly:
    def write(self, data):
        pass


@pytest.mark.parametrize("target", [None, "file", WriteOnly()], ids=["nowhere", "filename", "no-getvalue"])
def test_svg_not_in_memory_shows_as_text(tmp_path, target):
    if target == "file":
        target = tmp_path / "out.svg"
    surface = cairo.SVGSurface(target, 10, 10)
    surface.finish()
    assert surface._repr_svg_() is None
    assert SVG not in shown(surface)


class TextValue(io.BytesIO):
    def getvalue(self):
        return "text"


def test_svg_getvalue_must_give_bytes():
    surface = cairo.SVGSurface(TextValue(), 10, 10)
    with pytest.raises(TypeError, match="^'getvalue' does not return bytes$"):
        surface._repr_svg_()
