"""cairo.UserFontFace: glyphs drawn by Python callables."""

import gc
import io

import numpy
import pytest

import cairo

SIZE = 20


def box_face(advance=0.5, render_result=None):
    """A face whose every glyph is a box from 0.1 to 0.4 em wide, 0.5 em high."""
    face = cairo.UserFontFace()
    face.set_init_func(lambda sf, ctx: (0.8, 0.2, 1.0, advance, 0.0))

    def render(sf, glyph, ctx):
        ctx.rectangle(0.1, -0.5, 0.3, 0.5)
        ctx.fill()
        return render_result

    face.set_render_glyph_func(render)
    return face


def image_with(face, text="aaa", show=lambda ctx, text: ctx.show_text(text)):
    surface = cairo.ImageSurface(cairo.Format.A8, 80, 20)
    ctx = cairo.Context(surface)
    ctx.set_font_face(face)
    ctx.set_font_size(SIZE)
    ctx.move_to(0, 15)
    show(ctx, text)
    surface.flush()
    return numpy.frombuffer(surface.get_data(), numpy.uint8).reshape(20, surface.get_stride())


def inked_columns(image):
    return [x for x in range(image.shape[1]) if image[10, x] > 128]


def boxes_at(advance, count=3):
    return [x for i in range(count) for x in range(round((i * advance + 0.1) * SIZE),
                                                   round((i * advance + 0.4) * SIZE))]


def test_boxes_sit_at_the_advance_init_sets():
    assert inked_columns(image_with(box_face(0.5))) == boxes_at(0.5)
    assert inked_columns(image_with(box_face(0.75))) == boxes_at(0.75)


def test_render_may_return_the_advance_or_extents():
    assert inked_columns(image_with(box_face(0.5, render_result=0.6))) == boxes_at(0.6)
    extents = cairo.TextExtents(0.1, -0.5, 0.3, 0.5, 0.9, 0.0)
    assert inked_columns(image_with(box_face(0.5, render_result=extents))) == boxes_at(0.9)


def test_unicode_to_glyph_picks_the_glyph_render_draws():
    face = box_face()
    seen = []
    face.set_unicode_to_glyph_func(lambda sf, codepoint: codepoint + 1000)
    face.set_render_glyph_func(lambda sf, glyph, ctx: seen.append(glyph))
    image_with(face, "ab")
    assert sorted(set(seen)) == [ord("a") + 1000, ord("b") + 1000]


def test_text_to_glyphs_places_the_glyphs():
    face = box_face()
    face.set_text_to_glyphs_func(
        lambda sf, text: [cairo.Glyph(7, 2.0 * i, 0) for i in range(len(text))])
    # Glyph positions are in font space: two ems apart.
    assert inked_columns(image_with(face, "ab")) == [x for i in range(2) for x in range(
        round((2 * i + 0.1) * SIZE), round((2 * i + 0.4) * SIZE)) if x < 80]
    sf = cairo.ScaledFont(face, cairo.Matrix(xx=SIZE, yy=SIZE), cairo.Matrix(), cairo.FontOptions())
    glyphs, clusters, flags = sf.text_to_glyphs(0, 0, "xyz")
    assert [g.index for g in glyphs] == [7, 7, 7]
    assert list(clusters) == [cairo.TextCluster(3, 3)]


def test_text_to_glyphs_with_clusters_reach_a_pdf():
    import pypdf
    face = box_face()
    face.set_text_to_glyphs_func(lambda sf, text: (
        [cairo.Glyph(ord(c), i * 0.5, 0) for i, c in enumerate(text)],
        [cairo.TextCluster(1, 1)] * len(text), 0))
    out = io.BytesIO()
    surface = cairo.PDFSurface(out, 100, 40)
    ctx = cairo.Context(surface)
    ctx.set_font_face(face)
    ctx.set_font_size(SIZE)
    ctx.move_to(2, 30)
    ctx.show_text("xyz")
    surface.finish()
    page = pypdf.PdfReader(io.BytesIO(out.getvalue())).pages[0]
    assert "/Type3" in [f.get_object()["/Subtype"] for f in page["/Resources"]["/Font"].values()]
    assert page.extract_text().strip() == "xyz"


