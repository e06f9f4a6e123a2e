// cairo.Context: building the path, copying and appending it, and asking
// about it (extents, hit tests, the current point).
#include "core/python.hpp"
#include "context/context.hpp"
#include "context/device_range.hpp"
#include "core/args.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "values/path.hpp"

#include <cmath>
#include <span>
#include <utility>

namespace {

PyObject *ostra_new_path(OstraContext *self, PyObject *) { return call_noargs<cairo_new_path, false, true>(self); }

PyObject *ostra_new_sub_path(OstraContext *self, PyObject *) { return call_noargs<cairo_new_sub_path, false, true>(self); }

PyObject *ostra_close_path(OstraContext *self, PyObject *) { return call_noargs<cairo_close_path, true>(self); }

// Adds to the path of the held context with add(ctx) when in_range(range,
// ctx) finds every point it adds in range, then raises the context's
// status. A context in error, or a relative call without a current point,
// adds nothing and reports cairo's status instead. Only an add that
// Detaches lets the thread state go.
template <bool Relative = false, bool Detaches = false, typename InRange, typename Add>
PyObject *add_to_path(OstraContext *self, const char *call, InRange &&in_range, Add &&add)
{
    // Stays at success unless adding runs the add; a refused call returns before this is read.
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    // Has no value until adding runs, so it is read only after the hold is known to have
    // succeeded.
    bool refused;
    auto adding = [&](cairo_t *ctx) {
        // The range is tested first, but a failed test counts only if cairo would really have
        // added the points. For example, rel_line_to on an empty path may fail the test, yet
        // without a current point it is not refused: add runs, and cairo's own error is what the
        // caller sees.
        refused = !in_range(DeviceRange(ctx), ctx) && cairo_status(ctx) == CAIRO_STATUS_SUCCESS &&
                  (!Relative || cairo_has_current_point(ctx));
        if (!refused) {
            add(ctx);
            // Read in the same hold as the add, so the status belongs to this call and not to
            // another thread's.
            status = cairo_status(ctx);
        }
    };
    // Both helpers get the same lambda and differ only in how the context is held. An add that
    // calls without_thread_state must therefore set Detaches, as append_path does.
    if (!(Detaches ? with_context_held<Reads::device_space>(self->ctx, adding)
                   : with_context_held_briefly<Reads::device_space>(self->ctx, adding)))
        return nullptr;
    // The refusal is raised here, after the hold has ended, and not inside the lambda.
    if (refused) {
        DeviceRange::raise(call);
        return nullptr;
    }
    return none_or_raise(status);
}

// The user-space point an offset from the current point reaches.
std::pair<double, double> offset_point(cairo_t *ctx, double dx, double dy)
{
    double x, y;
    // Without a current point cairo gives (0, 0), so the result is then just (dx, dy). That does
    // no harm because add_to_path ignores a failed range test in this case.
    cairo_get_current_point(ctx, &x, &y);
    // From a current point of (10, 20), an offset of (5, -3) reaches (15, 17).
    return {x + dx, y + dy};
}

template <void (*Fn)(cairo_t *, double, double)>
PyObject *to_point(OstraContext *self, PyObject *const *args, Py_ssize_t nargs,
                   parsing::Format<double *, double *> format, const char *call)
{
    double x, y;
    if (!parse_args(args, nargs, format, &x, &y))
        return nullptr;
    // The same x and y are tested and then added within one hold, so the transformation cannot
    // change between the test and the add.
    return add_to_path(
        self, call, [x, y](const DeviceRange &range, cairo_t *) { return range.holds(x, y); },
        [x, y](cairo_t *ctx) { Fn(ctx, x, y); });
}

template <void (*Fn)(cairo_t *, double, double)>
PyObject *by_offset(OstraContext *self, PyObject *const *args, Py_ssize_t nargs,
                    parsing::Format<double *, double *> format, const char *call)
{
    double dx, dy;
    if (!parse_args(args, nargs, format, &dx, &dy))
        return nullptr;
    // The true argument makes add_to_path look for a current point before refusing, so that a
    // missing one is reported by cairo and not as a range error.
    return add_to_path<true>(
        self, call,
        [dx, dy](const DeviceRange &range, cairo_t *ctx) {
            // The test needs the point that is reached, while Fn below gets the bare offset
            // because cairo adds the current point itself. The point is read under the hold, since
            // another thread could move it before then.
            auto [x, y] = offset_point(ctx, dx, dy);
            return range.holds(x, y);
        },
        [dx, dy](cairo_t *ctx) { Fn(ctx, dx, dy); });
}

PyObject *ostra_move_to(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    // The name after the colon in the format is for argument errors; the separate call string is
    // for range errors. Keep the two in step when adding a method.
    return to_point<cairo_move_to>(self, args, nargs, "dd:Context.move_to", "Context.move_to()");
}

PyObject *ostra_line_to(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return to_point<cairo_line_to>(self, args, nargs, "dd:Context.line_to", "Context.line_to()");
}

PyObject *ostra_rel_move_to(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return by_offset<cairo_rel_move_to>(self, args, nargs, "dd:Context.rel_move_to",
                                        "Context.rel_move_to()");
}

PyObject *ostra_rel_line_to(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return by_offset<cairo_rel_line_to>(self, args, nargs, "dd:Context.rel_line_to",
                                        "Context.rel_line_to()");
}

// Control points count: cairo keeps them in the path as they are.
template <void (*Fn)(cairo_t *, double, double, double, double, double, double), bool Relative>
PyObject *curve(OstraContext *self, PyObject *const *args, Py_ssize_t nargs, parsing::Format<double *, double *, double *, double *, double *, double *> format,
                const char *call)
{
    // The lambdas below refer to this array instead of copying it, which works because add_to_path
    // runs them before it returns.
    double p[6];
    if (!parse_args(args, nargs, format, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]))
        return nullptr;
    return add_to_path<Relative>(
        self, call,
        [&p](const DeviceRange &range, cairo_t *ctx) {
            // All three points are measured from the same current point, not from one another.
            // With a current point of (10, 10) and p = {1, 2, 3, 4, 5, 6}, the points tested are
            // (11, 12), (13, 14) and (15, 16). An absolute curve uses a base of (0, 0), which
            // leaves its coordinates as given.
            auto [x, y] = Relative ? offset_point(ctx, 0, 0) : std::pair{0.0, 0.0};
            return range.holds(x + p[0], y + p[1]) && range.holds(x + p[2], y + p[3]) &&
                   range.holds(x + p[4], y + p[5]);
        },
        [&p](cairo_t *ctx) { Fn(ctx, p[0], p[1], p[2], p[3], p[4], p[5]); });
}

