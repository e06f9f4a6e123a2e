"""Choosing fonts on a context, measuring text and glyphs, drawing them."""

import gc
import os
import sys
import warnings

import numpy as np
import pytest

import cairo
from allocation import assert_clean_failures, needs_failing_allocator
import isolated
from isolated import run_isolated


def alpha(surface):
    """The alpha bytes of a 32-bit image as a height x width array."""
    surface.flush()
    rows = np.frombuffer(surface.get_data(), dtype=np.uint8).reshape(surface.get_height(), -1)
    little = sys.byteorder == "little"
    return rows[:, 3 if little else 0::4][:, :surface.get_width()].copy()


def text_ctx(width=200, height=60, size=20):
    surface = cairo.ImageSurface(cairo.Format.ARGB32, width, height)
    ctx = cairo.Context(surface)
    ctx.select_font_face("DejaVu Sans")
    ctx.set_font_size(size)
    return surface, ctx


# --- choosing the font ------------------------------------------------------------


def test_select_font_face_defaults_to_a_normal_toy_face(ctx):
    ctx.select_font_face("DejaVu Serif")
    face = ctx.get_font_face()
    assert type(face) is cairo.ToyFontFace
    assert face.get_family() == "DejaVu Serif"
    assert face.get_slant() == cairo.FontSlant.NORMAL
    assert face.get_weight() == cairo.FontWeight.NORMAL


@pytest.mark.parametrize("family, error", [
    (b"Sans", TypeError), ("Sa\0ns", TypeError), ("\ud800", UnicodeEncodeError), (42, TypeError),
])
def test_select_font_face_refuses_what_the_parser_refuses(ctx, family, error):
    with pytest.raises(error):
        ctx.select_font_face(family)


def test_font_size_is_the_font_matrix(ctx):
    ctx.set_font_size(20)
    assert ctx.get_font_matrix() == cairo.Matrix(20, 0, 0, 20, 0, 0)
    ctx.set_font_matrix(cairo.Matrix(3, 0, 1, 4, 0, 0))
    matrix = ctx.get_font_matrix()
    assert matrix == cairo.Matrix(3, 0, 1, 4, 0, 0)
    matrix.scale(2, 2)
    assert ctx.get_font_matrix() == cairo.Matrix(3, 0, 1, 4, 0, 0)


def test_font_face_set_and_reset(ctx):
    face = cairo.ToyFontFace("DejaVu Serif", cairo.FontSlant.ITALIC, cairo.FontWeight.BOLD)
    assert ctx.set_font_face(face) is None
    got = ctx.get_font_face()
    assert got == face and got is not face
    assert ctx.set_font_face(None) is None
    assert ctx.get_font_face() != face
    with pytest.raises(TypeError) as info:
        ctx.set_font_face(42)
    assert str(info.value) == "Context.set_font_face() argument must be cairo.FontFace or None"


def test_font_options_are_copied_in_and_out(ctx):
    options = cairo.FontOptions()
    options.set_antialias(cairo.Antialias.GRAY)
    ctx.set_font_options(options)
    options.set_antialias(cairo.Antialias.NONE)
    got = ctx.get_font_options()
    assert got.get_antialias() == cairo.Antialias.GRAY
    assert got is not options
    with pytest.raises(TypeError):
        ctx.set_font_options(object())


def test_scaled_font_set_and_read_back(ctx):
    ctx.select_font_face("DejaVu Sans")
    ctx.set_font_size(30)
    font = ctx.get_scaled_font()
    assert isinstance(font, cairo.ScaledFont)
    assert font.get_font_matrix() == cairo.Matrix(30, 0, 0, 30, 0, 0)
    other = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 4, 4))
    other.set_scaled_font(font)
    assert other.get_font_matrix() == cairo.Matrix(30, 0, 0, 30, 0, 0)
    assert other.text_extents("Scaled") == ctx.text_extents("Scaled")
    with pytest.raises(TypeError):
        other.set_scaled_font(ctx.get_font_face())


def test_fonts_follow_save_and_restore(ctx):
    ctx.set_font_size(10)
    ctx.save()
    ctx.set_font_size(40)
    ctx.restore()
    assert ctx.get_font_matrix() == cairo.Matrix(10, 0, 0, 10, 0, 0)


# --- measuring ---------------------------------------------------------------------


