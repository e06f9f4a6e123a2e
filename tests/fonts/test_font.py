import math
import sys
import warnings

import pytest

import cairo

from allocation import assert_clean_failures, needs_failing_allocator
from isolated import run_isolated


def unhinted():
    """Options that keep metrics proportional to the size."""
    options = cairo.FontOptions()
    options.set_hint_metrics(cairo.HintMetrics.OFF)
    options.set_hint_style(cairo.HintStyle.NONE)
    return options


def scaled(size=20, face=None, options=None, ctm=None):
    return cairo.ScaledFont(face or cairo.ToyFontFace("sans"), cairo.Matrix(size, 0, 0, size, 0, 0),
                            ctm or cairo.Matrix(), options or unhinted())


@pytest.fixture
def font():
    return scaled()


# --- faces ---------------------------------------------------------------------


def test_font_face_cannot_be_made_directly():
    with pytest.raises(TypeError, match=r"^The FontFace type cannot be instantiated directly, "
                                        r"use Context.get_font_face\(\)$"):
        cairo.FontFace()


def test_toy_face_defaults_to_normal_slant_and_weight():
    face = cairo.ToyFontFace("sans")
    assert isinstance(face, cairo.FontFace)
    assert face.get_family() == "sans"
    assert face.get_slant() == cairo.FontSlant.NORMAL and type(face.get_slant()) is cairo.FontSlant
    assert face.get_weight() == cairo.FontWeight.NORMAL
    assert type(face.get_weight()) is cairo.FontWeight


def test_toy_face_keeps_slant_weight_and_a_non_ascii_family():
    face = cairo.ToyFontFace("Déjà Vu", cairo.FontSlant.ITALIC, cairo.FontWeight.BOLD)
    assert face.get_family() == "Déjà Vu"
    assert face.get_slant() == cairo.FontSlant.ITALIC
    assert face.get_weight() == cairo.FontWeight.BOLD


def test_toy_face_ignores_keywords():
    assert cairo.ToyFontFace("sans", family="serif").get_family() == "sans"


@pytest.mark.parametrize("args, error, message", [
    ((b"sans",), TypeError, r"ToyFontFace.__new__\(\) argument 1 must be str, not bytes"),
    (("sa\0ns",), TypeError, "argument 1 must be encoded string without null bytes"),
    (("\ud800",), UnicodeEncodeError, "surrogates not allowed"),
    ((5,), TypeError, "must be str, not int"),
    (("sans", "italic"), TypeError, "'str' object cannot be interpreted as an integer"),
    (("sans", 0, 2**40), OverflowError, "signed integer is greater than maximum"),
    ((), TypeError, r"takes at least 1 argument \(0 given\)"),
], ids=["bytes", "nul", "surrogate", "int", "slant-str", "weight-huge", "none"])
def test_toy_face_argument_errors(args, error, message):
    with pytest.raises(error, match=message):
        cairo.ToyFontFace(*args)


@pytest.mark.parametrize("args, status", [
    (("sans", 7), cairo.Status.INVALID_SLANT),
    (("sans", 0, -1), cairo.Status.INVALID_WEIGHT),
])
def test_toy_face_with_values_cairo_refuses(args, status):
    with pytest.raises(cairo.Error) as raised:
        cairo.ToyFontFace(*args)
    assert raised.value.status == status


@pytest.mark.parametrize("base", [cairo.FontFace, cairo.ToyFontFace, cairo.ScaledFont])
def test_font_types_cannot_be_subclassed(base):
    with pytest.raises(TypeError):
        type("Mine", (base,), {})


# --- identity ------------------------------------------------------------------------


def test_faces_handed_out_are_new_wrappers_of_one_face(font):
    a, b = font.get_font_face(), font.get_font_face()
    assert type(a) is cairo.ToyFontFace
    assert a is not b and a == b and not a != b and hash(a) == hash(b)
    assert a.get_family() == "sans"


def test_different_fonts_and_kinds_do_not_compare_equal(font):
    other = scaled(size=30)
    assert font != other
    assert font == font and hash(font) == hash(font)
    face = font.get_font_face()
    assert (font == face) is False and (face == font) is False
    for a, b in ((font, face), (face, font)):
        with pytest.raises(TypeError):
            a < b


# --- scaled font construction and getters -------------------------------------------------


