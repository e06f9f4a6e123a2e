"""Typed use of every family, checked by mypy --strict (test_stubs.py) and
run as a plain script there too, so the types it states are the module's."""

from __future__ import annotations

import io
import math
from typing import assert_type

import cairo


def surfaces_and_context() -> cairo.ImageSurface:
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 64, 48)
    ctx = cairo.Context(surface)
    assert_type(ctx, "cairo.Context[cairo.ImageSurface]")  # not subscriptable at run time
    assert_type(ctx.get_target(), cairo.ImageSurface)
    assert_type(ctx.get_target().get_width(), int)
    assert_type(ctx.get_group_target(), cairo.Surface)
    # Leaving the block finishes the surface.
    with cairo.ImageSurface(cairo.Format.A8, 4, 4) as scratch:
        assert_type(scratch, cairo.ImageSurface)
    ctx.save()
    ctx.set_source_rgb(1, 1, 1)
    ctx.paint()
    ctx.set_line_width(2.5)
    ctx.set_line_cap(cairo.LineCap.ROUND)
    ctx.set_dash([4.0, 2.0], 1.0)
    dashes, offset = ctx.get_dash()
    assert_type(dashes, tuple[float, ...])
    ctx.arc(32, 24, 10, 0, 2 * math.pi)
    x1, y1, x2, y2 = ctx.fill_extents()
    assert_type(x1 + y1 + x2 + y2, float)
    ctx.stroke_preserve()
    assert_type(ctx.in_fill(32, 24), bool)
    ctx.fill()
    ctx.restore()
    assert_type(ctx.get_operator(), cairo.Operator)
    assert_type(ctx.user_to_device(1, 2), tuple[float, float])
    ctx.rectangle(0, 0, 10, 10)
    ctx.clip()
    assert_type(ctx.copy_clip_rectangle_list(), list[cairo.Rectangle])
    ctx.reset_clip()
    ctx.push_group()
    ctx.paint_with_alpha(0.5)
    assert_type(ctx.pop_group(), cairo.Pattern)
    assert_type(surface.get_data(), memoryview)
    assert_type(surface.get_format(), cairo.Format)
    assert_type(cairo.Format.ARGB32.stride_for_width(10), int)
    assert_type(surface.map_to_image(None), cairo.ImageSurface)
    return surface


def paths(ctx: cairo.Context[cairo.Surface]) -> None:
    ctx.move_to(1, 2)
    ctx.curve_to(1, 2, 3, 4, 5, 6)
    ctx.close_path()
    for kind, points in ctx.copy_path():
        assert_type(kind, cairo.PathDataType)
        assert_type(points, tuple[float, ...])
        if kind == cairo.PathDataType.CURVE_TO:
            assert len(points) == 6
    ctx.append_path(ctx.copy_path_flat())
    ctx.new_path()


def patterns(ctx: cairo.Context[cairo.Surface], image: cairo.ImageSurface) -> None:
    linear = cairo.LinearGradient(0, 0, 10, 0)
    linear.add_color_stop_rgba(0, 1, 0, 0, 1)
    for offset, red, green, blue, alpha in linear.get_color_stops_rgba():
        assert_type(offset + red + green + blue + alpha, float)
    radial = cairo.RadialGradient(5, 5, 1, 5, 5, 5)
    radial.set_extend(cairo.Extend.REFLECT)
    assert_type(radial.get_radial_circles()[5], float)
    ctx.set_source(radial)
    solid = cairo.SolidPattern(0, 0, 1)
    assert_type(solid.get_rgba(), tuple[float, float, float, float])
    surface_pattern = cairo.SurfacePattern(image)
    surface_pattern.set_filter(cairo.Filter.NEAREST)
    assert_type(surface_pattern.get_surface(), cairo.Surface)
    mesh = cairo.MeshPattern()
    mesh.begin_patch()
    mesh.move_to(0, 0)
    mesh.line_to(10, 0)
    mesh.line_to(10, 10)
    mesh.line_to(0, 10)
    mesh.set_corner_color_rgb(0, 1, 0, 0)
    mesh.end_patch()
    assert_type(mesh.get_patch_count(), int)
    assert_type(mesh.get_path(0), cairo.Path)
    ctx.set_source(mesh)
    ctx.paint()

    def acquire(target: cairo.Surface | None, area: cairo.RectangleInt) -> cairo.ImageSurface:
        return cairo.ImageSurface(cairo.Format.ARGB32, 8, 8)

    raster = cairo.RasterSourcePattern(cairo.Content.COLOR_ALPHA, 8, 8)
    raster.set_acquire(acquire, None)
    got_acquire, got_release = raster.get_acquire()
    assert got_acquire is acquire and got_release is None


