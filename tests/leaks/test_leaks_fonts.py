"""Font faces (toy, FreeType, user), scaled fonts and font options, run many
times on their success and failure paths."""

import subprocess
import sys

import pytest

import cairo
from leaks import check, Discarded, raising


@pytest.fixture(scope="module")
def font_file():
    return subprocess.run(["fc-match", "--format=%{file}", "DejaVu Sans"], capture_output=True,
                          text=True, check=True).stdout


@pytest.fixture
def target():
    return cairo.ImageSurface(cairo.Format.A8, 40, 20)


# cairo keeps the 256 scaled fonts it used last, with their faces and what
# those hold (bytes, callables): checks making new faces warm up past that.
PAST_FONT_CACHE = 300


def scaled(face):
    return cairo.ScaledFont(face, cairo.Matrix(10, 0, 0, 10), cairo.Matrix(), cairo.FontOptions())


def used(face, target):
    font = scaled(face)
    font.text_extents("ab")
    font.glyph_extents([cairo.Glyph(1, 0, 0)])
    font.text_to_glyphs(0, 0, "ab", True)
    font.extents()
    font.get_font_face()
    font.get_font_options()
    ctx = cairo.Context(target)
    ctx.set_font_face(face)
    ctx.move_to(1, 12)
    ctx.show_text("ab")


def test_toy_faces_and_scaled_fonts(target):
    def toy():
        face = cairo.ToyFontFace("sans", cairo.FontSlant.ITALIC, cairo.FontWeight.BOLD)
        face.get_family()
        used(face, target)
    check(toy, held=[target], rounds=500, warmup=PAST_FONT_CACHE)


def test_freetype_faces_from_files_and_bytes(font_file, target):
    with open(font_file, "rb") as f:
        data = f.read()

    def freetype():
        used(cairo.FTFontFace(font_file), target)
        used(cairo.FTFontFace(data), target)
    check(freetype, held=[target, data], rounds=200, warmup=PAST_FONT_CACHE)


@pytest.mark.parametrize("args, errors", [
    ((b"not a font",), (cairo.Error, OSError, ValueError)),
    ((12,), (TypeError,)),
    (("/nonexistent/font.ttf",), (OSError,)),
])
def test_freetype_faces_refusing_their_source_raise(args, errors):
    check(raising(lambda: cairo.FTFontFace(*args), *errors), held=list(args),
          control="raises_new_class" if OSError in errors else "raises", rounds=500)


def box_face(render=None, init=None):
    face = cairo.UserFontFace()
    face.set_init_func(init or (lambda font, ctx: None))

    def box(font, glyph, ctx):
        ctx.rectangle(0.1, -0.5, 0.3, 0.5)
        ctx.fill()
    face.set_render_glyph_func(render or box)
    return face


def test_user_faces_drawn_give_their_callables_back(target):
    def user():
        face = box_face()
        face.set_unicode_to_glyph_func(lambda font, unicode: unicode % 50)
        used(face, target)
    check(user, held=[target], rounds=300, warmup=PAST_FONT_CACHE)


def failing_render(font, glyph, ctx):
    raise ValueError("no glyph")


@pytest.mark.parametrize("callables", [
    {"render": failing_render},
    {"render": lambda font, glyph, ctx: "advance"},
    {"init": lambda font, ctx: 1 / 0},
])
def test_user_faces_whose_callables_fail_give_them_back(target, monkeypatch, callables):
    monkeypatch.setattr(sys, "stderr", Discarded())
    held = [target, *callables.values()]

    def user():
        face = box_face(**callables)
        ctx = cairo.Context(target)
        ctx.set_font_face(face)
        ctx.move_to(1, 12)
        ctx.show_text("ab")
    check(raising(user, cairo.Error, ValueError, TypeError, ZeroDivisionError), held=held,
          control="raises", rounds=300, warmup=PAST_FONT_CACHE)


def test_font_options_made_compared_and_merged():
    base = cairo.FontOptions()

    def options():
        made = cairo.FontOptions()
        made.set_antialias(cairo.Antialias.GRAY)
        made.set_hint_style(cairo.HintStyle.FULL)
        made.set_variations("wght=700")
        made.get_variations()
        copy = made.copy()
        copy.merge(base)
        made == copy
    check(options, held=[base])


@pytest.mark.parametrize("call", [
    lambda o: o.set_antialias("gray"),
    lambda o: o.set_variations(12),
    lambda o: o.set_variations("a\0b"),
    lambda o: o.merge("options"),
    lambda o: o.set_color_palette("palette"),
    lambda o: o.set_custom_palette_color(0, "r", 0, 0, 0),
])
def test_refused_font_option_calls_raise(call):
    options = cairo.FontOptions()
    check(raising(lambda: call(options), TypeError, ValueError, OverflowError, cairo.Error),
          held=[options], control="raises")


@pytest.mark.parametrize("call", [
    lambda: cairo.ToyFontFace("a\0b"),
    lambda: cairo.ToyFontFace("sans", 99),
    lambda: cairo.ScaledFont("face", cairo.Matrix(), cairo.Matrix(), cairo.FontOptions()),
    lambda: cairo.ScaledFont(cairo.ToyFontFace("sans"), "matrix", cairo.Matrix(),
                             cairo.FontOptions()),
    lambda: scaled(cairo.ToyFontFace("sans")).text_to_glyphs(0, 0, "\udc80"),
    lambda: scaled(cairo.ToyFontFace("sans")).glyph_extents(["glyph"]),
])
def test_refused_face_and_scaled_font_calls_raise(call):
    check(raising(call, TypeError, ValueError, UnicodeError, cairo.Error), control="raises",
          rounds=500)