@pytest.mark.parametrize("position", range(4))
def test_scaled_font_demands_its_four_types(position):
    args = [cairo.ToyFontFace("sans"), cairo.Matrix(), cairo.Matrix(), cairo.FontOptions()]
    args[position] = 1
    expected = ["cairo.FontFace", "cairo.Matrix", "cairo.Matrix", "cairo.FontOptions"][position]
    with pytest.raises(TypeError, match=f"argument {position + 1} must be {expected}, not int"):
        cairo.ScaledFont(*args)


def test_scaled_font_reports_its_matrices_and_options():
    options = unhinted()
    font_matrix = cairo.Matrix(12, 0, 0, 10, 0, 0)
    ctm = cairo.Matrix(2, 0, 0, 3, 5, 7)
    font = cairo.ScaledFont(cairo.ToyFontFace("serif"), font_matrix, ctm, options)
    assert font.get_font_matrix() == font_matrix
    # Translation plays no part in scaling glyphs: cairo keeps none.
    assert font.get_ctm() == cairo.Matrix(2, 0, 0, 3, 0, 0)
    assert font.get_scale_matrix() == cairo.Matrix(24, 0, 0, 30, 0, 0)
    assert font.get_font_options() == options
    assert font.get_font_face().get_family() == "serif"
    with pytest.raises(TypeError):
        font.get_scale_matrix(1)


def test_scaled_font_copies_its_matrices():
    matrix = cairo.Matrix(10, 0, 0, 10, 0, 0)
    font = cairo.ScaledFont(cairo.ToyFontFace("sans"), matrix, cairo.Matrix(), cairo.FontOptions())
    matrix.scale(3, 3)
    assert font.get_font_matrix() == cairo.Matrix(10, 0, 0, 10, 0, 0)


def test_scaled_font_keeps_no_argument_object_alive():
    args = [cairo.ToyFontFace("sans"), cairo.Matrix(10, 0, 0, 10, 0, 0), cairo.Matrix(),
            cairo.FontOptions()]
    before = [sys.getrefcount(a) for a in args]
    font = cairo.ScaledFont(*args)
    assert [sys.getrefcount(a) for a in args] == before
    del args
    assert font.text_extents("x").x_advance > 0
    assert font.get_font_face().get_family() == "sans"


@pytest.mark.parametrize("matrix, status", [
    (cairo.Matrix(math.nan, 0, 0, 1, 0, 0), cairo.Status.INVALID_MATRIX),
    (cairo.Matrix(1e15, 0, 0, 1e15, 0, 0), cairo.Status.FREETYPE_ERROR),
], ids=["nan", "huge"])
def test_font_matrices_cairo_cannot_use_raise_its_status(matrix, status):
    with pytest.raises(cairo.Error) as raised:
        font = cairo.ScaledFont(cairo.ToyFontFace("sans"), matrix, cairo.Matrix(),
                                cairo.FontOptions())
        font.text_extents("a")
    assert raised.value.status == status


# --- measuring -----------------------------------------------------------------


def test_font_extents_are_five_floats_that_grow_with_the_size(font):
    small, large = font.extents(), scaled(size=40).extents()
    assert len(small) == 5 and all(type(v) is float for v in small)
    ascent, descent, height, max_x_advance, _ = small
    assert ascent > 0 and descent > 0 and height >= ascent and max_x_advance > 0
    assert large[:4] == pytest.approx([2 * v for v in small[:4]], rel=0.02)


def test_text_extents_is_a_record(font):
    extents = font.text_extents("Hello")
    assert type(extents) is cairo.TextExtents
    assert extents.width > 0 and extents.height > 0 and extents.y_bearing < 0
    assert extents.y_advance == 0


@pytest.mark.parametrize("narrow, wide", [("a", "aaaa"), ("iii", "WWW"), ("1", "1 1")])
def test_wider_text_advances_further(font, narrow, wide):
    assert font.text_extents(wide).x_advance > font.text_extents(narrow).x_advance


def test_doubling_the_size_doubles_the_extents():
    small, large = scaled(size=15).text_extents("naïve café"), scaled(size=30).text_extents("naïve café")
    for a, b in zip(small, large):
        assert b == pytest.approx(2 * a, abs=1)


def test_empty_text_measures_nothing(font):
    assert font.text_extents("") == (0, 0, 0, 0, 0, 0)