def text(ctx: cairo.Context[cairo.Surface]) -> None:
    ctx.select_font_face("DejaVu Sans", cairo.FontSlant.NORMAL, cairo.FontWeight.BOLD)
    ctx.set_font_size(12)
    extents = ctx.text_extents("typed")
    assert_type(extents, cairo.TextExtents)
    assert_type(extents.x_advance, float)
    ascent, descent, height, max_x, max_y = ctx.font_extents()
    assert_type(ascent, float)
    scaled = ctx.get_scaled_font()
    glyphs, clusters, flags = scaled.text_to_glyphs(0, 10, "typed")
    assert_type(glyphs, list[cairo.Glyph])
    assert_type(clusters[0].num_bytes, int)
    assert_type(flags, cairo.TextClusterFlags)
    assert_type(scaled.text_to_glyphs(0, 10, "typed", False), list[cairo.Glyph])
    assert_type(glyphs[0].index, int)
    ctx.show_glyphs(glyphs)
    ctx.show_text_glyphs("typed", glyphs, clusters, flags)
    ctx.glyph_path([cairo.Glyph(1, 2.0, 3.0)])
    options = cairo.FontOptions()
    options.set_antialias(cairo.Antialias.GRAY)
    options.set_variations(None)
    assert_type(options.get_variations(), str | None)
    ctx.set_font_options(options)
    face = cairo.ToyFontFace("DejaVu Sans")
    assert_type(face.get_family(), str)
    ctx.set_font_face(face)
    font = cairo.ScaledFont(face, cairo.Matrix(xx=12, yy=12), cairo.Matrix(), options)
    assert_type(font.extents(), tuple[float, float, float, float, float])
    ctx.show_text("typed")


def values() -> None:
    matrix = cairo.Matrix.init_rotate(math.pi / 2) * cairo.Matrix(x0=10, y0=5)
    assert_type(matrix, cairo.Matrix)
    assert_type(matrix.transform_point(1, 0), tuple[float, float])
    assert_type(matrix[0], float)
    matrix.invert()
    region = cairo.Region([cairo.RectangleInt(0, 0, 4, 4), cairo.RectangleInt(8, 8, 2, 2)])
    region.union(cairo.RectangleInt(20, 20, 1, 1))
    assert_type(region.contains_rectangle(cairo.RectangleInt(0, 0, 1, 1)), cairo.RegionOverlap)
    assert_type(region.get_extents().width, int)
    rectangle = cairo.Rectangle(0.0, 0.0, 2.0, 3.0)
    x, y, width, height = rectangle
    assert_type(width, float)
    cluster = cairo.TextCluster(num_bytes=1, num_glyphs=1)
    assert_type(cluster.num_glyphs, int)
    assert_type(cairo.Status.NO_MEMORY, cairo.Status)
    assert_type(cairo.FORMAT_ARGB32, cairo.Format)
    assert isinstance(cairo.Format.ARGB32, int)
    assert_type(cairo.cairo_version_string(), str)
    assert_type(cairo.get_include(), str)


def documents(image: cairo.ImageSurface) -> None:
    pdf = cairo.PDFSurface(io.BytesIO(), 100, 100)
    pdf.set_metadata(cairo.PDFMetadata.TITLE, "typed")
    assert_type(pdf.add_outline(cairo.PDF_OUTLINE_ROOT, "one", "page=1", 0), int)
    pdf_ctx = cairo.Context(pdf)
    assert_type(pdf_ctx.get_target(), cairo.PDFSurface)
    pdf_ctx.tag_begin(cairo.TAG_LINK, "uri='https://example.com'")
    pdf_ctx.tag_end(cairo.TAG_LINK)
    pdf_ctx.show_page()
    pdf.finish()
    assert_type(cairo.PDFSurface.get_versions(), list[cairo.PDFVersion])
    with cairo.PSSurface(None, 100, 100) as ps:
        ps.set_eps(True)
        assert_type(ps.get_eps(), bool)
    svg = cairo.SVGSurface(io.BytesIO(), 10, 10)
    svg.set_document_unit(cairo.SVGUnit.PX)
    svg.finish()
    recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
    assert_type(recording.get_extents(), cairo.Rectangle | None)
    cairo.Context(recording).paint()
    assert_type(recording.ink_extents(), tuple[float, float, float, float])
    tee = cairo.TeeSurface(image)
    tee.add(cairo.ImageSurface(cairo.Format.ARGB32, 4, 4))
    assert_type(tee.index(0), cairo.Surface)
    image.set_mime_data(cairo.MIME_TYPE_UNIQUE_ID, b"typed-1")
    assert image.get_mime_data(cairo.MIME_TYPE_UNIQUE_ID) is not None
    buffer = io.BytesIO()
    image.write_to_png(buffer)
    buffer.seek(0)
    assert_type(cairo.ImageSurface.create_from_png(buffer), cairo.ImageSurface)


def devices() -> None:
    with cairo.ScriptDevice(io.BytesIO()) as device:
        assert_type(device, cairo.ScriptDevice)
        device.set_mode(cairo.ScriptMode.ASCII)
        device.write_comment("typed")
        surface = cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 10, 10)
        assert_type(surface.get_device(), cairo.Device | None)
        cairo.Context(surface).paint()
        surface.finish()


def errors() -> None:
    try:
        cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)).restore()
    except cairo.Error as error:
        assert_type(error.status, cairo.Status | None)
        assert error.status == cairo.Status.INVALID_RESTORE


def main() -> None:
    image = surfaces_and_context()
    ctx = cairo.Context(image)
    paths(ctx)
    patterns(ctx, image)
    text(ctx)
    values()
    documents(image)
    devices()
    errors()


if __name__ == "__main__":
    main()
