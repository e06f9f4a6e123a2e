import ctypes
import math
import os
import subprocess
import sys
import threading

import pytest

import cairo

import isolated
from isolated import run_isolated
from pixels import pixel


# Construction


@pytest.mark.parametrize(
    "args, message",
    [
        ((42,), "Context.__new__() argument 1 must be cairo.Surface, not int"),
        ((), "Context.__new__() takes exactly 1 argument (0 given)"),
        ((None, None), "Context.__new__() takes exactly 1 argument (2 given)"),
    ],
)
def test_construction_argument_errors(args, message):
    with pytest.raises(TypeError) as info:
        cairo.Context(*args)
    assert str(info.value) == message


def test_construction_ignores_keywords(surface):
    ctx = cairo.Context(surface, extra=1)
    assert type(ctx) is cairo.Context


def test_context_keeps_target_alive_without_the_wrapper():
    code = """
import gc, cairo
ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 8, 8))
gc.collect()
ctx.set_source_rgb(1, 0, 0)
ctx.paint()
print(ctx.get_line_width())
"""
    result = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "2.0\n"


def test_methods_survive_importing_the_module_again():
    # Start-up runs again for a second import; the methods the readied type
    # already holds must stay valid. Freed memory is scribbled over to show it.
    code = """
import sys
import cairo
for name in [n for n in sys.modules if n == "cairo" or n.startswith("cairo.")]:
    del sys.modules[name]
import cairo
ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 4, 4))
ctx.set_line_width(3)
ctx.save()
view = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4).get_data()
print(ctx.get_line_width(), len(view))
"""
    env = dict(os.environ, MALLOC_PERTURB_="165")
    result = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True, env=env)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "3.0 64\n"


def test_construction_on_finished_surface_raises(surface):
    surface.finish()
    with pytest.raises(cairo.Error) as info:
        cairo.Context(surface)
    assert info.value.status == cairo.Status.SURFACE_FINISHED


def test_subclass(surface):
    class Sub(cairo.Context):
        pass

    sub = Sub(surface)
    plain = cairo.Context(surface)
    assert type(sub) is Sub
    sub.move_to(1, 2)
    assert sub.get_current_point() == (1.0, 2.0)
    assert sub.__eq__(plain) is NotImplemented
    assert plain.__eq__(sub) is NotImplemented
    assert not (sub == plain)
    assert sub != plain
    with pytest.raises(TypeError):
        sub < plain


# Hash and comparison


def test_hash_and_equality(surface):
    a = cairo.Context(surface)
    b = cairo.Context(surface)
    h = hash(a)
    a.move_to(1, 1)
    a.paint()
    assert hash(a) == h
    assert a == a and not (a != a)
    assert a != b and not (a == b)
    assert hash(a) != hash(b)


def test_hash_is_the_cairo_context_address(surface):
    ctx = cairo.Context(surface)
    # The record's handle follows the object header.
    address = ctypes.c_void_p.from_address(id(ctx) + object.__basicsize__).value
    assert hash(ctx) == address


def test_ordering_follows_the_handle_address(surface):
    # The hash is the handle's address, so ordering agrees with it.
    a, b = cairo.Context(surface), cairo.Context(surface)
    low, high = sorted([a, b], key=hash)
    assert low < high and low <= high and high > low and high >= low
    assert not (high < low) and not (low > high)
    assert a <= a and a >= a and not (a < a)


# Errors


def test_restore_without_save_is_sticky(ctx):
    with pytest.raises(cairo.Error) as first:
        ctx.restore()
    assert str(first.value) == "Context.restore() without matching Context.save()"
    assert first.value.status == cairo.Status.INVALID_RESTORE
    with pytest.raises(cairo.Error) as again:
        ctx.move_to(0, 0)
    assert str(again.value) == str(first.value)
    assert again.value.status == cairo.Status.INVALID_RESTORE


