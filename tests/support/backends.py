"""cairo's optional back-ends: which ones the libcairo the module loaded
has, and skips for the tests that need one the build left out."""

import ctypes

import pytest

import cairo

# name: (the module's constant, its types, a function only that back-end exports)
BACKENDS = {
    "pdf": ("HAS_PDF_SURFACE", ("PDFSurface",), "cairo_pdf_surface_create"),
    "ps": ("HAS_PS_SURFACE", ("PSSurface",), "cairo_ps_surface_create"),
    "svg": ("HAS_SVG_SURFACE", ("SVGSurface",), "cairo_svg_surface_create"),
    "script": ("HAS_SCRIPT_SURFACE", ("ScriptDevice", "ScriptSurface"), "cairo_script_create"),
    "tee": ("HAS_TEE_SURFACE", ("TeeSurface",), "cairo_tee_surface_create"),
    "xcb": ("HAS_XCB_SURFACE", ("XCBSurface",), "cairo_xcb_surface_create"),
    "xlib": ("HAS_XLIB_SURFACE", ("XlibSurface",), "cairo_xlib_surface_create"),
    "freetype": ("HAS_FT_FONT", (), "cairo_ft_font_face_create_for_ft_face"),
}


def loaded_libcairo():
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            if "/libcairo.so" in path:
                return path
    raise AssertionError("the module loaded no libcairo")


def cairo_has(name):
    """Whether the loaded libcairo has the back-end, asked of cairo itself."""
    return hasattr(ctypes.CDLL(loaded_libcairo()), BACKENDS[name][2])


def built_with(name):
    return bool(getattr(cairo, BACKENDS[name][0]))


def needs(*names):
    """A mark that skips a test where the module was built without one of names."""
    missing = [n for n in names if not built_with(n)]
    return pytest.mark.skipif(bool(missing), reason=f"built without {', '.join(missing)}")


def skip_module_unless(*names):
    missing = [n for n in names if not built_with(n)]
    if missing:
        pytest.skip(f"built without {', '.join(missing)}", allow_module_level=True)
