"""A tour of the module: versions, enumerations and matrices, then three
pictures drawn on image surfaces and written as PNG files (by file name and
through a Python file object), the last one labelled with text; then the
same pictures as documents: two of them as the pages of a PDF with a title
and an outline, and the labelled one as an SVG; then a mesh gradient, and
cairo scripts of the shapes and of a recording of the mesh."""

from __future__ import annotations

import io
import math
import sys
from collections.abc import Callable
from pathlib import Path

import cairo

OUT = Path(sys.argv[1] if len(sys.argv) > 1 else "out")
WIDTH, HEIGHT = 480, 320


def facts() -> None:
    print(f"module {cairo.version}, built for cairo {cairo.CAIRO_VERSION_STRING}, "
          f"running cairo {cairo.cairo_version_string()}")
    print(f"global lock enabled: {sys._is_gil_enabled()}")
    print(f"{cairo.Format.ARGB32!r} rows of 100 pixels take "
          f"{cairo.Format.ARGB32.stride_for_width(100)} bytes")
    rotate = cairo.Matrix.init_rotate(math.pi / 2)
    move = cairo.Matrix(x0=10, y0=5)
    both = rotate * move
    point = tuple(round(v, 6) for v in both.transform_point(1, 0))
    print(f"rotate a quarter turn, then move by (10, 5): (1, 0) -> {point}")


def shapes(ctx: cairo.Context[cairo.Surface], width: int = WIDTH,
           height: int = HEIGHT) -> None:
    """Shapes, colours and a stroke style."""
    ctx.set_source_rgb(0.97, 0.96, 0.92)
    ctx.paint()

    ctx.set_source_rgb(0.85, 0.25, 0.2)
    ctx.rectangle(30, 40, 150, 110)
    ctx.fill()

    ctx.set_source_rgba(0.15, 0.45, 0.8, 0.8)
    ctx.arc(260, 120, 80, 0, 2 * math.pi)
    ctx.fill_preserve()
    ctx.set_source_rgb(0.05, 0.2, 0.45)
    ctx.set_line_width(6)
    ctx.stroke()

    ctx.set_source_rgb(0.2, 0.6, 0.3)
    ctx.move_to(330, 280)
    ctx.line_to(400, 160)
    ctx.line_to(460, 280)
    ctx.close_path()
    ctx.fill()

    ctx.set_source_rgb(0.1, 0.1, 0.1)
    ctx.set_line_width(4)
    ctx.set_line_cap(cairo.LineCap.ROUND)
    ctx.set_line_join(cairo.LineJoin.ROUND)
    ctx.set_dash([14.0, 10.0])
    ctx.move_to(30, 250)
    ctx.curve_to(120, 180, 180, 320, 300, 240)
    ctx.stroke()


def gradients(ctx: cairo.Context[cairo.Surface], width: int = WIDTH,
              height: int = HEIGHT) -> None:
    """Gradients, dashes, a transformed group and a mask."""
    sky = cairo.LinearGradient(0, 0, 0, height)
    sky.add_color_stop_rgb(0, 0.1, 0.2, 0.5)
    sky.add_color_stop_rgb(1, 0.9, 0.6, 0.4)
    ctx.set_source(sky)
    ctx.paint()

    sun = cairo.RadialGradient(360, 90, 5, 360, 90, 70)
    sun.add_color_stop_rgba(0, 1, 1, 0.8, 1)
    sun.add_color_stop_rgba(1, 1, 0.7, 0.2, 0)
    ctx.set_source(sun)
    ctx.arc(360, 90, 70, 0, 2 * math.pi)
    ctx.fill()

    # A group drawn in its own coordinates, then rotated onto the picture.
    ctx.push_group()
    ctx.translate(140, 170)
    ctx.rotate(-math.pi / 12)
    for i in range(5):
        ctx.set_source_rgba(0.95, 0.95, 1.0, 0.25 + 0.15 * i)
        ctx.rectangle(-90 + i * 30, -40, 26, 80)
        ctx.fill()
    ctx.pop_group_to_source()
    ctx.paint()

    ctx.set_source_rgb(1, 1, 1)
    ctx.set_line_width(3)
    ctx.set_dash([2.0, 6.0, 12.0, 6.0], 0)
    ctx.move_to(20, 280)
    ctx.line_to(460, 280)
    ctx.stroke()

    # A mask: a green band shows only where the fading gradient is opaque.
    fade = cairo.LinearGradient(20, 0, 460, 0)
    fade.add_color_stop_rgba(0, 0, 0, 0, 1)
    fade.add_color_stop_rgba(1, 0, 0, 0, 0)
    ctx.rectangle(0, 294, width, 18)
    ctx.clip()
    ctx.set_source_rgb(0.2, 0.8, 0.4)
    ctx.mask(fade)


def labelled(ctx: cairo.Context[cairo.Surface], width: int = WIDTH,
             height: int = HEIGHT) -> None:
    """A title and labelled bars, text measured to place it."""
    ctx.set_source_rgb(1, 1, 1)
    ctx.paint()

    ctx.select_font_face("DejaVu Sans", cairo.FontSlant.NORMAL, cairo.FontWeight.BOLD)
    ctx.set_font_size(24)
    title = "Fruit eaten this week"
    extents = ctx.text_extents(title)
    ctx.move_to((width - extents.width) / 2 - extents.x_bearing, 40)
    ctx.set_source_rgb(0.1, 0.1, 0.2)
    ctx.show_text(title)

    ctx.select_font_face("DejaVu Sans")
    ctx.set_font_size(14)
    ascent = ctx.font_extents()[0]
    bars = [("apples", 7, (0.85, 0.25, 0.2)), ("pears", 4, (0.55, 0.7, 0.2)),
            ("plums", 9, (0.45, 0.2, 0.55)), ("figs", 2, (0.6, 0.4, 0.25))]
    for row, (name, count, colour) in enumerate(bars):
        top = 70 + row * 60
        label = ctx.text_extents(name)
        ctx.set_source_rgb(0.2, 0.2, 0.2)
        ctx.move_to(110 - label.x_advance, top + 20 + ascent / 2)
        ctx.show_text(name)
        ctx.set_source_rgb(*colour)
        ctx.rectangle(120, top, count * 36, 40)
        ctx.fill()
        # The count inside the bar's end, as glyphs placed by the scaled font.
        glyphs = ctx.get_scaled_font().text_to_glyphs(
            120 + count * 36 - 20, top + 20 + ascent / 2, str(count), False)
        ctx.set_source_rgb(1, 1, 1)
        ctx.show_glyphs(glyphs)


