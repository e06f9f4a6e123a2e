// cairo.Context: building the path, copying and appending it, and asking
// about it (extents, hit tests, the current point).
#include "core/python.hpp"
#include "context/context.hpp"
#include "core/args.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "values/path.hpp"

#include <span>

namespace {

PyObject *ostra_new_path(OstraContext *self, PyObject *) { return call_noargs<cairo_new_path, false>(self); }

PyObject *ostra_new_sub_path(OstraContext *self, PyObject *) { return call_noargs<cairo_new_sub_path, false>(self); }

PyObject *ostra_close_path(OstraContext *self, PyObject *) { return call_noargs<cairo_close_path, true>(self); }

PyObject *ostra_move_to(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return call_dd<cairo_move_to>(self, args, nargs, "dd:Context.move_to");
}

PyObject *ostra_line_to(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return call_dd<cairo_line_to>(self, args, nargs, "dd:Context.line_to");
}

PyObject *ostra_rel_move_to(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return call_dd<cairo_rel_move_to>(self, args, nargs, "dd:Context.rel_move_to");
}

PyObject *ostra_rel_line_to(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return call_dd<cairo_rel_line_to>(self, args, nargs, "dd:Context.rel_line_to");
}

PyObject *ostra_curve_to(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return call_curve<cairo_curve_to>(self, args, nargs, "dddddd:Context.curve_to");
}

PyObject *ostra_rel_curve_to(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return call_curve<cairo_rel_curve_to>(self, args, nargs, "dddddd:Context.rel_curve_to");
}

PyObject *ostra_arc(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return call_arc<cairo_arc>(self, args, nargs, "ddddd:Context.arc");
}

PyObject *ostra_arc_negative(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return call_arc<cairo_arc_negative>(self, args, nargs, "ddddd:Context.arc_negative");
}

PyObject *ostra_rectangle(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    double x, y, width, height;
    if (!parse_args(args, nargs, "dddd:Context.rectangle", &x, &y, &width, &height))
        return nullptr;
    return context_call(self, [&](cairo_t *ctx) { cairo_rectangle(ctx, x, y, width, height); });
}

template <cairo_path_t *(*Fn)(cairo_t *)>
PyObject *copied_path(OstraContext *self)
{
    cairo_path_t *path;
    if (!with_held(self->ctx, [&path](cairo_t *ctx) {
            path = without_thread_state([ctx] { return Fn(ctx); });
        }))
        return nullptr;
    return OstraPath_FromPath(path);
}

PyObject *ostra_copy_path(OstraContext *self, PyObject *)
{
    return copied_path<cairo_copy_path>(self);
}

PyObject *ostra_copy_path_flat(OstraContext *self, PyObject *)
{
    return copied_path<cairo_copy_path_flat>(self);
}

PyObject *ostra_append_path(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *path;
    if (!parse_args(args, nargs, "O!:Context.append_path", &OstraPath_Type, &path))
        return nullptr;
    const cairo_path_t *data = reinterpret_cast<OstraPath *>(path)->path;
    return context_call<true>(self, [data](cairo_t *ctx) { cairo_append_path(ctx, data); });
}

PyObject *ostra_fill_extents(OstraContext *self, PyObject *) { return context_extents<cairo_fill_extents>(self); }

PyObject *ostra_stroke_extents(OstraContext *self, PyObject *) { return context_extents<cairo_stroke_extents>(self); }

PyObject *ostra_path_extents(OstraContext *self, PyObject *) { return context_extents<cairo_path_extents>(self); }

PyObject *ostra_in_fill(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return hit_test<cairo_in_fill>(self, args, nargs, "dd:Context.in_fill");
}

PyObject *ostra_in_stroke(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return hit_test<cairo_in_stroke>(self, args, nargs, "dd:Context.in_stroke");
}

PyObject *ostra_get_current_point(OstraContext *self, PyObject *)
{
    double x, y;
    if (!with_held(self->ctx, [&](cairo_t *ctx) { cairo_get_current_point(ctx, &x, &y); }))
        return nullptr;
    return float_pair(x, y);
}

PyObject *ostra_has_current_point(OstraContext *self, PyObject *)
{
    return bool_if_success<cairo_has_current_point>(self);
}

} // namespace

std::span<const PyMethodDef> context_path_methods()
{
    static const PyMethodDef methods[] = {
        method_noargs("new_path", ostra_new_path),
        method_noargs("new_sub_path", ostra_new_sub_path),
        method_noargs("close_path", ostra_close_path),
        method_fast("move_to", ostra_move_to),
        method_fast("line_to", ostra_line_to),
        method_fast("curve_to", ostra_curve_to),
        method_fast("rel_move_to", ostra_rel_move_to),
        method_fast("rel_line_to", ostra_rel_line_to),
        method_fast("rel_curve_to", ostra_rel_curve_to),
        method_fast("rectangle", ostra_rectangle),
        method_fast("arc", ostra_arc),
        method_fast("arc_negative", ostra_arc_negative),
        method_noargs("fill_extents", ostra_fill_extents),
        method_noargs("stroke_extents", ostra_stroke_extents),
        method_noargs("path_extents", ostra_path_extents),
        method_fast("in_fill", ostra_in_fill),
        method_fast("in_stroke", ostra_in_stroke),
        method_noargs("copy_path", ostra_copy_path),
        method_noargs("copy_path_flat", ostra_copy_path_flat),
        method_fast("append_path", ostra_append_path),
        method_noargs("get_current_point", ostra_get_current_point),
        method_noargs("has_current_point", ostra_has_current_point),
    };
    return methods;
}