@pytest.mark.parametrize("make", [
    lambda f: cairo.PDFSurface(f, 100, 40),
    lambda f: cairo.PSSurface(f, 100, 40),
    lambda f: cairo.SVGSurface(f, 100, 40),
    lambda f: cairo.ScriptSurface(cairo.ScriptDevice(f), cairo.Content.COLOR_ALPHA, 100, 40),
    lambda f: cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None),
], ids=["pdf", "ps", "svg", "script", "recording"])
def test_every_surface_draws_the_glyphs(make):
    out = io.BytesIO()
    surface = make(out)
    ctx = cairo.Context(surface)
    ctx.set_font_face(box_face())
    ctx.set_font_size(SIZE)
    ctx.move_to(2, 30)
    ctx.show_text("abc")
    assert ctx.text_extents("abc").x_advance == pytest.approx(1.5 * SIZE)
    if isinstance(surface, cairo.RecordingSurface):
        assert surface.ink_extents()[2] > 0
    surface.finish()
    assert isinstance(surface, cairo.RecordingSurface) or len(out.getvalue()) > 300


def raising(*args):
    raise ValueError("from the callback")


WRONG = {
    "init": ("set_init_func", lambda sf, ctx: "tall"),
    "init_short": ("set_init_func", lambda sf, ctx: (1.0, 2.0)),
    "init_raises": ("set_init_func", raising),
    "render": ("set_render_glyph_func", lambda sf, glyph, ctx: "wide"),
    "render_raises": ("set_render_glyph_func", raising),
    "unicode": ("set_unicode_to_glyph_func", lambda sf, codepoint: 1.5),
    "unicode_raises": ("set_unicode_to_glyph_func", raising),
    "text": ("set_text_to_glyphs_func", lambda sf, text: 5),
    "text_items": ("set_text_to_glyphs_func", lambda sf, text: [(1, 0, 0)]),
    "text_clusters": ("set_text_to_glyphs_func", lambda sf, text: ([], "no", 0)),
    "text_raises": ("set_text_to_glyphs_func", raising),
    "wrong_arity": ("set_render_glyph_func", lambda: None),
}


@pytest.mark.parametrize("name", WRONG)
def test_a_failing_callback_is_a_user_font_error_of_the_drawing(name, capsys):
    setter, callback = WRONG[name]
    face = box_face()
    getattr(face, setter)(callback)
    with pytest.raises(cairo.Error) as info:
        image_with(face, show=lambda ctx, text: ctx.get_scaled_font().text_to_glyphs(0, 15, text)
                   if name.startswith("text") else ctx.show_text(text))
    assert info.value.status == cairo.Status.USER_FONT_ERROR
    assert "Error" in capsys.readouterr().err


def test_callback_dropping_the_last_reference_of_its_face():
    holder = {"face": box_face()}

    def render(sf, glyph, ctx):
        holder.clear()
        gc.collect()
        ctx.rectangle(0.1, -0.5, 0.3, 0.5)
        ctx.fill()

    holder["face"].set_render_glyph_func(render)
    surface = cairo.ImageSurface(cairo.Format.A8, 80, 20)
    ctx = cairo.Context(surface)
    ctx.set_font_face(holder["face"])
    ctx.set_font_size(SIZE)
    ctx.move_to(0, 15)
    ctx.show_text("aaa")
    assert not holder
    del ctx
    gc.collect()
    surface.flush()
    image = numpy.frombuffer(surface.get_data(), numpy.uint8).reshape(20, surface.get_stride())
    assert inked_columns(image) == boxes_at(0.5)