def test_font_extents_is_a_plain_tuple():
    _, ctx = text_ctx()
    extents = ctx.font_extents()
    assert type(extents) is tuple and len(extents) == 5
    ascent, descent, height, max_x_advance, _ = extents
    assert ascent > 0 and descent > 0 and height >= ascent and max_x_advance > 0


def test_text_extents_grow_with_the_text_and_the_size():
    _, ctx = text_ctx(size=20)
    short, long = ctx.text_extents("Hi"), ctx.text_extents("Hi there")
    assert isinstance(short, cairo.TextExtents)
    assert long.x_advance > short.x_advance > 0
    assert ctx.text_extents("") == (0, 0, 0, 0, 0, 0)
    ctx.set_font_size(40)
    double = ctx.text_extents("Hi there")
    assert double.x_advance == pytest.approx(2 * long.x_advance, rel=0.05)
    assert double.height == pytest.approx(2 * long.height, rel=0.1)


def test_glyph_extents_match_text_extents():
    _, ctx = text_ctx()
    glyphs, _, _ = ctx.get_scaled_font().text_to_glyphs(0, 0, "Hello", True)
    assert ctx.glyph_extents(glyphs) == pytest.approx(ctx.text_extents("Hello"))
    assert ctx.glyph_extents([]) == (0, 0, 0, 0, 0, 0)


# Making the scaled font reads the target's font options, which a
# sub-surface asks of its parent.
@pytest.mark.parametrize("call", ["text_path('a')", "text_extents('a')", "font_extents()",
                                  "get_scaled_font()", "glyph_path([(1, 2, 3)])",
                                  "glyph_extents([(1, 2, 3)])"])
def test_text_on_a_sub_surface_of_a_finished_document_is_refused(call):
    out = run_isolated(f"""
import io, cairo
document = cairo.PDFSurface(io.BytesIO(), 50, 50)
ctx = cairo.Context(document.create_for_rectangle(0, 0, 20, 20))
document.finish()
try:
    ctx.{call}
except cairo.Error as e:
    print(e.status == cairo.Status.SURFACE_FINISHED)
""")
    assert out.split() == ["True"]


@pytest.mark.parametrize("method", ["show_glyphs", "glyph_path", "glyph_extents"])
def test_deprecated_glyph_count(method):
    _, ctx = text_ctx()
    glyphs = [(36, 10, 30), (37, 30, 30)]
    with pytest.warns(DeprecationWarning, match=f"Context.{method} is deprecated"):
        getattr(ctx, method)(glyphs, 1)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            getattr(ctx, method)(glyphs, 1)
    with pytest.raises(ValueError, match="each glyph item must be an"):
        getattr(ctx, method)([(1, 2)])


# --- drawing -----------------------------------------------------------------------


def test_show_text_draws_inside_its_extents():
    surface, ctx = text_ctx(size=24)
    ctx.move_to(20, 40)
    extents = ctx.text_extents("Hello")
    assert ctx.show_text("Hello") is None
    ink = alpha(surface)
    ys, xs = np.nonzero(ink)
    assert len(xs) > 50
    left, top = 20 + extents.x_bearing, 40 + extents.y_bearing
    assert xs.min() >= left - 2 and xs.max() <= left + extents.width + 2
    assert ys.min() >= top - 2 and ys.max() <= top + extents.height + 2
    # The current point moves by the advance.
    assert ctx.get_current_point() == pytest.approx((20 + extents.x_advance, 40))
    ctx.show_text("")


def test_glyphs_of_the_text_draw_the_same_pixels():
    by_text, ctx = text_ctx()
    ctx.move_to(10, 40)
    ctx.show_text("naïve café")
    by_glyphs, other = text_ctx()
    glyphs, _, _ = other.get_scaled_font().text_to_glyphs(10, 40, "naïve café", True)
    other.show_glyphs(glyphs)
    assert np.array_equal(alpha(by_text), alpha(by_glyphs))
    plain, third = text_ctx()
    third.show_glyphs([tuple(g) for g in glyphs])
    assert np.array_equal(alpha(plain), alpha(by_glyphs))


def test_text_path_filled_covers_what_show_text_draws():
    shown, ctx = text_ctx(size=30)
    ctx.move_to(10, 45)
    ctx.show_text("Fill me")
    filled, other = text_ctx(size=30)
    other.move_to(10, 45)
    other.text_path("Fill me")
    other.fill()
    a, b = alpha(shown) > 128, alpha(filled) > 128
    assert a.sum() > 100
    assert (a != b).sum() <= 0.05 * a.sum()


