import contextlib
import gc
import io
import pathlib
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

import pypdf
import pytest

import cairo
from allocation import assert_clean_failures, needs_failing_allocator

KINDS = [cairo.PDFSurface, cairo.PSSurface, cairo.SVGSurface]
SVG = "{http://www.w3.org/2000/svg}"


@contextlib.contextmanager
def raises_io_error():
    with pytest.raises(OSError) as info:
        yield
    assert isinstance(info.value, cairo.Error)
    assert type(info.value).__name__ == "cairo.IOError"
    assert info.value.status == cairo.Status.WRITE_ERROR


def draw_pages(surface, pages=1):
    """Fills one rectangle on each of pages pages, ending each page."""
    ctx = cairo.Context(surface)
    for _ in range(pages):
        ctx.set_source_rgb(0.2, 0.4, 0.6)
        ctx.rectangle(10, 10, 50, 30)
        ctx.fill()
        ctx.show_page()


def pdf_of(build, width=200, height=100):
    out = io.BytesIO()
    surface = cairo.PDFSurface(out, width, height)
    build(surface)
    surface.finish()
    return pypdf.PdfReader(io.BytesIO(out.getvalue()))


def dsc(data):
    """The DSC comments of a PostScript document, name to value."""
    comments = {}
    for line in data.decode("latin-1").splitlines():
        m = re.match(r"%%(\w+):?\s*(.*)", line)
        if m:
            comments.setdefault(m.group(1), m.group(2))
    return comments


def ps_of(build):
    out = io.BytesIO()
    surface = cairo.PSSurface(out, 300, 200)
    build(surface)
    draw_pages(surface)
    surface.finish()
    return out.getvalue()


def svg_of(build, width=120, height=80):
    out = io.BytesIO()
    surface = cairo.SVGSurface(out, width, height)
    build(surface)
    draw_pages(surface)
    surface.finish()
    return ET.fromstring(out.getvalue())


# --- targets -------------------------------------------------------------------


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("name", [str, pathlib.Path, lambda p: str(p).encode()])
def test_file_targets_are_complete_after_finish_and_after_drop(kind, name, tmp_path):
    finished, dropped = tmp_path / "finished", tmp_path / "dropped"
    surface = kind(name(finished), 100, 100)
    draw_pages(surface)
    surface.finish()
    surface = kind(name(dropped), 100, 100)
    draw_pages(surface)
    del surface
    gc.collect()
    assert finished.read_bytes() == dropped.read_bytes()
    tail = {cairo.PDFSurface: b"%%EOF", cairo.PSSurface: b"%%EOF", cairo.SVGSurface: b"</svg>"}
    assert finished.read_bytes().rstrip().endswith(tail[kind])


def test_pdf_file_target_is_readable(tmp_path):
    path = tmp_path / "out.pdf"
    surface = cairo.PDFSurface(path, 300, 400)
    draw_pages(surface, pages=3)
    surface.finish()
    assert len(pypdf.PdfReader(path).pages) == 3


@pytest.mark.parametrize("kind", KINDS)
def test_no_output_accepts_drawing(kind):
    surface = kind(None, 595, 842)
    draw_pages(surface, pages=2)
    surface.finish()
    assert isinstance(surface, kind)


class BadWriter:
    def write(self, data):
        raise OSError("no")


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("target", [42, object(), BadWriter(), io.StringIO()])
def test_targets_that_cannot_take_bytes_are_refused(kind, target):
    name = kind.__name__
    with pytest.raises(TypeError) as info:
        kind(target, 10, 10)
    assert str(info.value) == (
        f"{name} argument 1 must be None, or a filename (str), or a file object, or an object "
        'that has a "write" method (like BytesIO) taking bytes.'
    )
    assert info.value.__context__ is None


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize(
    "args, error",
    [(("a\0b", 1, 1), ValueError), ((None, "1", 1), TypeError), ((None, 1), TypeError)],
)
def test_bad_arguments_give_the_parsers_errors(kind, args, error):
    with pytest.raises(error):
        kind(*args)


