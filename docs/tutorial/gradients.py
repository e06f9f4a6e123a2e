from __future__ import annotations

import cairo

WIDTH, HEIGHT = 400, 200


def draw(ctx: cairo.Context[cairo.Surface]) -> None:
    sky = cairo.LinearGradient(0, 0, 0, HEIGHT)
    sky.add_color_stop_rgb(0, 0.1, 0.2, 0.5)
    sky.add_color_stop_rgb(1, 0.9, 0.6, 0.4)
    ctx.set_source(sky)
    ctx.paint()

    sun = cairo.RadialGradient(280, 80, 5, 280, 80, 60)
    sun.add_color_stop_rgba(0, 1, 1, 0.8, 1)
    sun.add_color_stop_rgba(1, 1, 0.7, 0.2, 0)
    ctx.set_source(sun)
    ctx.arc(280, 80, 60, 0, 6.2832)
    ctx.fill()

    stripes = cairo.LinearGradient(0, 0, 40, 0)
    stripes.add_color_stop_rgb(0, 0.2, 0.3, 0.2)
    stripes.add_color_stop_rgb(1, 0.3, 0.5, 0.3)
    stripes.set_extend(cairo.Extend.REFLECT)
    ctx.set_source(stripes)
    ctx.rectangle(0, 150, WIDTH, 50)
    ctx.fill()