@pytest.mark.parametrize("text, error, message", [
    (b"abc", TypeError, r"ScaledFont.text_extents\(\) argument 1 must be str, not bytes"),
    ("a\0b", TypeError, "encoded string without null bytes"),
    ("\udc80", UnicodeEncodeError, "surrogates not allowed"),
], ids=["bytes", "nul", "surrogate"])
def test_text_argument_errors(font, text, error, message):
    with pytest.raises(error, match=message):
        font.text_extents(text)
    message = message.replace("text_extents", "text_to_glyphs").replace("argument 1", "argument 3")
    with pytest.raises(error, match=message):
        font.text_to_glyphs(0, 0, text)


# --- shaping -------------------------------------------------------------------------


def test_text_to_glyphs_without_clusters_is_a_list_of_glyphs(font):
    glyphs = font.text_to_glyphs(0, 0, "ab", False)
    assert type(glyphs) is list and len(glyphs) == 2
    assert all(type(g) is cairo.Glyph for g in glyphs)
    assert glyphs[0].x < glyphs[1].x


def test_text_to_glyphs_starts_at_the_given_point(font):
    glyphs = font.text_to_glyphs(10.5, 20, "ab", 0)
    assert (glyphs[0].x, glyphs[0].y) == (10.5, 20)
    assert glyphs[1].x - glyphs[0].x == pytest.approx(font.text_extents("a").x_advance)


@pytest.mark.parametrize("text", ["ab", "naïve café", "e\u0301t\u00e9", "日本", ""],
                         ids=["ascii", "accents", "combining", "cjk", "empty"])
def test_clusters_cover_the_texts_bytes_and_glyphs(font, text):
    glyphs, clusters, flags = font.text_to_glyphs(0, 0, text)
    assert type(flags) is cairo.TextClusterFlags and flags == 0
    assert all(type(c) is cairo.TextCluster for c in clusters)
    assert sum(c.num_bytes for c in clusters) == len(text.encode())
    assert sum(c.num_glyphs for c in clusters) == len(glyphs)
    assert [g.index for g in glyphs] == [g.index for g in font.text_to_glyphs(0, 0, text, False)]


def test_a_two_byte_letter_is_one_cluster(font):
    _, clusters, _ = font.text_to_glyphs(0, 0, "aïb")
    assert [(c.num_bytes, c.num_glyphs) for c in clusters] == [(1, 1), (2, 1), (1, 1)]


def test_glyph_extents_measure_like_the_text(font):
    text = "naïve café"
    glyphs = font.text_to_glyphs(0, 0, text, False)
    extents = font.glyph_extents(glyphs)
    assert type(extents) is cairo.TextExtents
    assert extents == pytest.approx(font.text_extents(text))
    # Plain tuples do as well as records.
    assert font.glyph_extents([tuple(g) for g in glyphs]) == extents


def test_long_texts_measure_as_the_sum_of_their_letters(font):
    # Far more glyphs than cairo's glyph caches hold at once.
    letters = "".join(chr(0x21 + i) for i in range(90))
    text = letters * 450
    glyphs = font.text_to_glyphs(0.25, 0, text, False)
    assert len(glyphs) == len(text)
    advance = sum(font.text_extents(c).x_advance for c in letters) * 450
    assert font.text_extents(text).x_advance == pytest.approx(advance)
    assert font.glyph_extents(glyphs).x_advance == pytest.approx(advance)


def test_glyph_count_is_deprecated_but_still_counts(font):
    glyphs = font.text_to_glyphs(0, 0, "aW", False)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        everything = font.glyph_extents(glyphs)
    with pytest.warns(DeprecationWarning,
                      match="The num_glyphs parameter to ScaledFont.glyph_extents is deprecated"):
        first = font.glyph_extents(glyphs, 1)
    assert first == font.glyph_extents(glyphs[:1]) and first != everything
    with pytest.warns(DeprecationWarning):
        assert font.glyph_extents(glyphs, -1) == everything
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            font.glyph_extents(glyphs, 1)


@pytest.mark.parametrize("glyphs, error, message", [
    ([(1, 2)], ValueError, r"each glyph item must be an \(i,x,y\) sequence"),
    ([1], TypeError, "glyph items must be a sequence"),
    ([("a", 0, 0)], TypeError, "an integer is required"),
    ([(1, "x", 0)], TypeError, "must be real number, not str"),
    ([(-1, 0, 0)], OverflowError, "can't convert negative value to unsigned int"),
    (5, TypeError, "glyphs must be a sequence"),
], ids=["short", "not-sequence", "index-str", "x-str", "negative-index", "int"])
def test_bad_glyph_items_are_refused(font, glyphs, error, message):
    with pytest.raises(error, match=message):
        font.glyph_extents(glyphs)