@pytest.mark.parametrize("text", ["ab", "naïve café", "e\u0301t\u00e9"])
def test_show_text_glyphs_with_the_clusters_of_the_text(text):
    drawn, ctx = text_ctx()
    glyphs, clusters, flags = ctx.get_scaled_font().text_to_glyphs(10, 40, text, True)
    assert sum(c.num_bytes for c in clusters) == len(text.encode())
    assert ctx.show_text_glyphs(text, glyphs, clusters, flags) is None
    expected, other = text_ctx()
    other.show_glyphs(glyphs)
    assert np.array_equal(alpha(drawn), alpha(expected))


def test_show_text_glyphs_edge_cases(ctx):
    ctx.select_font_face("DejaVu Sans")
    glyphs = [cairo.Glyph(36, 0, 10), cairo.Glyph(37, 5, 10)]
    assert ctx.show_text_glyphs("ab", glyphs, [cairo.TextCluster(1, 1)] * 2, 0) is None
    assert ctx.show_text_glyphs("", [], [], 0) is None
    with pytest.raises(cairo.Error) as info:
        ctx.show_text_glyphs("ab", glyphs, [cairo.TextCluster(3, 1), cairo.TextCluster(1, 1)], 0)
    assert info.value.status == cairo.Status.INVALID_CLUSTERS
    # The context stays in that state.
    with pytest.raises(cairo.Error):
        ctx.paint()


@pytest.mark.parametrize("glyphs, clusters, error, message", [
    ([(36, 0, 10)], [cairo.TextCluster(1, 1)], TypeError, "item must be of type cairo.Glyph"),
    (42, [], TypeError, "glyphs must be a sequence"),
    ([cairo.Glyph(36, 0, 10)], 42, TypeError, "clusters must be a sequence"),
    ([cairo.Glyph(36, 0, 10)], [(1, 1)], TypeError, "item must be of type cairo.TextCluster"),
    # A bad glyph is reported even when the clusters are bad too.
    ([(36, 0, 10)], 42, TypeError, "item must be of type cairo.Glyph"),
])
def test_show_text_glyphs_refuses_bad_items(ctx, glyphs, clusters, error, message):
    with pytest.raises(error) as info:
        ctx.show_text_glyphs("a", glyphs, clusters, 0)
    assert str(info.value) == message
    ctx.paint()


def test_show_text_glyphs_leaves_nothing_behind():
    glyphs = [cairo.Glyph(36, 0, 10)]
    clusters = [cairo.TextCluster(1, 1)]
    before = sys.getrefcount(glyphs), sys.getrefcount(clusters), sys.getrefcount(glyphs[0])
    _, ctx = text_ctx()
    for _ in range(3):
        ctx.show_text_glyphs("a", glyphs, clusters, 0)
        with pytest.raises(TypeError):
            ctx.show_text_glyphs("a", glyphs, [(1, 1)], 0)
    gc.collect()
    assert (sys.getrefcount(glyphs), sys.getrefcount(clusters), sys.getrefcount(glyphs[0])) == before


@needs_failing_allocator
def test_text_methods_fail_cleanly_when_allocations_fail():
    assert_clean_failures(
        """
        ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 40, 20))
        glyphs = [cairo.Glyph(36, 0, 10), cairo.Glyph(37, 5, 10)]
        clusters = [cairo.TextCluster(1, 1)] * 2
        """,
        "ctx.select_font_face('DejaVu Sans', 0, 1)",
        "ctx.text_extents('ab')",
        "ctx.show_text('ab')",
        "ctx.show_glyphs(glyphs)",
        "ctx.glyph_extents(glyphs)",
        "ctx.show_text_glyphs('ab', glyphs, clusters, 0)",
        "ctx.get_font_face()",
        "ctx.get_font_options()",
        "ctx.font_extents()",
    )