class FailingWriter:
    """Takes the first few writes, then fails every later one."""

    def __init__(self, good):
        self.good = good
        self.chunks = []

    def write(self, data):
        if data and len(self.chunks) >= self.good:
            raise OSError("disk full")
        self.chunks.append(data)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("good", [0, 1])
def test_failing_write_raises_io_error_at_latest_at_finish(kind, good):
    writer = FailingWriter(good)
    surface = kind(writer, 100, 100)
    with raises_io_error():
        draw_pages(surface, pages=2)
        surface.finish()


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("finish", [True, False])
def test_file_object_is_released_with_the_surface(kind, finish):
    out = io.BytesIO()
    before = sys.getrefcount(out)
    surface = kind(out, 100, 100)
    ctx = cairo.Context(surface)
    pattern = cairo.SurfacePattern(surface)
    assert sys.getrefcount(out) == before + 1
    if finish:
        surface.finish()
    del surface
    gc.collect()
    # Still held by the context and the pattern through the cairo surface.
    assert sys.getrefcount(out) == before + 1
    del ctx, pattern
    gc.collect()
    assert sys.getrefcount(out) == before
    assert out.getvalue()


@pytest.mark.parametrize("kind", KINDS)
def test_file_object_dropped_by_caller_stays_alive(kind):
    surface = kind(io.BytesIO(), 100, 100)
    draw_pages(surface)
    surface.finish()


# --- PDF -----------------------------------------------------------------------


def test_pdf_pages_and_sizes():
    def build(surface):
        draw_pages(surface)
        surface.set_size(300, 150)
        draw_pages(surface)

    reader = pdf_of(build)
    sizes = [(float(p.mediabox.width), float(p.mediabox.height)) for p in reader.pages]
    assert sizes == [(200, 100), (300, 150)]


METADATA = [
    (cairo.PDFMetadata.TITLE, "/Title", "Ünïcode title"),
    (cairo.PDFMetadata.AUTHOR, "/Author", "A. Author"),
    (cairo.PDFMetadata.SUBJECT, "/Subject", "Subject"),
    (cairo.PDFMetadata.KEYWORDS, "/Keywords", "a, b"),
    (cairo.PDFMetadata.CREATOR, "/Creator", "ostra tests"),
]


def test_pdf_metadata_and_custom_metadata():
    def build(surface):
        for field, _, text in METADATA:
            surface.set_metadata(field, text)
        surface.set_custom_metadata("Department", "Drawing")
        surface.set_custom_metadata("Dropped", "x")
        surface.set_custom_metadata("Dropped", None)
        draw_pages(surface)

    info = pdf_of(build).metadata
    for _, key, text in METADATA:
        assert info[key] == text
    assert info["/Department"] == "Drawing"
    assert "/Dropped" not in info


def test_pdf_outline_titles_and_nesting():
    def build(surface):
        chapter = surface.add_outline(cairo.PDF_OUTLINE_ROOT, "Chapter", "page=1", 0)
        assert chapter > 0
        section = surface.add_outline(chapter, "Section", "page=2", cairo.PDFOutlineFlags.OPEN)
        assert section > chapter
        surface.add_outline(cairo.PDF_OUTLINE_ROOT, "Appendix", "page=2 pos=[10 20]", 0)
        draw_pages(surface, pages=2)

    reader = pdf_of(build)
    outline = reader.outline
    assert [outline[0].title, outline[2].title] == ["Chapter", "Appendix"]
    assert [item.title for item in outline[1]] == ["Section"]
    assert reader.get_destination_page_number(outline[1][0]) == 1


def test_pdf_outline_with_unknown_parent_is_refused():
    surface = cairo.PDFSurface(None, 10, 10)
    with pytest.raises(ValueError, match="invalid parent_id 7"):
        surface.add_outline(7, "Lost", "page=1", 0)


@pytest.mark.parametrize(
    "attributes",
    ["dest='nowhere'", "page=1 dest='x'", "  dest = 'x'"],
)
def test_pdf_outline_to_named_destination_is_refused(attributes):
    # Cairo aborts at finish when no tag defines the name.
    surface = cairo.PDFSurface(io.BytesIO(), 10, 10)
    with pytest.raises(ValueError, match="named destinations"):
        surface.add_outline(0, "Somewhere", attributes, 0)
    surface.finish()


