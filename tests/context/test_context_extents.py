import re

import pytest

import cairo

from pixels import pixel

from allocation import assert_clean_failures, needs_failing_allocator

POP_WITHOUT_PUSH = re.escape("Context.pop_group() without matching Context.push_group()")

BLACK = 0xFF000000
RED = 0xFFFF0000
BLUE = 0xFF0000FF


def make_context(width=64, height=64):
    return cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, width, height))


@pytest.fixture
def ctx():
    return make_context()


@pytest.fixture
def broken(ctx):
    """A context in cairo's invalid-restore error state."""
    with pytest.raises(cairo.Error):
        ctx.restore()
    return ctx


# --- extents


def test_extents_of_a_rectangle(ctx):
    ctx.rectangle(10, 10, 20, 30)
    assert ctx.path_extents() == (10.0, 10.0, 30.0, 40.0)
    assert ctx.fill_extents() == (10.0, 10.0, 30.0, 40.0)
    # The default line width is 2.
    assert ctx.stroke_extents() == (9.0, 9.0, 31.0, 41.0)
    assert ctx.clip_extents() == (0.0, 0.0, 64.0, 64.0)


def test_extents_of_an_empty_path(ctx):
    assert ctx.path_extents() == (0.0, 0.0, 0.0, 0.0)
    assert ctx.fill_extents() == (0.0, 0.0, 0.0, 0.0)


def test_clip_narrows_the_clip_extents(ctx):
    ctx.rectangle(10, 10, 20, 30)
    ctx.clip()
    assert ctx.clip_extents() == (10.0, 10.0, 30.0, 40.0)
    assert ctx.path_extents() == (0.0, 0.0, 0.0, 0.0)


@pytest.mark.parametrize(
    "name", ["clip_extents", "fill_extents", "stroke_extents", "path_extents"]
)
def test_extents_raise_the_context_status(broken, name):
    with pytest.raises(cairo.Error, match="without matching Context.save"):
        getattr(broken, name)()


@pytest.mark.parametrize(
    "name", ["clip_extents", "path_extents", "push_group", "pop_group", "get_target"]
)
def test_no_argument_methods_refuse_arguments(ctx, name):
    with pytest.raises(TypeError):
        getattr(ctx, name)(1)


# --- hit tests


@pytest.mark.parametrize(
    "method, x, y, expected",
    [
        ("in_fill", 15, 15, True),
        ("in_fill", 5, 5, False),
        ("in_stroke", 10, 20, True),
        ("in_stroke", 15, 15, False),
    ],
)
def test_hit_tests(ctx, method, x, y, expected):
    ctx.rectangle(10, 10, 20, 30)
    assert getattr(ctx, method)(x, y) is expected


def test_in_clip_follows_the_clip(ctx):
    ctx.rectangle(10, 10, 20, 30)
    ctx.clip()
    assert ctx.in_clip(15, 15) is True
    assert ctx.in_clip(5, 5) is False


def test_in_clip_reads_no_status_but_in_fill_does(broken):
    assert broken.in_clip(1, 1) is False
    for method in (broken.in_fill, broken.in_stroke):
        with pytest.raises(cairo.Error, match="without matching Context.save"):
            method(1, 1)


@pytest.mark.parametrize("method", ["in_clip", "in_fill", "in_stroke"])
def test_hit_tests_parse_two_floats(ctx, method):
    with pytest.raises(TypeError):
        getattr(ctx, method)("a", 1)
    with pytest.raises(TypeError):
        getattr(ctx, method)(1)


# --- groups


def test_pop_group_gives_a_surface_pattern(ctx):
    ctx.push_group()
    ctx.paint()
    pattern = ctx.pop_group()
    assert type(pattern) is cairo.SurfacePattern


@pytest.mark.parametrize("content", [cairo.Content.ALPHA, 8192, cairo.Content.COLOR_ALPHA])
def test_push_group_with_content(ctx, content):
    assert ctx.push_group_with_content(content) is None
    assert type(ctx.pop_group()) is cairo.SurfacePattern


def test_push_group_with_content_parses_an_int(ctx):
    with pytest.raises(TypeError):
        ctx.push_group_with_content(1.5)


