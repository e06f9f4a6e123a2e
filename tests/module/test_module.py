"""The module namespace: what import gives, in order."""

import subprocess
import sys
import sysconfig

import pytest

import cairo
from cairo import _cairo
from backends import BACKENDS, cairo_has

# The optional back-ends are built where the cairo loaded has them.
HAS = {name: int(cairo_has(name)) for name in BACKENDS}
ABSENT_TYPES = {t for name, (_, types, _) in BACKENDS.items() if not HAS[name] for t in types}

# Every module attribute added after the enumerations, in order, as
# (name, value); a type's value is its type name. Types of families not
# built yet are absent; everything present must keep this order.
ATTRIBUTES = [
    ("version", "1.29.1"), ("version_info", (1, 29, 1)),
    ("Context", "cairo.Context"), ("FontFace", "cairo.FontFace"),
    ("ToyFontFace", "cairo.ToyFontFace"), ("FontOptions", "cairo.FontOptions"),
    ("Matrix", "cairo.Matrix"), ("Pattern", "cairo.Pattern"),
    ("SolidPattern", "cairo.SolidPattern"), ("SurfacePattern", "cairo.SurfacePattern"),
    ("Gradient", "cairo.Gradient"), ("LinearGradient", "cairo.LinearGradient"),
    ("RadialGradient", "cairo.RadialGradient"), ("MeshPattern", "cairo.MeshPattern"),
    ("RasterSourcePattern", "cairo.RasterSourcePattern"),
    ("RectangleInt", "cairo.RectangleInt"), ("Region", "cairo.Region"),
    ("ScaledFont", "cairo.ScaledFont"), ("Surface", "cairo.Surface"),
    ("Device", "cairo.Device"), ("Glyph", "cairo.Glyph"), ("Rectangle", "cairo.Rectangle"),
    ("TextCluster", "cairo.TextCluster"), ("TextExtents", "cairo.TextExtents"),
    ("Path", "cairo.Path"), ("ScriptDevice", "cairo.ScriptDevice"),
    ("ScriptSurface", "cairo.ScriptSurface"), ("ImageSurface", "cairo.ImageSurface"),
    ("PDFSurface", "cairo.PDFSurface"), ("PDF_OUTLINE_ROOT", 0),
    ("COLOR_PALETTE_DEFAULT", 0), ("PSSurface", "cairo.PSSurface"),
    ("RecordingSurface", "cairo.RecordingSurface"), ("SVGSurface", "cairo.SVGSurface"),
    ("XCBSurface", "cairo.XCBSurface"), ("XlibSurface", "cairo.XlibSurface"),
    ("TeeSurface", "cairo.TeeSurface"),
    ("HAS_ATSUI_FONT", 0), ("HAS_FT_FONT", HAS["freetype"]), ("HAS_GLITZ_SURFACE", 0),
    ("HAS_IMAGE_SURFACE", 1), ("HAS_PDF_SURFACE", HAS["pdf"]), ("HAS_PNG_FUNCTIONS", 1),
    ("HAS_PS_SURFACE", HAS["ps"]), ("HAS_RECORDING_SURFACE", 1), ("HAS_SVG_SURFACE", HAS["svg"]),
    ("HAS_USER_FONT", 1), ("HAS_QUARTZ_SURFACE", 0), ("HAS_WIN32_FONT", 0),
    ("HAS_WIN32_SURFACE", 0), ("HAS_XCB_SURFACE", HAS["xcb"]), ("HAS_XLIB_SURFACE", HAS["xlib"]),
    ("HAS_MIME_SURFACE", 1), ("HAS_SCRIPT_SURFACE", HAS["script"]), ("HAS_TEE_SURFACE", HAS["tee"]),
    ("HAS_DWRITE_FONT", 0),
    ("CAIRO_VERSION", 11802), ("CAIRO_VERSION_MAJOR", 1), ("CAIRO_VERSION_MICRO", 2),
    ("CAIRO_VERSION_MINOR", 18), ("CAIRO_VERSION_STRING", "1.18.2"),
    ("MIME_TYPE_JP2", "image/jp2"), ("MIME_TYPE_JPEG", "image/jpeg"),
    ("MIME_TYPE_PNG", "image/png"), ("MIME_TYPE_URI", "text/x-uri"),
    ("MIME_TYPE_UNIQUE_ID", "application/x-cairo.uuid"),
    ("MIME_TYPE_JBIG2", "application/x-cairo.jbig2"),
    ("MIME_TYPE_JBIG2_GLOBAL", "application/x-cairo.jbig2-global"),
    ("MIME_TYPE_JBIG2_GLOBAL_ID", "application/x-cairo.jbig2-global-id"),
    ("MIME_TYPE_CCITT_FAX", "image/g3fax"),
    ("MIME_TYPE_CCITT_FAX_PARAMS", "application/x-cairo.ccitt.params"),
    ("MIME_TYPE_EPS", "application/postscript"),
    ("MIME_TYPE_EPS_PARAMS", "application/x-cairo.eps.params"),
    ("TAG_DEST", "cairo.dest"), ("TAG_LINK", "Link"), ("TAG_CONTENT", "cairo.content"),
    ("TAG_CONTENT_REF", "cairo.content_ref"),
]