def test_failed_calls_keep_no_reference(font):
    glyphs = [cairo.Glyph(36, 0, 0), (1, 2)]
    text = "x" * 50
    before = sys.getrefcount(glyphs), sys.getrefcount(text)
    with pytest.raises(ValueError):
        font.glyph_extents(glyphs)
    font.text_extents(text)
    font.text_to_glyphs(0, 0, text)
    assert (sys.getrefcount(glyphs), sys.getrefcount(text)) == before


# --- text inside callbacks from cairo ---------------------------------------------

# cairo keeps a font's glyph cache frozen while it writes that font's glyphs
# as script, and a glyph lookup on the same font from the write callback
# thaws it under cairo, which then asserts: text is refused in callbacks.
TEXT_CALLS = {
    "Context.text_extents": "ctx.text_extents('Hi')",
    "ScaledFont.text_extents": "ctx.get_scaled_font().text_extents('Hi')",
    "Context.show_text": "ctx.show_text('Hi')",
    "Context.text_path": "ctx.text_path('Hi')",
    "RecordingSurface.ink_extents": "recording.ink_extents()",
    "ScriptDevice.from_recording_surface":
        "cairo.ScriptDevice(io.BytesIO()).from_recording_surface(recording)",
}
GLYPH_WRITERS = {
    "from_recording_surface": "device.from_recording_surface(recording)",
    "show_text": """
surface = cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 50, 50)
with_text(cairo.Context(surface))
surface.finish()""",
}


@pytest.mark.parametrize("writer", GLYPH_WRITERS.values(), ids=GLYPH_WRITERS.keys())
@pytest.mark.parametrize("call", TEXT_CALLS.values(), ids=TEXT_CALLS.keys())
def test_text_inside_a_script_write_is_refused(call, writer):
    out = run_isolated(f"""
import io, cairo
def with_text(ctx):
    ctx.select_font_face("DejaVu Sans")
    ctx.set_font_size(12)
    ctx.move_to(5, 20)
    ctx.show_text("Hi")
    return ctx
recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
ctx = with_text(cairo.Context(recording))
refused = set()
class Writer(io.BytesIO):
    def write(self, data):
        try:
            {call}
        except RuntimeError as e:
            refused.add(str(e))
        return super().write(data)
writer = Writer()
device = cairo.ScriptDevice(writer)
exec({writer!r})
device.finish()
print(len(refused), b"Hi" in writer.getvalue() or b"glyphs" in writer.getvalue())
print(*refused)
""")
    assert out.split()[:2] == ["1", "True"]
    assert "a callback from cairo cannot measure or draw text" in out


def test_text_outside_callbacks_still_measures_after_a_script_write():
    out = run_isolated("""
import io, cairo
recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
ctx = cairo.Context(recording)
ctx.select_font_face("DejaVu Sans")
ctx.set_font_size(12)
ctx.move_to(5, 20)
ctx.show_text("Hi")
cairo.ScriptDevice(io.BytesIO()).from_recording_surface(recording)
print(ctx.text_extents("Hi").width > 0, recording.ink_extents()[2] > 0)
""")
    assert out.split() == ["True", "True"]


@needs_failing_allocator
def test_fonts_fail_cleanly_when_memory_runs_out():
    setup = """
        face = cairo.ToyFontFace("sans")
        options = cairo.FontOptions()
        font = cairo.ScaledFont(face, cairo.Matrix(12, 0, 0, 12, 0, 0), cairo.Matrix(), options)
        glyphs = font.text_to_glyphs(0, 0, "naïve café", False)
    """
    assert_clean_failures(
        setup,
        "cairo.ToyFontFace('serif', 1, 1)",
        "cairo.ScaledFont(face, cairo.Matrix(9, 0, 0, 9, 0, 0), cairo.Matrix(), options)",
        "font.text_to_glyphs(0, 0, 'naïve café')",
        "font.text_to_glyphs(0, 0, 'ab', False)",
        "font.text_extents('naïve')",
        "font.glyph_extents(glyphs)",
        "font.get_font_face()",
        "font.get_font_options()",
        "font.extents()",
        "face.get_family()",
    )
