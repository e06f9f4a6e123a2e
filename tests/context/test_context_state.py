import fractions
import math
import subprocess
import sys
import tracemalloc

import pytest

import cairo

from pixels import pixel


@pytest.fixture
def broken(ctx):
    """A context in cairo's sticky invalid-matrix error state."""
    with pytest.raises(cairo.Error):
        ctx.scale(0, 0)
    return ctx


# Settings: defaults and round trips


@pytest.mark.parametrize(
    "getter, value",
    [
        ("get_operator", cairo.Operator.OVER),
        ("get_antialias", cairo.Antialias.DEFAULT),
        ("get_fill_rule", cairo.FillRule.WINDING),
        ("get_line_cap", cairo.LineCap.BUTT),
        ("get_line_join", cairo.LineJoin.MITER),
        ("get_line_width", 2.0),
        ("get_miter_limit", 10.0),
        ("get_tolerance", 0.1),
        ("get_hairline", False),
        ("get_dash", ((), 0.0)),
        ("get_dash_count", 0),
        ("get_current_point", (0.0, 0.0)),
        ("has_current_point", False),
    ],
)
def test_defaults(ctx, getter, value):
    got = getattr(ctx, getter)()
    assert got == value
    assert type(got) is type(value)


@pytest.mark.parametrize(
    "setter, args, getter, value",
    [
        ("set_operator", (cairo.Operator.SOURCE,), "get_operator", cairo.Operator.SOURCE),
        ("set_operator", (1,), "get_operator", cairo.Operator.SOURCE),
        ("set_operator", (cairo.Operator.HSL_LUMINOSITY,), "get_operator", cairo.Operator.HSL_LUMINOSITY),
        ("set_antialias", (cairo.Antialias.NONE,), "get_antialias", cairo.Antialias.NONE),
        ("set_antialias", (cairo.Antialias.BEST,), "get_antialias", cairo.Antialias.BEST),
        ("set_fill_rule", (cairo.FillRule.EVEN_ODD,), "get_fill_rule", cairo.FillRule.EVEN_ODD),
        ("set_line_cap", (cairo.LineCap.ROUND,), "get_line_cap", cairo.LineCap.ROUND),
        ("set_line_cap", (2,), "get_line_cap", cairo.LineCap.SQUARE),
        ("set_line_join", (cairo.LineJoin.BEVEL,), "get_line_join", cairo.LineJoin.BEVEL),
        ("set_line_width", (4.5,), "get_line_width", 4.5),
        ("set_line_width", (3,), "get_line_width", 3.0),
        ("set_miter_limit", (2.25,), "get_miter_limit", 2.25),
        ("set_tolerance", (0.5,), "get_tolerance", 0.5),
        ("set_hairline", (True,), "get_hairline", True),
        ("set_dash", ([4, 2.5], 1), "get_dash", ((4.0, 2.5), 1.0)),
    ],
)
def test_round_trip(ctx, setter, args, getter, value):
    assert getattr(ctx, setter)(*args) is None
    got = getattr(ctx, getter)()
    assert got == value
    assert type(got) is type(value)


def test_set_antialias_without_argument_restores_the_default(ctx):
    ctx.set_antialias(cairo.Antialias.NONE)
    ctx.set_antialias()
    assert ctx.get_antialias() == cairo.Antialias.DEFAULT


def test_hairline_switches_off_again(ctx):
    ctx.set_hairline(True)
    ctx.set_hairline(False)
    assert ctx.get_hairline() is False


def test_settings_are_saved_and_restored(ctx):
    ctx.save()
    ctx.set_line_width(7)
    ctx.set_dash([1, 2])
    ctx.scale(2, 2)
    ctx.set_source_rgb(0, 1, 0)
    ctx.restore()
    assert ctx.get_line_width() == 2.0
    assert ctx.get_dash() == ((), 0.0)
    assert ctx.get_matrix() == cairo.Matrix()


