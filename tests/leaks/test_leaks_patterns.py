"""Patterns: solids, gradients, surface patterns, meshes and raster sources
with their callables, run many times on their success and failure paths."""

import sys

import pytest

import cairo
from leaks import check, Discarded, raising


@pytest.fixture
def quiet(monkeypatch):
    """Reports of raster-source callables go nowhere."""
    monkeypatch.setattr(sys, "stderr", Discarded())


@pytest.fixture
def ctx():
    return cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 8, 8))


def test_solids_and_gradients_made_read_and_drawn(ctx):
    def patterns():
        solid = cairo.SolidPattern(1, 0, 0, 0.5)
        solid.get_rgba()
        for gradient in (cairo.LinearGradient(0, 0, 8, 8), cairo.RadialGradient(1, 1, 1, 4, 4, 4)):
            gradient.add_color_stop_rgba(0, 1, 0, 0, 1)
            gradient.add_color_stop_rgb(1, 0, 0, 1)
            gradient.get_color_stops_rgba()
            gradient.set_extend(cairo.Extend.REFLECT)
            gradient.set_matrix(cairo.Matrix(2, 0, 0, 2))
            gradient.get_matrix()
            ctx.set_source(gradient)
            ctx.paint()
        solid == cairo.SolidPattern(1, 0, 0, 0.5)
        hash(solid)
    check(patterns, held=[ctx])


def test_surface_patterns_give_their_surface_back(ctx):
    source = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)

    def pattern():
        made = cairo.SurfacePattern(source)
        made.get_surface()
        made.set_filter(cairo.Filter.NEAREST)
        ctx.set_source(made)
        ctx.paint()
        ctx.set_source_rgb(0, 0, 0)
    check(pattern, held=[ctx, source])


@pytest.mark.parametrize("call", [
    lambda: cairo.SurfacePattern("surface"),
    lambda: cairo.LinearGradient(0, 0, 1),
    lambda: cairo.LinearGradient(0, 0, 1, 1).add_color_stop_rgb("a", 0, 0, 0),
    lambda: cairo.SolidPattern(0, 0, 0).set_matrix("matrix"),
    lambda: cairo.SolidPattern(0, 0, 0).get_color_stops_rgba(),
    lambda: cairo.Pattern(),
    lambda: cairo.RadialGradient(0, 0, 1, 0, 0, "radius"),
    lambda: cairo.LinearGradient(0, 0, 1, 1).set_extend(2 ** 40),
])
def test_refused_pattern_calls_raise(call):
    check(raising(call, cairo.Error, TypeError, ValueError, OverflowError, AttributeError),
          control="raises")


def mesh():
    pattern = cairo.MeshPattern()
    pattern.begin_patch()
    pattern.move_to(0, 0)
    pattern.curve_to(3, -1, 5, 1, 8, 0)
    pattern.line_to(8, 8)
    pattern.line_to(0, 8)
    pattern.set_corner_color_rgb(0, 1, 0, 0)
    pattern.set_corner_color_rgba(1, 0, 1, 0, 0.5)
    pattern.set_control_point(0, 2, 2)
    pattern.end_patch()
    return pattern


def test_meshes_built_read_and_drawn(ctx):
    def meshes():
        pattern = mesh()
        pattern.get_patch_count()
        list(pattern.get_path(0))
        pattern.get_control_point(0, 0)
        pattern.get_corner_color_rgba(0, 1)
        ctx.set_source(pattern)
        ctx.paint()
    check(meshes, held=[ctx])


@pytest.mark.parametrize("call", [
    lambda m: m.end_patch(),
    lambda m: m.line_to(1, 1),
    lambda m: m.get_path(5),
    lambda m: m.get_control_point(0, 9),
    lambda m: m.get_corner_color_rgba(3, 0),
    lambda m: m.set_corner_color_rgb(9, 0, 0, 0),
])
def test_refused_mesh_calls_raise(call):
    pattern = cairo.MeshPattern()
    check(raising(lambda: call(pattern), cairo.Error, IndexError, ValueError), held=[pattern],
          control="raises")


def test_oversized_meshes_are_refused_in_drawing(ctx):
    pattern = cairo.MeshPattern()
    pattern.begin_patch()
    pattern.move_to(0, 0)
    for x, y in ((1e30, 0), (1e30, 1e30), (0, 1e30)):
        pattern.line_to(x, y)
    pattern.end_patch()
    ctx.set_source(pattern)
    check(raising(ctx.paint, ValueError, cairo.Error), held=[ctx, pattern], control="raises")


class Acquire:
    """An acquire callable answering with image, or raising."""

    def __init__(self, image=None, error=None):
        self.image, self.error = image, error

    def __call__(self, target, extents):
        if self.error:
            raise self.error("no pixels")
        return self.image


def released(surface):
    return None


@pytest.mark.parametrize("acquire, release", [
    (Acquire(cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)), released),
    (Acquire(cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)), lambda surface: 0),
    (Acquire(cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)), None),
    (Acquire(cairo.ImageSurface(cairo.Format.ARGB32, 3, 3)), released),
    (Acquire("not a surface"), released),
    (Acquire(error=ValueError), released),
])
def test_raster_sources_give_their_callables_and_images_back(ctx, quiet, acquire, release):
    pattern = cairo.RasterSourcePattern(cairo.Content.COLOR_ALPHA, 4, 4)
    pattern.set_acquire(acquire, release)
    held = [ctx, pattern, acquire, acquire.image] + ([release] if release else [])

    def drawn():
        ctx.set_source(pattern)
        ctx.paint()
        pattern.get_acquire()
        ctx.set_source_rgb(0, 0, 0)
    check(drawn, held=held, rounds=500, warmup=50)


def test_raster_source_callables_replaced_are_given_back():
    pattern = cairo.RasterSourcePattern(cairo.Content.COLOR, 4, 4)
    first, second = Acquire(), Acquire()

    def replaced():
        pattern.set_acquire(first, released)
        pattern.set_acquire(second, None)
        pattern.set_acquire(None, None)
    check(replaced, held=[pattern, first, second])


@pytest.mark.parametrize("args", [("acquire", None), (None, 12), (None,)])
def test_raster_sources_refusing_callables_raise(args):
    pattern = cairo.RasterSourcePattern(cairo.Content.COLOR, 4, 4)
    check(raising(lambda: pattern.set_acquire(*args), TypeError), held=[pattern, *args],
          control="raises")