# Families whose types this build has.
BUILT_TYPES = {
    "Context", "Matrix", "Pattern", "SolidPattern", "SurfacePattern", "Gradient",
    "LinearGradient", "RadialGradient", "MeshPattern", "RasterSourcePattern", "Surface",
    "ScriptSurface", "ImageSurface", "PDFSurface", "PSSurface", "RecordingSurface",
    "SVGSurface", "XCBSurface", "XlibSurface", "TeeSurface", "Glyph", "Rectangle",
    "TextCluster", "TextExtents", "Path", "RectangleInt", "Region",
} - ABSENT_TYPES


def own_names():
    return [n for n in vars(_cairo) if not n.startswith("__")]


@pytest.mark.skipif(not sysconfig.get_config_var("Py_GIL_DISABLED"),
                    reason="only a free-threaded interpreter can run without the lock")
def test_import_keeps_the_global_lock_disabled():
    code = "import sys, cairo; print(sys._is_gil_enabled())"
    out = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True,
                         check=True)
    assert out.stdout.strip() == "False"


def test_namespace_order():
    names = own_names()
    assert names[:4] == ["cairo_version", "cairo_version_string", "Error", "CairoError"]
    tail = [name for name, _ in ATTRIBUTES if name in vars(_cairo)]
    # The native interface table is added last.
    assert names[-len(tail) - 1:] == tail + ["CAPI"]


def test_attributes_present_and_valued():
    for name, value in ATTRIBUTES:
        if isinstance(value, str) and value.startswith("cairo."):
            if name in BUILT_TYPES:
                assert getattr(cairo, name).__name__ == value.split(".")[1]
                assert f"{getattr(cairo, name).__module__}.{getattr(cairo, name).__name__}" == value
            continue
        got = getattr(cairo, name)
        assert got == value and type(got) is type(value), name


def test_package_reexports_the_extension():
    for name in own_names():
        assert getattr(cairo, name) is getattr(_cairo, name)


def test_versions():
    assert cairo.HAS_PNG_FUNCTIONS == 1 and type(cairo.HAS_PNG_FUNCTIONS) is int
    major, minor, micro = (int(p) for p in cairo.cairo_version_string().split("."))
    assert cairo.cairo_version() == major * 10000 + minor * 100 + micro
    assert (major, minor) >= (1, 18)


def test_error_has_two_names():
    assert cairo.Error is cairo.CairoError


def test_subclassing_rules():
    class MyContext(cairo.Context):
        pass

    for final in (cairo.Matrix, cairo.ImageSurface, cairo.Antialias):
        with pytest.raises(TypeError, match="not an acceptable base type"):
            type("Sub", (final,), {})


SUBCLASSABLE = {"Context", "Surface", "Device", "Pattern", "Gradient", "Error", "CairoError"}
# Garbage collection only through a base that has it.
COLLECTED = {"Error", "CairoError", "Glyph", "Rectangle", "TextCluster", "TextExtents"}


def test_type_flags():
    base_type, collected = 1 << 10, 1 << 14
    types = {n: t for n, t in vars(_cairo).items() if isinstance(t, type)}
    types["_IntEnum"] = cairo.Antialias.__base__
    for name, t in types.items():
        assert bool(t.__flags__ & base_type) == (name in SUBCLASSABLE | {"_IntEnum"}), name
        assert bool(t.__flags__ & collected) == (name in COLLECTED), name
