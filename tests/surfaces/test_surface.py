import math

import pytest

import cairo

from pixels import pixel
from threads import run


@pytest.fixture
def surface():
    return cairo.ImageSurface(cairo.Format.ARGB32, 10, 10)


def test_surface_cannot_be_instantiated():
    class Derived(cairo.Surface):
        pass

    for cls in (cairo.Surface, Derived):
        with pytest.raises(TypeError, match="^The Surface type cannot be instantiated$"):
            cls()


def test_surface_kinds_are_final():
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Derived", (cairo.ImageSurface,), {})


def test_with_block_gives_the_surface_and_finishes_it(surface):
    with surface as entered:
        assert entered is surface
        cairo.Context(surface)
    with pytest.raises(cairo.Error) as info:
        cairo.Context(surface)
    assert info.value.status == cairo.Status.SURFACE_FINISHED


def test_with_block_lets_exceptions_through(surface):
    with pytest.raises(KeyError):
        with surface:
            raise KeyError("inside")
    with pytest.raises(cairo.Error):
        cairo.Context(surface)


def test_exit_ignores_its_arguments(surface):
    assert surface.__exit__(1, "two", None) is None


def test_finish_twice_returns_none(surface):
    assert surface.finish() is None
    assert surface.finish() is None


@pytest.mark.parametrize("call", [
    lambda s: s.show_page(),
    lambda s: s.copy_page(),
    lambda s: s.mark_dirty(),
    lambda s: s.mark_dirty_rectangle(0, 0, 1, 1),
    lambda s: s.has_show_text_glyphs(),
])
def test_status_testing_methods_raise_on_a_finished_surface(surface, call):
    surface.finish()
    with pytest.raises(cairo.Error) as info:
        call(surface)
    assert info.value.status == cairo.Status.SURFACE_FINISHED


def test_methods_on_a_live_surface(surface):
    assert surface.flush() is None
    assert surface.mark_dirty() is None
    assert surface.mark_dirty_rectangle(1, 2, 3, 4) is None
    assert surface.show_page() is None
    assert surface.copy_page() is None
    assert surface.has_show_text_glyphs() is False


def test_device_offset_and_scale(surface):
    assert surface.get_device_offset() == (0.0, 0.0)
    assert surface.get_device_scale() == (1.0, 1.0)
    surface.set_device_offset(1.5, -2)
    surface.set_device_scale(2, 3)
    assert surface.get_device_offset() == (1.5, -2.0)
    assert surface.get_device_scale() == (2.0, 3.0)


@pytest.mark.parametrize("scale", [(0, 1), (1, 0), (0, 0)])
def test_singular_device_scale_is_refused_and_changes_nothing(surface, scale):
    surface.set_device_scale(2, 3)
    with pytest.raises(cairo.Error) as info:
        surface.set_device_scale(*scale)
    assert info.value.status == cairo.Status.INVALID_MATRIX
    assert surface.get_device_scale() == (2.0, 3.0)
    # Nothing was recorded on the surface either.
    assert surface.flush() is None


@pytest.mark.parametrize("scale", [
    (math.inf, 1), (1, -math.inf), (math.nan, 1), (1, math.nan), (5e-324, 1), (1, 1e-310),
    (0, 1),
])
def test_device_scales_cairo_cannot_paint_with_are_refused(scale):
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
    with pytest.raises(cairo.Error) as info:
        surface.set_device_scale(*scale)
    assert info.value.status == cairo.Status.INVALID_MATRIX
    assert surface.get_device_scale() == (1.0, 1.0)
    target = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 4, 4))
    target.set_source_surface(surface)
    target.paint()


def test_device_scale_applies_to_drawing():
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 10, 10)
    surface.set_device_scale(2, 2)
    ctx = cairo.Context(surface)
    ctx.rectangle(0, 0, 2, 2)
    ctx.fill()
    assert pixel(surface, 3, 3) == 0xFF000000
    assert pixel(surface, 4, 4) == 0


def test_fallback_resolution(surface):
    assert surface.get_fallback_resolution() == (300.0, 300.0)
    surface.set_fallback_resolution(72, 150.5)
    assert surface.get_fallback_resolution() == (72.0, 150.5)


# Fallback images are drawn with the resolution over 72 as their device
# scale, which cairo asserts it can invert.
@pytest.mark.parametrize("resolution", ["5, 5e-324", "5e-324, 5", "0, 72", "-1, 72",
                                        "72, float('inf')", "float('nan'), 72"])
