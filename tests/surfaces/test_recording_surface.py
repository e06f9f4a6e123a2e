"""Recording surfaces: drawing kept as operations and replayed as a source."""

import io
import math

import pypdf
import pytest

import cairo
from allocation import assert_clean_failures, needs_failing_allocator
from isolated import run_isolated
from pixels import image, pixel_bytes

COLOR = cairo.Content.COLOR_ALPHA
MESSAGE = "RecordingSurface() argument 2 must be a 4-tuple of float"


def scene(ctx):
    ctx.set_source_rgba(0.8, 0.2, 0.1, 0.9)
    ctx.rectangle(2, 3, 11, 7)
    ctx.fill()
    ctx.set_source_rgb(0.1, 0.3, 0.9)
    ctx.set_line_width(1.5)
    ctx.arc(10, 10, 6, 0, 2 * math.pi)
    ctx.stroke()
    ctx.move_to(0, 19)
    ctx.curve_to(5, 0, 15, 25, 20, 1)
    ctx.stroke()


def recorded(extents=None):
    recording = cairo.RecordingSurface(COLOR, extents)
    scene(cairo.Context(recording))
    return recording


def drawn_pixels(draw, size=80):
    """The pixel bytes of a new size x size image after draw(context) on it."""
    target = image(size)
    draw(cairo.Context(target))
    return pixel_bytes(target)


def assert_same_pixels(a, b):
    # Replay rasterises through cairo's own paths, which may round edge
    # coverage differently; a misplaced or missing shape differs far more.
    assert len(a) == len(b)
    assert max(abs(x - y) for x, y in zip(a, b)) <= 8
    assert a != bytes(len(a))


# Transformations whose clip edges stay on pixel boundaries, so that a
# bounded replay and a clipped direct drawing antialias alike.
TRANSFORMS = [
    cairo.Matrix(),
    cairo.Matrix(x0=13, y0=7),
    cairo.Matrix(4, 0, 0, 4),
    cairo.Matrix(2.5, 0, 0, 2.5, -3, 5),
    cairo.Matrix(0, 3, -3, 0, 70, 5),
    cairo.Matrix(-2, 0, 0, 2, 60, 0),
]


# --- replay ------------------------------------------------------------------


@pytest.mark.parametrize("extents", [None, (0, 0, 20, 20), cairo.Rectangle(-5, -5, 40, 40)])
@pytest.mark.parametrize("transform", TRANSFORMS)
def test_replay_gives_the_pixels_of_drawing_directly(extents, transform):
    recording = recorded(extents)

    def replay(ctx):
        ctx.transform(transform)
        ctx.set_source_surface(recording)
        ctx.paint()

    def direct(ctx):
        ctx.transform(transform)
        if extents:
            ctx.rectangle(*extents)
            ctx.clip()
        scene(ctx)

    assert_same_pixels(drawn_pixels(replay), drawn_pixels(direct))


def test_bounded_recording_replays_only_inside_its_extents():
    recording = recorded((0, 0, 10, 10))

    def replay(ctx):
        ctx.set_source_surface(recording)
        ctx.paint()

    def direct(ctx):
        ctx.rectangle(0, 0, 10, 10)
        ctx.clip()
        scene(ctx)

    assert_same_pixels(drawn_pixels(replay), drawn_pixels(direct))


def image_xobjects(resources):
    """Subtypes of every XObject reached from resources, forms and patterns included."""
    found = []
    resources = resources.get_object() if resources is not None else {}
    for group in ("/XObject", "/Pattern"):
        entries = resources.get(group)
        for entry in entries.get_object().values() if entries is not None else ():
            entry = entry.get_object()
            if entry.get("/Subtype") == "/Image":
                found.append(entry)
            found += image_xobjects(entry.get("/Resources"))
    return found


@pytest.mark.parametrize("source, images", [
    (lambda: recorded(), False),
    (lambda: recorded((0, 0, 20, 20)), False),
    # The control: a raster source does become an image in the document.
    (lambda: cairo.ImageSurface(cairo.Format.ARGB32, 20, 20), True),
])
def test_replay_into_a_pdf_at_scale_four_stays_vector(source, images):
    out = io.BytesIO()
    pdf = cairo.PDFSurface(out, 200, 200)
    ctx = cairo.Context(pdf)
    ctx.scale(4, 4)
    ctx.set_source_surface(source())
    ctx.paint()
    pdf.finish()
    page = pypdf.PdfReader(io.BytesIO(out.getvalue())).pages[0]
    assert bool(image_xobjects(page["/Resources"])) == images


def test_a_context_on_a_recording_gives_it_back():
    recording = cairo.RecordingSurface(COLOR, None)
    target = cairo.Context(recording).get_target()
    assert type(target) is cairo.RecordingSurface
    assert target == recording


# --- extents -----------------------------------------------------------------


