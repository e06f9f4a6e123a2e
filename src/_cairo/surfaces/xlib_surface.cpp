// cairo.XlibSurface: an Xlib drawable that only other native code creates
// and hands over through the factory.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "surfaces/surface.hpp"

#include <cairo-xlib.h>

namespace {

// Defines the Python type for Xlib surfaces: its constructor is replaced by one that refuses, and
// its methods ask cairo for the drawable's depth, height and width. One template serves all three,
// running the cairo getter through with_held on the surface the object holds and turning the int
// into a Python number.
constexpr char xlib_new_message[] = "The XlibSurface type cannot be directly instantiated";

template <int (*Get)(cairo_surface_t *)>
PyObject *xlib_surface_get(OstraSurface *self, PyObject *)
{
    int value;
    // A false result returns null with no exception set here, so this relies on with_held having
    // set one.
    if (!with_held(self->surface, [&](cairo_surface_t *surface) { value = Get(surface); }))
        return nullptr;
    return PyLong_FromLong(value);
}

PyMethodDef xlib_surface_methods[] = {
    method_noargs("get_depth", xlib_surface_get<cairo_xlib_surface_get_depth>,
                  "get_depth($self, /)\n--\n\n"
                  "Return the number of bits per pixel of the drawable."),
    method_noargs("get_height", xlib_surface_get<cairo_xlib_surface_get_height>,
                  "get_height($self, /)\n--\n\n"
                  "Return the height of the drawable in pixels."),
    method_noargs("get_width", xlib_surface_get<cairo_xlib_surface_get_width>,
                  "get_width($self, /)\n--\n\n"
                  "Return the width of the drawable in pixels."),
    method_table_end,
};

} // namespace

PyTypeObject OstraXlibSurface_Type = [] {
    PyTypeObject t = surface_kind_type("cairo.XlibSurface");
    t.tp_doc = "A surface on an Xlib drawable; made only by native code through the\n"
               "module's C interface.";
    t.tp_methods = xlib_surface_methods;
    t.tp_new = refused_new<xlib_new_message>;
    return t;
}();