PyObject *ostra_curve_to(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return curve<cairo_curve_to, false>(self, args, nargs, "dddddd:Context.curve_to",
                                        "Context.curve_to()");
}

PyObject *ostra_rel_curve_to(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    // The true must go with the relative cairo function: with false, the offsets would be tested
    // as if they were absolute points.
    return curve<cairo_rel_curve_to, true>(self, args, nargs, "dddddd:Context.rel_curve_to",
                                           "Context.rel_curve_to()");
}

// cairo traces every turn of an arc (up to 65,536), and filling n turns
// costs about n squared: 1,000 turns of a large circle take minutes.
// Beyond this many, whole turns are left out two at a time, which keeps
// what fills (the winding's parity, and a winding that is not zero) and an
// undashed stroke; a dashed stroke depends on every turn, so an arc beyond
// it is refused while a dash is set.
constexpr double arc_turn_bound = 16;

// The span of an arc with whole turns beyond the bound left out two at a
// time; the span is finite and positive.
double bounded_arc_span(double span)
{
    constexpr double turn = 2 * M_PI;
    // An arc of exactly 16 turns is still drawn as given.
    if (span <= arc_turn_bound * turn)
        return span;
    // The part of a turn left over decides where the arc ends, so it is kept apart and added back
    // unchanged.
    double part = std::fmod(span, turn);
    // The division can land slightly off a whole number, so it is rounded before its parity is
    // taken below.
    double turns = std::round((span - part) / turn);
    // Keeps 16 turns, plus one more if the count left out would otherwise be odd. A span of 21.25
    // turns has a part of 0.25 and 21 whole turns; fmod(5, 2) is 1, so 17.25 turns remain and 4
    // are dropped. A span of 20.25 turns becomes 16.25. The result is always below about 18 turns.
    return part + (arc_turn_bound + std::fmod(turns - arc_turn_bound, 2.0)) * turn;
}

// Direction is 1 for cairo_arc, -1 for cairo_arc_negative.
template <void (*Fn)(cairo_t *, double, double, double, double, double), int Direction>
PyObject *arc(OstraContext *self, PyObject *const *args, Py_ssize_t nargs, parsing::Format<double *, double *, double *, double *, double *> format,
              const char *call)
{
    double xc = 0, yc = 0, radius = 0, angle1 = 0, angle2 = 0;
    if (!parse_args(args, nargs, format, &xc, &yc, &radius, &angle1, &angle2))
        return nullptr;
    // Multiplying by Direction makes the span positive when the angles run the way the arc is
    // drawn. A negative span is left alone here, because cairo itself moves angle2 by whole turns
    // until it lies on the right side of angle1.
    double span = (angle2 - angle1) * Direction;
    // bounded_arc_span needs a finite span, so infinite or NaN angles, and a difference that
    // overflows, leave the angles as they came.
    bool bounded = std::isfinite(span) && span > arc_turn_bound * 2 * M_PI;
    // Only angle2 moves, and by an even number of whole turns, so the arc keeps its start and its
    // end point. For cairo_arc from 0 to 41 pi the span is 20.5 turns, which becomes 16.5, so
    // angle2 is 33 pi. For cairo_arc_negative from 0 to -41 pi it becomes -33 pi.
    if (bounded)
        angle2 = angle1 + Direction * bounded_arc_span(span);
    return add_to_path(
        self, call,
        [&](const DeviceRange &range, cairo_t *ctx) {
            // The dash is part of the context's state, so it is looked at under the hold, right
            // before the add. A context already in error is not refused here, which leaves cairo's
            // status to be reported.
            if (bounded && cairo_get_dash_count(ctx) > 0 &&
                cairo_status(ctx) == CAIRO_STATUS_SUCCESS) {
                PyErr_Format(PyExc_ValueError,
                             "%s: an arc of more than %d turns cannot be dashed (its dashes "
                             "depend on every turn)",
                             call, static_cast<int>(arc_turn_bound));
                return false;
            }
            // cairo adds only the centre for a radius that is not positive.
            return radius <= 0 ? range.holds(xc, yc) : range.holds_circle(xc, yc, radius);
        },
        [&](cairo_t *ctx) { Fn(ctx, xc, yc, radius, angle1, angle2); });
}

