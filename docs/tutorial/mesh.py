from __future__ import annotations

import cairo

WIDTH, HEIGHT = 400, 200


def draw(ctx: cairo.Context[cairo.Surface]) -> None:
    mesh = cairo.MeshPattern()
    # One Coons patch: four sides (here two curved) and a colour per corner.
    mesh.begin_patch()
    mesh.move_to(20, 20)
    mesh.curve_to(120, -20, 280, 60, 380, 20)
    mesh.line_to(380, 180)
    mesh.curve_to(280, 220, 120, 140, 20, 180)
    mesh.line_to(20, 20)
    mesh.set_corner_color_rgb(0, 0.9, 0.2, 0.2)
    mesh.set_corner_color_rgb(1, 0.2, 0.8, 0.3)
    mesh.set_corner_color_rgb(2, 0.2, 0.3, 0.9)
    mesh.set_corner_color_rgb(3, 0.95, 0.85, 0.2)
    mesh.end_patch()
    ctx.set_source_rgb(1, 1, 1)
    ctx.paint()
    ctx.set_source(mesh)
    ctx.paint()