def test_pdf_outline_attribute_values_may_mention_dest():
    def build(surface):
        surface.add_outline(0, "Web", "uri='http://example.com/?dest=1'", 0)
        draw_pages(surface)

    assert [item.title for item in pdf_of(build).outline] == ["Web"]


def test_pdf_page_labels():
    def build(surface):
        surface.set_page_label("Cover")
        draw_pages(surface)
        surface.set_page_label("ii")
        draw_pages(surface)

    assert pdf_of(build).page_labels == ["Cover", "ii"]


def test_pdf_thumbnails_are_written():
    def build(surface):
        surface.set_thumbnail_size(20, 10)
        draw_pages(surface)

    page = pdf_of(build).pages[0]
    assert page["/Thumb"].get_object()["/Width"] == 20


@pytest.mark.parametrize("size", [(-1, 10), (10, -1), (30000, 30000), (2**15, 2**14)])
def test_pdf_thumbnail_sizes_cairo_cannot_index_are_refused(size):
    surface = cairo.PDFSurface(None, 10, 10)
    with pytest.raises(ValueError, match="invalid thumbnail size"):
        surface.set_thumbnail_size(*size)


@pytest.mark.parametrize(
    "version, header",
    [(cairo.PDFVersion.VERSION_1_4, "%PDF-1.4"), (cairo.PDFVersion.VERSION_1_5, "%PDF-1.5")],
)
def test_pdf_restrict_to_version(version, header):
    out = io.BytesIO()
    surface = cairo.PDFSurface(out, 10, 10)
    surface.restrict_to_version(version)
    draw_pages(surface)
    surface.finish()
    assert out.getvalue().startswith(header.encode())


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.set_metadata(cairo.PDFMetadata.TITLE, b"bytes"),
        lambda s: s.set_page_label(b"bytes"),
        lambda s: s.set_custom_metadata(b"name", "v"),
        lambda s: s.add_outline(0, b"name", "page=1", 0),
        lambda s: s.add_outline(0, "name", b"page=1", 0),
        lambda s: s.set_size("1", 1),
    ],
)
def test_pdf_bytes_where_str_is_required(call):
    with pytest.raises(TypeError):
        call(cairo.PDFSurface(None, 10, 10))


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.set_metadata(cairo.PDFMetadata.TITLE, "a\0b"),
        lambda s: s.set_page_label("a\0b"),
        lambda s: s.set_custom_metadata("a\0b", "v"),
        lambda s: s.set_custom_metadata("name", "a\0b"),
        lambda s: s.add_outline(0, "a\0b", "page=1", 0),
    ],
)
def test_pdf_nul_in_text_is_refused(call):
    with pytest.raises((TypeError, ValueError), match="null"):
        call(cairo.PDFSurface(None, 10, 10))


@pytest.mark.parametrize(
    "begin, end",
    [(("H1", ""), "H2"), ((cairo.TAG_LINK, "page=5 rect=[0 0 5 5]"), cairo.TAG_LINK)],
)
def test_pdf_tag_errors_show_at_finish(begin, end):
    surface = cairo.PDFSurface(io.BytesIO(), 10, 10)
    ctx = cairo.Context(surface)
    ctx.tag_begin(*begin)
    ctx.tag_end(end)
    with pytest.raises(cairo.Error) as info:
        surface.finish()
    assert info.value.status == cairo.Status.TAG_ERROR


# --- versions and levels -------------------------------------------------------

LISTS = [
    (cairo.PDFSurface.get_versions, cairo.PDFVersion, cairo.PDFSurface.version_to_string,
     "invalid version", "PDF 1.4"),
    (cairo.SVGSurface.get_versions, cairo.SVGVersion, cairo.SVGSurface.version_to_string,
     "invalid version", "SVG 1.1"),
    (cairo.PSSurface.get_levels, cairo.PSLevel, cairo.PSSurface.level_to_string,
     "level_to_string: invalid level argument", "PS Level 2"),
]


