"""Renders one picture as 16 tiles, each on its own image surface in a pool
thread, then puts the tiles together."""

from __future__ import annotations

import math
from concurrent.futures import ThreadPoolExecutor

import cairo

TILE, GRID = 128, 4


def render_tile(row: int, column: int) -> cairo.ImageSurface:
    tile = cairo.ImageSurface(cairo.Format.ARGB32, TILE, TILE)
    ctx = cairo.Context(tile)
    # Each tile shows its part of the whole picture.
    ctx.translate(-column * TILE, -row * TILE)
    size = TILE * GRID
    for ring in range(1000):
        ctx.set_source_rgba(ring / 1000, 0.4, 1 - ring / 1000, 0.02)
        ctx.arc(size / 2, size / 2, size / 2 - ring / 4, 0, 2 * math.pi)
        ctx.fill()
    return tile


def render(workers: int) -> cairo.ImageSurface:
    whole = cairo.ImageSurface(cairo.Format.ARGB32, TILE * GRID, TILE * GRID)
    ctx = cairo.Context(whole)
    cells = [(row, column) for row in range(GRID) for column in range(GRID)]
    with ThreadPoolExecutor(workers) as pool:
        tiles = pool.map(lambda cell: render_tile(*cell), cells)
        for (row, column), tile in zip(cells, tiles):
            ctx.set_source_surface(tile, column * TILE, row * TILE)
            ctx.paint()
    return whole
