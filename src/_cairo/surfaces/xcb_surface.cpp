// cairo.XCBSurface: an XCB drawable that only other native code creates
// and hands over through the factory.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "surfaces/surface.hpp"

#include <cairo-xcb.h>

namespace {

constexpr char xcb_new_message[] = "Not supported";

// cairo records a size out of range as the surface's error; no status is
// raised here.
PyObject *xcb_surface_set_size(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    int width, height;
    if (!parse_args(args, nargs, "ii:XCBSurface.set_size", &width, &height))
        return nullptr;
    return surface_set_pair<cairo_xcb_surface_set_size>(self, width, height);
}

PyMethodDef xcb_surface_methods[] = {
    method_fast("set_size", xcb_surface_set_size,
                "set_size($self, width, height, /)\n--\n\n"
                "Tell cairo the new size of the drawable after it was resized."),
    method_table_end,
};

} // namespace

PyTypeObject OstraXCBSurface_Type = [] {
    PyTypeObject t = surface_kind_type("cairo.XCBSurface");
    t.tp_doc = "A surface on an XCB drawable; made only by native code through the\n"
               "module's C interface.";
    t.tp_methods = xcb_surface_methods;
    t.tp_new = refused_new<xcb_new_message>;
    return t;
}();
