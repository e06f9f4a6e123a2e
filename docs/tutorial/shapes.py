from __future__ import annotations

import math

import cairo

WIDTH, HEIGHT = 400, 200


def draw(ctx: cairo.Context[cairo.Surface]) -> None:
    ctx.set_source_rgb(0.97, 0.96, 0.92)
    ctx.paint()

    ctx.set_source_rgb(0.85, 0.25, 0.2)
    ctx.rectangle(20, 30, 120, 100)
    ctx.fill()

    ctx.set_source_rgba(0.15, 0.45, 0.8, 0.8)
    ctx.arc(200, 100, 70, 0, 2 * math.pi)
    ctx.fill_preserve()  # keep the circle for the outline
    ctx.set_source_rgb(0.05, 0.2, 0.45)
    ctx.set_line_width(5)
    ctx.stroke()

    ctx.set_source_rgb(0.2, 0.6, 0.3)
    ctx.set_line_width(8)
    ctx.set_line_join(cairo.LineJoin.ROUND)
    ctx.set_dash([16, 8])
    ctx.move_to(290, 170)
    ctx.line_to(330, 40)
    ctx.line_to(380, 170)
    ctx.close_path()
    ctx.stroke()
