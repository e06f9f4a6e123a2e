"""The table published as cairo.CAPI, used by a real C consumer, and the X
surfaces that only native code can make, on a real X server."""

import ctypes
import gc
import os
import weakref

import pytest

import cairo
from allocation import needs_failing_allocator
from backends import skip_module_unless
from isolated import run_isolated
from native import loading_consumer, pkg_config

# The consumer is built against cairo's XCB and Xlib back-ends.
skip_module_unless("xcb", "xlib")

# cairo's kinds, as the consumer reads them from records.
SURFACE_IMAGE, SURFACE_PDF, SURFACE_PS, SURFACE_SVG, SURFACE_RECORDING = 0, 1, 2, 10, 16
FONT_TOY, FONT_FT, FONT_USER = 0, 1, 4

TYPE_SLOTS = {
    0: cairo.Context, 2: cairo.FontFace, 3: cairo.ToyFontFace, 5: cairo.FontOptions,
    7: cairo.Matrix, 9: cairo.Path, 11: cairo.Pattern, 12: cairo.SolidPattern,
    13: cairo.SurfacePattern, 14: cairo.Gradient, 15: cairo.LinearGradient,
    16: cairo.RadialGradient, 18: cairo.ScaledFont, 20: cairo.Surface, 21: cairo.ImageSurface,
    22: cairo.PDFSurface, 23: cairo.PSSurface, 24: cairo.SVGSurface, 27: cairo.XCBSurface,
    28: cairo.XlibSurface, 31: cairo.RectangleInt, 33: cairo.Region, 35: cairo.RecordingSurface,
}


def test_table_is_the_capsule_cairo_capi():
    is_valid = ctypes.pythonapi.PyCapsule_IsValid
    is_valid.argtypes = [ctypes.py_object, ctypes.c_char_p]
    assert is_valid(cairo.CAPI, b"cairo.CAPI") == 1


@pytest.mark.parametrize("index", [*TYPE_SLOTS, 25, 26])
def test_slots_hold_the_type_objects(consumer, index):
    assert consumer.slot_type(index) is TYPE_SLOTS.get(index)


def test_header_is_found_through_the_package_and_pkg_config():
    include = cairo.get_include()
    assert os.path.isfile(os.path.join(include, "native_interface.h"))
    cflags = [os.path.realpath(f[2:]) for f in pkg_config("--cflags-only-I", "ostra")]
    assert os.path.realpath(include) in cflags
    assert "cairo" in pkg_config("--print-requires", "ostra")


@pytest.mark.parametrize("kind, python_type, record, check", [
    ("context", cairo.Context, ("context", SURFACE_IMAGE),
     lambda o: o.get_target().get_width() == 8),
    ("toy_font_face", cairo.ToyFontFace, ("font_face", FONT_TOY),
     lambda o: (o.get_family(), o.get_slant(), o.get_weight())
     == ("serif", cairo.FontSlant.ITALIC, cairo.FontWeight.BOLD)),
    ("font_face", cairo.FontFace, ("font_face", FONT_USER), lambda o: True),
    ("font_options", cairo.FontOptions, ("font_options", cairo.Antialias.GRAY),
     lambda o: o.get_antialias() == cairo.Antialias.GRAY),
    # The consumer resets its own matrix and rectangle after handing them over.
    ("matrix", cairo.Matrix, ("matrix", (1, 2, 3, 4, 5, 6)),
     lambda o: o == cairo.Matrix(1, 2, 3, 4, 5, 6)),
    ("rectangle_int", cairo.RectangleInt, ("rectangle_int", (1, -2, 30, 40)),
     lambda o: (o.x, o.y, o.width, o.height) == (1, -2, 30, 40)),
    ("path", cairo.Path, ("path", 7),
     lambda o: [kind for kind, _ in o] == [cairo.PathDataType.MOVE_TO, cairo.PathDataType.LINE_TO,
                                           cairo.PathDataType.CLOSE_PATH,
                                           cairo.PathDataType.MOVE_TO]),
    ("scaled_font", cairo.ScaledFont, ("scaled_font", FONT_FT),
     lambda o: o.get_font_face().get_family() == "serif"),
    ("region", cairo.Region, ("region", 2),
     lambda o: o.get_rectangle(1) == cairo.RectangleInt(5, 5, 3, 3)),
    ("solid_pattern", cairo.SolidPattern, ("pattern", 0),
     lambda o: o.get_rgba() == (0.25, 0.5, 0.75, 1)),
    ("surface_pattern", cairo.SurfacePattern, ("pattern", 1),
     lambda o: o.get_surface().get_width() == 3),
    ("linear_gradient", cairo.LinearGradient, ("pattern", 2),
     lambda o: o.get_linear_points() == (0, 0, 10, 0)),
    ("radial_gradient", cairo.RadialGradient, ("pattern", 3),
     lambda o: o.get_radial_circles() == (0, 0, 1, 0, 0, 5)),
    ("mesh_pattern", cairo.MeshPattern, ("pattern", 4), lambda o: o.get_patch_count() == 1),
    ("raster_source_pattern", cairo.RasterSourcePattern, ("pattern", 5), lambda o: True),
    ("image_surface", cairo.ImageSurface, ("surface", SURFACE_IMAGE),
     lambda o: (o.get_width(), o.get_height(), o.get_format()) == (12, 7, cairo.Format.RGB24)),
    ("pdf_surface", cairo.PDFSurface, ("surface", SURFACE_PDF), lambda o: True),
    ("ps_surface", cairo.PSSurface, ("surface", SURFACE_PS), lambda o: True),
    ("svg_surface", cairo.SVGSurface, ("surface", SURFACE_SVG), lambda o: True),
    ("recording_surface", cairo.RecordingSurface, ("surface", SURFACE_RECORDING),
     lambda o: o.get_extents() is None),
])
def test_factories_hand_each_family_to_python(consumer, kind, python_type, record, check):
    obj = consumer.make(kind)
    assert type(obj) is python_type
    assert check(obj)
    assert consumer.read(obj) == record


