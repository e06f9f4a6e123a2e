// cairo.XCBSurface and cairo.XlibSurface: X drawables that only other
// native code creates and hands over through the factory.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "surfaces/surface.hpp"

#include <cairo-xcb.h>
#include <cairo-xlib.h>

namespace {

// Only native code makes these surfaces.
template <const char *Message>
PyObject *refused_new(PyTypeObject *, PyObject *, PyObject *)
{
    // The text is a template argument, so each message gets a function of its own with the plain
    // tp_new signature, which has no room for extra data.
    PyErr_SetString(PyExc_TypeError, Message);
    return nullptr;
}

// These are named arrays because a pointer template argument may not point to a string literal; it
// needs an object with static storage.
constexpr char xcb_new_message[] = "Not supported";
constexpr char xlib_new_message[] = "The XlibSurface type cannot be directly instantiated";

// cairo records a size out of range as the surface's error; no status is
// raised here.
PyObject *xcb_surface_set_size(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    int width, height;
    if (!parse_args(args, nargs, "ii:XCBSurface.set_size", &width, &height))
        return nullptr;
    // The cairo setter is bound at compile time, and whatever surface_set_pair returns is passed
    // on unchanged.
    return surface_set_pair<cairo_xcb_surface_set_size>(self, width, height);
}

// Get is fixed at compile time, so one body yields the three getters in the table below, each with
// the signature of a method without arguments.
template <int (*Get)(cairo_surface_t *)>
PyObject *xlib_surface_get(OstraSurface *self, PyObject *)
{
    int value;
    // The lambda is what sets value, so value is read only after with_held has reported success.
    if (!with_held(self->surface, [&](cairo_surface_t *surface) { value = Get(surface); }))
        return nullptr;
    return PyLong_FromLong(value);
}

PyMethodDef xcb_surface_methods[] = {
    method_fast("set_size", xcb_surface_set_size,
                "set_size($self, width, height, /)\n--\n\n"
                "Tell cairo the new size of the drawable after it was resized."),
    method_table_end,
};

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

// The lambda runs once while statics are initialised and fills the slots on a local object, which
// then becomes the type.
PyTypeObject OstraXCBSurface_Type = [] {
    PyTypeObject t = surface_kind_type("cairo.XCBSurface");
    t.tp_doc = "A surface on an XCB drawable; made only by native code through the\n"
               "module's C interface.";
    t.tp_methods = xcb_surface_methods;
    // Calling cairo.XCBSurface() from Python ends in refused_new and raises TypeError with "Not
    // supported".
    t.tp_new = refused_new<xcb_new_message>;
    return t;
}();

PyTypeObject OstraXlibSurface_Type = [] {
    PyTypeObject t = surface_kind_type("cairo.XlibSurface");
    t.tp_doc = "A surface on an Xlib drawable; made only by native code through the\n"
               "module's C interface.";
    t.tp_methods = xlib_surface_methods;
    t.tp_new = refused_new<xlib_new_message>;
    return t;
}();
