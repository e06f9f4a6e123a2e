"""A recording drawn on a document page that has been shown, then changed
before the document is finished: the document writes the page's snapshot,
as it was when drawn."""

import pytest

from isolated import run_isolated

CHANGES = """
import io, gc, cairo
def painted(extents):
    recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, extents)
    ctx = cairo.Context(recording)
    ctx.set_source_rgb(1, 0, 0)
    ctx.paint()
    return recording
def use_source(ctx, recording):
    ctx.set_source_surface(recording)
    ctx.paint()
def use_mask(ctx, recording):
    ctx.mask_surface(recording)
def use_nested(ctx, recording, outer_extents=None):
    outer = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, outer_extents)
    drawing = cairo.Context(outer)
    drawing.set_source_surface(recording)
    drawing.paint()
    use_source(ctx, outer)
def use_in_bounded(ctx, recording):
    use_nested(ctx, recording, (0, 0, 16, 16))
def draw(recording):
    ctx = cairo.Context(recording)
    ctx.set_source_rgb(0, 0, 1)
    ctx.paint()
changes = [draw, cairo.Surface.flush, cairo.Surface.mark_dirty, cairo.Surface.finish]
for extents in EXTENTS:
    for change in changes:
        out = io.BytesIO()
        document = cairo.PDFSurface(out, 16, 16)
        page = cairo.Context(document)
        recording = painted(extents)
        USE(page, recording)
        END
        change(recording)
        # Only the page still refers to the recording.
        del recording
        gc.collect()
        document.finish()
        assert out.getvalue().startswith(b"%PDF") and out.getvalue().rstrip().endswith(b"%%EOF")
print("ok")
"""


@pytest.mark.parametrize("use, extents", [
    ("use_source", "[None]"),
    ("use_mask", "[None]"),
    # The inner recording's regions are read when the outer one is written.
    ("use_nested", "[None, (0, 0, 16, 16)]"),
    ("use_in_bounded", "[None]"),
])
@pytest.mark.parametrize("end", ["document.show_page()", "document.copy_page()", "page.show_page()"])
def test_recording_changed_after_its_page_is_shown(use, extents, end):
    code = CHANGES.replace("USE", use).replace("EXTENTS", extents).replace("END", end)
    assert run_isolated(code).split() == ["ok"]
