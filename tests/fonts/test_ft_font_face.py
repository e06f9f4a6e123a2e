"""cairo.FTFontFace: faces read by FreeType from the system's DejaVu file."""

import ctypes
import ctypes.util
import gc
import io
import pathlib
import subprocess

import numpy
import pytest

import cairo

TEXT = "Hello ∞−Σ∝ fi"


@pytest.fixture(scope="module")
def dejavu():
    return subprocess.run(["fc-match", "--format=%{file}", "DejaVu Sans"], check=True,
                          capture_output=True, text=True).stdout


@pytest.fixture(scope="module")
def freetype_indices(dejavu):
    """FreeType's own glyph index of each character, asked of libfreetype directly."""
    ft = ctypes.CDLL(ctypes.util.find_library("freetype"))
    library, face = ctypes.c_void_p(), ctypes.c_void_p()
    assert ft.FT_Init_FreeType(ctypes.byref(library)) == 0
    assert ft.FT_New_Face(library, dejavu.encode(), ctypes.c_long(0), ctypes.byref(face)) == 0
    ft.FT_Get_Char_Index.restype = ctypes.c_uint
    indices = [ft.FT_Get_Char_Index(face, ctypes.c_ulong(ord(c))) for c in TEXT]
    ft.FT_Done_Face(face)
    ft.FT_Done_FreeType(library)
    return indices


def plain_options():
    options = cairo.FontOptions()
    options.set_antialias(cairo.Antialias.GRAY)
    options.set_hint_style(cairo.HintStyle.NONE)
    options.set_hint_metrics(cairo.HintMetrics.OFF)
    return options


def drawn(face, text=TEXT):
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 200, 40)
    ctx = cairo.Context(surface)
    ctx.set_font_face(face)
    ctx.set_font_options(plain_options())
    ctx.set_font_size(18)
    ctx.move_to(4, 28)
    ctx.show_text(text)
    surface.flush()
    return numpy.frombuffer(surface.get_data(), numpy.uint8).copy()


def scaled(face):
    m = cairo.Matrix()
    m.scale(18, 18)
    return cairo.ScaledFont(face, m, cairo.Matrix(), plain_options())


def test_getters_read_the_file(dejavu):
    face = cairo.FTFontFace(dejavu)
    assert (face.get_family_name(), face.get_style_name(), face.get_num_faces()) == \
        ("DejaVu Sans", "Book", 1)
    assert face.get_num_glyphs() > 3000
    assert isinstance(face, cairo.FontFace)


def test_glyph_indices_are_freetypes_own(dejavu, freetype_indices):
    glyphs = scaled(cairo.FTFontFace(dejavu)).text_to_glyphs(0, 0, TEXT, False)
    assert [g.index for g in glyphs] == freetype_indices
    assert 0 not in freetype_indices


def test_text_equals_the_toy_face_resolving_to_the_file(dejavu):
    toy = cairo.ToyFontFace("DejaVu Sans")
    resolved = drawn(toy)
    assert resolved.any()
    assert (drawn(cairo.FTFontFace(dejavu)) == resolved).all()


@pytest.mark.parametrize("data", [bytes, bytearray, lambda b: memoryview(bytearray(b))])
def test_face_from_bytes_equals_face_from_path(dejavu, data):
    raw = pathlib.Path(dejavu).read_bytes()
    from_data = cairo.FTFontFace(data(raw))
    gc.collect()
    assert from_data.get_num_glyphs() == cairo.FTFontFace(dejavu).get_num_glyphs()
    assert (drawn(from_data) == drawn(cairo.FTFontFace(pathlib.Path(dejavu)))).all()


def test_data_cannot_be_resized_while_the_face_may_read_it(dejavu):
    data = bytearray(pathlib.Path(dejavu).read_bytes())
    face = cairo.FTFontFace(data)
    with pytest.raises(BufferError):
        data.extend(b"x" * 4096)
    assert drawn(face).any()


def test_missing_file_raises_oserror_with_its_name(tmp_path):
    missing = tmp_path / "missing.ttf"
    with pytest.raises(FileNotFoundError) as info:
        cairo.FTFontFace(missing)
    assert info.value.filename == missing


@pytest.mark.parametrize("kind", ["not_a_font", "index_past_last", "empty_bytes"])
def test_what_freetype_refuses_raises_freetype_error(dejavu, tmp_path, kind):
    args = {
        "not_a_font": (str(tmp_path / "text.ttf"),),
        "index_past_last": (dejavu, 1),
        "empty_bytes": (b"",),
    }[kind]
    (tmp_path / "text.ttf").write_text("not a font\n" * 100)
    with pytest.raises(cairo.Error) as info:
        cairo.FTFontFace(*args)
    assert info.value.status == cairo.Status.FREETYPE_ERROR