def mesh(ctx: cairo.Context[cairo.Surface], width: int = WIDTH,
         height: int = HEIGHT) -> None:
    """A mesh gradient: a grid of Coons patches with curved inner edges."""
    ctx.set_source_rgb(0.08, 0.08, 0.1)
    ctx.paint()
    columns, rows = 4, 3
    cell_w, cell_h = (width - 40) / columns, (height - 40) / rows
    colours = [(0.9, 0.2, 0.3), (0.95, 0.75, 0.2), (0.2, 0.7, 0.4), (0.2, 0.4, 0.9),
               (0.6, 0.3, 0.8)]
    pattern = cairo.MeshPattern()
    for row in range(rows):
        for col in range(columns):
            x, y = 20 + col * cell_w, 20 + row * cell_h
            # Neighbours share their edges and their corner colours.
            bend = 14 if col % 2 else -14
            pattern.begin_patch()
            pattern.move_to(x, y)
            pattern.curve_to(x + cell_w / 3, y + bend, x + 2 * cell_w / 3, y - bend, x + cell_w, y)
            pattern.line_to(x + cell_w, y + cell_h)
            pattern.curve_to(x + 2 * cell_w / 3, y + cell_h - bend, x + cell_w / 3,
                             y + cell_h + bend, x, y + cell_h)
            corners = [(col, row), (col + 1, row), (col + 1, row + 1), (col, row + 1)]
            for corner, (i, j) in enumerate(corners):
                pattern.set_corner_color_rgb(corner, *colours[(2 * i + 3 * j) % len(colours)])
            pattern.end_patch()
    ctx.set_source(pattern)
    ctx.paint()


def on_image(picture: Callable[[cairo.Context[cairo.Surface]], None]) -> cairo.ImageSurface:
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, WIDTH, HEIGHT)
    picture(cairo.Context(surface))
    return surface


def documents() -> None:
    """Two pictures as the pages of a PDF, one as an SVG."""
    pdf_file = OUT / "pictures.pdf"
    pdf = cairo.PDFSurface(pdf_file, WIDTH, HEIGHT)
    pdf.set_metadata(cairo.PDFMetadata.TITLE, "Pictures from the module's demo")
    ctx = cairo.Context(pdf)
    for page, (title, picture) in enumerate([("Shapes", shapes), ("Gradients", gradients)], 1):
        pdf.add_outline(cairo.PDF_OUTLINE_ROOT, title, f"page={page}", 0)
        # The clip and dashes of one picture must not reach the next page.
        ctx.save()
        picture(ctx)
        ctx.restore()
        ctx.show_page()
    pdf.finish()
    print(f"wrote {pdf_file}: two pages, a title and an outline entry per page")

    svg_file = OUT / "labelled.svg"
    svg = cairo.SVGSurface(svg_file, WIDTH, HEIGHT)
    labelled(cairo.Context(svg))
    svg.finish()
    print(f"wrote {svg_file}")


def scripts() -> None:
    """The shapes as a cairo script, and the mesh picture recorded once and
    written as a script from the recording."""
    script_file = OUT / "shapes.cairo"
    with cairo.ScriptDevice(script_file) as device:
        device.write_comment("the demo's shapes, drawn through a script surface")
        surface = cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, WIDTH, HEIGHT)
        shapes(cairo.Context(surface))
        surface.finish()
    # The script writer keeps the path after a fill or stroke ("fill+",
    # "stroke+") and clears it itself before the next one.
    commands = [word.rstrip("+") for word in script_file.read_text().split()]
    print(f"wrote {script_file}: {commands.count('stroke')} strokes and "
          f"{commands.count('fill')} fills as cairo script")

    recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, (0, 0, WIDTH, HEIGHT))
    mesh(cairo.Context(recording))
    mesh_script = OUT / "mesh.cairo"
    with cairo.ScriptDevice(mesh_script) as device:
        device.from_recording_surface(recording)
    print(f"wrote {mesh_script} from a recording of the mesh picture")


def main() -> None:
    facts()
    OUT.mkdir(parents=True, exist_ok=True)
    shapes_file = OUT / "shapes.png"
    on_image(shapes).write_to_png(str(shapes_file))
    print(f"wrote {shapes_file} by file name")

    gradients_file = OUT / "gradients.png"
    buffer = io.BytesIO()
    on_image(gradients).write_to_png(buffer)
    with open(gradients_file, "wb") as f:
        f.write(buffer.getvalue())
    print(f"wrote {gradients_file} through a file object ({len(buffer.getvalue())} bytes)")

    labelled_file = OUT / "labelled.png"
    on_image(labelled).write_to_png(labelled_file)
    print(f"wrote {labelled_file} by path")

    mesh_file = OUT / "mesh.png"
    on_image(mesh).write_to_png(mesh_file)
    print(f"wrote {mesh_file}: a mesh gradient of curved patches")

    documents()
    scripts()


if __name__ == "__main__":
    main()
