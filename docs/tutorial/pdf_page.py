from __future__ import annotations

from pathlib import Path

import cairo

# A PDF page is measured in points (1/72 inch); this is a postcard, landscape.
WIDTH, HEIGHT = 420, 298


def draw(ctx: cairo.Context[cairo.Surface]) -> None:
    ctx.set_source_rgb(1, 1, 1)
    ctx.paint()
    ctx.set_source_rgb(0.1, 0.2, 0.4)
    ctx.rectangle(20, 20, WIDTH - 40, HEIGHT - 40)
    ctx.set_line_width(2)
    ctx.stroke()
    ctx.select_font_face("DejaVu Serif")
    ctx.set_font_size(28)
    ctx.move_to(40, 80)
    ctx.show_text("Greetings from cairo")
    ctx.set_font_size(12)
    for line, text in enumerate(["The same drawing code makes this PDF page",
                                 "and the picture you are looking at."]):
        ctx.move_to(40, 120 + 18 * line)
        ctx.show_text(text)


def write_pdf(path: Path) -> None:
    pdf = cairo.PDFSurface(path, WIDTH, HEIGHT)
    pdf.set_metadata(cairo.PDFMetadata.TITLE, "A postcard")
    draw(cairo.Context(pdf))
    pdf.finish()  # writes the page and closes the file