@pytest.mark.parametrize("content", [0, 12345, -1])
def test_bad_content_is_refused_before_cairo(ctx, content):
    # cairo itself would abort the process on these.
    with pytest.raises(cairo.Error) as info:
        ctx.push_group_with_content(content)
    assert info.value.status == cairo.Status.INVALID_CONTENT
    ctx.move_to(0, 0)
    with pytest.raises(cairo.Error, match=POP_WITHOUT_PUSH):
        ctx.pop_group()


def test_pop_group_without_push(ctx):
    with pytest.raises(cairo.Error, match=POP_WITHOUT_PUSH) as info:
        ctx.pop_group()
    assert info.value.status == cairo.Status.INVALID_POP_GROUP


def test_pop_group_to_source_without_push_is_raised_later(ctx):
    assert ctx.pop_group_to_source() is None
    with pytest.raises(cairo.Error, match=POP_WITHOUT_PUSH):
        ctx.move_to(0, 0)


def test_groups_nest(ctx):
    ctx.push_group()
    ctx.push_group_with_content(cairo.Content.ALPHA)
    inner = ctx.pop_group()
    ctx.pop_group_to_source()
    assert type(inner) is cairo.SurfacePattern
    with pytest.raises(cairo.Error, match=POP_WITHOUT_PUSH):
        ctx.pop_group()


def test_group_popped_to_source_paints_what_was_drawn(ctx):
    ctx.push_group()
    ctx.rectangle(0, 0, 10, 10)
    ctx.fill()
    surface = ctx.get_target()
    assert pixel(surface, 5, 5) == 0
    ctx.pop_group_to_source()
    ctx.paint()
    assert pixel(surface, 5, 5) == BLACK
    assert pixel(surface, 20, 20) == 0


def test_group_keeps_its_own_source(ctx):
    ctx.set_source_rgb(0, 0, 1)
    ctx.paint()
    ctx.push_group()
    ctx.set_source_rgb(1, 0, 0)
    ctx.rectangle(0, 0, 10, 10)
    ctx.fill()
    ctx.pop_group_to_source()
    ctx.paint()
    assert pixel(ctx.get_target(), 5, 5) == RED
    assert pixel(ctx.get_target(), 20, 20) == BLUE


# --- targets


def test_get_target_is_a_new_wrapper_of_the_same_surface():
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 8, 8)
    ctx = cairo.Context(surface)
    target = ctx.get_target()
    assert type(target) is cairo.ImageSurface
    assert target == surface
    assert hash(target) == hash(surface)
    assert target is not surface
    assert ctx.get_target() is not target


def test_target_outlives_its_context_and_wrapper():
    ctx = make_context(8, 8)
    target = ctx.get_target()
    del ctx
    assert cairo.Context(target).get_target() == target


def test_group_target(ctx):
    assert ctx.get_group_target() == ctx.get_target()
    assert ctx.get_group_target() is not ctx.get_group_target()
    ctx.push_group()
    group_target = ctx.get_group_target()
    assert isinstance(group_target, cairo.Surface)
    assert group_target != ctx.get_target()
    ctx.pop_group()


@pytest.mark.parametrize(
    "name", ["get_target", "get_group_target", "pop_group", "copy_path", "copy_path_flat",
             "copy_clip_rectangle_list"],
)
def test_objects_of_a_context_in_error_are_refused(broken, name):
    # The error arrives on the object cairo hands back; no wrapper is made.
    with pytest.raises(cairo.Error):
        getattr(broken, name)()


# --- clip rectangles


def test_clip_rectangle_list_of_a_rectangle(ctx):
    ctx.rectangle(10, 10, 20, 30)
    ctx.clip()
    rectangles = ctx.copy_clip_rectangle_list()
    assert rectangles == [(10.0, 10.0, 20.0, 30.0)]
    (r,) = rectangles
    assert type(r) is cairo.Rectangle
    assert (r.x, r.y, r.width, r.height) == (10.0, 10.0, 20.0, 30.0)


def test_clip_rectangle_list_without_clip_is_the_surface(ctx):
    assert ctx.copy_clip_rectangle_list() == [cairo.Rectangle(0, 0, 64, 64)]


def test_clip_rectangle_list_of_two_rectangles(ctx):
    ctx.rectangle(0, 0, 10, 10)
    ctx.rectangle(20, 0, 10, 10)
    ctx.clip()
    assert sorted(ctx.copy_clip_rectangle_list()) == [(0, 0, 10, 10), (20, 0, 10, 10)]