@pytest.mark.parametrize(
    "method, args, message",
    [
        ("set_hairline", (1,), "Context.set_hairline() argument 1 must be bool, not int"),
        ("set_operator", (1.5,), None),
        ("set_operator", (), "Context.set_operator() takes exactly 1 argument (0 given)"),
        ("set_antialias", (1, 2), "Context.set_antialias() takes at most 1 argument (2 given)"),
        ("set_line_width", ("wide",), None),
        ("set_source", (1,), "Context.set_source() argument 1 must be cairo.Pattern, not int"),
        ("set_source_rgb", (1, 0), "Context.set_source_rgb() takes exactly 3 arguments (2 given)"),
        ("set_source_rgba", (1, 0, 0, 1, 0), "Context.set_source_rgba() takes at most 4 arguments (5 given)"),
        ("set_source_surface", (1,), "Context.set_source_surface() argument 1 must be cairo.Surface, not int"),
        ("set_dash", (), "Context.set_dash() takes at least 1 argument (0 given)"),
        ("transform", ((1, 0, 0, 1, 0, 0),), "Context.transform() argument 1 must be cairo.Matrix, not tuple"),
        ("set_matrix", (None,), "Context.set_matrix() argument 1 must be cairo.Matrix, not None"),
        ("user_to_device", (1,), "Context.user_to_device() takes exactly 2 arguments (1 given)"),
        ("get_dash", (1,), "Context.get_dash() takes no arguments (1 given)"),
    ],
)
def test_argument_errors(ctx, method, args, message):
    with pytest.raises(TypeError) as info:
        getattr(ctx, method)(*args)
    if message is not None:
        assert str(info.value) == message
    ctx.move_to(0, 0)  # the context is not in an error state


@pytest.mark.parametrize(
    "setting, message",
    [
        ("set_operator(29)", "invalid operator 29"),
        ("set_operator(-1)", "invalid operator -1"),
        ("set_operator(1000)", "invalid operator 1000"),
        ("set_tolerance(float('nan'))", "tolerance must not be NaN"),
        ("set_antialias(7)", "invalid antialias 7"),
        ("set_antialias(-1)", "invalid antialias -1"),
        ("set_fill_rule(2)", "invalid fill rule 2"),
        ("set_fill_rule(-1)", "invalid fill rule -1"),
        ("set_line_cap(3)", "invalid line cap 3"),
        ("set_line_cap(-1)", "invalid line cap -1"),
        ("set_line_join(3)", "invalid line join 3"),
        ("set_line_join(-2**31)", "invalid line join -2147483648"),
    ],
)
def test_settings_cairo_cannot_draw_with_are_refused(setting, message):
    # cairo would abort or crash on these when drawing or writing a document
    # (line caps, joins and fill rules in PDF, PostScript and SVG, antialiasing
    # in scripts), so they run apart.
    code = f"""
import math, cairo
ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 20, 20))
try:
    ctx.{setting}
except ValueError as e:
    print(e)
ctx.arc(10, 10, 5, 0, 2 * math.pi)
ctx.curve_to(1, 2, 15, 3, 4, 18)
ctx.fill_preserve()
ctx.stroke()
ctx.paint()
print(ctx.get_operator(), ctx.get_tolerance())
"""
    result = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"{message}\n2 0.1\n"


# Dashes


@pytest.mark.parametrize(
    "args, dash",
    [
        (([],), ((), 0.0)),
        (([4, 2.5], 1), ((4.0, 2.5), 1.0)),
        (((3, 1),), ((3.0, 1.0), 0.0)),
        (((x for x in (3, 1)),), ((3.0, 1.0), 0.0)),
        ((range(1, 4), 2.5), ((1.0, 2.0, 3.0), 2.5)),
        (({5: None}, 0), ((5.0,), 0.0)),
        (([fractions.Fraction(1, 4), True], 0.5), ((0.25, 1.0), 0.5)),
        (([0, 1],), ((0.0, 1.0), 0.0)),
        (([0.5] * 100000, 3), ((0.5,) * 100000, 3.0)),
    ],
)
def test_set_dash(ctx, args, dash):
    ctx.set_dash(*args)
    assert ctx.get_dash() == dash
    assert ctx.get_dash_count() == len(dash[0])
    assert all(type(d) is float for d in ctx.get_dash()[0])


