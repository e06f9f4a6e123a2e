"""Drawing contexts: state, paths, groups, tags and text, run many times on
their success and failure paths."""

import pytest

import cairo
from leaks import check, raising


@pytest.fixture
def target():
    return cairo.ImageSurface(cairo.Format.ARGB32, 20, 20)


def test_contexts_made_and_drawn_give_their_target_back(target):
    def drawn():
        ctx = cairo.Context(target)
        ctx.save()
        ctx.translate(1, 1)
        ctx.set_line_width(2)
        ctx.set_dash([1, 2], 0.5)
        ctx.get_dash()
        ctx.move_to(1, 1)
        ctx.curve_to(2, 3, 4, 5, 6, 7)
        ctx.arc(10, 10, 3, 0, 3)
        ctx.stroke_preserve()
        ctx.fill_extents()
        ctx.new_path()
        ctx.rectangle(2, 2, 8, 8)
        ctx.clip()
        ctx.copy_clip_rectangle_list()
        ctx.restore()
        ctx.paint_with_alpha(0.5)
    check(drawn, held=[target])


def test_paths_copied_iterated_and_appended(target):
    ctx = cairo.Context(target)

    def paths():
        ctx.new_path()
        ctx.rectangle(1, 1, 5, 5)
        ctx.arc(10, 10, 3, 0, 3)
        path = ctx.copy_path()
        list(path)
        str(path)
        ctx.append_path(path)
        list(ctx.copy_path_flat())
    check(paths, held=[ctx])


def test_sources_and_masks_give_their_objects_back(target):
    ctx = cairo.Context(target)
    source = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
    pattern = cairo.LinearGradient(0, 0, 10, 10)

    def sources():
        ctx.set_source_surface(source, 1, 1)
        ctx.get_source()
        ctx.set_source(pattern)
        ctx.mask_surface(source)
        ctx.mask(pattern)
        ctx.get_target()
        ctx.get_group_target()
    check(sources, held=[ctx, source, pattern])


def test_groups_pushed_and_popped(target):
    ctx = cairo.Context(target)

    def groups():
        ctx.push_group()
        ctx.paint()
        ctx.pop_group()
        ctx.push_group_with_content(cairo.Content.ALPHA)
        ctx.pop_group_to_source()
    check(groups, held=[ctx, target])


def test_tags(target):
    ctx = cairo.Context(target)

    def tags():
        ctx.tag_begin(cairo.TAG_LINK, "uri='https://example.com'")
        ctx.tag_end(cairo.TAG_LINK)
    check(tags, held=[ctx])


def test_text_shown_measured_and_made_a_path(target):
    ctx = cairo.Context(target)
    ctx.select_font_face("sans", cairo.FontSlant.ITALIC, cairo.FontWeight.BOLD)
    ctx.set_font_size(8)
    glyphs = [cairo.Glyph(3, 1, 10), cairo.Glyph(4, 6, 10)]

    def text():
        ctx.move_to(1, 10)
        ctx.show_text("ab\u00e9")
        ctx.text_extents("ab")
        ctx.font_extents()
        ctx.text_path("ab")
        ctx.show_glyphs(glyphs)
        ctx.glyph_extents(glyphs)
        ctx.glyph_path(glyphs)
        ctx.show_text_glyphs("ab", glyphs, [cairo.TextCluster(1, 1), cairo.TextCluster(1, 1)],
                             cairo.TextClusterFlags(0))
        ctx.get_scaled_font()
        ctx.get_font_face()
        ctx.new_path()
    check(text, held=[ctx, *glyphs], rounds=500)


def _broken():
    ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 4, 4))
    try:
        ctx.scale(0, 0)
    except cairo.Error:
        return ctx


# Each call refuses what it is given, or finds the context in error; the
# interpreter's parser gives the message where the fast path cannot decide.
@pytest.mark.parametrize("call", [
    lambda c: c.restore(),
    lambda c: c.pop_group(),
    lambda c: c.set_dash([-1, 2]),
    lambda c: c.set_dash("dash"),
    lambda c: c.move_to("a", 1),
    lambda c: c.line_to(1),
    lambda c: c.set_line_width(float("nan"), 1),
    lambda c: c.set_source("pattern"),
    lambda c: c.set_source_surface(None),
    lambda c: c.show_text("a\0b"),
    lambda c: c.show_text("\udc80"),
    lambda c: c.show_glyphs([(1, 2)]),
    lambda c: c.show_glyphs(["glyph"]),
    lambda c: c.append_path([]),
    lambda c: c.tag_begin("a\0", ""),
    lambda c: c.set_operator("over"),
    lambda c: c.select_font_face("sans", 99),
    lambda c: c.transform("matrix"),
    lambda c: c.set_matrix(cairo.Matrix(0, 0, 0, 0)),
    lambda c: c.rectangle(1, 2, 3, object()),
])
def test_refused_calls_raise(target, call):
    ctx = cairo.Context(target)
    check(raising(lambda: call(ctx), cairo.Error, TypeError, ValueError, UnicodeError),
          held=[ctx, target], control="raises")


# cairo hands out a new pattern in error for each read of the source of a
# context in error: every drawing call is run on one.
@pytest.mark.parametrize("call", [
    lambda c: c.get_source(),
    lambda c: c.paint(),
    lambda c: c.paint_with_alpha(0.5),
    lambda c: c.fill(),
    lambda c: c.stroke_preserve(),
    lambda c: c.mask(cairo.SolidPattern(0, 0, 0)),
    lambda c: c.mask_surface(cairo.ImageSurface(cairo.Format.A8, 2, 2)),
    lambda c: c.clip(),
    lambda c: c.show_text("a"),
    lambda c: c.show_glyphs([cairo.Glyph(1, 1, 1)]),
    lambda c: c.show_page(),
    lambda c: c.copy_path(),
    lambda c: c.text_extents("a"),
    lambda c: c.get_scaled_font(),
])
def test_calls_on_contexts_in_error_raise(call):
    ctx = _broken()
    check(raising(lambda: call(ctx), cairo.Error), held=[ctx], control="raises")


class Number:
    """A number whose conversion raises."""

    def __float__(self):
        raise ArithmeticError("no value")

    def __index__(self):
        raise ArithmeticError("no value")


@pytest.mark.parametrize("call", [
    lambda c, n: c.move_to(n, 1),
    lambda c, n: c.set_line_width(n),
    lambda c, n: c.set_operator(n),
    lambda c, n: c.set_dash([n]),
])
def test_conversions_raising_give_the_argument_back(target, call):
    ctx = cairo.Context(target)
    number = Number()
    check(raising(lambda: call(ctx, number), ArithmeticError, TypeError), held=[ctx, number],
          control="raises")


def test_contexts_on_finished_targets_raise():
    finished = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
    finished.finish()
    check(raising(lambda: cairo.Context(finished), cairo.Error), held=[finished], control="raises")