@pytest.mark.parametrize("make, record, slots", [
    (lambda: cairo.Matrix(1, 0, 0, 1, 3, 4), ("matrix", (1, 0, 0, 1, 3, 4)), [7]),
    (lambda: cairo.RectangleInt(1, 2, 3, 4), ("rectangle_int", (1, 2, 3, 4)), [31]),
    (lambda: cairo.ImageSurface(cairo.Format.ARGB32, 2, 2), ("surface", SURFACE_IMAGE), [20, 21]),
    (lambda: cairo.RecordingSurface(cairo.Content.COLOR, None), ("surface", SURFACE_RECORDING),
     [20, 35]),
    (lambda: cairo.LinearGradient(0, 0, 1, 1), ("pattern", 2), [11, 14, 15]),
    (lambda: cairo.ToyFontFace("sans"), ("font_face", FONT_TOY), [2, 3]),
    (lambda: type("Sub", (cairo.Context,), {})(cairo.ImageSurface(cairo.Format.A8, 1, 1)),
     ("context", SURFACE_IMAGE), [0]),
])
def test_consumer_reads_records_of_python_objects(consumer, make, record, slots):
    obj = make()
    assert consumer.read(obj) == record
    assert consumer.type_checks(obj) == slots


def test_objects_of_other_types_pass_no_type_check(consumer):
    assert consumer.type_checks(3) == []
    assert consumer.type_checks(cairo.Glyph(1, 2, 3)) == []


REFCOUNTED = ["context", "surface", "pattern", "font_face", "scaled_font"]
UNCOUNTED = ["region", "font_options", "path"]


@pytest.mark.parametrize("family", REFCOUNTED + UNCOUNTED)
def test_healthy_handle_is_owned_by_the_wrapper(consumer, family):
    wrapper, kept = consumer.handoff(family, "healthy")
    assert consumer.read(wrapper)[0] == family
    assert kept == (1 if family in REFCOUNTED else None)


@pytest.mark.parametrize("family, status", [
    ("context", cairo.Status.INVALID_RESTORE),
    ("surface", cairo.Status.SURFACE_FINISHED),
    ("pattern", cairo.Status.INVALID_MATRIX),
])
def test_handle_in_error_raises_and_is_destroyed(consumer, family, status):
    error, kept = consumer.handoff(family, "error")
    assert type(error) is cairo.Error
    assert error.status == status
    assert kept == 0


@pytest.mark.parametrize("family", REFCOUNTED + UNCOUNTED)
def test_factory_called_with_an_exception_set_destroys_the_handle(consumer, family):
    error, kept = consumer.handoff(family, "pending")
    assert type(error) is RuntimeError and str(error) == "pending"
    assert kept == (0 if family in REFCOUNTED else None)


@pytest.mark.parametrize("family", REFCOUNTED + UNCOUNTED)
def test_null_handle_raises(consumer, family):
    error, kept = consumer.handoff(family, "null")
    assert isinstance(error, cairo.Error) and error.status == cairo.Status.NULL_POINTER
    assert kept is None


@pytest.mark.parametrize("kind", ["matrix", "rectangle_int"])
def test_copying_factories_refuse_a_null_pointer(consumer, kind):
    with pytest.raises(cairo.Error) as info:
        consumer.null_copy(kind)
    assert info.value.status == cairo.Status.NULL_POINTER