PyObject *ostra_arc(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return arc<cairo_arc, 1>(self, args, nargs, "ddddd:Context.arc", "Context.arc()");
}

PyObject *ostra_arc_negative(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    // The -1 must go with cairo_arc_negative. With 1, an arc from 0 to -41 pi would have a
    // negative span, would not be bounded, and would reach cairo with all its turns.
    return arc<cairo_arc_negative, -1>(self, args, nargs, "ddddd:Context.arc_negative",
                                       "Context.arc_negative()");
}

PyObject *ostra_rectangle(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    double x, y, width, height;
    if (!parse_args(args, nargs, "dddd:Context.rectangle", &x, &y, &width, &height))
        return nullptr;
    // The box is tested as a whole before anything is added, so a refused rectangle leaves no part
    // of itself in the path.
    return add_to_path(
        self, "Context.rectangle()",
        [&](const DeviceRange &range, cairo_t *) { return range.holds_box(x, y, width, height); },
        [&](cairo_t *ctx) { cairo_rectangle(ctx, x, y, width, height); });
}

template <cairo_path_t *(*Fn)(cairo_t *)>
PyObject *copied_path(OstraContext *self)
{
    cairo_path_t *path;
    // Copying, and above all flattening, takes longer as the path grows, so other Python threads
    // may run meanwhile. The context stays held throughout, which keeps the path from changing
    // while cairo walks it.
    if (!with_context_held<Reads::device_space>(self->ctx, [&path](cairo_t *ctx) {
            path = without_thread_state([ctx] { return Fn(ctx); });
        }))
        return nullptr;
    // cairo reports a failed copy in the status field of the path it returns, so no context status
    // is read here. The path goes to the factory as it is, error or not, and is not destroyed
    // here.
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
    // The "O!" format checks the type, which the cast below depends on, and gives a borrowed
    // reference: the caller's arguments keep the Path alive during the call.
    if (!parse_args(args, nargs, "O!:Context.append_path", &OstraPath_Type, &path))
        return nullptr;
    // This points into the Path object and is not a copy, so it may be used only while that object
    // lives. It can be null.
    const cairo_path_t *data = reinterpret_cast<OstraPath *>(path)->path;
    auto in_range = [data](const DeviceRange &range, cairo_t *) {
        // A path made by the allocator alone has no cairo path: cairo reports it.
        for (int i = 0; data && i < data->num_data; i += data->data[i].header.length) {
            // An element is one header followed by its points, and its length counts the header
            // too, so the points start at 1. A move has length 2, a curve 4 and a close 1, which
            // has no points to test. For a move, a line and a close, i takes the values 0, 2 and 4
            // and the loop ends at 5. Control points of curves are tested like end points.
            for (int j = 1; j < data->data[i].header.length; j++) {
                // One point out of range refuses the whole path before cairo has appended any of
                // it.
                if (!range.holds(data->data[i + j].point.x, data->data[i + j].point.y))
                    return false;
            }
        }
        return true;
    };
    // The first argument is false because a Path holds absolute user-space points. The second is
    // true because the add below releases the thread state, which calls for the fuller hold in
    // add_to_path.
    return add_to_path<false, true>(self, "Context.append_path()", in_range, [data](cairo_t *ctx) {
        // Only the append runs without the thread state, since its cost grows with the path; the
        // range test before it keeps the thread state. The lambda takes the two raw pointers and
        // touches no Python object.
        without_thread_state([ctx, data] { cairo_append_path(ctx, data); });
    });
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
    // No status is read after the call, unlike in the methods that add to the path. x and y are
    // set by the lambda, so they are used only if the hold succeeded.
    if (!with_context_held<Reads::device_space>(
            self->ctx, [&](cairo_t *ctx) { cairo_get_current_point(ctx, &x, &y); }))
        return nullptr;
    // The tuple is built after the hold has ended, from the copied numbers.
    return float_pair(x, y);
}

PyObject *ostra_has_current_point(OstraContext *self, PyObject *)
{
    // Needed beside get_current_point, whose (0.0, 0.0) can mean either no current point or one at
    // the origin.
    return bool_if_success<cairo_has_current_point>(self);
}

} // namespace

std::span<const PyMethodDef> context_path_methods()
{
    // Static for the same reason as any table returned through a span: the span does not own the
    // entries. Its size comes from the array, so a new entry needs no count to be updated and no
    // null entry at the end.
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
