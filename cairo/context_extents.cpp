// Context methods that measure and hit-test, manage groups, hand out the
// target surfaces, copy and append paths, list the clip, mask and tag.
#include "internal.hpp"

namespace {

using Utf8 = PyMemBuffer<char>;

// The result holds two corners, not a corner and a size: a path that is a 30 by 40 rectangle at
// (10, 20) has fill extents (10, 20, 40, 60).
template <void (*Fn)(cairo_t *, double *, double *, double *, double *)>
PyObject *extents(OstraContext *self)
{
    double x1, y1, x2, y2;
    cairo_status_t status;
    // The numbers and the status are set only inside the callback, so a false result returns
    // before they are read. Reading the status under the same hold ties it to this call.
    if (!with_held(self->ctx, [&](cairo_t *ctx) {
            Fn(ctx, &x1, &y1, &x2, &y2);
            status = cairo_status(ctx);
        }))
        return nullptr;
    if (status_failed(status))
        return nullptr;
    return Py_BuildValue("(dddd)", x1, y1, x2, y2);
}

PyObject *ostra_clip_extents(OstraContext *self, PyObject *) { return extents<cairo_clip_extents>(self); }
PyObject *ostra_fill_extents(OstraContext *self, PyObject *) { return extents<cairo_fill_extents>(self); }
// Counts the line width, which path_extents ignores. With no transformation, a line from (0, 0) to
// (10, 0) with width 2 and butt caps has path extents (0, 0, 10, 0) but stroke extents (0, -1, 10,
// 1).
PyObject *ostra_stroke_extents(OstraContext *self, PyObject *) { return extents<cairo_stroke_extents>(self); }
PyObject *ostra_path_extents(OstraContext *self, PyObject *) { return extents<cairo_path_extents>(self); }

PyObject *ostra_in_clip(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    double x, y;
    if (!parse_args(args, nargs, "dd:Context.in_clip", &x, &y))
        return nullptr;
    // cairo answers false on a context in an error state; no status is read.
    cairo_bool_t inside;
    if (!with_held(self->ctx, [&](cairo_t *ctx) {
            // The thread state is given up only for the cairo call and inside the hold, so other
            // Python threads can run while the context stays held.
            inside = without_thread_state([&] { return cairo_in_clip(ctx, x, y); });
        }))
        return nullptr;
    return PyBool_FromLong(inside);
}

// Unlike in_clip, this reads the status: a test that failed would otherwise look like a plain
// False.
template <cairo_bool_t (*Fn)(cairo_t *, double, double)>
PyObject *hit_test(OstraContext *self, PyObject *const *args, Py_ssize_t nargs, const char *format)
{
    double x, y;
    if (!parse_args(args, nargs, format, &x, &y))
        return nullptr;
    cairo_bool_t inside;
    cairo_status_t status;
    if (!with_held(self->ctx, [&](cairo_t *ctx) {
            inside = Fn(ctx, x, y);
            status = cairo_status(ctx);
        }))
        return nullptr;
    if (status_failed(status))
        return nullptr;
    return PyBool_FromLong(inside);
}

// Tests the path alone and not the clip, so a point inside the path answers True even where
// clipping would hide it.
PyObject *ostra_in_fill(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return hit_test<cairo_in_fill>(self, args, nargs, "dd:Context.in_fill");
}

PyObject *ostra_in_stroke(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return hit_test<cairo_in_stroke>(self, args, nargs, "dd:Context.in_stroke");
}

// Groups are made from, and give back to, the target: they are held as
// drawing is, without releasing the thread state.
template <typename F>
PyObject *group_call(OstraContext *self, F &&fn)
{
    // The inner block ends the hold before none_or_raise runs, so the exception is raised with
    // nothing held. The status is still read inside, right after the call.
    cairo_status_t status;
    {
        DrawingHeld held(self->ctx);
        if (!held)
            return nullptr;
        fn(self->ctx);
        status = cairo_status(self->ctx);
    }
    return none_or_raise(status);
}

PyObject *ostra_push_group(OstraContext *self, PyObject *)
{
    return group_call(self, cairo_push_group);
}

PyObject *ostra_push_group_with_content(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    int content;
    if (!parse_args(args, nargs, "i:Context.push_group_with_content", &content))
        return nullptr;
    // cairo asserts on a content it does not know instead of reporting it.
    switch (content) {
    // Only these three values reach cairo. Content 0, for example, falls to the default case and
    // raises while the context is still untouched.
    case CAIRO_CONTENT_COLOR:
    case CAIRO_CONTENT_ALPHA:
    case CAIRO_CONTENT_COLOR_ALPHA:
        break;
    default:
        // Called for the exception it sets; its result is not needed because this status is an
        // error.
        Ostra_Check_Status(CAIRO_STATUS_INVALID_CONTENT);
        return nullptr;
    }
    return group_call(self, [content](cairo_t *ctx) {
        cairo_push_group_with_content(ctx, static_cast<cairo_content_t>(content));
    });
}

// The pattern carries the error of a pop without a push; the factory raises it.
PyObject *ostra_pop_group(OstraContext *self, PyObject *)
{
    // The pop returns a reference that belongs to the caller. It is kept past the end of the hold
    // and handed to the factory with nothing held.
    cairo_pattern_t *group;
    {
        DrawingHeld held(self->ctx);
        if (!held)
            return nullptr;
        group = cairo_pop_group(self->ctx);
    }
    return OstraPattern_FromPattern(group, nullptr);
}

// Reads no status: an unmatched pop is raised by the next method that does.
PyObject *ostra_pop_group_to_source(OstraContext *self, PyObject *)
{
    // Kept to the end of the function, as nothing is raised after the call that would need it
    // dropped earlier.
    DrawingHeld held(self->ctx);
    if (!held)
        return nullptr;
    cairo_pop_group_to_source(self->ctx);
    Py_RETURN_NONE;
}

// A surface the context holds, referenced before another thread can drop it.
template <cairo_surface_t *(*Fn)(cairo_t *)>
PyObject *held_surface(OstraContext *self)
{
    // cairo's getters return a borrowed pointer, so a reference is taken inside the hold.
    // OstraSurface_FromSurface then takes that reference over, so none is dropped here.
    cairo_surface_t *surface;
    if (!with_held(self->ctx,
                   [&surface](cairo_t *ctx) { surface = cairo_surface_reference(Fn(ctx)); }))
        return nullptr;
    return OstraSurface_FromSurface(surface, nullptr);
}

// With one group pushed this gives the group's surface, while get_target still gives the surface
// the context was made for. With no group both give the same surface.
PyObject *ostra_get_group_target(OstraContext *self, PyObject *)
{
    return held_surface<cairo_get_group_target>(self);
}

PyObject *ostra_get_target(OstraContext *self, PyObject *)
{
    return held_surface<cairo_get_target>(self);
}

template <cairo_path_t *(*Fn)(cairo_t *)>
PyObject *copied_path(OstraContext *self)
{
    // No context status is read: cairo records a failed copy in the returned path itself, which
    // goes to the factory as it is, after the hold has ended.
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

// Curves come back as runs of straight segments, so the result has no curve elements, unlike that
// of copy_path.
PyObject *ostra_copy_path_flat(OstraContext *self, PyObject *)
{
    return copied_path<cairo_copy_path_flat>(self);
}

PyObject *ostra_append_path(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *path;
    if (!parse_args(args, nargs, "O!:Context.append_path", &OstraPath_Type, &path))
        return nullptr;
    // Borrowed from the path object, which the caller's arguments keep alive until this method
    // returns.
    const cairo_path_t *data = reinterpret_cast<OstraPath *>(path)->path;
    return context_call<true>(self, [data](cairo_t *ctx) { cairo_append_path(ctx, data); });
}

using RectangleListHandle = CairoHandle<cairo_rectangle_list_t, cairo_rectangle_list_destroy>;

// Only the list's own status counts, not the context's.
PyObject *ostra_copy_clip_rectangle_list(OstraContext *self, PyObject *)
{
    cairo_rectangle_list_t *copied;
    if (!with_held(self->ctx,
                   [&copied](cairo_t *ctx) { copied = cairo_copy_clip_rectangle_list(ctx); }))
        return nullptr;
    // The list is a copy of its own, so it can be read after the hold has ended. The handle frees
    // it on every return below, including those in the middle of the loop. A clip that cannot be
    // expressed as rectangles shows up as an error in the list's status.
    RectangleListHandle rectangles(copied);
    if (Ostra_Check_Status(rectangles.get()->status))
        return nullptr;
    int count = rectangles.get()->num_rectangles;
    // Slots start out null and are filled in order. If a record fails, the partly filled list is
    // released, which Python allows. A count of zero gives an empty list.
    Ref list(PyList_New(count));
    if (!list)
        return nullptr;
    for (int i = 0; i < count; i++) {
        const cairo_rectangle_t &r = rectangles.get()->rectangles[i];
        Ref values(Py_BuildValue("(dddd)", r.x, r.y, r.width, r.height));
        if (!values)
            return nullptr;
        PyObject *record =
            PyObject_Call(reinterpret_cast<PyObject *>(&OstraRectangle_Type), values.get(), nullptr);
        if (!record)
            return nullptr;
        // Takes over the reference to record, so it must not be released here as well.
        PyList_SET_ITEM(list.get(), i, record);
    }
    return list.release();
}

PyObject *ostra_tag_begin(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    char *tag_name, *attributes;
    if (!parse_args(args, nargs, "eses:Context.tag_begin", "utf-8", &tag_name, "utf-8",
                    &attributes))
        return nullptr;
    // The "es" format allocates a new buffer for each string, so both get owners straight after
    // parsing. If the hold fails, the owners free them.
    Utf8 owned_tag_name(tag_name);
    Utf8 owned_attributes(attributes);
    cairo_status_t status;
    {
        DrawingHeld held(self->ctx);
        if (!held)
            return nullptr;
        // Can run without the thread state because the strings are private copies and no Python
        // object is touched.
        without_thread_state([&] { cairo_tag_begin(self->ctx, tag_name, attributes); });
        status = cairo_status(self->ctx);
    }
    // Frees the buffers before the status is raised, not at the end of the function.
    owned_tag_name.reset();
    owned_attributes.reset();
    return none_or_raise(status);
}

PyObject *ostra_tag_end(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    char *tag_name;
    if (!parse_args(args, nargs, "es:Context.tag_end", "utf-8", &tag_name))
        return nullptr;
    Utf8 owned_tag_name(tag_name);
    cairo_status_t status;
    {
        DrawingHeld held(self->ctx);
        if (!held)
            return nullptr;
        without_thread_state([&] { cairo_tag_end(self->ctx, tag_name); });
        status = cairo_status(self->ctx);
    }
    owned_tag_name.reset();
    return none_or_raise(status);
}

PyObject *ostra_mask(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *pattern;
    if (!parse_args(args, nargs, "O!:Context.mask", &OstraPattern_Type, &pattern))
        return nullptr;
    cairo_pattern_t *mask = reinterpret_cast<OstraPattern *>(pattern)->pattern;
    // The pattern is passed a second time outside the lambda, so that what is held for the drawing
    // covers the mask too.
    return context_draw(self, [mask](cairo_t *ctx) { cairo_mask(ctx, mask); }, mask);
}

PyObject *ostra_mask_surface(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *surface;
    // Both are optional and keep 0.0 when left out, which puts the mask's origin at the user-space
    // origin.
    double x = 0.0, y = 0.0;
    if (!parse_args(args, nargs, "O!|dd:Context.mask_surface", &OstraSurface_Type, &surface, &x,
                    &y))
        return nullptr;
    cairo_surface_t *mask = reinterpret_cast<OstraSurface *>(surface)->surface;
    // The surface goes in the last position, with null for the pattern, so it counts as a mask the
    // caller passed directly.
    return context_draw(
        self, [&](cairo_t *ctx) { cairo_mask_surface(ctx, mask, x, y); }, nullptr, mask);
}

// Has no end marker; one here would cut off the families joined after this one.
const PyMethodDef methods[] = {
    method_noargs("clip_extents", ostra_clip_extents),
    method_noargs("fill_extents", ostra_fill_extents),
    method_noargs("stroke_extents", ostra_stroke_extents),
    method_noargs("path_extents", ostra_path_extents),
    method_fast("in_clip", ostra_in_clip),
    method_fast("in_fill", ostra_in_fill),
    method_fast("in_stroke", ostra_in_stroke),
    method_noargs("push_group", ostra_push_group),
    method_fast("push_group_with_content", ostra_push_group_with_content),
    method_noargs("pop_group", ostra_pop_group),
    method_noargs("pop_group_to_source", ostra_pop_group_to_source),
    method_noargs("get_group_target", ostra_get_group_target),
    method_noargs("get_target", ostra_get_target),
    method_noargs("copy_path", ostra_copy_path),
    method_noargs("copy_path_flat", ostra_copy_path_flat),
    method_fast("append_path", ostra_append_path),
    method_noargs("copy_clip_rectangle_list", ostra_copy_clip_rectangle_list),
    method_fast("tag_begin", ostra_tag_begin),
    method_fast("tag_end", ostra_tag_end),
    method_fast("mask", ostra_mask),
    method_fast("mask_surface", ostra_mask_surface),
};

} // namespace

// constinit guarantees the span is set before any start-up code runs, so method_families in the
// context file can copy it whatever order the files are initialised in.
constinit const std::span<const PyMethodDef> context_extents_methods = methods;
