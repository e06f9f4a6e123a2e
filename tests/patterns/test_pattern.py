import subprocess
import sys
import weakref

import pytest

import cairo

from allocation import assert_clean_failures, needs_failing_allocator
from isolated import run_isolated
from pixels import image


def linear():
    return cairo.LinearGradient(0, 0, 10, 0)


def radial():
    return cairo.RadialGradient(5, 5, 0, 5, 5, 5)


# One of each kind that can be built directly.
KINDS = {
    "solid": lambda: cairo.SolidPattern(0.1, 0.2, 0.3),
    "surface": lambda: cairo.SurfacePattern(image(4)),
    "linear": linear,
    "radial": radial,
}


# ---------------------------------------------------------------------------
# Construction


@pytest.mark.parametrize(
    "kind, cls, gradient",
    [
        ("solid", cairo.SolidPattern, False),
        ("surface", cairo.SurfacePattern, False),
        ("linear", cairo.LinearGradient, True),
        ("radial", cairo.RadialGradient, True),
    ],
)
def test_constructor_makes_its_kind(kind, cls, gradient):
    pattern = KINDS[kind]()
    assert type(pattern) is cls
    assert isinstance(pattern, cairo.Pattern)
    assert isinstance(pattern, cairo.Gradient) == gradient


def test_solid_alpha_defaults_to_opaque_and_keywords_are_ignored():
    assert cairo.SolidPattern(1, 0, 0).get_rgba() == (1.0, 0.0, 0.0, 1.0)
    assert cairo.SolidPattern(1, 0, 0, alpha=0.5).get_rgba() == (1.0, 0.0, 0.0, 1.0)
    assert cairo.SolidPattern(0.25, 0.5, 0.75, 0.5).get_rgba() == (0.25, 0.5, 0.75, 0.5)
    assert cairo.LinearGradient(1, 2, 3, 4, bogus=1).get_linear_points() == (1.0, 2.0, 3.0, 4.0)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: cairo.SolidPattern(1, 0), TypeError, "SolidPattern.__new__"),
        (lambda: cairo.SolidPattern(1, 0, 0, 1, 0), TypeError, "SolidPattern.__new__"),
        (lambda: cairo.SolidPattern("1", 0, 0), TypeError, "must be real number, not str"),
        (lambda: cairo.SurfacePattern(5), TypeError,
         "SurfacePattern.__new__() argument 1 must be cairo.Surface, not int"),
        (lambda: cairo.SurfacePattern(), TypeError, "SurfacePattern.__new__"),
        (lambda: cairo.LinearGradient(0, 0, 1), TypeError, "LinearGradient.__new__"),
        (lambda: cairo.RadialGradient(0, 0, 1, 0, 0, None), TypeError, "must be real number, not None"),
        (lambda: cairo.RadialGradient(0, 0, 1, 0, 0), TypeError, "RadialGradient.__new__"),
        (lambda: cairo.Pattern(), TypeError, "The Pattern type cannot be instantiated"),
        (lambda: cairo.Gradient(), TypeError, "The Gradient type cannot be instantiated"),
        (lambda: cairo.Gradient(0, 0, 1, 1), TypeError, "The Gradient type cannot be instantiated"),
    ],
)
def test_constructor_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert message in str(info.value)


def test_python_subclasses_of_the_abstract_types_are_refused_on_instantiation():
    class MyPattern(cairo.Pattern):
        pass

    class MyGradient(cairo.Gradient):
        pass

    with pytest.raises(TypeError, match="^The Pattern type cannot be instantiated$"):
        MyPattern()
    with pytest.raises(TypeError, match="^The Gradient type cannot be instantiated$"):
        MyGradient()
    # Borrowing a concrete constructor does not get round it.
    with pytest.raises(TypeError):
        cairo.SolidPattern.__new__(MyPattern, 1, 0, 0)
    with pytest.raises(TypeError):
        object.__new__(MyPattern)