def test_many_distinct_glyphs_in_one_call_finish():
    # cairo's image glyph cache hangs on one call with this many distinct
    # glyph positions.
    out = run_isolated("""
        import cairo
        surface = cairo.ImageSurface(cairo.Format.ARGB32, 512, 512)
        ctx = cairo.Context(surface)
        ctx.select_font_face("DejaVu Sans")
        ctx.set_font_size(6)
        glyphs = [cairo.Glyph(36 + i % 40, (i % 500) + (i // 500) / 97, 5 + i % 500)
                  for i in range(40000)]
        ctx.show_glyphs(glyphs)
        text = "".join(chr(0x41 + i % 26) for i in range(40000))
        ctx.move_to(0, 10)
        ctx.show_text(text)
        end = ctx.get_current_point()[0]
        print(abs(end - ctx.text_extents(text).x_advance) < 1)
        clusters = [cairo.TextCluster(1, 1)] * len(glyphs)
        ctx.show_text_glyphs("a" * len(glyphs), glyphs, clusters, 0)
        backward = cairo.TextClusterFlags.BACKWARD
        ctx.show_text_glyphs("b" * len(glyphs), glyphs, clusters, backward)
        print(ctx.get_target().get_data() is not None)
    """, timeout=60)
    assert out.split() == ["True", "True"]


@pytest.mark.parametrize("surface, text, clusters, flags", [
    # Glyph counts that add up but claim more glyphs than there are in one run.
    ("ImageSurface(Format.ARGB32, 64, 64)", "ab", "[(1, 1 << 27), (1, n - (1 << 27))]", 0),
    ("ImageSurface(Format.ARGB32, 64, 64)", "ab", "[(1, n - 1000), (1, -(1 << 20)), (0, 1000 + (1 << 20))]",
     0),
    # Byte counts that add up but reach past the text, forward and backward.
    ("RecordingSurface(Content.COLOR_ALPHA, None)", "ab", "[(1 << 27, n - 1), (2 - (1 << 27), 1)]", 0),
    ("RecordingSurface(Content.COLOR_ALPHA, None)", "ab", "[(1 << 27, n - 1), (2 - (1 << 27), 1)]",
     "TextClusterFlags.BACKWARD"),
    ("ImageSurface(Format.ARGB32, 64, 64)", "ab", "[(2 - (1 << 27), 1), (1 << 27, n - 1)]",
     "TextClusterFlags.BACKWARD"),
])
def test_show_text_glyphs_refuses_long_runs_of_bad_clusters(surface, text, clusters, flags):
    # Clusters are checked one by one, as cairo does, before a long call is
    # split into runs.
    out = run_isolated(f"""
        import cairo
        from cairo import *
        ctx = cairo.Context({surface})
        ctx.select_font_face("DejaVu Sans")
        n = 16001
        glyphs = [cairo.Glyph(36, i % 50, 10) for i in range(n)]
        clusters = [cairo.TextCluster(b, g) for b, g in {clusters}]
        try:
            ctx.show_text_glyphs({text!r}, glyphs, clusters, {flags})
        except cairo.Error as error:
            print(error.status == cairo.Status.INVALID_CLUSTERS)
    """, timeout=60)
    assert out.split() == ["True"]


@pytest.mark.unsanitized("a collection there takes about as long as the drawing")
@pytest.mark.parametrize("method", ["show_text", "show_glyphs", "show_text_glyphs"])
def test_other_threads_run_during_long_text_drawing(method):
    """As for other drawing: a collection completes during the call only if
    the call has let go of its thread state. A fresh interpreter keeps each
    collection short."""
    out = run_isolated(f"""
        import sys
        sys.path.insert(0, {os.path.dirname(isolated.__file__)!r})
        import cairo
        from isolated import collections_during
        surface = cairo.ImageSurface(cairo.Format.ARGB32, 1024, 1024)
        ctx = cairo.Context(surface)
        ctx.select_font_face("DejaVu Sans")
        ctx.set_font_size(0.5 if "{method}" == "show_text" else 150)
        # Enough glyphs that drawing them takes a good part of a second even
        # on a fast machine (40,000 took 0.04 s, too short to count on), and
        # large enough that drawing, not reading the list with the thread
        # state kept, takes most of it on a loaded machine.
        glyphs = [cairo.Glyph(36 + i % 50, i % 1000 + i / 150_000, 10 + (i // 1000) % 17 * 60)
                  for i in range(150_000)]
        clusters = [cairo.TextCluster(1, 1)] * len(glyphs)
        calls = {{
            "show_text": lambda: ctx.show_text("abcdefghij" * 3_000_000),
            "show_glyphs": lambda: ctx.show_glyphs(glyphs),
            "show_text_glyphs": lambda: ctx.show_text_glyphs("x" * len(glyphs), glyphs,
                                                             clusters, 0),
        }}
        ctx.move_to(0, 10)
        during, seconds = collections_during(calls["{method}"])
        print(during >= 3, during, seconds)
    """)
    assert out.split()[0] == "True", out
