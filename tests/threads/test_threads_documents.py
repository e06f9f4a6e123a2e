"""PDF, PostScript and SVG documents written and finished from threads.

Each scenario runs in a fresh interpreter (see support/threads.py).
"""

import pytest

from threads import run


@pytest.mark.parametrize("end", ["surface.finish()", "del ctx, surface"])
@pytest.mark.parametrize("kind", ["PDFSurface", "PSSurface", "SVGSurface"])
def test_documents_written_on_worker_threads(kind, end):
    out = run(f"""
import pypdf
outputs = [io.BytesIO() for _ in range(6)]
def write(out, pages):
    surface = cairo.{kind}(out, 200, 200)
    ctx = cairo.Context(surface)
    for page in range(pages):
        ctx.set_line_width(2)
        long_path(ctx, 500)
        ctx.stroke()
        ctx.show_page()
    {end}
start_together(*[lambda out=out, n=n: write(out, n + 1) for n, out in enumerate(outputs)])
if "{kind}" == "PDFSurface":
    print("ok", [len(pypdf.PdfReader(out).pages) for out in outputs])
elif "{kind}" == "PSSurface":
    print("ok", [out.getvalue().count(b"%%Page: ") for out in outputs])
else:
    print("ok", [out.getvalue().rstrip().endswith(b"</svg>") for out in outputs])
""")
    expected = {
        "PDFSurface": "[1, 2, 3, 4, 5, 6]",
        "PSSurface": "[1, 2, 3, 4, 5, 6]",
        "SVGSurface": "[True, True, True, True, True, True]",
    }[kind]
    assert " ".join(out) == "ok " + expected


def test_document_drawn_on_from_threads_while_another_finishes_it():
    out = run("""
import pypdf
outcomes = set()
for _ in range(5):
    out = io.BytesIO()
    surface = cairo.PDFSurface(out, 300, 300)
    drawn = threading.Event()
    def draw():
        try:
            ctx = cairo.Context(surface)
        except cairo.Error as e:
            # Finished before this thread began.
            assert e.status == cairo.Status.SURFACE_FINISHED, e
            outcomes.add("refused")
            drawn.set()
            return
        for _ in range(20):
            try:
                long_path(ctx, 200)
                ctx.stroke()
                surface.set_page_label("page")
                surface.add_outline(0, "entry", "page=1", 0)
                outcomes.add("drawn")
            except cairo.Error as e:
                assert e.status == cairo.Status.SURFACE_FINISHED, e
                outcomes.add("refused")
            drawn.set()
    def finish():
        drawn.wait()
        surface.finish()
    start_together(draw, draw, draw, finish)
    assert finished(surface)
    assert len(pypdf.PdfReader(io.BytesIO(out.getvalue())).pages) == 1
print("ok", outcomes <= {"drawn", "refused"})
""")
    assert out == ["ok", "True"]


def test_documents_finished_while_threads_show_text_of_their_user_font():
    # The finish replays the text, waiting for the scaled font, whose
    # callbacks on a thread showing text wait for the interpreter.
    out = run("""
face = cairo.UserFontFace()
def to_glyph(scaled_font, codepoint):
    time.sleep(0.0005)
    return codepoint % 50
face.set_unicode_to_glyph_func(to_glyph)
face.set_render_glyph_func(lambda scaled_font, glyph, ctx: ctx.rectangle(0, -0.5, 0.4, 0.5) or 0.5)
font = cairo.ScaledFont(face, cairo.Matrix(xx=12, yy=12), cairo.Matrix(), cairo.FontOptions())
def finish_documents():
    for _ in range(30):
        document = cairo.PDFSurface(None, 64, 64)
        ctx = cairo.Context(document)
        ctx.set_scaled_font(font)
        ctx.move_to(2, 40)
        ctx.show_text("finished")
        del ctx
        document.finish()
def show_text():
    ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 64, 64))
    ctx.set_scaled_font(font)
    for _ in range(100):
        ctx.move_to(2, 40)
        ctx.show_text("shown text")
start_together(finish_documents, show_text, show_text)
print("ok")
""")
    assert out == ["ok"]
