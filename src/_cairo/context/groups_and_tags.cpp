// cairo.Context: groups, the target surfaces, and tags.
#include "core/python.hpp"
#include "context/context.hpp"
#include "core/args.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "patterns/pattern.hpp"
#include "surfaces/surface.hpp"

#include <span>

namespace {

using Utf8 = PyMemBuffer<char>;

// Groups are made from, and give back to, the target: they are held as
// drawing is, without releasing the thread state.
template <typename F>
PyObject *group_call(OstraContext *self, F &&fn)
{
    // The status is copied out here so that the exception can be raised after the hold has ended.
    cairo_status_t status;
    {
        DrawingHeld held(self->ctx);
        // A failed hold returns before fn runs, so the context is left untouched.
        if (!held)
            return nullptr;
        fn(self->ctx);
        // Read inside the hold: once it ends, another thread may use the context and change its
        // status.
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
    // The "i" format writes a plain C int, so the value stays an int until the switch below has
    // shown that it names a content.
    int content;
    if (!parse_args(args, nargs, "i:Context.push_group_with_content", &content))
        return nullptr;
    // cairo asserts on a content it does not know instead of reporting it.
    switch (content) {
    // The only values that pass are 0x1000, 0x2000 and 0x3000. Any other int, such as 0 or 0x4000,
    // goes to the default branch.
    case CAIRO_CONTENT_COLOR:
    case CAIRO_CONTENT_ALPHA:
    case CAIRO_CONTENT_COLOR_ALPHA:
        break;
    default:
        // Raised before the context is held, so cairo never sees the value and the context does
        // not go into an error state.
        raise_status(CAIRO_STATUS_INVALID_CONTENT);
        return nullptr;
    }
    // The content is captured by value, and the cast relies on the switch above having let through
    // nothing but enumerators.
    return group_call(self, [content](cairo_t *ctx) {
        cairo_push_group_with_content(ctx, static_cast<cairo_content_t>(content));
    });
}

// The pattern carries the error of a pop without a push; the factory raises it.
PyObject *ostra_pop_group(OstraContext *self, PyObject *)
{
    cairo_pattern_t *group;
    {
        DrawingHeld held(self->ctx);
        if (!held)
            return nullptr;
        // cairo hands the caller a reference to the pattern, and on failure returns a pattern in
        // error rather than null, so there is always something to pass on.
        group = cairo_pop_group(self->ctx);
    }
    // Runs after the hold has ended. Nothing here destroys the pattern, so its reference goes to
    // the factory.
    return OstraPattern_FromPattern(group, nullptr);
}

// Reads no status: an unmatched pop is raised by the next method that does.
PyObject *ostra_pop_group_to_source(OstraContext *self, PyObject *)
{
    // Without an inner block, this hold lasts until the function returns.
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
    // Set only by the lambda, so it may be read only when with_held has succeeded.
    cairo_surface_t *surface;
    if (!with_held(self->ctx,
                   [&surface](cairo_t *ctx) { surface = cairo_surface_reference(Fn(ctx)); }))
        return nullptr;
    // The reference taken under the hold is not dropped here; it goes to the new Surface.
    return OstraSurface_FromSurface(surface, nullptr);
}

PyObject *ostra_get_group_target(OstraContext *self, PyObject *)
{
    return held_surface<cairo_get_group_target>(self);
}

PyObject *ostra_get_target(OstraContext *self, PyObject *)
{
    return held_surface<cairo_get_target>(self);
}

PyObject *ostra_tag_begin(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    char *tag_name, *attributes;
    if (!parse_args(args, nargs, "eses:Context.tag_begin", "utf-8", &tag_name, "utf-8",
                    &attributes))
        return nullptr;
    // Ownership starts only once parsing has succeeded and both pointers are set. From here every
    // return frees the strings, including the one for a failed hold.
    Utf8 owned_tag_name(tag_name);
    Utf8 owned_attributes(attributes);
    cairo_status_t status;
    {
        DrawingHeld held(self->ctx);
        if (!held)
            return nullptr;
        // Other Python threads may run during this call, so it touches only the context, which
        // stays held, and two buffers that this frame owns. No Python object may be used inside
        // the lambda.
        without_thread_state([&] { cairo_tag_begin(self->ctx, tag_name, attributes); });
        // The thread state is back by now, but the context is still held, so this is the status
        // that cairo_tag_begin left.
        status = cairo_status(self->ctx);
    }
    // cairo has returned and no longer needs the strings. After these two resets tag_name and
    // attributes dangle and must not be read.
    owned_tag_name.reset();
    owned_attributes.reset();
    return none_or_raise(status);
}

PyObject *ostra_tag_end(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    char *tag_name;
    if (!parse_args(args, nargs, "es:Context.tag_end", "utf-8", &tag_name))
        return nullptr;
    // Taken over right after parsing, so that a failed hold below still frees the name.
    Utf8 owned_tag_name(tag_name);
    cairo_status_t status;
    {
        DrawingHeld held(self->ctx);
        if (!held)
            return nullptr;
        // As in ostra_tag_begin, the lambda may use only the held context and the owned buffer
        // while the thread state is released.
        without_thread_state([&] { cairo_tag_end(self->ctx, tag_name); });
        status = cairo_status(self->ctx);
    }
    owned_tag_name.reset();
    return none_or_raise(status);
}

} // namespace

std::span<const PyMethodDef> context_group_methods()
{
    // Static because the returned span only points at the array, which must outlive the call.
    // There is no closing null entry: the span's size marks the end.
    static const PyMethodDef methods[] = {
        method_noargs("push_group", ostra_push_group,
                      "push_group($self, /)\n--\n\n"
                      "Redirect drawing to a temporary group surface, saving the state."),
        method_fast("push_group_with_content", ostra_push_group_with_content,
                    "push_group_with_content($self, content, /)\n--\n\n"
                    "Redirect drawing to a temporary group surface of the given Content."),
        method_noargs("pop_group", ostra_pop_group,
                      "pop_group($self, /)\n--\n\n"
                      "End the group begun by push_group() and return it as a SurfacePattern,\n"
                      "restoring the state."),
        method_noargs("pop_group_to_source", ostra_pop_group_to_source,
                      "pop_group_to_source($self, /)\n--\n\n"
                      "End the group begun by push_group() and make it the source."),
        method_noargs("get_group_target", ostra_get_group_target,
                      "get_group_target($self, /)\n--\n\n"
                      "Return the Surface drawn on now: the current group's or the target."),
        method_noargs("get_target", ostra_get_target,
                      "get_target($self, /)\n--\n\n"
                      "Return the target Surface the context was made for."),
        method_fast("tag_begin", ostra_tag_begin,
                    "tag_begin($self, tag_name, attributes, /)\n--\n\n"
                    "Open the tag tag_name with the attributes string, for PDF structure\n"
                    "and links."),
        method_fast("tag_end", ostra_tag_end,
                    "tag_end($self, tag_name, /)\n--\n\n"
                    "Close the innermost open tag, which must be tag_name."),
    };
    return methods;
}
