from __future__ import annotations

import math

import cairo

WIDTH, HEIGHT = 400, 200


def draw(ctx: cairo.Context[cairo.Surface]) -> None:
    ctx.set_source_rgb(0.95, 0.95, 0.95)
    ctx.paint()
    # Only what falls inside the circle is drawn from here on.
    ctx.arc(WIDTH / 2, HEIGHT / 2, 90, 0, 2 * math.pi)
    ctx.clip()
    for i in range(20):
        ctx.set_source_rgb(i / 20, 0.3, 1 - i / 20)
        ctx.rectangle(i * 20, 0, 20, HEIGHT)
        ctx.fill()
    ctx.reset_clip()
    ctx.set_source_rgb(0, 0, 0)
    ctx.set_line_width(3)
    ctx.arc(WIDTH / 2, HEIGHT / 2, 90, 0, 2 * math.pi)
    ctx.stroke()