@pytest.mark.parametrize("get, enum, to_string, message, first", LISTS)
def test_lists_and_names(get, enum, to_string, message, first):
    values = get()
    assert values and all(type(v) is enum for v in values)
    assert values == sorted(values)
    assert to_string(values[0]) == first
    assert len({to_string(v) for v in values}) == len(values)
    for bad in (-1, 1000):
        with pytest.raises(ValueError) as info:
            to_string(bad)
        assert str(info.value) == message
    with pytest.raises(TypeError):
        to_string("1")


def test_pdf_has_four_versions_and_ps_level_names_agree():
    assert len(cairo.PDFSurface.get_versions()) == 4
    for level in cairo.PSSurface.get_levels():
        assert cairo.PSSurface.ps_level_to_string(level) == cairo.PSSurface.level_to_string(level)
    with pytest.raises(TypeError, match="PSSurface.level_to_string"):
        cairo.PSSurface.ps_level_to_string()


# --- PostScript ----------------------------------------------------------------


def test_ps_dsc_comments_and_level():
    def build(surface):
        surface.restrict_to_level(cairo.PSLevel.LEVEL_2)
        surface.dsc_comment("%%Title: Drawing")
        surface.dsc_begin_setup()
        surface.dsc_comment("%%IncludeFeature: *MediaColor White")
        surface.dsc_begin_page_setup()
        surface.dsc_comment("%%IncludeFeature: *PageSize A4")

    text = ps_of(build)
    comments = dsc(text)
    assert text.startswith(b"%!PS-Adobe-3.0\n")
    assert comments["Title"] == "Drawing"
    assert comments["LanguageLevel"] == "2"
    assert comments["Pages"] == "1"
    assert b"%%IncludeFeature: *MediaColor White" in text
    assert b"%%IncludeFeature: *PageSize A4" in text


def test_ps_eps_has_a_bounding_box():
    surface_holder = {}

    def build(surface):
        assert surface.get_eps() is False
        surface.set_eps(True)
        surface_holder["eps"] = surface.get_eps()

    text = ps_of(build)
    assert surface_holder["eps"] is True
    assert text.startswith(b"%!PS-Adobe-3.0 EPSF-3.0")
    x0, y0, x1, y1 = map(int, dsc(text)["BoundingBox"].split())
    # The rectangle drawn at (10, 10) to (60, 40) on a page 200 high.
    assert (x0, y0, x1, y1) == (10, 160, 60, 190)


def test_ps_page_size():
    def build(surface):
        surface.set_size(400, 500)

    assert dsc(ps_of(build))["DocumentMedia"].split()[1:3] == ["400", "500"]


@pytest.mark.parametrize("value", [1, 0, None, "yes"])
def test_ps_set_eps_takes_only_bools(value):
    with pytest.raises(TypeError):
        cairo.PSSurface(None, 10, 10).set_eps(value)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda s: s.dsc_comment(b"%%X"), TypeError),
        (lambda s: s.dsc_comment("%%X\0"), ValueError),
        (lambda s: s.restrict_to_level("2"), TypeError),
    ],
)
def test_ps_bad_arguments(call, error):
    with pytest.raises(error):
        call(cairo.PSSurface(None, 10, 10))


# --- SVG -----------------------------------------------------------------------


def test_svg_size_and_unit():
    def build(surface):
        assert surface.get_document_unit() == cairo.SVGUnit.USER
        surface.set_document_unit(cairo.SVGUnit.MM)
        assert type(surface.get_document_unit()) is cairo.SVGUnit
        assert surface.get_document_unit() == cairo.SVGUnit.MM

    root = svg_of(build, 120, 80)
    assert root.tag == SVG + "svg"
    assert (root.get("width"), root.get("height")) == ("120mm", "80mm")


@pytest.mark.parametrize(
    "unit, suffix", [(cairo.SVGUnit.USER, ""), (cairo.SVGUnit.PT, "pt"), (cairo.SVGUnit.IN, "in")]
)
def test_svg_units_in_the_document(unit, suffix):
    root = svg_of(lambda s: s.set_document_unit(unit), 33, 44)
    assert (root.get("width"), root.get("height")) == ("33" + suffix, "44" + suffix)
    assert root.get("viewBox") == "0 0 33 44"