def test_empty_dash_switches_dashing_off(ctx):
    ctx.set_dash([1, 2], 3)
    ctx.set_dash([])
    assert ctx.get_dash() == ((), 0.0)
    assert ctx.get_dash_count() == 0


class Bad:
    def __float__(self):
        raise ZeroDivisionError("no float here")


def failing_items():
    yield 1.0
    raise KeyError("stopped")


@pytest.mark.parametrize(
    "dashes, error, message",
    [
        (5, TypeError, "first argument must be a sequence"),
        (None, TypeError, "first argument must be a sequence"),
        (["a"], TypeError, "must be real number, not str"),
        ([1.0, None], TypeError, "must be real number, not NoneType"),
        ([1.0, Bad()], ZeroDivisionError, "no float here"),
        (failing_items(), KeyError, "stopped"),
    ],
)
def test_set_dash_refuses_and_leaves_dashes_unchanged(ctx, dashes, error, message):
    ctx.set_dash([4, 2], 1)
    with pytest.raises(error) as info:
        ctx.set_dash(dashes)
    assert message in str(info.value)
    assert ctx.get_dash() == ((4.0, 2.0), 1.0)
    ctx.move_to(0, 0)  # not an error state


def test_set_dash_failures_leak_nothing(ctx):
    bad = Bad()
    dashes = [1.0, 2.0, bad]
    before = sys.getrefcount(dashes), sys.getrefcount(bad)
    for _ in range(100):
        with pytest.raises(ZeroDivisionError):
            ctx.set_dash(dashes)
    assert (sys.getrefcount(dashes), sys.getrefcount(bad)) == before


def test_set_dash_failures_free_their_array(ctx):
    # One leaked array of these dashes is 80 kB of interpreter memory.
    dashes = [1.0] * 10000 + ["x"]
    generated = lambda: (1.0 if i < 10000 else {}[i] for i in range(10001))

    def fail():
        with pytest.raises(TypeError):
            ctx.set_dash(dashes)

    fail()
    tracemalloc.start()
    try:
        start = tracemalloc.get_traced_memory()[0]
        for _ in range(20):
            fail()
            with pytest.raises(KeyError):
                ctx.set_dash(generated())
        growth = tracemalloc.get_traced_memory()[0] - start
    finally:
        tracemalloc.stop()
    assert growth < 200_000


def test_set_dash_item_that_empties_its_list():
    # The list is read item by item, so an item's conversion may change it.
    code = """
import cairo
ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 8, 8))
class Clears:
    def __float__(self):
        dashes.clear()
        return 1.0
dashes = [Clears()] + [object() for _ in range(1000)]
try:
    ctx.set_dash(dashes)
except IndexError as e:
    print("IndexError", ctx.get_dash())
"""
    result = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "IndexError ((), 0.0)\n"


@pytest.mark.parametrize("dashes", [[-1], [2, -0.5], [0, 0]])
def test_invalid_dash_is_raised_and_sticky(ctx, dashes):
    with pytest.raises(cairo.Error) as info:
        ctx.set_dash(dashes)
    assert info.value.status == cairo.Status.INVALID_DASH
    with pytest.raises(cairo.Error) as again:
        ctx.move_to(0, 0)
    assert again.value.status == cairo.Status.INVALID_DASH
    # cairo reports no dashes for a context in an error state.
    assert ctx.get_dash() == ((), 0.0)
    assert ctx.get_dash_count() == 0


# Source


def test_source_kinds(ctx, surface):
    assert type(ctx.get_source()) is cairo.SolidPattern
    ctx.set_source_rgba(1, 0, 0)
    assert type(ctx.get_source()) is cairo.SolidPattern
    ctx.set_source_surface(surface)
    assert type(ctx.get_source()) is cairo.SurfacePattern
    ctx.set_source_rgb(0, 1, 0)
    assert type(ctx.get_source()) is cairo.SolidPattern


