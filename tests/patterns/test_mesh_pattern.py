import inspect
import math

import pytest

import cairo
from isolated import run_isolated
from pixels import pixel

CORNERS = [(0, 1, 0, 0), (1, 0, 1, 0), (2, 1, 1, 1), (3, 0, 0, 1)]


def square_mesh(size=20, colours=CORNERS):
    mesh = cairo.MeshPattern()
    mesh.begin_patch()
    mesh.move_to(0, 0)
    mesh.line_to(size, 0)
    mesh.line_to(size, size)
    mesh.line_to(0, size)
    for corner, red, green, blue in colours:
        mesh.set_corner_color_rgb(corner, red, green, blue)
    mesh.end_patch()
    return mesh


def test_a_new_mesh_has_no_patches():
    assert cairo.MeshPattern().get_patch_count() == 0


def test_read_back_of_a_square_patch():
    mesh = square_mesh()
    assert mesh.get_patch_count() == 1
    assert isinstance(mesh.get_path(0), cairo.Path)
    assert mesh.get_corner_color_rgba(0, 1) == (0.0, 1.0, 0.0, 1.0)
    # Unset inner control points lie a third of the way in from their corner.
    x, y = mesh.get_control_point(0, 0)
    assert (x, y) == pytest.approx((20 / 3, 20 / 3))


def test_set_control_point_and_rgba_are_read_back():
    mesh = cairo.MeshPattern()
    mesh.begin_patch()
    mesh.move_to(0, 0)
    mesh.curve_to(1, 2, 3, 4, 10, 0)
    mesh.line_to(10, 10)
    mesh.set_control_point(2, 5.5, 6.5)
    mesh.set_corner_color_rgba(3, 0.25, 0.5, 0.75, 0.5)
    mesh.end_patch()
    assert mesh.get_control_point(0, 2) == (5.5, 6.5)
    assert mesh.get_corner_color_rgba(0, 3) == (0.25, 0.5, 0.75, 0.5)


def test_painted_mesh_gives_the_corner_colours_at_the_corners(surface, ctx):
    ctx.set_source(square_mesh())
    ctx.paint()
    expected = {(0, 0): 0xFFFF0000, (19, 0): 0xFF00FF00, (19, 19): 0xFFFFFFFF, (0, 19): 0xFF0000FF}
    for (x, y), argb in expected.items():
        got = pixel(surface, x, y)
        for shift in (0, 8, 16, 24):
            assert abs((got >> shift & 0xFF) - (argb >> shift & 0xFF)) <= 24, (x, y, hex(got))


def test_mesh_source_comes_back_as_the_same_mesh(ctx):
    mesh = square_mesh()
    ctx.set_source(mesh)
    source = ctx.get_source()
    assert type(source) is cairo.MeshPattern
    assert source == mesh


def test_corner_zero_starts_transparent():
    mesh = cairo.MeshPattern()
    mesh.begin_patch()
    mesh.move_to(0, 0)
    mesh.line_to(1, 0)
    mesh.end_patch()
    assert mesh.get_corner_color_rgba(0, 0) == (0.0, 0.0, 0.0, 0.0)


@pytest.mark.parametrize("call, exception, message", [
    (lambda: cairo.MeshPattern(1), TypeError, "Mesh.__new__"),
    (lambda: cairo.MeshPattern().move_to(0), TypeError, "MeshPattern.move_to"),
    (lambda: cairo.MeshPattern().curve_to(0, 0, 0, 0, 0), TypeError, "MeshPattern.curve_to"),
    (lambda: cairo.MeshPattern().set_corner_color_rgb(0, 1, 1), TypeError,
     "MeshPattern.set_corner_color_rgb"),
    (lambda: cairo.MeshPattern().get_path("0"), TypeError, "cannot be interpreted as an integer"),
    (lambda: cairo.MeshPattern().line_to(math.nan, 0), ValueError, "mesh coordinates must be finite"),
    (lambda: cairo.MeshPattern().move_to(0, math.inf), ValueError, "mesh coordinates must be finite"),
    (lambda: cairo.MeshPattern().curve_to(0, 0, 0, 0, -math.inf, 0), ValueError,
     "mesh coordinates must be finite"),
    (lambda: cairo.MeshPattern().set_control_point(0, math.nan, 0), ValueError,
     "mesh coordinates must be finite"),
])
def test_bad_arguments(call, exception, message):
    with pytest.raises(exception, match=message):
        call()


def test_refused_coordinates_leave_the_patch_open():
    mesh = cairo.MeshPattern()
    mesh.begin_patch()
    mesh.move_to(0, 0)
    with pytest.raises(ValueError):
        mesh.line_to(math.inf, 0)
    mesh.line_to(5, 0)
    mesh.end_patch()
    assert mesh.get_patch_count() == 1


def test_misuse_raises_and_sticks():
    mesh = cairo.MeshPattern()
    with pytest.raises(cairo.Error) as info:
        mesh.end_patch()
    assert info.value.status == cairo.Status.INVALID_MESH_CONSTRUCTION
    with pytest.raises(cairo.Error) as info:
        mesh.begin_patch()
    assert info.value.status == cairo.Status.INVALID_MESH_CONSTRUCTION


@pytest.mark.parametrize("make, read", [
    (cairo.MeshPattern, lambda m: m.get_control_point(0, 0)),
    (square_mesh, lambda m: m.get_control_point(1, 0)),
    (square_mesh, lambda m: m.get_control_point(0, 4)),
    (square_mesh, lambda m: m.get_corner_color_rgba(0, -1)),
    (square_mesh, lambda m: m.get_path(-1)),
    (square_mesh, lambda m: m.get_path(1)),
])
def test_read_back_of_what_does_not_exist(make, read):
    with pytest.raises(cairo.Error) as info:
        read(make())
    assert info.value.status == cairo.Status.INVALID_INDEX


# Patches huge in device space overflow cairo's stack; the refusal must
# come before cairo draws, so each case runs in its own interpreter.
@pytest.mark.parametrize("setup", [
    "mesh = big(1e30)",
    "mesh = big(1e16)",
    "mesh = big(10); mesh.set_matrix(cairo.Matrix(1e-30, 0, 0, 1e-30))",
    "mesh = big(10); ctx.scale(1e30, 1e30)",
    "mesh = big(10); surface.set_device_scale(1e30, 1e30)",
])
@pytest.mark.parametrize("draw", [
    "ctx.set_source(mesh); ctx.paint()",
    # A path small enough to stay within cairo's coordinate range under the
    # scales above, which refuse a larger one as it is built.
    "ctx.set_source(mesh); ctx.rectangle(0, 0, 5e-30, 5e-30); ctx.fill()",
    "ctx.mask(mesh)",
])
def test_huge_patches_are_refused_when_drawn(setup, draw):
    out = run_isolated(f"""
import cairo
CORNERS = None
surface = cairo.ImageSurface(cairo.Format.ARGB32, 20, 20)
ctx = cairo.Context(surface)
{inspect.getsource(square_mesh)}
def big(size):
    return square_mesh(size, [(corner, 1, 0, 0) for corner in range(4)])
{setup}
try:
    {draw}
except ValueError as e:
    print(e)
""")
    assert out == "mesh patch too large to draw\n"


@pytest.mark.parametrize("size", [1e6, 1e14])
def test_large_patches_within_the_bound_are_drawn(surface, ctx, size):
    mesh = square_mesh(size, [(corner, 1, 0, 0) for corner in range(4)])
    ctx.set_source(mesh)
    ctx.paint()
    assert pixel(surface, 0, 0) == 0xFFFF0000