def test_empty_clip_gives_no_rectangles(ctx):
    ctx.clip()
    assert ctx.copy_clip_rectangle_list() == []


def test_round_clip_is_not_representable(ctx):
    ctx.arc(50, 50, 20, 0, 6.283185307179586)
    ctx.clip()
    with pytest.raises(cairo.Error) as info:
        ctx.copy_clip_rectangle_list()
    assert info.value.status == cairo.Status.CLIP_NOT_REPRESENTABLE


# --- masks


def mask_square(size=10):
    """An opaque square surface to mask with."""
    mask = cairo.ImageSurface(cairo.Format.ARGB32, size, size)
    cairo.Context(mask).paint()
    return mask


def test_mask_arguments(ctx):
    with pytest.raises(TypeError, match=r"Context\.mask"):
        ctx.mask(mask_square())
    with pytest.raises(TypeError, match=r"Context\.mask_surface"):
        ctx.mask_surface(1)
    with pytest.raises(TypeError):
        ctx.mask_surface(mask_square(), "a")
    with pytest.raises(TypeError):
        ctx.mask_surface(mask_square(), 1, 2, 3)


def test_mask_returns_none(ctx):
    ctx.push_group()
    ctx.paint()
    assert ctx.mask(ctx.pop_group()) is None
    assert ctx.mask_surface(mask_square()) is None
    assert ctx.mask_surface(mask_square(), 1.5, 2) is None


def test_mask_raises_the_context_status(broken):
    with pytest.raises(cairo.Error, match="without matching Context.save"):
        broken.mask_surface(mask_square())


@pytest.mark.parametrize(
    "offset, inside, outside",
    [((), (5, 5), (15, 15)), ((20,), (25, 5), (5, 5)), ((20, 30), (25, 35), (5, 5))],
)
def test_mask_surface_paints_through_the_mask(ctx, offset, inside, outside):
    ctx.mask_surface(mask_square(), *offset)
    surface = ctx.get_target()
    assert pixel(surface, *inside) == BLACK
    assert pixel(surface, *outside) == 0


def test_mask_with_a_group_pattern(ctx):
    ctx.push_group()
    ctx.rectangle(30, 30, 10, 10)
    ctx.fill()
    mask = ctx.pop_group()
    ctx.mask(mask)
    surface = ctx.get_target()
    assert pixel(surface, 35, 35) == BLACK
    assert pixel(surface, 5, 5) == 0


# --- tags


def test_tags_return_none(ctx):
    assert ctx.tag_begin(cairo.TAG_DEST, "name='here'") is None
    assert ctx.tag_end(cairo.TAG_DEST) is None
    assert ctx.tag_begin(cairo.TAG_LINK, "") is None
    assert ctx.tag_end(cairo.TAG_LINK) is None


@pytest.mark.parametrize(
    "args",
    [(b"Link", ""), ("Link", b""), (1, ""), ("Link", None), ("Link",), ("Li\0nk", "")],
)
def test_tag_begin_refuses_bad_arguments(ctx, args):
    with pytest.raises(TypeError, match=r"Context\.tag_begin"):
        ctx.tag_begin(*args)


@pytest.mark.parametrize("args", [(b"Link",), (None,), ()])
def test_tag_end_refuses_bad_arguments(ctx, args):
    with pytest.raises(TypeError, match=r"Context\.tag_end"):
        ctx.tag_end(*args)


def test_tags_raise_the_context_status(broken):
    with pytest.raises(cairo.Error, match="without matching Context.save"):
        broken.tag_begin(cairo.TAG_DEST, "")
    with pytest.raises(cairo.Error, match="without matching Context.save"):
        broken.tag_end(cairo.TAG_DEST)


@needs_failing_allocator
def test_clip_rectangle_list_fails_cleanly_when_memory_runs_out():
    setup = """
        ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 64, 64))
        ctx.rectangle(0, 0, 10, 10)
        ctx.rectangle(20, 0, 10, 10)
        ctx.clip()
    """
    assert_clean_failures(setup, "ctx.copy_clip_rectangle_list()", "ctx.clip_extents()")
