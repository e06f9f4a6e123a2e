"""PDF, PostScript and SVG documents written to file objects and files, run
many times on their success and failure paths."""

import io

import pytest

import cairo
from leaks import check, FailingWriter, raising, roomy_file

DOCUMENTS = [cairo.PDFSurface, cairo.PSSurface, cairo.SVGSurface]


class WrongWriter:
    """write works for the probe, then returns what no writer returns."""

    def write(self, data):
        if data:
            raise ValueError("refused")
        return 0


def draw_page(document):
    ctx = cairo.Context(document)
    ctx.rectangle(1, 1, 5, 5)
    ctx.set_source_rgb(1, 0, 0)
    ctx.fill()
    ctx.select_font_face("sans")
    ctx.move_to(2, 8)
    ctx.show_text("ab")
    ctx.show_page()


@pytest.mark.parametrize("kind", DOCUMENTS)
def test_documents_written_to_file_objects_give_them_back(kind):
    out = roomy_file()

    def write():
        out.seek(0)
        document = kind(out, 20, 20)
        draw_page(document)
        document.finish()
    check(write, held=[out], rounds=40, warmup=5)


@pytest.mark.parametrize("kind, writer", [(cairo.PDFSurface, FailingWriter), (cairo.PSSurface, FailingWriter),
                                          (cairo.SVGSurface, FailingWriter), (cairo.PDFSurface, WrongWriter)])
def test_documents_whose_writes_fail_give_the_writer_back(kind, writer):
    out = writer()

    def write():
        document = kind(out, 20, 20)
        draw_page(document)
        document.finish()
    check(raising(write, cairo.Error), held=[out], control="raises_new_class", rounds=100,
          warmup=10)


@pytest.mark.parametrize("kind", DOCUMENTS)
def test_documents_dropped_unfinished_give_the_file_back(kind):
    out = roomy_file()

    def dropped():
        out.seek(0)
        draw_page(kind(out, 20, 20))
    check(dropped, held=[out], rounds=40, warmup=5)


@pytest.mark.parametrize("kind, args", [(cairo.PDFSurface, (object(), 10, 10)),
                                        (cairo.PSSurface, (io.BytesIO(), "a", 10)),
                                        (cairo.SVGSurface, (io.BytesIO(), 10))])
def test_documents_refusing_arguments_raise(kind, args):
    check(raising(lambda: kind(*args), TypeError), held=list(args[:1]), control="raises")


@pytest.mark.parametrize("kind", DOCUMENTS)
def test_documents_in_missing_folders_raise(kind, tmp_path):
    target = str(tmp_path / "missing" / "out")
    check(raising(lambda: kind(target, 10, 10), OSError), control="raises_new_class", rounds=500)


def test_pdf_metadata_outlines_and_pages():
    out = roomy_file()

    def write():
        out.seek(0)
        document = cairo.PDFSurface(out, 20, 20)
        document.set_metadata(cairo.PDFMetadata.TITLE, "title")
        document.add_outline(0, "entry", "page=1", 0)
        document.set_page_label("i")
        document.set_size(30, 30)
        draw_page(document)
        document.finish()
    check(write, held=[out], rounds=40, warmup=5)


def accepted_or_refused(call, document):
    def operation():
        try:
            call(document)
        except (cairo.Error, ValueError, TypeError):
            pass
    return operation


# cairo takes some values it has no use for without a word: each call is
# run, raising or not.
@pytest.mark.parametrize("call", [
    lambda d: d.set_metadata(99, "x"),
    lambda d: d.add_outline(99, "entry", "page=1", 0),
    lambda d: d.set_size(-1, 5),
    lambda d: d.restrict_to_version(99),
    lambda d: d.set_metadata(cairo.PDFMetadata.TITLE, "a\0b"),
    lambda d: d.set_custom_metadata("Key", "value"),
])
def test_pdf_settings_accepted_or_refused(call):
    document = cairo.PDFSurface(io.BytesIO(), 20, 20)
    check(accepted_or_refused(call, document), held=[document], control="raises")


# cairo keeps every comment until the document is finished: one document
# per round.
@pytest.mark.parametrize("call", [
    lambda d: d.dsc_comment("%%Title: x"),
    lambda d: d.dsc_comment("no percent"),
    lambda d: d.set_eps(True),
    lambda d: d.restrict_to_level(99),
])
def test_postscript_settings_accepted_or_refused(call):
    check(lambda: accepted_or_refused(call, cairo.PSSurface(io.BytesIO(), 20, 20))(),
          control="raises", rounds=200, warmup=20)


@pytest.mark.parametrize("kind", DOCUMENTS)
def test_finished_documents_refuse_drawing(kind):
    document = kind(io.BytesIO(), 20, 20)
    document.finish()
    check(raising(lambda: draw_page(document), cairo.Error), held=[document], control="raises")