@pytest.mark.parametrize(
    "method, args, message",
    [
        ("move_to", (1,), "Context.move_to() takes exactly 2 arguments (1 given)"),
        ("line_to", (1, 2, 3), "Context.line_to() takes exactly 2 arguments (3 given)"),
        ("curve_to", (1,) * 5, "Context.curve_to() takes exactly 6 arguments (5 given)"),
        ("rectangle", (1, 2, 3), "Context.rectangle() takes exactly 4 arguments (3 given)"),
        ("arc", (1, 2, 3, 4), "Context.arc() takes exactly 5 arguments (4 given)"),
        ("paint_with_alpha", (), "Context.paint_with_alpha() takes exactly 1 argument (0 given)"),
        ("save", (1,), "Context.save() takes no arguments (1 given)"),
        ("fill", (1,), "Context.fill() takes no arguments (1 given)"),
    ],
)
def test_argument_errors_name_the_method(ctx, method, args, message):
    with pytest.raises(TypeError) as info:
        getattr(ctx, method)(*args)
    assert str(info.value) == message


def test_bad_argument_type_leaves_context_untouched(ctx):
    with pytest.raises(TypeError):
        ctx.move_to("a", 1)
    assert not ctx.has_current_point()
    ctx.line_to(2, 3)  # still usable
    assert ctx.get_current_point() == (2.0, 3.0)


def test_keywords_are_refused(ctx):
    with pytest.raises(TypeError, match="Context.move_to"):
        ctx.move_to(x=1, y=2)


# Path construction, seen through the current point


@pytest.mark.parametrize(
    "calls, point",
    [
        ([("move_to", 3, 4)], (3.0, 4.0)),
        ([("move_to", 3, 4), ("rel_move_to", 1, -1)], (4.0, 3.0)),
        ([("move_to", 1, 1), ("line_to", 5, 6)], (5.0, 6.0)),
        ([("move_to", 1, 1), ("rel_line_to", 5, 6)], (6.0, 7.0)),
        ([("move_to", 0, 0), ("curve_to", 1, 2, 3, 4, 5, 6)], (5.0, 6.0)),
        ([("move_to", 1, 1), ("rel_curve_to", 1, 2, 3, 4, 5, 6)], (6.0, 7.0)),
        ([("rectangle", 2, 3, 10, 10)], (2.0, 3.0)),
        ([("move_to", 2, 2), ("line_to", 8, 2), ("close_path",)], (2.0, 2.0)),
        ([("move_to", 2, 2), ("new_path",)], None),
        ([("move_to", 2, 2), ("new_sub_path",)], None),
    ],
)
def test_path_methods(ctx, calls, point):
    for name, *args in calls:
        assert getattr(ctx, name)(*args) is None
    if point is None:
        assert not ctx.has_current_point()
    else:
        assert ctx.has_current_point()
        assert ctx.get_current_point() == point


@pytest.mark.parametrize(
    "method, angles, end",
    [("arc", (0, math.pi / 2), (10.0, 15.0)), ("arc_negative", (math.pi / 2, 0), (15.0, 10.0))],
)
def test_arcs_end_at_the_second_angle(ctx, method, angles, end):
    getattr(ctx, method)(10, 10, 5, *angles)
    assert ctx.get_current_point() == pytest.approx(end)


@pytest.mark.parametrize(
    "method, keeps_path",
    [
        ("fill", False),
        ("fill_preserve", True),
        ("stroke", False),
        ("stroke_preserve", True),
        ("clip", False),
        ("clip_preserve", True),
    ],
)
def test_painting_consumes_or_keeps_the_path(ctx, method, keeps_path):
    ctx.rectangle(2, 2, 5, 5)
    assert getattr(ctx, method)() is None
    assert ctx.has_current_point() == keeps_path


@pytest.mark.parametrize("method", ["copy_page", "show_page", "reset_clip", "paint"])
def test_plain_methods_return_none(ctx, method):
    assert getattr(ctx, method)() is None


