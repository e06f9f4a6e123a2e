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


@pytest.mark.parametrize("write", [
    "ctx.rectangle(0, 0, 10, 10); ctx.fill()",
    "sub_ctx.rectangle(0, 0, 5, 5); sub_ctx.fill()",
    "recording.flush()",
])
def test_recording_written_while_pages_drawing_it_are_written(write):
    # Each page keeps the recording as cairo's snapshot of it, shared with
    # the recording until it is next written; that write copies it into the
    # snapshot, which must not happen while the page is being written.
    out = run(f"""
recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, (0, 0, 64, 64))
ctx = cairo.Context(recording)
for i in range(2000):
    ctx.rectangle(i % 60, 0, 3, 3)
    ctx.fill()
sub_ctx = cairo.Context(recording.create_for_rectangle(8, 8, 32, 32))
document = cairo.PDFSurface(io.BytesIO(), 64, 64)
done = threading.Event()
def pages():
    for _ in range(60):
        page = cairo.Context(document)
        page.set_source_surface(recording, 1.5, 0)
        page.paint()
        document.show_page()
    done.set()
def writes():
    while not done.is_set():
        {write}
        time.sleep(0.002)
start_together(pages, writes)
document.finish()
print("ok")
""")
    assert out == ["ok"]