@pytest.mark.parametrize(
    "cls",
    [cairo.SolidPattern, cairo.SurfacePattern, cairo.LinearGradient, cairo.RadialGradient,
     cairo.MeshPattern, cairo.RasterSourcePattern],
)
def test_concrete_kinds_are_final(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


# ---------------------------------------------------------------------------
# Common properties


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize(
    "setter, getter, enum, value",
    [
        ("set_extend", "get_extend", cairo.Extend, cairo.Extend.REFLECT),
        ("set_filter", "get_filter", cairo.Filter, cairo.Filter.NEAREST),
        ("set_dither", "get_dither", cairo.Dither, cairo.Dither.BEST),
    ],
)
def test_enumerated_properties_round_trip(kind, setter, getter, enum, value):
    pattern = KINDS[kind]()
    assert getattr(pattern, setter)(value) is None
    result = getattr(pattern, getter)()
    assert type(result) is enum
    assert result == value
    # A bare int is accepted too.
    getattr(pattern, setter)(int(value) - 1)
    assert getattr(pattern, getter)() == int(value) - 1


@pytest.mark.parametrize(
    "kind, extend",
    [("surface", cairo.Extend.NONE), ("linear", cairo.Extend.PAD), ("radial", cairo.Extend.PAD)],
)
def test_default_extend(kind, extend):
    assert KINDS[kind]().get_extend() == extend


def test_default_filter_and_dither():
    pattern = linear()
    assert pattern.get_filter() == cairo.Filter.GOOD
    assert pattern.get_dither() == cairo.Dither.DEFAULT


@pytest.mark.parametrize("kind", KINDS)
def test_matrix_round_trip_is_a_copy(kind):
    pattern = KINDS[kind]()
    assert pattern.get_matrix() == cairo.Matrix()
    matrix = cairo.Matrix(2, 0, 0, 4, 1, -1)
    assert pattern.set_matrix(matrix) is None
    got = pattern.get_matrix()
    assert type(got) is cairo.Matrix
    assert got == matrix and got is not matrix
    got.scale(3, 3)
    matrix.translate(5, 5)
    assert pattern.get_matrix() == cairo.Matrix(2, 0, 0, 4, 1, -1)


@pytest.mark.parametrize(
    "method, args, error, message",
    [
        ("set_extend", ("x",), TypeError, "str"),
        ("set_extend", (1.5,), TypeError, "float"),
        ("set_extend", (2**40,), OverflowError, ""),
        ("set_extend", (), TypeError, "Pattern.set_extend"),
        ("set_filter", (None,), TypeError, ""),
        ("set_dither", (1, 2), TypeError, "Pattern.set_dither"),
        ("set_matrix", (5,), TypeError, "Pattern.set_matrix() argument 1 must be cairo.Matrix, not int"),
        ("set_matrix", ((1, 0, 0, 1, 0, 0),), TypeError, "must be cairo.Matrix, not tuple"),
        ("get_extend", (1,), TypeError, "get_extend"),
    ],
)
def test_common_method_argument_errors(method, args, error, message):
    pattern = linear()
    with pytest.raises(error) as info:
        getattr(pattern, method)(*args)
    assert message in str(info.value)
    assert pattern.get_extend() == cairo.Extend.PAD
    assert pattern.get_matrix() == cairo.Matrix()


def test_singular_matrix_is_reported_by_the_next_status_test():
    pattern = linear()
    assert pattern.set_matrix(cairo.Matrix(0, 0, 0, 0, 0, 0)) is None
    with pytest.raises(cairo.Error) as info:
        pattern.add_color_stop_rgb(0, 1, 1, 1)
    assert info.value.status == cairo.Status.INVALID_MATRIX
    with pytest.raises(cairo.Error) as info:
        pattern.get_color_stops_rgba()
    assert info.value.status == cairo.Status.INVALID_MATRIX


# ---------------------------------------------------------------------------
# Kind-specific getters


def test_linear_points_and_radial_circles():
    assert cairo.LinearGradient(1, 2.5, -3, 4).get_linear_points() == (1.0, 2.5, -3.0, 4.0)
    circles = cairo.RadialGradient(1, 2, 3, 4.5, 5, 6).get_radial_circles()
    assert circles == (1.0, 2.0, 3.0, 4.5, 5.0, 6.0)
    assert all(type(v) is float for v in circles)


def test_kind_methods_belong_to_their_kind():
    assert not hasattr(cairo.SolidPattern, "get_surface")
    assert not hasattr(cairo.LinearGradient, "get_radial_circles")
    assert not hasattr(cairo.RadialGradient, "get_linear_points")
    assert not hasattr(cairo.SurfacePattern, "add_color_stop_rgb")
    with pytest.raises(TypeError):
        cairo.SolidPattern.get_rgba(linear())
    with pytest.raises(TypeError):
        cairo.Gradient.add_color_stop_rgb(cairo.SolidPattern(0, 0, 0), 0, 0, 0, 0)


# ---------------------------------------------------------------------------
# Colour stops


@pytest.mark.parametrize("make", [linear, radial])
def test_color_stops(make):
    gradient = make()
    assert gradient.get_color_stops_rgba() == []
    assert gradient.add_color_stop_rgb(0.5, 1, 0, 0) is None
    assert gradient.get_color_stops_rgba() == [(0.5, 1.0, 0.0, 0.0, 1.0)]
    assert gradient.add_color_stop_rgba(0.25, 0, 0.5, 1, 0.75) is None
    gradient.add_color_stop_rgba(1, 0, 0, 0, 0)
    stops = gradient.get_color_stops_rgba()
    # cairo keeps the stops ordered by offset.
    assert stops == [(0.25, 0.0, 0.5, 1.0, 0.75), (0.5, 1.0, 0.0, 0.0, 1.0), (1.0, 0.0, 0.0, 0.0, 0.0)]
    assert all(type(v) is float for stop in stops for v in stop)
    # Each call builds a new list.
    assert gradient.get_color_stops_rgba() is not stops


def test_color_stop_values_are_clamped_by_cairo():
    gradient = linear()
    gradient.add_color_stop_rgba(2, -1, 2, 0.5, 3)
    assert gradient.get_color_stops_rgba() == [(1.0, 0.0, 1.0, 0.5, 1.0)]


@pytest.mark.parametrize(
    "method, args, message",
    [
        ("add_color_stop_rgb", (0, 1, 0), "Gradient.add_color_stop_rgb"),
        ("add_color_stop_rgb", (0, 1, 0, "0"), "must be real number, not str"),
        ("add_color_stop_rgba", (0, 1, 0, 0), "Gradient.add_color_stop_rgba"),
        ("add_color_stop_rgba", (0, 1, 0, 0, 1, 1), "Gradient.add_color_stop_rgba"),
        ("get_color_stops_rgba", (0,), "get_color_stops_rgba"),
    ],
)
def test_color_stop_argument_errors(method, args, message):
    gradient = linear()
    with pytest.raises(TypeError) as info:
        getattr(gradient, method)(*args)
    assert message in str(info.value)
    assert gradient.get_color_stops_rgba() == []


# ---------------------------------------------------------------------------
# Surface patterns and get_surface


def test_get_surface_is_a_new_equal_wrapper():
    surface = image(4)
    pattern = cairo.SurfacePattern(surface)
    first = pattern.get_surface()
    second = pattern.get_surface()
    assert type(first) is cairo.ImageSurface
    assert first is not surface and first is not second
    assert first == surface and second == first
    assert hash(first) == hash(surface) == hash(second)


def test_surface_pattern_does_not_hold_the_surface_wrapper():
    surface = image(4)
    before = sys.getrefcount(surface)
    pattern = cairo.SurfacePattern(surface)
    assert sys.getrefcount(surface) == before
    assert pattern.get_surface() == surface


def test_get_surface_wrappers_hold_their_own_reference():
    # Each wrapper from get_surface releases a reference when it goes; the
    # pattern must still own its surface afterwards.
    code = """if 1:
        import cairo
        source = cairo.ImageSurface(cairo.Format.ARGB32, 3, 2)
        ctx = cairo.Context(source)
        ctx.set_source_rgb(0, 1, 0)
        ctx.paint()
        pattern = cairo.SurfacePattern(source)
        del source, ctx
        for _ in range(5):
            pattern.get_surface()
        target = cairo.ImageSurface(cairo.Format.ARGB32, 3, 2)
        ctx = cairo.Context(target)
        ctx.set_source(pattern)
        ctx.paint()
        print(pattern.get_surface().get_width(), bytes(target.get_data()[:4]).hex())
    """
    result = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["3", (0xFF00FF00).to_bytes(4, sys.byteorder).hex()]


# ---------------------------------------------------------------------------
# Identity, hashing and comparison


def test_wrappers_compare_by_cairo_pattern_and_exact_type():
    a = cairo.SolidPattern(0, 0, 0)
    b = cairo.SolidPattern(0, 0, 0)
    g = linear()
    assert a == a and not a != a
    assert a != b and not a == b
    assert hash(a) != hash(b)
    assert (a < b) != (b < a)
    assert not a == g and a != g
    with pytest.raises(TypeError):
        a < g
    assert a != 5


def test_two_wrappers_of_one_pattern_are_equal():
    ctx = cairo.Context(image(4))
    first = ctx.get_source()
    second = ctx.get_source()
    assert first is not second
    assert first == second and hash(first) == hash(second)
    assert type(first) is cairo.SolidPattern


def test_patterns_take_no_attributes_or_weak_references():
    pattern = linear()
    with pytest.raises(TypeError):
        weakref.ref(pattern)
    with pytest.raises(AttributeError):
        pattern.anything = 1
    assert type(pattern).__repr__ is object.__repr__
    assert repr(pattern).startswith("<cairo.LinearGradient object at 0x")


# ---------------------------------------------------------------------------
# Reference counts on failure paths


def test_failed_calls_leave_reference_counts_unchanged():
    surface = image(4)
    matrix = cairo.Matrix()
    pattern = linear()
    counts = sys.getrefcount(surface), sys.getrefcount(matrix), sys.getrefcount(pattern)
    for _ in range(3):
        with pytest.raises(TypeError):
            cairo.SurfacePattern(surface, 1)
        with pytest.raises(TypeError):
            cairo.SolidPattern(surface, 0, 0)
        with pytest.raises(TypeError):
            pattern.set_matrix(surface)
        with pytest.raises(TypeError):
            pattern.set_matrix(matrix, matrix)
        with pytest.raises(TypeError):
            pattern.add_color_stop_rgb(matrix, 0, 0, 0)
    pattern.set_matrix(cairo.Matrix(0, 0, 0, 0, 0, 0))
    for _ in range(3):
        with pytest.raises(cairo.Error):
            pattern.add_color_stop_rgb(0, 0, 0, 0)
        with pytest.raises(cairo.Error):
            pattern.get_color_stops_rgba()
    assert (sys.getrefcount(surface), sys.getrefcount(matrix), sys.getrefcount(pattern)) == counts


# ---------------------------------------------------------------------------
# What a user sees when painting with a pattern


class Canvas:
    """An ARGB32 image of known size whose pixels are read back as bytes."""

    def __init__(self, width, height):
        self.width = width
        self.surface = image(width, height)

    def pixel(self, x, y):
        """The premultiplied (alpha, red, green, blue) of the pixel at x, y."""
        offset = (y * self.width + x) * 4
        value = int.from_bytes(self.surface.get_data()[offset:offset + 4], sys.byteorder)
        return (value >> 24) & 255, (value >> 16) & 255, (value >> 8) & 255, value & 255


def close(actual, expected, tolerance=3):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


def paint(pattern, width, height=1):
    canvas = Canvas(width, height)
    ctx = cairo.Context(canvas.surface)
    ctx.set_source(pattern)
    ctx.paint()
    return canvas


OPAQUE_RED = (255, 255, 0, 0)
OPAQUE_BLUE = (255, 0, 0, 255)
CLEAR = (0, 0, 0, 0)


def red_to_blue(gradient):
    gradient.add_color_stop_rgb(0, 1, 0, 0)
    gradient.add_color_stop_rgb(1, 0, 0, 1)
    return gradient


def test_solid_pattern_paints_its_premultiplied_colour():
    canvas = paint(cairo.SolidPattern(1, 0.5, 0, 0.5), 2, 2)
    assert close(canvas.pixel(1, 1), (128, 128, 64, 0), 1)


def test_linear_gradient_runs_between_its_points():
    canvas = paint(red_to_blue(cairo.LinearGradient(0, 0, 100, 0)), 100)
    assert close(canvas.pixel(0, 0), OPAQUE_RED)
    assert close(canvas.pixel(50, 0), (255, 126, 0, 129))
    assert close(canvas.pixel(99, 0), OPAQUE_BLUE)


# Gradient from x=25 to x=75; the pixel at x=24 lies just before its start and
# the pixel at x=99 well past its end.
@pytest.mark.parametrize(
    "extend, before, after",
    [
        (cairo.Extend.NONE, CLEAR, CLEAR),
        (cairo.Extend.PAD, OPAQUE_RED, OPAQUE_BLUE),
        (cairo.Extend.REPEAT, OPAQUE_BLUE, (255, 130, 0, 125)),
        (cairo.Extend.REFLECT, OPAQUE_RED, (255, 125, 0, 130)),
    ],
)
def test_linear_gradient_extend_modes(extend, before, after):
    gradient = red_to_blue(cairo.LinearGradient(25, 0, 75, 0))
    gradient.set_extend(extend)
    canvas = paint(gradient, 100)
    assert close(canvas.pixel(24, 0), before)
    assert close(canvas.pixel(50, 0), (255, 125, 0, 130))
    assert close(canvas.pixel(99, 0), after)


@pytest.mark.parametrize(
    "extend, corner",
    [(cairo.Extend.NONE, CLEAR), (cairo.Extend.PAD, OPAQUE_BLUE)],
)
def test_radial_gradient_runs_from_the_inner_to_the_outer_circle(extend, corner):
    gradient = red_to_blue(cairo.RadialGradient(50, 50, 0, 50, 50, 40))
    gradient.set_extend(extend)
    canvas = paint(gradient, 100, 100)
    assert close(canvas.pixel(50, 50), (255, 250, 0, 5))
    assert close(canvas.pixel(70, 50), (255, 124, 0, 131))
    assert close(canvas.pixel(50, 29), (255, 124, 0, 131))
    assert close(canvas.pixel(0, 0), corner)


def test_pattern_matrix_maps_user_space_to_pattern_space():
    gradient = red_to_blue(cairo.LinearGradient(0, 0, 10, 0))
    # User x = 10 * pattern x: the gradient is stretched over 100 pixels.
    gradient.set_matrix(cairo.Matrix(0.1, 0, 0, 1, 0, 0))
    canvas = paint(gradient, 100)
    assert close(canvas.pixel(50, 0), (255, 126, 0, 129))
    assert close(canvas.pixel(99, 0), OPAQUE_BLUE)


def checker():
    """A 2x2 image: red at (0, 0), blue elsewhere."""
    source = image(2, 2)
    ctx = cairo.Context(source)
    ctx.set_source(cairo.SolidPattern(0, 0, 1))
    ctx.paint()
    ctx.set_source(cairo.SolidPattern(1, 0, 0))
    ctx.rectangle(0, 0, 1, 1)
    ctx.fill()
    return source


@pytest.mark.parametrize(
    "extend, beyond",
    [(cairo.Extend.NONE, CLEAR), (cairo.Extend.REPEAT, OPAQUE_RED), (cairo.Extend.PAD, OPAQUE_BLUE)],
)
def test_surface_pattern_scaled_with_extend(extend, beyond):
    pattern = cairo.SurfacePattern(checker())
    pattern.set_filter(cairo.Filter.NEAREST)
    pattern.set_matrix(cairo.Matrix(0.1, 0, 0, 0.1, 0, 0))
    pattern.set_extend(extend)
    canvas = paint(pattern, 40, 40)
    assert canvas.pixel(5, 5) == OPAQUE_RED
    assert canvas.pixel(15, 5) == OPAQUE_BLUE
    assert canvas.pixel(15, 15) == OPAQUE_BLUE
    # (25, 5) lies in the next tile to the right.
    assert canvas.pixel(25, 5) == beyond


@needs_failing_allocator
def test_patterns_fail_cleanly_when_memory_runs_out():
    setup = """
        gradient = cairo.LinearGradient(0, 0, 1, 1)
        gradient.add_color_stop_rgb(0, 1, 0, 0)
        gradient.add_color_stop_rgba(1, 0, 1, 0, 0.5)
        ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 4, 4))
    """
    assert_clean_failures(
        setup,
        "gradient.get_color_stops_rgba()",
        "cairo.SolidPattern(1, 0, 0)",
        "ctx.get_source()",
        "gradient.get_matrix()",
    )


UNPLACEABLE = {
    "mask": "ctx.set_matrix(cairo.Matrix(14, 0, 3, 14)); ctx.mask(huge(surface_pattern()))",
    "source": "ctx.set_matrix(cairo.Matrix(14, 0, 3, 14)); ctx.set_source(huge(surface_pattern())); ctx.paint()",
    "tiny mask": "ctx.set_matrix(TINY); ctx.mask(surface_pattern())",
    "tiny source": "ctx.set_matrix(TINY); ctx.set_source(surface_pattern()); ctx.paint()",
    "tiny mask surface": "ctx.set_matrix(TINY); ctx.mask_surface(cairo.ImageSurface(cairo.Format.ARGB32, 9, 9), 3, 4)",
    "raster source": "ctx.set_matrix(TINY); ctx.set_source(raster()); ctx.paint()",
    "source set under tiny": "ctx.set_matrix(TINY); ctx.set_source_surface(cairo.ImageSurface(cairo.Format.ARGB32, 9, 9)); ctx.identity_matrix(); ctx.paint()",
    "source surface scaled": "s = cairo.ImageSurface(cairo.Format.ARGB32, 9, 9); s.set_device_scale(1e-300, 1e-300); ctx.set_matrix(TINY); ctx.set_source_surface(s); ctx.paint()",
}


@pytest.mark.parametrize("drawing", UNPLACEABLE.values(), ids=UNPLACEABLE.keys())
def test_patterns_cairo_cannot_place_are_refused(drawing):
    # cairo asserts when it cannot invert the device-to-pattern matrix.
    out = run_isolated(f"""
import cairo
TINY = cairo.Matrix(10, 0, 0, 5e-324)
def surface_pattern():
    return cairo.SurfacePattern(cairo.ImageSurface(cairo.Format.ARGB32, 9, 9))
def huge(pattern):
    pattern.set_matrix(cairo.Matrix(1e300, 0, 0, 1e300, 1e300, -1e300))
    return pattern
def raster():
    pattern = cairo.RasterSourcePattern(cairo.Content.COLOR_ALPHA, 9, 9)
    pattern.set_acquire(lambda *a: cairo.ImageSurface(cairo.Format.ARGB32, 9, 9), None)
    return pattern
ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 20, 20))
try:
    {drawing}
except ValueError as e:
    print(e)
ctx.identity_matrix()
ctx.set_source(surface_pattern())
ctx.mask(surface_pattern())
print("drawn")
""")
    assert out.splitlines() == [
        "the pattern's matrix under the current transformation cannot be inverted in double precision",
        "drawn"]