def test_get_source_identity(ctx):
    ctx.set_source_rgb(1, 0, 0)
    a, b = ctx.get_source(), ctx.get_source()
    assert a is not b
    assert a == b
    assert hash(a) == hash(b)
    ctx.set_source_rgb(0, 0, 1)
    assert ctx.get_source() != a


def test_set_source_shares_the_pattern(surface):
    first, second = cairo.Context(surface), cairo.Context(surface)
    first.set_source_surface(surface, 3, 4)
    pattern = first.get_source()
    second.set_source(pattern)
    assert second.get_source() == pattern
    del first, pattern
    assert type(second.get_source()) is cairo.SurfacePattern


def test_get_source_on_error_context_raises(broken):
    with pytest.raises(cairo.Error) as info:
        broken.get_source()
    assert info.value.status == cairo.Status.INVALID_MATRIX


@pytest.mark.unsanitized("freed memory stays resident there until it leaves the quarantine")
def test_get_source_on_error_context_leaks_nothing():
    # cairo hands out a new pattern in error for each call on such a context.
    code = """
import cairo
def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096
ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 4, 4))
try:
    ctx.scale(0, 0)
except cairo.Error:
    pass
def calls(n):
    for _ in range(n):
        try:
            ctx.get_source()
        except cairo.Error:
            pass
calls(10000)
start = resident()
calls(200000)
print(resident() - start)
"""
    result = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    # A leaked pattern per call would be over 20 MB.
    assert int(result.stdout) < 8_000_000


@pytest.mark.parametrize(
    "make",
    [
        lambda: cairo.SolidPattern(0, 1, 0, 0.5),
        lambda: cairo.SurfacePattern(cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)),
        lambda: cairo.LinearGradient(0, 0, 10, 10),
        lambda: cairo.RadialGradient(5, 5, 1, 5, 5, 8),
    ],
)
def test_set_source_takes_every_pattern_kind(ctx, make):
    pattern = make()
    assert ctx.set_source(pattern) is None
    source = ctx.get_source()
    assert type(source) is type(pattern)
    assert source == pattern
    del pattern
    ctx.paint()
    assert type(ctx.get_source()) is type(source)


@pytest.mark.parametrize(
    "set_source, value",
    [
        (lambda c: c.set_source_rgb(1, 0, 0), 0xFFFF0000),
        (lambda c: c.set_source_rgba(0, 1, 0), 0xFF00FF00),
        (lambda c: c.set_source_rgba(0, 0, 1, 0.5), 0x80000080),
    ],
)
def test_colour_sources_paint(surface, ctx, set_source, value):
    set_source(ctx)
    ctx.paint()
    surface.flush()
    assert pixel(surface, 10, 10) == value


@pytest.mark.parametrize("offset, painted, clear", [((), (1, 1), None), ((5, 6), (5, 6), (4, 5))])
def test_surface_source_offset(surface, ctx, offset, painted, clear):
    red = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
    red_ctx = cairo.Context(red)
    red_ctx.set_source_rgb(1, 0, 0)
    red_ctx.paint()
    ctx.set_source_surface(red, *offset)
    ctx.paint()
    surface.flush()
    assert pixel(surface, *painted) == 0xFFFF0000
    if clear is not None:
        assert pixel(surface, *clear) == 0


# Drawing parameters, seen in pixels


def test_operator_source_replaces(surface, ctx):
    ctx.set_source_rgb(1, 0, 0)
    ctx.paint()
    ctx.set_source_rgba(0, 0, 1, 0.5)
    ctx.set_operator(cairo.Operator.SOURCE)
    ctx.paint()
    surface.flush()
    assert pixel(surface, 10, 10) == 0x80000080


@pytest.mark.parametrize("rule, centre", [(cairo.FillRule.WINDING, 0xFFFF0000), (cairo.FillRule.EVEN_ODD, 0)])
def test_fill_rule(surface, ctx, rule, centre):
    ctx.set_source_rgb(1, 0, 0)
    ctx.set_fill_rule(rule)
    ctx.rectangle(2, 2, 16, 16)
    ctx.rectangle(6, 6, 8, 8)
    ctx.fill()
    surface.flush()
    assert pixel(surface, 10, 10) == centre
    assert pixel(surface, 3, 3) == 0xFFFF0000


