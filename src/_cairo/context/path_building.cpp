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
        method_noargs("new_path", ostra_new_path,
                      "new_path($self, /)\n--\n\n"
                      "Clear the current path and the current point."),
        method_noargs("new_sub_path", ostra_new_sub_path,
                      "new_sub_path($self, /)\n--\n\n"
                      "Begin a new sub-path without a current point, so the next arc\n"
                      "starts without a line from the previous point."),
        method_noargs("close_path", ostra_close_path,
                      "close_path($self, /)\n--\n\n"
                      "Add a line back to the start of the current sub-path and close it."),
        method_fast("move_to", ostra_move_to,
                    "move_to($self, x, y, /)\n--\n\n"
                    "Begin a new sub-path at (x, y)."),
        method_fast("line_to", ostra_line_to,
                    "line_to($self, x, y, /)\n--\n\n"
                    "Add a line from the current point to (x, y)."),
        method_fast("curve_to", ostra_curve_to,
                    "curve_to($self, x1, y1, x2, y2, x3, y3, /)\n--\n\n"
                    "Add a cubic Bezier spline from the current point to (x3, y3),\n"
                    "with (x1, y1) and (x2, y2) as control points."),
        method_fast("rel_move_to", ostra_rel_move_to,
                    "rel_move_to($self, dx, dy, /)\n--\n\n"
                    "Begin a new sub-path at the current point moved by (dx, dy)."),
        method_fast("rel_line_to", ostra_rel_line_to,
                    "rel_line_to($self, dx, dy, /)\n--\n\n"
                    "Add a line from the current point to the point moved by (dx, dy)."),
        method_fast("rel_curve_to", ostra_rel_curve_to,
                    "rel_curve_to($self, dx1, dy1, dx2, dy2, dx3, dy3, /)\n--\n\n"
                    "Add a cubic Bezier spline like curve_to(), with every point\n"
                    "relative to the current point."),
        method_fast("rectangle", ostra_rectangle,
                    "rectangle($self, x, y, width, height, /)\n--\n\n"
                    "Add a closed sub-path for the rectangle at (x, y) of the given size."),
        method_fast("arc", ostra_arc,
                    "arc($self, xc, yc, radius, angle1, angle2, /)\n--\n\n"
                    "Add a circular arc around (xc, yc) from angle1 to angle2 (radians),\n"
                    "in the direction of increasing angles."),
        method_fast("arc_negative", ostra_arc_negative,
                    "arc_negative($self, xc, yc, radius, angle1, angle2, /)\n--\n\n"
                    "Add a circular arc around (xc, yc) from angle1 to angle2 (radians),\n"
                    "in the direction of decreasing angles."),
        method_noargs("fill_extents", ostra_fill_extents,
                      "fill_extents($self, /)\n--\n\n"
                      "Return (x1, y1, x2, y2), the user-space box fill() would cover."),
        method_noargs("stroke_extents", ostra_stroke_extents,
                      "stroke_extents($self, /)\n--\n\n"
                      "Return (x1, y1, x2, y2), the user-space box stroke() would cover."),
        method_noargs("path_extents", ostra_path_extents,
                      "path_extents($self, /)\n--\n\n"
                      "Return (x1, y1, x2, y2), the user-space box of the current path."),
        method_fast("in_fill", ostra_in_fill,
                    "in_fill($self, x, y, /)\n--\n\n"
                    "Return whether (x, y) is inside the area fill() would cover."),
        method_fast("in_stroke", ostra_in_stroke,
                    "in_stroke($self, x, y, /)\n--\n\n"
                    "Return whether (x, y) is inside the area stroke() would cover."),
        method_noargs("copy_path", ostra_copy_path,
                      "copy_path($self, /)\n--\n\n"
                      "Return a copy of the current path as a Path in user space."),
        method_noargs("copy_path_flat", ostra_copy_path_flat,
                      "copy_path_flat($self, /)\n--\n\n"
                      "Return a copy of the current path with curves flattened into lines\n"
                      "within the tolerance."),
        method_fast("append_path", ostra_append_path,
                    "append_path($self, path, /)\n--\n\n"
                    "Append the Path path to the current path."),
        method_noargs("get_current_point", ostra_get_current_point,
                      "get_current_point($self, /)\n--\n\n"
                      "Return the current point (x, y) in user space, (0.0, 0.0) if none."),
        method_noargs("has_current_point", ostra_has_current_point,
                      "has_current_point($self, /)\n--\n\n"
                      "Return whether a current point is defined."),
    };
    return methods;
}