@pytest.mark.parametrize("family", ["context", "surface", "pattern"])
def test_base_object_lives_as_long_as_the_wrapper(consumer, family):
    class Base:
        pass

    base = Base()
    alive = weakref.ref(base)
    wrapper, kept = consumer.handoff(family, "healthy", base)
    assert kept == 1
    del base
    gc.collect()
    assert alive() is not None
    del wrapper
    gc.collect()
    assert alive() is None


class ContextSubclass(cairo.Context):
    pass


def test_context_factory_makes_the_given_subclass(consumer):
    ctx, kept = consumer.context_of_type(ContextSubclass)
    assert type(ctx) is ContextSubclass and kept == 1
    ctx.paint()


@pytest.mark.parametrize("wrong", [None, int, cairo.Surface, cairo.ImageSurface, 5])
def test_context_factory_refuses_other_types(consumer, wrong):
    error, kept = consumer.context_of_type(wrong)
    assert type(error) is TypeError
    assert str(error) == "the type must be cairo.Context or a subclass of it"
    assert kept == 0


@pytest.mark.parametrize("status, builtin", [
    (cairo.Status.NO_MEMORY, MemoryError),
    (cairo.Status.WRITE_ERROR, OSError),
    (cairo.Status.INVALID_RESTORE, cairo.Error),
])
def test_status_check_slot_raises(consumer, status, builtin):
    assert consumer.check_status(cairo.Status.SUCCESS) == 0
    with pytest.raises(cairo.Error) as info:
        consumer.check_status(status)
    assert info.value.status == status
    assert isinstance(info.value, builtin)


@pytest.mark.parametrize("status", [cairo.Status.SUCCESS, cairo.Status.INVALID_RESTORE])
def test_status_check_slot_keeps_a_pending_exception(consumer, status):
    with pytest.raises(RuntimeError, match="^pending$"):
        consumer.check_status(status, True)


def test_hand_filled_wrappers_take_part_in_pixel_bookkeeping(consumer):
    surface = consumer.hand_filled("image_surface")
    ctx = consumer.hand_filled("context", surface)
    ctx.set_source_rgb(1, 0, 0)
    ctx.paint()
    assert ctx.get_target() == surface
    view = surface.get_data()
    # The finish waits for the view, which still reads the painted pixels.
    surface.finish()
    assert bytes(view[:4]) == bytes([0, 0, 255, 255])
    with pytest.raises(cairo.Error) as info:
        cairo.Context(surface)
    assert info.value.status == cairo.Status.SURFACE_FINISHED


@needs_failing_allocator
@pytest.mark.parametrize("family", REFCOUNTED)
def test_failed_allocation_of_the_wrapper_destroys_the_handle(consumer_path, family):
    out = run_isolated(f"""
{loading_consumer(consumer_path)}import _testcapi
failures = set()
for start in range(40):
    _testcapi.set_nomemory(start, start + 1)
    try:
        result, kept = consumer.handoff({family!r}, "healthy")
    except MemoryError:
        continue
    finally:
        _testcapi.remove_mem_hooks()
    if isinstance(result, MemoryError):
        failures.add(kept)
print(sorted(failures))
""")
    assert out.split() == ["[0]"]


def test_x_methods_on_a_hand_filled_wrapper_of_another_kind(consumer):
    xlib = consumer.hand_filled("image_surface", cairo.XlibSurface)
    assert (xlib.get_width(), xlib.get_height(), xlib.get_depth()) == (0, 0, 0)
    xcb = consumer.hand_filled("image_surface", cairo.XCBSurface)
    xcb.set_size(4, 4)
    with pytest.raises(cairo.Error) as info:
        cairo.Context(xcb)
    assert info.value.status == cairo.Status.SURFACE_TYPE_MISMATCH


# --- X surfaces ----------------------------------------------------------------


@pytest.mark.parametrize("args, kwargs", [((), {}), ((1, 2), {}), (("display", 0, 0, 10, 10), {}),
                                          ((), {"width": 10})])
@pytest.mark.parametrize("kind, message", [
    (cairo.XCBSurface, "Not supported"),
    (cairo.XlibSurface, "The XlibSurface type cannot be directly instantiated"),
])
def test_x_surfaces_cannot_be_made_from_python(kind, message, args, kwargs):
    with pytest.raises(TypeError, match=f"^{message}$"):
        kind(*args, **kwargs)


@pytest.mark.parametrize("kind", [cairo.XCBSurface, cairo.XlibSurface])
def test_x_surface_types_are_final(kind):
    with pytest.raises(TypeError):
        type("Sub", (kind,), {})
    assert kind.__base__ is cairo.Surface


@pytest.mark.parametrize("kind, python_type", [("xcb", cairo.XCBSurface),
                                               ("xlib", cairo.XlibSurface)])
def test_target_of_a_context_on_an_x_surface(x_consumer, kind, python_type):
    ctx = x_consumer.x_context(kind, 9, 4)
    target = ctx.get_target()
    assert type(target) is python_type
    assert x_consumer.read(target) == ("surface", {"xlib": 3, "xcb": 4}[kind])