def test_line_width_and_dash(surface, ctx):
    ctx.set_source_rgb(1, 0, 0)
    ctx.set_line_width(4)
    ctx.set_dash([4, 4])
    ctx.move_to(0, 10)
    ctx.line_to(20, 10)
    ctx.stroke()
    surface.flush()
    assert pixel(surface, 1, 8) == 0xFFFF0000  # inside the first dash, 2 off the line
    assert pixel(surface, 5, 10) == 0  # in the first gap
    assert pixel(surface, 9, 11) == 0xFFFF0000  # the second dash
    assert pixel(surface, 9, 13) == 0  # outside the width


def test_antialias_none_leaves_no_partial_pixels(surface, ctx):
    ctx.set_source_rgb(1, 0, 0)
    ctx.set_antialias(cairo.Antialias.NONE)
    ctx.arc(10, 10, 7.3, 0, 2 * math.pi)
    ctx.fill()
    surface.flush()
    values = {pixel(surface, x, y) for x in range(20) for y in range(20)}
    assert values == {0, 0xFFFF0000}


def test_hairline_draws_one_pixel_at_any_scale(surface, ctx):
    ctx.set_source_rgb(1, 0, 0)
    ctx.set_antialias(cairo.Antialias.NONE)
    ctx.scale(8, 8)
    ctx.set_hairline(True)
    ctx.move_to(0, 1.2)
    ctx.line_to(2.5, 1.2)
    ctx.stroke()
    surface.flush()
    rows = [y for y in range(20) if pixel(surface, 5, y)]
    assert len(rows) == 1


# Transformation


@pytest.mark.parametrize(
    "calls, matrix",
    [
        ([("scale", 2, 3)], (2, 0, 0, 3, 0, 0)),
        ([("translate", 10, 20)], (1, 0, 0, 1, 10, 20)),
        ([("translate", 10, 20), ("scale", 2, 3)], (2, 0, 0, 3, 10, 20)),
        ([("rotate", math.pi / 2)], (0, 1, -1, 0, 0, 0)),
        ([("translate", 10, 0), ("transform", cairo.Matrix(2, 0, 0, 2, 1, 1))], (2, 0, 0, 2, 11, 1)),
        ([("scale", 5, 5), ("set_matrix", cairo.Matrix(1, 2, 3, 4, 5, 6))], (1, 2, 3, 4, 5, 6)),
        ([("scale", 5, 5), ("identity_matrix",)], (1, 0, 0, 1, 0, 0)),
    ],
)
def test_matrix_methods(ctx, calls, matrix):
    for name, *args in calls:
        assert getattr(ctx, name)(*args) is None
    got = ctx.get_matrix()
    assert type(got) is cairo.Matrix
    assert [got.xx, got.yx, got.xy, got.yy, got.x0, got.y0] == pytest.approx(matrix, abs=1e-12)


def test_get_matrix_is_a_copy(ctx):
    ctx.scale(2, 3)
    matrix = ctx.get_matrix()
    assert matrix == cairo.Matrix(2, 0, 0, 3, 0, 0)
    matrix.translate(5, 5)
    assert ctx.get_matrix() == cairo.Matrix(2, 0, 0, 3, 0, 0)
    assert ctx.get_matrix() is not ctx.get_matrix()


def test_set_matrix_takes_a_copy(ctx):
    matrix = cairo.Matrix(2, 0, 0, 2, 0, 0)
    ctx.set_matrix(matrix)
    matrix.scale(10, 10)
    assert ctx.get_matrix() == cairo.Matrix(2, 0, 0, 2, 0, 0)