def test_fallback_resolutions_cairo_cannot_scale_by_are_refused(resolution):
    out = run(f"""
document = cairo.PSSurface(io.BytesIO(), 50, 50)
try:
    document.set_fallback_resolution({resolution})
except cairo.Error as e:
    print(e.status == cairo.Status.INVALID_MATRIX)
ctx = cairo.Context(document)
ctx.set_source_surface(cairo.ImageSurface(cairo.Format.ARGB32, 10, 10))
ctx.set_operator(cairo.Operator.SATURATE)
ctx.paint()
document.finish()
print(document.get_fallback_resolution() == (300, 300))
""")
    assert out == ["True", "True"]


@pytest.mark.parametrize("fmt, content", [
    (cairo.Format.ARGB32, cairo.Content.COLOR_ALPHA),
    (cairo.Format.RGB24, cairo.Content.COLOR),
    (cairo.Format.A8, cairo.Content.ALPHA),
])
def test_get_content(fmt, content):
    result = cairo.ImageSurface(fmt, 1, 1).get_content()
    assert result == content
    assert type(result) is cairo.Content


@pytest.mark.parametrize("method, args, match", [
    ("set_device_offset", ("a", 1), "real number"),
    ("set_device_scale", (1,), "Surface.set_device_scale"),
    ("set_fallback_resolution", (1, 2, 3), "Surface.set_fallback_resolution"),
    ("mark_dirty_rectangle", (1, 2, 3, 4.5), "integer"),
    ("create_similar", (cairo.Content.COLOR, 1), "Surface.create_similar"),
    ("create_similar_image", (cairo.Format.A8, 1, "x"), "integer"),
    ("create_for_rectangle", (0, 0, 1), "Surface.create_for_rectangle"),
])
def test_argument_errors(surface, method, args, match):
    with pytest.raises(TypeError, match=match):
        getattr(surface, method)(*args)


def test_create_similar(surface):
    similar = surface.create_similar(cairo.Content.ALPHA, 4, 3)
    assert type(similar) is cairo.ImageSurface
    assert similar.get_format() == cairo.Format.A8
    assert (similar.get_width(), similar.get_height()) == (4, 3)


def test_create_similar_image(surface):
    similar = surface.create_similar_image(cairo.Format.RGB24, 4, 3)
    assert type(similar) is cairo.ImageSurface
    assert similar.get_format() == cairo.Format.RGB24
    assert (similar.get_width(), similar.get_height()) == (4, 3)


@pytest.mark.parametrize("call, status", [
    (lambda s: s.create_similar(5, 1, 1), cairo.Status.INVALID_CONTENT),
    (lambda s: s.create_similar(cairo.Content.COLOR, -1, 1), cairo.Status.INVALID_SIZE),
    (lambda s: s.create_similar_image(77, 1, 1), cairo.Status.INVALID_FORMAT),
])
def test_create_similar_errors(surface, call, status):
    with pytest.raises(cairo.Error) as info:
        call(surface)
    assert info.value.status == status


def test_create_for_rectangle_draws_into_its_target(surface):
    sub = surface.create_for_rectangle(2, 3, 4, 5)
    # cairo reports a sub-surface with its target's kind.
    assert type(sub) is cairo.ImageSurface
    assert sub.get_width() == 0
    assert len(sub.get_data()) == 0
    cairo.Context(sub).paint()
    sub.flush()
    assert pixel(surface, 2, 3) == 0xFF000000
    assert pixel(surface, 5, 7) == 0xFF000000
    assert pixel(surface, 1, 3) == 0
    assert pixel(surface, 6, 3) == 0
    assert pixel(surface, 2, 8) == 0


def test_create_for_rectangle_keeps_its_target_alive():
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 10, 10)
    sub = surface.create_for_rectangle(0, 0, 5, 5)
    del surface
    cairo.Context(sub).paint()
    sub.flush()


