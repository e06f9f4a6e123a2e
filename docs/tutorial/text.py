from __future__ import annotations

import cairo

WIDTH, HEIGHT = 400, 140


def draw(ctx: cairo.Context[cairo.Surface]) -> None:
    ctx.set_source_rgb(1, 1, 1)
    ctx.paint()
    ctx.select_font_face("DejaVu Sans", cairo.FontSlant.NORMAL, cairo.FontWeight.BOLD)
    ctx.set_font_size(40)
    label = "Hello, cairo"
    extents = ctx.text_extents(label)
    # Centre the ink of the text, whatever the font's metrics.
    x = (WIDTH - extents.width) / 2 - extents.x_bearing
    y = (HEIGHT - extents.height) / 2 - extents.y_bearing
    ctx.move_to(x, y)
    ctx.text_path(label)
    ctx.set_source_rgb(0.95, 0.75, 0.2)
    ctx.fill_preserve()
    ctx.set_source_rgb(0.3, 0.15, 0.05)
    ctx.set_line_width(1.5)
    ctx.stroke()

    ctx.set_font_size(14)
    ctx.select_font_face("DejaVu Sans")
    ctx.move_to(x, y + 30)
    ctx.show_text(f"{extents.x_advance:.1f} units wide")