@pytest.mark.parametrize("version", [cairo.SVGVersion.VERSION_1_1, cairo.SVGVersion.VERSION_1_2])
def test_svg_restrict_to_version(version):
    root = svg_of(lambda s: s.restrict_to_version(version))
    assert root.tag == SVG + "svg"
    assert cairo.SVGSurface.version_to_string(version) == f"SVG 1.{int(version) + 1}"


def test_svg_unit_out_of_range_is_ignored():
    surface = cairo.SVGSurface(None, 10, 10)
    surface.set_document_unit(1000)
    assert surface.get_document_unit() == cairo.SVGUnit.USER


# --- after finish and in error -------------------------------------------------

FINISHED_CALLS = [
    (cairo.PDFSurface, lambda s: s.set_metadata(cairo.PDFMetadata.TITLE, "t")),
    (cairo.PDFSurface, lambda s: s.set_page_label("x")),
    (cairo.PDFSurface, lambda s: s.set_custom_metadata("a", "b")),
    (cairo.PDFSurface, lambda s: s.add_outline(0, "a", "page=1", 0)),
    (cairo.PDFSurface, lambda s: s.set_thumbnail_size(5, 5)),
    (cairo.PDFSurface, lambda s: s.restrict_to_version(cairo.PDFVersion.VERSION_1_4)),
    (cairo.PSSurface, lambda s: s.dsc_comment("%%X")),
    (cairo.PSSurface, lambda s: s.dsc_begin_setup()),
    (cairo.PSSurface, lambda s: s.dsc_begin_page_setup()),
    (cairo.PSSurface, lambda s: s.set_eps(True)),
    (cairo.PSSurface, lambda s: s.restrict_to_level(cairo.PSLevel.LEVEL_3)),
    (cairo.SVGSurface, lambda s: s.set_document_unit(cairo.SVGUnit.PT)),
    (cairo.SVGSurface, lambda s: s.restrict_to_version(cairo.SVGVersion.VERSION_1_1)),
]


@pytest.mark.parametrize("kind, call", FINISHED_CALLS)
def test_methods_after_finish_raise_the_surface_status(kind, call):
    surface = kind(None, 10, 10)
    surface.finish()
    with pytest.raises(cairo.Error) as info:
        call(surface)
    assert info.value.status == cairo.Status.SURFACE_FINISHED


@pytest.mark.parametrize("kind", KINDS)
def test_earlier_write_errors_are_raised_by_status_methods(kind):
    surface = kind(FailingWriter(0), 10, 10)
    with raises_io_error():
        draw_pages(surface, pages=2)
        surface.finish()
    for k, call in FINISHED_CALLS:
        if k is kind:
            with raises_io_error():
                call(surface)


@pytest.mark.parametrize("kind", [cairo.PDFSurface, cairo.PSSurface])
def test_set_size_ignores_the_surface_status(kind):
    surface = kind(None, 10, 10)
    surface.finish()
    surface.set_size(20, 20)


def test_svg_unit_readable_after_finish():
    surface = cairo.SVGSurface(None, 10, 10)
    surface.finish()
    assert surface.get_document_unit() == cairo.SVGUnit.USER


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("size", [(0, 0), (-5, 10), (1e9, 1e9), (float("nan"), 1)])
def test_any_document_size_is_taken(kind, size):
    surface = kind(None, *size)
    draw_pages(surface)
    surface.finish()


@pytest.mark.parametrize(
    "kind, restrict, default_start",
    [
        (cairo.PDFSurface, "restrict_to_version", b"%PDF-1.7"),
        (cairo.PSSurface, "restrict_to_level", b"%!PS-Adobe-3.0\n"),
        (cairo.SVGSurface, "restrict_to_version", b"<?xml"),
    ],
)
@pytest.mark.parametrize("value", [-1, 99])
def test_unknown_versions_and_levels_are_ignored(kind, restrict, default_start, value):
    out = io.BytesIO()
    surface = kind(out, 10, 10)
    getattr(surface, restrict)(value)
    draw_pages(surface)
    surface.finish()
    assert out.getvalue().startswith(default_start)