@pytest.mark.parametrize(
    "call",
    [
        ("scale", 0, 0),
        ("scale", 1, 0),
        ("set_matrix", cairo.Matrix(1, 2, 2, 4, 0, 0)),
        ("transform", cairo.Matrix(0, 0, 0, 0, 0, 0)),
    ],
)
def test_singular_matrix_is_raised_and_sticky(ctx, call):
    name, *args = call
    with pytest.raises(cairo.Error) as info:
        getattr(ctx, name)(*args)
    assert info.value.status == cairo.Status.INVALID_MATRIX
    with pytest.raises(cairo.Error) as again:
        ctx.device_to_user(0, 0)
    assert again.value.status == cairo.Status.INVALID_MATRIX


def test_transformation_moves_drawing(surface, ctx):
    ctx.translate(10, 10)
    ctx.scale(2, 2)
    ctx.set_source_rgb(1, 0, 0)
    ctx.rectangle(0, 0, 2, 2)
    ctx.fill()
    surface.flush()
    assert pixel(surface, 11, 13) == 0xFFFF0000
    assert pixel(surface, 9, 9) == 0
    assert pixel(surface, 14, 14) == 0


# Coordinate conversions


@pytest.mark.parametrize(
    "method, args, result",
    [
        ("user_to_device", (1, 1), (11.0, 21.0)),
        ("user_to_device_distance", (1, 1), (1.0, 1.0)),
        ("device_to_user", (11, 21), (1.0, 1.0)),
        ("device_to_user_distance", (3, 4), (3.0, 4.0)),
    ],
)
def test_conversions_after_translate(ctx, method, args, result):
    ctx.translate(10, 20)
    assert getattr(ctx, method)(*args) == result


@pytest.mark.parametrize(
    "method, args, result",
    [
        ("user_to_device", (1, 2), (12.0, 28.0)),
        ("user_to_device_distance", (1, 2), (2.0, 8.0)),
        ("device_to_user", (12, 28), (1.0, 2.0)),
        ("device_to_user_distance", (2, 8), (1.0, 2.0)),
    ],
)
def test_conversions_after_translate_and_scale(ctx, method, args, result):
    ctx.translate(10, 20)
    ctx.scale(2, 4)
    got = getattr(ctx, method)(*args)
    assert got == result
    assert all(type(v) is float for v in got)


@pytest.mark.parametrize(
    "method", ["user_to_device", "user_to_device_distance", "device_to_user", "device_to_user_distance"]
)
def test_conversions_raise_on_error_context(broken, method):
    with pytest.raises(cairo.Error) as info:
        getattr(broken, method)(1, 1)
    assert info.value.status == cairo.Status.INVALID_MATRIX


# Current point


def test_current_point(ctx):
    ctx.move_to(3, 4)
    assert ctx.get_current_point() == (3.0, 4.0)
    assert ctx.has_current_point() is True
    ctx.translate(1, 1)
    assert ctx.get_current_point() == (2.0, 3.0)  # in the new user space


# A context in an error state


@pytest.mark.parametrize(
    "getter, value",
    [
        ("get_operator", cairo.Operator.OVER),
        ("get_line_width", 2.0),
        ("get_tolerance", 0.1),
        ("get_dash", ((), 0.0)),
        ("get_dash_count", 0),
        ("get_current_point", (0.0, 0.0)),
        ("get_matrix", cairo.Matrix()),
    ],
)
def test_plain_getters_answer_on_error_context(broken, getter, value):
    assert getattr(broken, getter)() == value


@pytest.mark.parametrize("getter", ["get_hairline", "has_current_point"])
def test_checked_getters_raise_on_error_context(broken, getter):
    with pytest.raises(cairo.Error) as info:
        getattr(broken, getter)()
    assert info.value.status == cairo.Status.INVALID_MATRIX


@pytest.mark.parametrize(
    "setter, args",
    [("set_line_width", (5,)), ("set_source_rgb", (1, 0, 0)), ("set_operator", (1,)), ("translate", (1, 1))],
)
def test_setters_raise_on_error_context(broken, setter, args):
    with pytest.raises(cairo.Error) as info:
        getattr(broken, setter)(*args)
    assert info.value.status == cairo.Status.INVALID_MATRIX