def test_xlib_surface_reports_its_drawable(x_consumer):
    surface = x_consumer.x_surface("xlib", 33, 21)
    assert (surface.get_width(), surface.get_height(), surface.get_depth()) == (33, 21, 24)


def draw_scene(ctx):
    ctx.set_source_rgb(1, 1, 1)
    ctx.paint()
    ctx.set_source_rgb(1, 0, 0)
    ctx.rectangle(2, 3, 10, 6)
    ctx.fill()
    ctx.set_source_rgb(0, 0.5, 1)
    ctx.rectangle(8, 5, 12, 9)
    ctx.fill()


def rgb(image):
    image.flush()
    return [pixel & 0xFFFFFF for pixel in image.get_data().cast("I")]


@pytest.mark.parametrize("kind", ["xcb", "xlib"])
def test_drawing_on_an_x_surface_reaches_the_server(x_consumer, kind):
    width, height = 24, 16
    surface = x_consumer.x_surface(kind, width, height)
    draw_scene(cairo.Context(surface))
    expected = cairo.ImageSurface(cairo.Format.RGB24, width, height)
    draw_scene(cairo.Context(expected))
    seen = x_consumer.x_read(surface, width, height)
    assert rgb(seen) == rgb(expected)
    assert rgb(seen)[3 * width + 2] == 0xFF0000


def test_xcb_surface_takes_a_new_size(x_consumer):
    surface = x_consumer.x_surface("xcb", 40, 30)
    assert cairo.Context(surface).clip_extents() == (0, 0, 40, 30)
    assert surface.set_size(20, 10) is None
    assert cairo.Context(surface).clip_extents() == (0, 0, 20, 10)


@pytest.mark.parametrize("kind, size", [
    *[(kind, size) for kind in ("xcb", "xlib") for size in ((10, -1), (32768, 10), (10, 2**31 - 1))],
    ("xcb", (0, 10)),
])
def test_x_surface_made_with_a_size_out_of_range_raises(x_consumer, kind, size):
    with pytest.raises(cairo.Error) as info:
        x_consumer.x_surface(kind, *size)
    assert info.value.status == cairo.Status.INVALID_SIZE


def test_xlib_surface_may_start_empty(x_consumer):
    # cairo lets Xlib callers give the size later.
    surface = x_consumer.x_surface("xlib", 0, 10)
    assert (surface.get_width(), surface.get_height()) == (0, 10)


@pytest.mark.parametrize("size", [(0, 10), (10, -1), (32768, 10), (10, 2**31 - 1)])
def test_xcb_size_out_of_range_puts_the_surface_in_error(x_consumer, size):
    surface = x_consumer.x_surface("xcb", 8, 8)
    surface.set_size(*size)
    with pytest.raises(cairo.Error) as info:
        cairo.Context(surface)
    assert info.value.status == cairo.Status.INVALID_SIZE


@pytest.mark.parametrize("kind, call, message", [
    ("xcb", lambda s: s.set_size(1), r"^XCBSurface.set_size\(\) takes exactly 2 arguments \(1 given\)$"),
    ("xcb", lambda s: s.set_size(1, "2"), "an integer is required|'str' object cannot"),
    ("xcb", lambda s: s.set_size(1, 2**40), "too large|overflow|greater than maximum"),
    ("xlib", lambda s: s.get_width(1), r"takes no arguments \(1 given\)"),
])
def test_x_surface_methods_refuse_bad_arguments(x_consumer, kind, call, message):
    surface = x_consumer.x_surface(kind, 4, 4)
    with pytest.raises((TypeError, OverflowError), match=message):
        call(surface)


def test_x_read_refuses_what_is_not_a_surface(x_consumer):
    with pytest.raises(TypeError):
        x_consumer.x_read(cairo.Matrix(), 1, 1)


def test_x_surfaces_outlive_their_connection(consumer_path, x_display):
    # Closing the connections finishes cairo's devices and every surface on them.
    out = run_isolated(f"""
{loading_consumer(consumer_path)}import cairo
consumer.x_open({x_display!r})
surfaces = [consumer.x_surface(kind, 8, 8) for kind in ("xcb", "xlib")]
contexts = [cairo.Context(s) for s in surfaces]
consumer.x_close()
for surface, ctx in zip(surfaces, contexts):
    for call in (ctx.paint, lambda: cairo.Context(surface), surface.flush):
        try:
            call()
        except cairo.Error as e:
            print(e.status == cairo.Status.SURFACE_FINISHED)
surfaces[0].set_size(4, 4)
print(surfaces[1].get_width())
""")
    assert out.split() == ["True"] * 6 + ["8"]
