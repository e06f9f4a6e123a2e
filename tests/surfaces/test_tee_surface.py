"""cairo.TeeSurface: drawing sent to a primary surface and its replicas."""

import io

import pytest

import cairo
from allocation import assert_clean_failures, needs_failing_allocator
from isolated import run_isolated
from pixels import image, pixel_bytes

REACHES_ITSELF = "^a tee surface cannot draw into itself through its replicas$"


def draw_scene(surface):
    """Shapes, a curve and an XOR gradient, drawn on a 20x20 surface."""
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


def test_each_replica_gets_the_pixels_of_direct_drawing():
    primary, replica, nested, expected = image(20), image(20), image(20), image(20)
    tee = cairo.TeeSurface(primary)
    tee.add(replica)
    inner = cairo.TeeSurface(nested)
    tee.add(inner)
    draw_scene(tee)
    draw_scene(expected)
    for surface in (primary, replica, nested):
        assert pixel_bytes(surface) == pixel_bytes(expected)


def test_index_gives_the_primary_and_the_replicas():
    primary, replica = image(20), image(20)
    tee = cairo.TeeSurface(primary)
    tee.add(replica)
    assert tee.index(0) == primary
    assert tee.index(1) == replica
    assert type(tee.index(1)) is cairo.ImageSurface


@pytest.mark.parametrize("index", [2, 5, 2**32 - 1])
def test_index_past_the_end_raises_memory_error(index):
    tee = cairo.TeeSurface(image(20))
    tee.add(image(20))
    with pytest.raises(cairo.Error) as info:
        tee.index(index)
    assert type(info.value).__name__ == "cairo.MemoryError"
    assert info.value.status == cairo.Status.NO_MEMORY


def test_a_removed_replica_is_drawn_no_more():
    primary, replica = image(20), image(20)
    tee = cairo.TeeSurface(primary)
    tee.add(replica)
    tee.remove(replica)
    draw_scene(tee)
    assert pixel_bytes(replica) == bytes(len(pixel_bytes(replica)))
    assert pixel_bytes(primary) != pixel_bytes(replica)


@pytest.mark.parametrize("which", ["primary", "unknown"])
def test_removing_what_is_not_a_replica_raises_invalid_index(which):
    primary = image(20)
    tee = cairo.TeeSurface(primary)
    with pytest.raises(cairo.Error) as info:
        tee.remove(primary if which == "primary" else image(20))
    assert info.value.status == cairo.Status.INVALID_INDEX


@pytest.mark.parametrize("method", ["add", "remove"])
def test_replicas_must_be_surfaces(method):
    tee = cairo.TeeSurface(image(20))
    with pytest.raises(TypeError):
        getattr(tee, method)(object())
    with pytest.raises(TypeError):
        cairo.TeeSurface(object())


# --- tees that would draw into themselves ---------------------------------------------


def tee_into_itself():
    tee = cairo.TeeSurface(image(20))
    return tee, tee


def tees_into_each_other():
    first, second = cairo.TeeSurface(image(20)), cairo.TeeSurface(image(20))
    second.add(first)
    return first, second


def tee_through_a_chain():
    first = cairo.TeeSurface(image(20))
    middle = cairo.TeeSurface(image(20))
    last = cairo.TeeSurface(image(20))
    middle.add(first)
    last.add(middle)
    return first, last


def tee_through_a_script_surface():
    tee = cairo.TeeSurface(image(20))
    script = cairo.ScriptSurface.create_for_target(cairo.ScriptDevice(io.BytesIO()), tee)
    return tee, script


def tee_as_its_own_primary():
    tee = cairo.TeeSurface(image(20))
    return tee, cairo.TeeSurface(tee)


def tee_through_a_part_of_itself():
    tee = cairo.TeeSurface(image(20))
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
    draw_scene(tee)


def test_drawing_on_a_part_of_a_tee_draws_on_its_replicas():
    primary, replica, expected = image(20), image(20), image(20)
    tee = cairo.TeeSurface(primary)
    tee.add(replica)
    draw_scene(tee.create_for_rectangle(0, 0, 20, 20))
    draw_scene(expected)
    assert pixel_bytes(primary) == pixel_bytes(replica) == pixel_bytes(expected)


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
    tee = cairo.TeeSurface(image(20))
    tee.add(cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 20, 20))
    draw_scene(tee)
    device.flush()
    assert b"stroke" in buffer.getvalue()


def test_a_tee_reaching_too_many_surfaces_refuses_to_draw():
    # The primary and 19 replicas are drawn on; one more is too many.
    tee = cairo.TeeSurface(image(20))
    for _ in range(19):
        tee.add(image(20))
    ctx = cairo.Context(tee)
    ctx.paint()
    tee.add(image(20))
    message = "^the call reaches too many surfaces through tees and script surfaces$"
    with pytest.raises(RuntimeError, match=message):
        ctx.paint()
    with pytest.raises(RuntimeError, match=message):
        cairo.TeeSurface(image(20)).add(tee)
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