# --- patterns drawn into documents ---------------------------------------------


def pattern_kinds():
    image = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
    linear = cairo.LinearGradient(0, 0, 10, 0)
    radial = cairo.RadialGradient(5, 5, 1, 5, 5, 5)
    for gradient in (linear, radial):
        gradient.add_color_stop_rgb(0, 1, 0, 0)
        gradient.add_color_stop_rgb(1, 0, 0, 1)
    return [cairo.SurfacePattern(image), linear, radial]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("setter", ["set_filter", "set_dither"])
@pytest.mark.parametrize("value", [-1, 6, 2**31 - 1])
def test_out_of_range_pattern_settings_draw_into_documents(kind, setter, value):
    surface = kind(io.BytesIO(), 50, 50)
    ctx = cairo.Context(surface)
    for pattern in pattern_kinds():
        getattr(pattern, setter)(value)
        ctx.set_source(pattern)
        ctx.paint()
    ctx.show_page()
    surface.finish()


@pytest.mark.parametrize("value", [-1, 4, 2**31 - 1])
def test_out_of_range_extend_is_refused(value):
    # Cairo aborts drawing a surface pattern with such an extend into PDF or PostScript.
    for pattern in pattern_kinds():
        with pytest.raises(ValueError) as info:
            pattern.set_extend(value)
        assert str(info.value) == f"invalid extend {value}"
        assert pattern.get_extend() in (cairo.Extend.NONE, cairo.Extend.PAD)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize(
    "extend", [cairo.Extend.NONE, cairo.Extend.REPEAT, cairo.Extend.REFLECT, cairo.Extend.PAD]
)
def test_every_extend_draws_into_documents(kind, extend):
    surface = kind(io.BytesIO(), 50, 50)
    ctx = cairo.Context(surface)
    for pattern in pattern_kinds():
        pattern.set_extend(extend)
        ctx.set_source(pattern)
        ctx.paint()
    ctx.show_page()
    surface.finish()


# --- failure paths -------------------------------------------------------------


@needs_failing_allocator
def test_documents_fail_cleanly_when_allocations_fail():
    assert_clean_failures(
        """
        import io
        pdf = cairo.PDFSurface(None, 10, 10)
        ps = cairo.PSSurface(None, 10, 10)
        svg = cairo.SVGSurface(None, 10, 10)
        """,
        "cairo.PDFSurface(None, 10, 10)",
        "cairo.SVGSurface(None, 10, 10)",
        "pdf.set_metadata(cairo.PDFMetadata.TITLE, 'title')",
        "pdf.add_outline(0, 'name', 'page=1', 0)",
        "pdf.set_page_label('label')",
        "cairo.PDFSurface.get_versions()",
        "cairo.PSSurface.get_levels()",
        "cairo.SVGSurface.version_to_string(0)",
        "ps.get_eps()",
        "svg.get_document_unit()",
    )


@pytest.mark.parametrize(
    "call",
    [
        "cairo.PDFSurface(object(), 10, 10)",
        "cairo.PSSurface('a\\0b', 10, 10)",
        "cairo.SVGSurface(None, 'x', 10)",
        "cairo.PDFSurface(None, 1, 1).set_page_label('a\\0b')",
        "cairo.PDFSurface(None, 1, 1).add_outline(0, 'a', \"dest='x'\", 0)",
        "cairo.PDFSurface(None, 1, 1).add_outline(9, 'a', 'page=1', 0)",
        "cairo.PDFSurface.version_to_string(-1)",
    ],
)
def test_refused_calls_leak_nothing(call):
    code = f"""
import gc, sys, io
import cairo
def attempt():
    try:
        {call}
    except (TypeError, ValueError):
        pass
for _ in range(50):
    attempt()
gc.collect()
before = sys.getallocatedblocks() if hasattr(sys, "getallocatedblocks") else 0
for _ in range(2000):
    attempt()
gc.collect()
after = sys.getallocatedblocks() if hasattr(sys, "getallocatedblocks") else 0
print(after - before)
"""
    result = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    # A leak on every call would be 2000 blocks at least.
    assert int(result.stdout) < 500