@pytest.mark.parametrize("extents, expected", [
    (None, None),
    ((0, 0, 100, 50), cairo.Rectangle(0, 0, 100, 50)),
    ((-2.5, 3.25, 7, 0.5), cairo.Rectangle(-2.5, 3.25, 7, 0.5)),
    (cairo.Rectangle(1, 2, 3, 4), cairo.Rectangle(1, 2, 3, 4)),
    ((1, 2, 0, 0), cairo.Rectangle(1, 2, 0, 0)),
])
def test_get_extents(extents, expected):
    result = cairo.RecordingSurface(COLOR, extents).get_extents()
    assert result == expected
    if expected is not None:
        assert type(result) is cairo.Rectangle
        assert (result.x, result.y, result.width, result.height) == tuple(expected)


@pytest.mark.parametrize("extents, shape, expected", [
    (None, None, (0, 0, 0, 0)),
    (None, (10, 10, 30, 20), (10, 10, 30, 20)),
    (None, (-40, -30, 10, 5), (-40, -30, 10, 5)),
    # Drawing is cut to the extents of a bounded recording.
    ((0, 0, 20, 20), (10, 10, 30, 20), (10, 10, 10, 10)),
    ((0, 0, 20, 20), (30, 30, 5, 5), (0, 0, 0, 0)),
])
def test_ink_extents(extents, shape, expected):
    recording = cairo.RecordingSurface(COLOR, extents)
    if shape:
        ctx = cairo.Context(recording)
        ctx.rectangle(*shape)
        ctx.fill()
    result = recording.ink_extents()
    assert type(result) is tuple
    assert all(type(v) is float for v in result)
    assert result == expected


def test_a_finished_recording_reports_nothing():
    recording = recorded((0, 0, 20, 20))
    recording.finish()
    assert recording.ink_extents() == (0, 0, 0, 0)
    assert recording.get_extents() is None


@pytest.mark.parametrize("extents", [
    (math.nan, 0, 10, 10),
    (0, 0, math.inf, math.inf),
    (0, 0, -10, -10),
    (-1e300, -1e300, 1e300, 1e300),
])
def test_extents_of_any_value_are_left_to_cairo(extents):
    recording = cairo.RecordingSurface(COLOR, extents)
    ctx = cairo.Context(recording)
    ctx.rectangle(1, 1, 5, 5)
    ctx.fill()
    assert len(recording.ink_extents()) == 4
    assert type(recording.get_extents()) is cairo.Rectangle

    def replay(target):
        target.set_source_surface(recording)
        target.paint()

    drawn_pixels(replay, 8)


# --- arguments ---------------------------------------------------------------


@pytest.mark.parametrize("extents", [
    [0, 0, 100, 50],
    (0, 0, 100),
    (0, 0, 100, 50, 1),
    (0, 0, "100", 50),
    (0, 0, None, 50),
    (),
    5,
    "0000",
])
def test_extents_that_are_not_four_floats(extents):
    with pytest.raises(TypeError) as info:
        cairo.RecordingSurface(COLOR, extents)
    assert str(info.value) == MESSAGE


@pytest.mark.parametrize("args", [(), (COLOR,), (COLOR, None, None)])
def test_wrong_arity_names_the_constructor(args):
    with pytest.raises(TypeError, match=r"RecordingSurface\.__new__"):
        cairo.RecordingSurface(*args)


def test_content_must_be_an_int():
    with pytest.raises(TypeError):
        cairo.RecordingSurface("COLOR", None)


def test_keywords_are_ignored():
    recording = cairo.RecordingSurface(COLOR, None, extents=(0, 0, 1, 1))
    assert recording.get_extents() is None


def test_content_is_passed_to_cairo():
    recording = cairo.RecordingSurface(cairo.Content.COLOR, None)
    assert recording.get_content() == cairo.Content.COLOR


def test_the_type_is_final():
    with pytest.raises(TypeError):
        type("Sub", (cairo.RecordingSurface,), {})


@needs_failing_allocator
def test_calls_fail_cleanly_when_memory_runs_out():
    assert_clean_failures(
        "bounded = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, (0, 0, 4, 4))",
        "cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)",
        "cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, cairo.Rectangle(0, 0, 4, 4))",
        "bounded.get_extents()",
        "bounded.ink_extents()",
    )


@pytest.mark.parametrize("make, use", [
    ("cairo.RecordingSurface(content, None)", "surface.write_to_png(io.BytesIO())"),
    ("cairo.ScriptSurface(cairo.ScriptDevice(io.BytesIO()), content, 10, 10)",
     "surface.map_to_image(None)"),
])
@pytest.mark.parametrize("content", [0, 0x4000, -1])
def test_a_content_cairo_does_not_know_is_refused(make, use, content):
    # cairo takes any int here and asserts on it once the surface is used.
    out = run_isolated(f"""
import io, cairo
content = {content}
try:
    surface = {make}
    {use}
except cairo.Error as e:
    print(e.status == cairo.Status.INVALID_CONTENT)
""")
    assert out.split() == ["True"]
