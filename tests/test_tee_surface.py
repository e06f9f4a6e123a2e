"""cairo.TeeSurface: drawing sent to a primary surface and its replicas."""

import io

import pytest

import cairo
from allocation import assert_clean_failures, needs_failing_allocator
from isolated import run_isolated

REACHES_ITSELF = "^a tee surface cannot draw into itself through its replicas$"


def image(size=20):
    return cairo.ImageSurface(cairo.Format.ARGB32, size, size)


def draw(surface):
    ctx = cairo.Context(surface)
    ctx.set_source_rgba(0.2, 0.4, 0.6, 0.8)
    ctx.rectangle(2, 3, 11, 7)
    ctx.fill()
    ctx.set_line_width(2.5)
    ctx.move_to(0, 19)
    ctx.curve_to(5, 0, 12, 30, 19, 1)
    ctx.stroke()
    gradient = cairo.LinearGradient(0, 0, 20, 0)
    gradient.add_color_stop_rgb(0, 1, 0, 0)
    gradient.add_color_stop_rgb(1, 0, 0, 1)
    ctx.set_source(gradient)
    ctx.set_operator(cairo.Operator.XOR)
    ctx.paint_with_alpha(0.5)


def pixels(surface):
    surface.flush()
    return bytes(surface.get_data())


def test_each_replica_gets_the_pixels_of_direct_drawing():
    primary, replica, nested, expected = image(), image(), image(), image()
    tee = cairo.TeeSurface(primary)
    tee.add(replica)
    inner = cairo.TeeSurface(nested)
    tee.add(inner)
    draw(tee)
    draw(expected)
    for surface in (primary, replica, nested):
        assert pixels(surface) == pixels(expected)


def test_index_gives_the_primary_and_the_replicas():
    primary, replica = image(), image()
    tee = cairo.TeeSurface(primary)
    tee.add(replica)
    assert tee.index(0) == primary
    assert tee.index(1) == replica
    assert type(tee.index(1)) is cairo.ImageSurface


@pytest.mark.parametrize("index", [2, 5, 2**32 - 1])
def test_index_past_the_end_raises_memory_error(index):
    tee = cairo.TeeSurface(image())
    tee.add(image())
    with pytest.raises(cairo.Error) as info:
        tee.index(index)
    assert type(info.value).__name__ == "cairo.MemoryError"
    assert info.value.status == cairo.Status.NO_MEMORY


def test_a_removed_replica_is_drawn_no_more():
    primary, replica = image(), image()
    tee = cairo.TeeSurface(primary)
    tee.add(replica)
    tee.remove(replica)
    draw(tee)
    assert pixels(replica) == bytes(len(pixels(replica)))
    assert pixels(primary) != pixels(replica)


@pytest.mark.parametrize("which", ["primary", "unknown"])
def test_removing_what_is_not_a_replica_raises_invalid_index(which):
    primary = image()
    tee = cairo.TeeSurface(primary)
    with pytest.raises(cairo.Error) as info:
        tee.remove(primary if which == "primary" else image())
    assert info.value.status == cairo.Status.INVALID_INDEX


@pytest.mark.parametrize("method", ["add", "remove"])
def test_replicas_must_be_surfaces(method):
    tee = cairo.TeeSurface(image())
    with pytest.raises(TypeError):
        getattr(tee, method)(object())
    with pytest.raises(TypeError):
        cairo.TeeSurface(object())


# --- tees that would draw into themselves ---------------------------------------------


def tee_into_itself():
    tee = cairo.TeeSurface(image())
    return tee, tee


def tees_into_each_other():
    first, second = cairo.TeeSurface(image()), cairo.TeeSurface(image())
    second.add(first)
    return first, second


def tee_through_a_chain():
    first = cairo.TeeSurface(image())
    middle = cairo.TeeSurface(image())
    last = cairo.TeeSurface(image())
    middle.add(first)
    last.add(middle)
    return first, last


def tee_through_a_script_surface():
    tee = cairo.TeeSurface(image())
    script = cairo.ScriptSurface.create_for_target(cairo.ScriptDevice(io.BytesIO()), tee)
    return tee, script


def tee_as_its_own_primary():
    tee = cairo.TeeSurface(image())
    return tee, cairo.TeeSurface(tee)


def tee_through_a_part_of_itself():
    tee = cairo.TeeSurface(image())
    return tee, tee.create_for_rectangle(0, 0, 5, 5).create_for_rectangle(1, 1, 2, 2)


def tee_through_a_part_of_a_script_surface():
    tee, script = tee_through_a_script_surface()
    return tee, script.create_for_rectangle(0, 0, 5, 5)


@pytest.mark.parametrize("make", [
    tee_into_itself, tees_into_each_other, tee_through_a_chain, tee_through_a_script_surface,
    tee_as_its_own_primary, tee_through_a_part_of_itself, tee_through_a_part_of_a_script_surface,
])
def test_a_replica_reaching_the_tee_is_refused(make):
    tee, replica = make()
    with pytest.raises(ValueError, match=REACHES_ITSELF):
        tee.add(replica)
    draw(tee)


def test_drawing_on_a_part_of_a_tee_draws_on_its_replicas():
    primary, replica, expected = image(), image(), image()
    tee = cairo.TeeSurface(primary)
    tee.add(replica)
    draw(tee.create_for_rectangle(0, 0, 20, 20))
    draw(expected)
    assert pixels(primary) == pixels(replica) == pixels(expected)


def test_refused_replicas_leave_drawing_sound():
    # Unrefused, the next drawing recursed until the stack overflowed.
    out = run_isolated("""
import cairo
a = cairo.TeeSurface(cairo.ImageSurface(cairo.Format.ARGB32, 5, 5))
b = cairo.TeeSurface(cairo.ImageSurface(cairo.Format.ARGB32, 5, 5))
b.add(a)
for tee, replica in ((a, a), (a, b)):
    try:
        tee.add(replica)
    except ValueError:
        print("refused")
for surface in (a, b):
    cairo.Context(surface).paint()
print("ok")
""")
    assert out.split() == ["refused", "refused", "ok"]


def test_a_tee_with_script_replicas_writes_them():
    buffer = io.BytesIO()
    device = cairo.ScriptDevice(buffer)
    tee = cairo.TeeSurface(image())
    tee.add(cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 20, 20))
    draw(tee)
    device.flush()
    assert b"stroke" in buffer.getvalue()


def test_a_tee_reaching_too_many_surfaces_refuses_to_draw():
    # The primary and 19 replicas are drawn on; one more is too many.
    tee = cairo.TeeSurface(image())
    for _ in range(19):
        tee.add(image())
    ctx = cairo.Context(tee)
    ctx.paint()
    tee.add(image())
    message = "^the call reaches too many surfaces through tees and script surfaces$"
    with pytest.raises(RuntimeError, match=message):
        ctx.paint()
    with pytest.raises(RuntimeError, match=message):
        cairo.TeeSurface(image()).add(tee)
    tee.remove(tee.index(20))
    ctx.paint()


@needs_failing_allocator
def test_calls_fail_cleanly_when_memory_runs_out():
    assert_clean_failures(
        """
tee = cairo.TeeSurface(cairo.ImageSurface(cairo.Format.ARGB32, 5, 5))
replica = cairo.ImageSurface(cairo.Format.ARGB32, 5, 5)
def add_remove():
    tee.add(replica)
    tee.remove(replica)
""",
        "cairo.TeeSurface(replica)",
        "tee.index(0)",
        "add_remove()",
        "cairo.Context(tee).paint()",
    )