@pytest.mark.parametrize("kwargs, error", [
    ({"index": -1}, ValueError),
    ({"load_flags": 1 << 22}, ValueError),
    ({"load_flags": "x"}, TypeError),
    ({"index": 1 << 80}, OverflowError),
])
def test_bad_arguments_raise(dejavu, kwargs, error):
    with pytest.raises(error):
        cairo.FTFontFace(dejavu, **kwargs)


def test_file_of_a_wrong_type_raises_typeerror():
    with pytest.raises(TypeError):
        cairo.FTFontFace(12)


def test_load_flags_reach_cairo(dejavu):
    # FT_LOAD_NO_HINTING against hinting on a hinting-friendly size.
    options = cairo.FontOptions()
    options.set_hint_style(cairo.HintStyle.FULL)
    outputs = []
    for flags in (0, 2):
        surface = cairo.ImageSurface(cairo.Format.A8, 200, 40)
        ctx = cairo.Context(surface)
        ctx.set_font_face(cairo.FTFontFace(dejavu, load_flags=flags))
        ctx.set_font_options(options)
        ctx.set_font_size(11)
        ctx.move_to(2, 20)
        ctx.show_text("Hamburgefonstiv")
        surface.flush()
        outputs.append(bytes(surface.get_data()))
    assert outputs[0] != outputs[1]


def test_identity_follows_the_cairo_face(dejavu):
    face = cairo.FTFontFace(dejavu)
    ctx = cairo.Context(cairo.ImageSurface(cairo.Format.A8, 4, 4))
    ctx.set_font_face(face)
    got = ctx.get_font_face()
    assert type(got) is cairo.FTFontFace
    assert got == face and hash(got) == hash(face) and got is not face
    assert face != cairo.FTFontFace(dejavu)
    assert type(ctx.get_scaled_font().get_font_face()) is cairo.FTFontFace


def test_face_outlives_its_wrapper_while_cairo_uses_it(dejavu):
    ctx = cairo.Context(cairo.ImageSurface(cairo.Format.A8, 40, 40))
    ctx.set_font_face(cairo.FTFontFace(bytes(pathlib.Path(dejavu).read_bytes())))
    gc.collect()
    ctx.set_font_size(20)
    ctx.move_to(2, 30)
    ctx.show_text("Ag")
    assert ctx.get_font_face().get_family_name() == "DejaVu Sans"


def draw_on(surface, face):
    ctx = cairo.Context(surface)
    ctx.set_font_face(face)
    ctx.set_font_size(16)
    ctx.move_to(4, 30)
    ctx.show_text("Sample ∞")
    surface.show_page()
    surface.finish()


@pytest.mark.parametrize("make", [
    lambda f: cairo.PDFSurface(f, 200, 50),
    lambda f: cairo.PSSurface(f, 200, 50),
    lambda f: cairo.SVGSurface(f, 200, 50),
    lambda f: cairo.ScriptSurface(cairo.ScriptDevice(f), cairo.Content.COLOR_ALPHA, 200, 50),
], ids=["pdf", "ps", "svg", "script"])
def test_documents_embed_the_face(dejavu, make):
    out = io.BytesIO()
    draw_on(make(out), cairo.FTFontFace(dejavu))
    assert len(out.getvalue()) > 500


def test_pdf_lists_the_embedded_font(dejavu):
    import pypdf
    out = io.BytesIO()
    draw_on(cairo.PDFSurface(out, 200, 50), cairo.FTFontFace(dejavu))
    fonts = pypdf.PdfReader(io.BytesIO(out.getvalue())).pages[0]["/Resources"]["/Font"]
    names = [font.get_object()["/BaseFont"] for font in fonts.values()]
    assert any("DejaVuSans" in name for name in names)


def test_recording_replays_equal_direct_drawing(dejavu):
    face = cairo.FTFontFace(dejavu)
    recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
    ctx = cairo.Context(recording)
    ctx.set_font_face(face)
    ctx.set_font_options(plain_options())
    ctx.set_font_size(18)
    ctx.move_to(4, 28)
    ctx.show_text(TEXT)
    image = cairo.ImageSurface(cairo.Format.ARGB32, 200, 40)
    painter = cairo.Context(image)
    painter.set_source_surface(recording)
    painter.paint()
    image.flush()
    assert (numpy.frombuffer(image.get_data(), numpy.uint8) == drawn(face)).all()
