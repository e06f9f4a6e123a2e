// cairo.RecordingSurface: drawing kept as operations, replayed wherever the
// surface is used as a source.
#include "core/python.hpp"
#include "context/context.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "surfaces/surface.hpp"
#include "values/records.hpp"

namespace {

PyObject *recording_surface_new(PyTypeObject *, PyObject *args, PyObject *)
{
    int content;
    PyObject *extents;
    if (!parse_tuple(args, "iO:RecordingSurface.__new__", &content, &extents))
        return nullptr;
    cairo_rectangle_t rectangle;
    const cairo_rectangle_t *bounds = nullptr;
    if (extents != Py_None) {
        if (!PyTuple_Check(extents) ||
            !parse_tuple(extents, "dddd", &rectangle.x, &rectangle.y, &rectangle.width,
                         &rectangle.height)) {
            PyErr_SetString(PyExc_TypeError,
                            "RecordingSurface() argument 2 must be a 4-tuple of float");
            return nullptr;
        }
        bounds = &rectangle;
    }
    cairo_surface_t *surface = without_thread_state([&] {
        return cairo_recording_surface_create(static_cast<cairo_content_t>(content), bounds);
    });
    return OstraSurface_FromSurface(surface, nullptr);
}

PyObject *recording_surface_ink_extents(OstraSurface *self, PyObject *)
{
    double x0, y0, width, height;
    // The replay measures text under cairo's scaled-font mutexes, which a
    // thread writing script keeps while its write callback waits for the
    // interpreter: waiting for them must not keep the interpreter's lock.
    if (!with_held(self->surface, [&](cairo_surface_t *surface) {
            without_thread_state(
                [&] { cairo_recording_surface_ink_extents(surface, &x0, &y0, &width, &height); });
        }))
        return nullptr;
    return Py_BuildValue("(dddd)", x0, y0, width, height);
}

PyObject *recording_surface_get_extents(OstraSurface *self, PyObject *)
{
    cairo_rectangle_t extents;
    cairo_bool_t bounded;
    if (!with_held(self->surface, [&](cairo_surface_t *surface) {
            bounded = without_thread_state(
                [&] { return cairo_recording_surface_get_extents(surface, &extents); });
        }))
        return nullptr;
    if (!bounded)
        Py_RETURN_NONE;
    Ref values(Py_BuildValue("(dddd)", extents.x, extents.y, extents.width, extents.height));
    if (!values)
        return nullptr;
    return PyObject_Call(reinterpret_cast<PyObject *>(&OstraRectangle_Type), values.get(), nullptr);
}

PyMethodDef recording_surface_methods[] = {
    method_noargs("get_extents", recording_surface_get_extents),
    method_noargs("ink_extents", recording_surface_ink_extents),
    method_table_end,
};

} // namespace

PyTypeObject OstraRecordingSurface_Type = [] {
    PyTypeObject t = surface_kind_type("cairo.RecordingSurface");
    t.tp_methods = recording_surface_methods;
    t.tp_new = recording_surface_new;
    return t;
}();
