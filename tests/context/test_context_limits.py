"""What a path can hold: cairo's fixed-point range, and arcs of many turns."""

import math
import re

import pytest

import cairo
from isolated import run_isolated

RANGE = "within +-8388607, 24.8 fixed point"


def make_context(width=64, height=64):
    return cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, width, height))


@pytest.mark.parametrize("x", [8.4e6, 1e7, 1e9, -8.4e6, 8388608])
def test_a_point_beyond_the_fixed_point_range_is_refused_and_later_queries_stay_right(x):
    # Such a point used to wrap: fill_extents and clip crashed, and the
    # stroke of the next rectangle was measured from the other side.
    out = run_isolated(f"""
        import cairo
        ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 64, 64))
        try:
            ctx.rectangle({x!r}, 0, 2, 3)
        except ValueError as error:
            print({RANGE!r} in str(error))
        ctx.rectangle(0, 0, 5, 5)
        print(ctx.fill_extents() == (0, 0, 5, 5))
        print(ctx.stroke_extents() == (-1, -1, 6, 6), ctx.in_stroke(0, 0))
        ctx.clip()
        print(ctx.clip_extents() == (0, 0, 5, 5))
    """, timeout=60)
    assert out.split() == ["True"] * 5


def _append(ctx, x, y):
    other = make_context()
    other.scale(1 / 16, 1 / 16)
    other.move_to(1, 1)
    other.line_to(x, y)
    ctx.append_path(other.copy_path())


CALLS = {
    "move_to": lambda ctx, x, y: ctx.move_to(x, y),
    "line_to": lambda ctx, x, y: ctx.line_to(x, y),
    "curve_to": lambda ctx, x, y: ctx.curve_to(1, 1, x, y, 2, 2),
    "rel_move_to": lambda ctx, x, y: ctx.rel_move_to(x - 1, y - 1),
    "rel_line_to": lambda ctx, x, y: ctx.rel_line_to(x - 1, y - 1),
    "rel_curve_to": lambda ctx, x, y: ctx.rel_curve_to(0, 0, 1, 1, x - 1, y - 1),
    "rectangle": lambda ctx, x, y: ctx.rectangle(1, 1, x - 1, y - 1),
    "arc": lambda ctx, x, y: ctx.arc(1, 1, x, 0, 1),
    "arc_negative": lambda ctx, x, y: ctx.arc_negative(1, 1, x, 0, 1),
    "append_path": _append,
}

# A transformation, then user coordinates beyond the range and within it
# (a point, or an arc's radius): the device transform counts too.
SETTINGS = {
    "scale": (lambda ctx: ctx.scale(3, 1), 4e6, 1e6),
    "rotate": (lambda ctx: ctx.rotate(math.pi / 2), 9e6, 1e6),
    "device scale": (lambda ctx: ctx.get_target().set_device_scale(3, 1), 4e6, 1e6),
    "device offset": (lambda ctx: ctx.get_target().set_device_offset(5e6, 0), 4e6, 1e6),
}


@pytest.mark.parametrize("setting", SETTINGS)
@pytest.mark.parametrize("call", CALLS)
def test_path_building_refuses_device_points_beyond_the_range(call, setting):
    settle, beyond, within = SETTINGS[setting]
    ctx = make_context()
    settle(ctx)
    ctx.move_to(1, 1)
    before = list(ctx.copy_path())
    # Refused where the target's coordinates leave the range.
    with pytest.raises(ValueError, match=f"^Context.{call}\\(\\): .*{re.escape(RANGE)}"):
        CALLS[call](ctx, beyond, beyond)
    assert list(ctx.copy_path()) == before
    # Taken where they stay in it.
    CALLS[call](ctx, within, within)
    assert list(ctx.copy_path()) != before


def test_points_at_the_edge_of_the_range_are_kept():
    ctx = make_context()
    ctx.move_to(8388607, -8388607)
    ctx.line_to(-8388607, 8388607)
    # cairo rounds there, but nothing wraps.
    assert ctx.get_current_point() == pytest.approx((-8388607, 8388607), abs=2)
    assert ctx.path_extents() == pytest.approx((-8388607, -8388607, 8388607, 8388607), abs=2)


def test_the_range_check_leaves_cairo_errors_alone():
    ctx = make_context()
    with pytest.raises(cairo.Error) as info:
        ctx.rel_line_to(1e9, 0)
    assert info.value.status == cairo.Status.NO_CURRENT_POINT


def _arc_script(body):
    return f"""
        import math
        import numpy as np
        import cairo
        TURN = 2 * math.pi

        def drawn(turns, rule=cairo.FillRule.WINDING, stroke=False, negative=False):
            surface = cairo.ImageSurface(cairo.Format.A8, 100, 100)
            ctx = cairo.Context(surface)
            ctx.set_fill_rule(rule)
            if negative:
                ctx.arc_negative(50, 50, 30, 0.5, 0.5 - turns * TURN)
            else:
                ctx.arc(50, 50, 30, 0.5, 0.5 + turns * TURN)
            extents = ctx.fill_extents()
            inside = ctx.in_fill(50, 50)
            ctx.stroke() if stroke else ctx.fill()
            surface.flush()
            alpha = np.frombuffer(surface.get_data(), np.uint8).reshape(100, -1)[:, :100]
            return extents, inside, alpha.astype(int)
        {body}
    """


@pytest.mark.parametrize("negative", [False, True])
def test_an_arc_of_many_turns_fills_and_strokes_as_a_few_turns(negative):
    # 10,000 turns used to keep fill_extents inside cairo for minutes.
    out = run_isolated(_arc_script(f"""
        for rule in cairo.FillRule.WINDING, cairo.FillRule.EVEN_ODD:
            for many, few in (10_000, 2), (10_001, 3), (1e9 + 1, 3):
                a, b = drawn(many, rule, negative={negative}), drawn(few, rule, negative={negative})
                print(np.allclose(a[0], b[0], atol=0.05), a[1] == b[1],
                      np.abs(a[2] - b[2]).max() <= 16)
            # The winding's parity is kept: an even count leaves even-odd empty.
            print(drawn(10_000, rule, negative={negative})[1] == (rule == cairo.FillRule.WINDING))
        a, b = drawn(10_000, stroke=True, negative={negative}), drawn(2, stroke=True, negative={negative})
        print(np.abs(a[2] - b[2]).max() <= 16)
    """), timeout=60)
    assert out.split() == ["True"] * 21


@pytest.mark.parametrize("method", ["arc", "arc_negative"])
def test_a_dashed_arc_of_many_turns_is_refused(method):
    ctx = make_context()
    ctx.set_dash([3, 2])
    sign = 1 if method == "arc" else -1
    getattr(ctx, method)(30, 30, 20, 0, sign * 16 * 2 * math.pi)
    with pytest.raises(ValueError, match=f"^Context.{method}\\(\\): an arc of more than 16 turns"):
        getattr(ctx, method)(30, 30, 20, 0, sign * 17 * 2 * math.pi)
    ctx.set_dash([])
    getattr(ctx, method)(30, 30, 20, 0, sign * 10_000 * 2 * math.pi)