@pytest.mark.parametrize("rectangle", [
    (-1, 0, 5, 5), (0, -3, 5, 5), (8, 0, 5, 5), (0, 0, 11, 10), (0, 0, 10, 11),
    (0, 0, 10, 100), (math.nan, 0, 1, 1), (0, 0, math.inf, 1), (11, 11, 0, 0),
])
def test_sub_surface_reaching_outside_its_image_is_refused(rectangle):
    parent = cairo.ImageSurface(cairo.Format.ARGB32, 10, 10)
    with pytest.raises(cairo.Error) as info:
        parent.create_for_rectangle(*rectangle)
    assert info.value.status == cairo.Status.INVALID_SIZE


def test_sub_surfaces_inside_their_parent_draw_where_they_did():
    parent = cairo.ImageSurface(cairo.Format.ARGB32, 10, 10)
    whole = parent.create_for_rectangle(0, 0, 10, 10)
    corner = parent.create_for_rectangle(6, 6, 4, 4)
    inner = corner.create_for_rectangle(2, 2, 2, 2)
    empty = parent.create_for_rectangle(10, 10, 0, 0)
    cairo.Context(inner).paint()
    cairo.Context(empty).paint()
    parent.flush()
    # The alpha byte of each pixel.
    rows = [parent.get_data()[y * 40 + 3:(y + 1) * 40:4].tolist() for y in range(10)]
    assert [row.index(255) if 255 in row else None for row in rows] == [None] * 8 + [8, 8]
    assert whole.get_content() == cairo.Content.COLOR_ALPHA
    # Nested rectangles are bounded by the sub-surface they are made of.
    with pytest.raises(cairo.Error):
        corner.create_for_rectangle(2, 2, 3, 2)
    # Device offsets move the rectangle as cairo moves it.
    parent.set_device_offset(-5, -5)
    parent.create_for_rectangle(5, 5, 5, 5)
    with pytest.raises(cairo.Error):
        parent.create_for_rectangle(0, 0, 5, 5)


@pytest.mark.parametrize("parent", ["cairo.ImageSurface(cairo.Format.ARGB32, 40, 40)",
                                    "cairo.PDFSurface(None, 40, 40)"])
def test_a_sub_surface_of_a_sub_surface_outlives_the_middle_one(parent):
    # cairo makes the second from the first parent and keeps only that one.
    out = run(f"""
parent = {parent}
middle = parent.create_for_rectangle(5, 5, 30, 30)
nested = middle.create_for_rectangle(5, 5, 10, 10)
del middle
junk = [cairo.ImageSurface(cairo.Format.A8, 8, 8) for _ in range(50)]
cairo.Context(nested).paint()
script = cairo.ScriptSurface.create_for_target(cairo.ScriptDevice(io.BytesIO()), nested)
cairo.Context(script).paint()
parent.finish()
try:
    cairo.Context(nested).paint()
    print(False)
except cairo.Error as e:
    print(e.status == cairo.Status.SURFACE_FINISHED)
""")
    assert out == ["True"]


@pytest.mark.parametrize("make, borrowed", [
    ("base.create_similar_image(cairo.Format.ARGB32, 40, 40)", False),
    ("cairo.ImageSurface.create_for_data(buffer, cairo.Format.ARGB32, 40, 40)", True),
    ("cairo.ImageSurface(cairo.Format.ARGB32, 40, 40)", False),
], ids=["cairo-pixels", "python-buffer", "own-pixels"])
def test_sub_surface_keeps_its_parents_pixels_after_finish(make, borrowed):
    out = run(f"""
base = cairo.ImageSurface(cairo.Format.ARGB32, 1, 1)
buffer = bytearray(40 * 160)
parent = {make}
paint = cairo.Context(parent)
paint.set_source_rgb(0, 0, 1)
paint.paint()
del paint
sub = parent.create_for_rectangle(10, 10, 20, 20)
nested = sub.create_for_rectangle(5, 5, 10, 10)
parent.finish()
try:
    buffer.append(0)
    resizable = True
except BufferError:
    resizable = False
junk = [bytearray(40 * 160) for _ in range(50)]
target = cairo.ImageSurface(cairo.Format.ARGB32, 20, 20)
ctx = cairo.Context(target)
for source in (sub, nested):
    ctx.set_source_surface(source)
    ctx.paint()
    target.flush()
    print(bytes(target.get_data()[:4]).hex())
del ctx, source, sub, nested
gc.collect()
print(resizable, finished(parent))
""")
    blue = (0xFF0000FF).to_bytes(4, "little").hex()
    # A borrowed buffer stays locked while sub-surfaces read it.
    assert out == [blue, blue, str(not borrowed), "True"]