def test_a_kept_context_fails_the_glyph(capsys):
    kept = []
    face = box_face()
    face.set_render_glyph_func(lambda sf, glyph, ctx: kept.append(ctx))
    with pytest.raises(cairo.Error) as info:
        image_with(face)
    assert info.value.status == cairo.Status.USER_FONT_ERROR
    assert "must not be kept" in capsys.readouterr().err
    # Drawing on it later reaches no glyph cairo keeps.
    kept[0].paint()


@pytest.mark.parametrize("use", [
    lambda sf, ctx, face: ctx.show_text("a"),
    lambda sf, ctx, face: sf.text_extents("a"),
    lambda sf, ctx, face: cairo.ScaledFont(face, cairo.Matrix(), cairo.Matrix(),
                                           cairo.FontOptions()),
], ids=["context", "scaled_font", "new_scaled_font"])
def test_text_with_a_user_font_inside_a_callback_is_refused(use, capsys):
    face = box_face()

    def render(sf, glyph, ctx):
        ctx.set_font_face(face)
        use(sf, ctx, face)

    face.set_render_glyph_func(render)
    with pytest.raises(cairo.Error):
        image_with(face)
    assert "RuntimeError: a user font callback cannot" in capsys.readouterr().err


def test_text_with_a_freetype_face_inside_a_callback_draws():
    face = box_face()
    face.set_render_glyph_func(lambda sf, glyph, ctx: ctx.show_text("x"))
    ctx = cairo.Context(cairo.ImageSurface(cairo.Format.A8, 40, 20))
    ctx.set_font_face(face)
    ctx.set_font_size(SIZE)
    assert ctx.text_extents("a").width > 0


def test_callbacks_are_fixed_once_the_face_is_used():
    face = box_face()
    assert face.get_render_glyph_func() is not None and face.get_text_to_glyphs_func() is None
    face.set_unicode_to_glyph_func(None)
    image_with(face)
    for setter in ("set_init_func", "set_render_glyph_func", "set_render_color_glyph_func",
                   "set_unicode_to_glyph_func", "set_text_to_glyphs_func"):
        with pytest.raises(cairo.Error) as info:
            getattr(face, setter)(None)
        assert info.value.status == cairo.Status.USER_FONT_IMMUTABLE
    # The face itself is still good.
    assert inked_columns(image_with(face)) == boxes_at(0.5)


def test_setters_take_callables_or_none():
    face = cairo.UserFontFace()
    with pytest.raises(TypeError):
        face.set_render_glyph_func(3)
    with pytest.raises(TypeError):
        cairo.UserFontFace(1)
    func = lambda *args: None  # noqa: E731
    face.set_render_color_glyph_func(func)
    assert face.get_render_color_glyph_func() is func
    face.set_render_color_glyph_func(None)
    assert face.get_render_color_glyph_func() is None


def test_colour_glyphs_keep_their_colour():
    face = box_face()

    def render_color(sf, glyph, ctx):
        ctx.set_source_rgb(1, 0, 0)
        ctx.rectangle(0.1, -0.5, 0.3, 0.5)
        ctx.fill()

    face.set_render_color_glyph_func(render_color)
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 40, 20)
    ctx = cairo.Context(surface)
    ctx.set_source_rgb(0, 0, 1)
    ctx.set_font_face(face)
    ctx.set_font_size(SIZE)
    ctx.move_to(0, 15)
    ctx.show_text("a")
    surface.flush()
    assert numpy.frombuffer(surface.get_data(), numpy.uint32)[10 * 40 + 5] == 0xFFFF0000


def test_identity_and_factory_return_the_subclass():
    face = box_face()
    ctx = cairo.Context(cairo.ImageSurface(cairo.Format.A8, 4, 4))
    ctx.set_font_face(face)
    got = ctx.get_font_face()
    assert type(got) is cairo.UserFontFace and got == face and hash(got) == hash(face)
    assert got != cairo.UserFontFace()
    assert got.get_render_glyph_func() is face.get_render_glyph_func()
    assert type(ctx.get_scaled_font().get_font_face()) is cairo.UserFontFace