# Drawn results

RED = 0xFFFF0000
CLEAR = 0


@pytest.mark.parametrize(
    "draw, inside, outside",
    [
        (lambda c: c.paint(), RED, RED),
        (lambda c: c.paint_with_alpha(0.5), 0x80800000, 0x80800000),
        (lambda c: (c.rectangle(5, 5, 10, 10), c.fill()), RED, CLEAR),
        (lambda c: (c.rectangle(5, 5, 10, 10), c.fill_preserve(), c.new_path()), RED, CLEAR),
        (lambda c: (c.rectangle(5, 5, 10, 10), c.clip(), c.paint()), RED, CLEAR),
        (lambda c: (c.rectangle(5, 5, 10, 10), c.clip(), c.reset_clip(), c.paint()), RED, RED),
        (lambda c: (c.save(), c.rectangle(5, 5, 10, 10), c.clip(), c.restore(), c.paint()), RED, RED),
    ],
)
def test_drawn_pixels(surface, ctx, draw, inside, outside):
    ctx.set_source_rgb(1, 0, 0)
    draw(ctx)
    surface.flush()
    assert pixel(surface, 10, 10) == inside
    assert pixel(surface, 1, 1) == outside


def test_stroke_draws_the_outline_only(surface, ctx):
    ctx.set_source_rgb(1, 0, 0)
    ctx.rectangle(4, 4, 12, 12)
    ctx.set_line_width(2)
    ctx.stroke()
    surface.flush()
    assert pixel(surface, 4, 10) == RED
    assert pixel(surface, 10, 10) == CLEAR


# Threads


@pytest.mark.unsanitized("a collection there takes about as long as the drawing")
@pytest.mark.parametrize("method", ["fill", "stroke"])
def test_other_threads_run_during_long_drawing(method):
    """gc.collect() needs every other thread detached (or, with the global lock,
    the lock itself), so it completes during the drawing call only if that call
    has let go of its thread state. A fresh interpreter keeps each collection
    short, as the test process's many objects do not."""
    out = run_isolated(f"""
        import random, sys
        sys.path.insert(0, {os.path.dirname(isolated.__file__)!r})
        import cairo
        from isolated import collections_during
        ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 512, 512))
        ctx.set_line_width(3)
        r = random.Random(1)
        ctx.move_to(0, 0)
        for _ in range({3000 if method == "stroke" else 8000}):
            ctx.line_to(r.uniform(0, 512), r.uniform(0, 512))
        print(*collections_during(ctx.{method}))
    """)
    during, seconds = int(out.split()[0]), float(out.split()[1])
    # A drawing call that held its thread state would let through at most the
    # collection that was already waiting for it; a margin keeps slow machines
    # (where each collection takes long) from failing.
    assert during >= 3, (during, seconds)


def test_threads_drawing_on_their_own_surfaces():
    colours = [(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 0), (0, 1, 1), (1, 0, 1), (1, 1, 1), (0, 0, 0)]
    results = [None] * len(colours)
    barrier = threading.Barrier(len(colours))

    def draw(i):
        surface = cairo.ImageSurface(cairo.Format.ARGB32, 64, 64)
        ctx = cairo.Context(surface)
        barrier.wait()
        for _ in range(50):
            ctx.set_source_rgb(*colours[i])
            ctx.rectangle(8, 8, 48, 48)
            ctx.fill()
            ctx.arc(32, 32, 10, 0, 2 * math.pi)
            ctx.stroke()
        surface.flush()
        results[i] = (pixel(surface, 32, 32), pixel(surface, 20, 20), pixel(surface, 2, 2))

    threads = [threading.Thread(target=draw, args=(i,)) for i in range(len(colours))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    for (r, g, b), got in zip(colours, results):
        colour = 0xFF000000 | (r * 0xFF) << 16 | (g * 0xFF) << 8 | b * 0xFF
        assert got == (colour, colour, CLEAR)
