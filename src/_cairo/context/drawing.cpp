// cairo.Context: painting, filling, stroking, masking, clipping and pages, and
// what a drawing holds.
#include "core/python.hpp"
#include "context/context.hpp"
#include "context/device_range.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "devices/device.hpp"
#include "holding/hold_until_stable.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "patterns/pattern.hpp"
#include "surfaces/reach.hpp"
#include "surfaces/surface.hpp"
#include "surfaces/surface_life.hpp"
#include "values/records.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

namespace {

PyObject *ostra_paint(OstraContext *self, PyObject *) { return draw_noargs<cairo_paint>(self); }

PyObject *ostra_paint_with_alpha(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    double alpha;
    if (!parse_args(args, nargs, "d:Context.paint_with_alpha", &alpha))
        return nullptr;
    return context_draw(self, [alpha](cairo_t *ctx) { cairo_paint_with_alpha(ctx, alpha); });
}

PyObject *ostra_fill(OstraContext *self, PyObject *) { return draw_noargs<cairo_fill, Drawn::path>(self); }

PyObject *ostra_fill_preserve(OstraContext *self, PyObject *) { return draw_noargs<cairo_fill_preserve, Drawn::path>(self); }

PyObject *ostra_stroke(OstraContext *self, PyObject *) { return draw_noargs<cairo_stroke, Drawn::outline>(self); }

PyObject *ostra_stroke_preserve(OstraContext *self, PyObject *) { return draw_noargs<cairo_stroke_preserve, Drawn::outline>(self); }

PyObject *ostra_mask(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *pattern;
    if (!parse_args(args, nargs, "O!:Context.mask", &OstraPattern_Type, &pattern))
        return nullptr;
    cairo_pattern_t *mask = reinterpret_cast<OstraPattern *>(pattern)->pattern;
    return context_draw(self, [mask](cairo_t *ctx) { cairo_mask(ctx, mask); }, mask);
}

PyObject *ostra_mask_surface(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *surface;
    double x = 0.0, y = 0.0;
    if (!parse_args(args, nargs, "O!|dd:Context.mask_surface", &OstraSurface_Type, &surface, &x,
                    &y))
        return nullptr;
    cairo_surface_t *mask = reinterpret_cast<OstraSurface *>(surface)->surface;
    return context_draw(
        self, [&](cairo_t *ctx) { cairo_mask_surface(ctx, mask, x, y); }, nullptr, mask);
}

// A clip is written with each later drawing: on targets that keep drawings
// it is checked as a drawing of its path is.
template <void (*Fn)(cairo_t *)>
PyObject *clip_call(OstraContext *self)
{
    bool kept;
    if (!with_held(self->ctx, [&kept](cairo_t *ctx) {
            cairo_surface_type_t kind = cairo_surface_get_type(cairo_get_group_target(ctx));
            kept = kind == CAIRO_SURFACE_TYPE_SCRIPT || kind == CAIRO_SURFACE_TYPE_RECORDING ||
                   kind == CAIRO_SURFACE_TYPE_TEE;
        }))
        return nullptr;
    if (!kept)
        return call_noargs<Fn, true>(self);
    cairo_status_t status;
    {
        DrawingHeld held(self->ctx);
        if (!held || !held.marks_taken(Drawn::path))
            return nullptr;
        without_thread_state([ctx = self->ctx] { Fn(ctx); });
        status = cairo_status(self->ctx);
    }
    return none_or_raise(status);
}

PyObject *ostra_clip(OstraContext *self, PyObject *) { return clip_call<cairo_clip>(self); }

PyObject *ostra_clip_preserve(OstraContext *self, PyObject *) { return clip_call<cairo_clip_preserve>(self); }

PyObject *ostra_reset_clip(OstraContext *self, PyObject *) { return call_noargs<cairo_reset_clip, false>(self); }

PyObject *ostra_clip_extents(OstraContext *self, PyObject *) { return context_extents<cairo_clip_extents>(self); }

PyObject *ostra_in_clip(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    double x, y;
    if (!parse_args(args, nargs, "dd:Context.in_clip", &x, &y))
        return nullptr;
    // cairo answers false on a context in an error state; no status is read.
    cairo_bool_t inside;
    if (!with_context_held<Reads::device_space>(self->ctx, [&](cairo_t *ctx) {
            inside = without_thread_state([&] { return cairo_in_clip(ctx, x, y); });
        }))
        return nullptr;
    return PyBool_FromLong(inside);
}

using RectangleListHandle = CairoHandle<cairo_rectangle_list_t, cairo_rectangle_list_destroy>;

// Only the list's own status counts, not the context's.
PyObject *ostra_copy_clip_rectangle_list(OstraContext *self, PyObject *)
{
    cairo_rectangle_list_t *copied;
    if (!with_context_held<Reads::device_space>(
            self->ctx, [&copied](cairo_t *ctx) { copied = cairo_copy_clip_rectangle_list(ctx); }))
        return nullptr;
    RectangleListHandle rectangles(copied);
    if (raise_if_failed(rectangles.get()->status))
        return nullptr;
    int count = rectangles.get()->num_rectangles;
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
        PyList_SET_ITEM(list.get(), i, record);
    }
    return list.release();
}

PyObject *ostra_copy_page(OstraContext *self, PyObject *) { return draw_noargs<cairo_copy_page, Drawn::page>(self); }

PyObject *ostra_show_page(OstraContext *self, PyObject *) { return draw_noargs<cairo_show_page, Drawn::page>(self); }

} // namespace

std::span<const PyMethodDef> context_drawing_methods()
{
    static const PyMethodDef methods[] = {
        method_noargs("paint", ostra_paint,
                      "paint($self, /)\n--\n\n"
                      "Paint the current source everywhere within the current clip."),
        method_fast("paint_with_alpha", ostra_paint_with_alpha,
                    "paint_with_alpha($self, alpha, /)\n--\n\n"
                    "Paint the current source within the clip at constant opacity alpha."),
        method_noargs("fill", ostra_fill,
                      "fill($self, /)\n--\n\n"
                      "Fill the current path by the fill rule, then clear the path."),
        method_noargs("fill_preserve", ostra_fill_preserve,
                      "fill_preserve($self, /)\n--\n\n"
                      "Fill the current path by the fill rule and keep the path."),
        method_noargs("stroke", ostra_stroke,
                      "stroke($self, /)\n--\n\n"
                      "Stroke the current path with the line settings, then clear the path."),
        method_noargs("stroke_preserve", ostra_stroke_preserve,
                      "stroke_preserve($self, /)\n--\n\n"
                      "Stroke the current path with the line settings and keep the path."),
        method_noargs("clip", ostra_clip,
                      "clip($self, /)\n--\n\n"
                      "Intersect the clip with the current path, then clear the path."),
        method_noargs("clip_preserve", ostra_clip_preserve,
                      "clip_preserve($self, /)\n--\n\n"
                      "Intersect the clip with the current path and keep the path."),
        method_noargs("reset_clip", ostra_reset_clip,
                      "reset_clip($self, /)\n--\n\n"
                      "Reset the clip to the whole target surface."),
        method_noargs("copy_page", ostra_copy_page,
                      "copy_page($self, /)\n--\n\n"
                      "Emit the current page and keep its contents for the next page."),
        method_noargs("show_page", ostra_show_page,
                      "show_page($self, /)\n--\n\n"
                      "Emit the current page and start a blank one."),
        method_noargs("clip_extents", ostra_clip_extents,
                      "clip_extents($self, /)\n--\n\n"
                      "Return (x1, y1, x2, y2), the bounding box of the clip in user space."),
        method_fast("in_clip", ostra_in_clip,
                    "in_clip($self, x, y, /)\n--\n\n"
                    "Return whether the point (x, y) is inside the clip."),
        method_noargs("copy_clip_rectangle_list", ostra_copy_clip_rectangle_list,
                      "copy_clip_rectangle_list($self, /)\n--\n\n"
                      "Return the clip as a list of Rectangle in user space.\n\n"
                      "Raise cairo.Error if the clip is not representable as rectangles."),
        method_fast("mask", ostra_mask,
                    "mask($self, pattern, /)\n--\n\n"
                    "Paint the current source using the alpha channel of pattern as a mask."),
        method_fast("mask_surface", ostra_mask_surface,
                    "mask_surface($self, surface, surface_x=0.0, surface_y=0.0, /)\n--\n\n"
                    "Paint the current source using the alpha channel of surface, placed\n"
                    "at (surface_x, surface_y) in user space, as a mask."),
    };
    return methods;
}

DrawingHeld::DrawingHeld(cairo_t *ctx, cairo_pattern_t *mask, cairo_surface_t *mask_surface,
                         Drawn drawn)
    : ctx_(ctx)
{
    bool ends_page = drawn == Drawn::page;
    if (!mask && !mask_surface && !ends_page && hold_simple(drawn))
        return;
    cairo_surface_t *direct_mask = mask_surface;
    if (mask && cairo_pattern_get_type(mask) == CAIRO_PATTERN_TYPE_SURFACE)
        cairo_pattern_get_surface(mask, &mask_surface);
    // What the context reaches is read with it held (and the mask), then
    // everything is taken together in order; a source changed in between
    // means again, as do replicas and script targets read only once held.
    // As for a surface written: too many is refused, and the script devices
    // reached are settled.
    Reached reached{ctx, mask, mask_surface};
    if (!hold_until_stable(
            held_, reached, [=] { return reach(ctx, mask, mask_surface, ends_page); },
            {.too_many_message = too_many_reached_message},
            [](std::optional<Held> &held, const Reached &reached) {
                return devices_settle(held, reached.through.device_list());
            }))
        return;
    // Surfaces whose finish waits for pixel readers draw and are drawn from
    // no more, as finished ones.
    for (cairo_surface_t *surface : {reached.target, reached.source_surface, mask_surface}) {
        if (surface && surface_refused_as_finished(surface)) {
            held_.reset();
            return;
        }
    }
    if ((mask_surface || reached.source_surface) &&
        !sources_usable(reached, direct_mask, mask_surface)) {
        held_.reset();
        return;
    }
    keeps_drawing_ = reached.through.keeps_drawing;
    if (!mark_snapshots(reached, mask_surface)) {
        held_.reset();
        return;
    }
    if (ends_page) {
        bool frozen = surface_freeze_page_sources(cairo_get_target(ctx));
        for (cairo_surface_t *through : reached.through.surface_list())
            frozen = frozen && surface_freeze_page_sources(through);
        if (!frozen) {
            held_.reset();
            return;
        }
    }
    target_ = reached.target;
    raster_source_ =
        reached.source && cairo_pattern_get_type(reached.source) == CAIRO_PATTERN_TYPE_RASTER_SOURCE;
    surface_mask_ = mask_surface != nullptr;
    for (cairo_surface_t *used : {reached.source_surface, mask_surface})
        read_marks_ |= used ? recording_marks(used) : 0;
    auto pads_recording = [](cairo_pattern_t *pattern, cairo_surface_t *surface) {
        return pattern && surface && cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_RECORDING &&
               cairo_pattern_get_extend(pattern) == CAIRO_EXTEND_PAD;
    };
    pads_recording_ = pads_recording(reached.source, reached.source_surface) ||
                      pads_recording(mask, mask_surface);
    if (reached.through.device_count > 0) {
        int n = 0;
        for (cairo_surface_t *used : {reached.source_surface, mask_surface}) {
            if (used && cairo_surface_get_type(used) == CAIRO_SURFACE_TYPE_RECORDING)
                scripted_[n++] = used;
        }
    }
    // cairo's static patterns are solid colours.
    plain_ = !mask && !mask_surface && reached.target &&
             cairo_surface_get_type(reached.target) == CAIRO_SURFACE_TYPE_IMAGE &&
             (!reached.source || cairo_pattern_get_type(reached.source) == CAIRO_PATTERN_TYPE_SOLID);
    ok_ = true;
}

DrawingHeld::SimpleReach DrawingHeld::simple_reach(cairo_t *ctx)
{
    SimpleReach reach{cairo_get_group_target(ctx), {}, cairo_get_source(ctx)};
    reach.kind = cairo_surface_get_type(reach.target);
    // cairo's static patterns are solid colours shared by every context.
    if (cairo_pattern_get_reference_count(reach.source) == 0)
        reach.source = nullptr;
    if (reach.kind == CAIRO_SURFACE_TYPE_TEE || reach.kind == CAIRO_SURFACE_TYPE_SCRIPT ||
        (reach.source && cairo_pattern_get_type(reach.source) != CAIRO_PATTERN_TYPE_SOLID))
        reach.target = nullptr;
    return reach;
}

bool DrawingHeld::take_simple(const SimpleReach &reach)
{
    if (surface_life_sub_surface_of(reach.target) || surface_snapshotted(reach.target))
        return false;
    if (!surface_refused_as_finished(reach.target)) {
        target_ = reach.target;
        keeps_drawing_ = reach.kind == CAIRO_SURFACE_TYPE_RECORDING;
        plain_ = reach.kind == CAIRO_SURFACE_TYPE_IMAGE;
        simple_ = true;
        ok_ = true;
    }
    return true;
}

// Most drawings: a solid source on a target that writes nothing else and
// that no recording or document keeps as a snapshot. The
// context is waited for holding nothing, as in the first round of the
// general way, and what it reaches is read with it held, so it cannot
// change; the target and source are only tried, so no thread waits while
// holding, and a busy one means the general way.
bool DrawingHeld::hold_simple(Drawn drawn)
{
    if (!holds_nothing() || in_font_callback())
        return false;
#ifndef Py_GIL_DISABLED
    // With the interpreter's lock and the context's lock free, what the
    // context reaches is read before that lock is taken: no thread can
    // take it, or change the context, until this one lets the
    // interpreter's lock go (BriefHeld), which taking a free lock does not.
    if (!locks::taken(ctx_) && cairo_status(ctx_) == CAIRO_STATUS_SUCCESS) {
        SimpleReach reach = simple_reach(ctx_);
        if (!reach.target)
            return false;
        if (reach.kind == CAIRO_SURFACE_TYPE_IMAGE && hold_nothing_for_brief(reach, drawn))
            return true;
        held_.emplace(ctx_);
        return hold_reached(reach);
    }
#else
    (void)drawn;
#endif
    held_.emplace(ctx_);
    // A context in error draws nothing and reaches nothing.
    if (cairo_status(ctx_) != CAIRO_STATUS_SUCCESS) {
        ok_ = true;
        return true;
    }
    return hold_reached(simple_reach(ctx_));
}

bool DrawingHeld::hold_reached(const SimpleReach &reach)
{
    if (!reach.target || !held_->try_add(reach.target) ||
        (reach.source && !held_->try_add(reach.source)) || !take_simple(reach)) {
        held_.reset();
        return false;
    }
    if (!ok_)
        held_.reset();
    return true;
}

#ifndef Py_GIL_DISABLED
// A brief drawing keeps the interpreter's lock from here to its end and
// calls nothing back (see brief), so, as BriefHeld argues, the locks of
// the context, target and source need not be taken when no thread has
// them: none can take them meanwhile.
bool DrawingHeld::hold_nothing_for_brief(const SimpleReach &reach, Drawn drawn)
{
    if (locks::taken(reach.target) || (reach.source && locks::taken(reach.source)) ||
        !small_on(ctx_, reach.target, drawn) || !take_simple(reach))
        return false;
    unlocked_brief_ = ok_;
    return true;
}
#endif

// Where the interpreter has a lock, letting it go and taking it back costs
// more than filling or stroking a path of a few thousand pixels in one
// colour, and threads each drawing such paths would hand the lock over at
// every one. Such drawings keep it: a solid source on an image target, no
// mask, and a path whose device-space box, widened by the line for
// strokes, holds at most 128 by 128 pixels. cairo calls nothing of Python's
// for them and takes none of the locks a callback could keep.
bool DrawingHeld::brief(Drawn drawn) const
{
#ifdef Py_GIL_DISABLED
    (void)drawn;
    return false;
#else
    return unlocked_brief_ || (plain_ && small_on(ctx_, target_, drawn));
#endif
}

#ifndef Py_GIL_DISABLED
bool DrawingHeld::small_on(cairo_t *ctx, cairo_surface_t *target, Drawn drawn)
{
    if (drawn != Drawn::path && drawn != Drawn::outline)
        return false;
    double x1, y1, x2, y2;
    cairo_path_extents(ctx, &x1, &y1, &x2, &y2);
    cairo_matrix_t m;
    cairo_get_matrix(ctx, &m);
    double sx, sy;
    cairo_surface_get_device_scale(target, &sx, &sy);
    // The device-space box of the user-space box, from its half sides.
    double hw = (x2 - x1) / 2, hh = (y2 - y1) / 2;
    double width = 2 * (std::fabs(m.xx * hw) + std::fabs(m.xy * hh)) * std::fabs(sx);
    double height = 2 * (std::fabs(m.yx * hw) + std::fabs(m.yy * hh)) * std::fabs(sy);
    if (drawn == Drawn::outline) {
        // Joins and caps reach out by up to the miter limit times the line.
        double reach = cairo_get_line_width(ctx) * std::max(cairo_get_miter_limit(ctx), 1.0);
        width += reach * (std::fabs(m.xx) + std::fabs(m.xy)) * std::fabs(sx);
        height += reach * (std::fabs(m.yx) + std::fabs(m.yy)) * std::fabs(sy);
    }
    constexpr double most = 128.0;
    return width <= most && height <= most;
}
#endif

void DrawingHeld::drawn()
{
    for (cairo_surface_t *recording : scripted_) {
        if (recording)
            cairo_surface_flush(recording);
    }
}

bool DrawingHeld::marks_taken(Drawn drawn)
{
    unsigned marks = read_marks_;
    if (raster_source_ && (drawn == Drawn::outline || drawn == Drawn::glyphs))
        marks |= raster_outline;
    if (raster_source_ && surface_mask_)
        marks |= raster_masked;
    if (drawn == Drawn::glyphs) {
        unsigned font = text_font_mark(ctx_);
        if (read_marks_ & font) {
            PyErr_SetString(PyExc_ValueError,
                            "cairo cannot draw text with a source that replays text of the same "
                            "font matrix");
            return false;
        }
        marks |= font;
    }
    std::optional<XSpan> path;
    if (keeps_drawing_ && (drawn == Drawn::path || drawn == Drawn::outline) &&
        cairo_has_current_point(ctx_)) {
        // The device-space corners of the path's user-space box.
        double x1, y1, x2, y2;
        cairo_path_extents(ctx_, &x1, &y1, &x2, &y2);
        DeviceRange range(ctx_);
        auto [low, high] = std::minmax({range.device_x(x1, y1), range.device_x(x2, y1),
                                        range.device_x(x1, y2), range.device_x(x2, y2)});
        path = XSpan{low, high};
    }
    // A context in error has no target and draws nothing. Sub-surfaces
    // and replicas among the surfaces written move the path; a simple
    // target writes nothing else and is no sub-surface, so it takes a path
    // within the script range as it is, with nothing to keep.
    unsigned kept = pads_recording_ ? padded_recording : 0;
    bool nothing_to_mark = !marks && (!keeps_drawing_ || simple_) &&
                           (!path || !beyond_script_range_of(*path));
    return nothing_to_mark || !target_ ||
           ::marks_taken(target_, marks, kept, path ? &*path : nullptr);
}

bool DrawingHeld::sources_usable(const Reached &reached, cairo_surface_t *direct_mask,
                                 cairo_surface_t *mask_surface)
{
    if (direct_mask && surface_refused_as_source(direct_mask))
        return false;
    if (!reached.target)
        return true;
    // Patterns of target-less script surfaces made inside cairo (groups)
    // are clean on image and script targets only.
    cairo_surface_type_t kind = cairo_surface_get_type(reached.target);
    bool any_script_source = kind == CAIRO_SURFACE_TYPE_IMAGE || kind == CAIRO_SURFACE_TYPE_SCRIPT;
    for (cairo_surface_t *used : {mask_surface, reached.source_surface}) {
        if (used && ((!any_script_source && surface_refused_as_source(used)) ||
                     surface_refused_on(reached.target, used)))
            return false;
    }
    return true;
}

bool DrawingHeld::mark_snapshots(const Reached &reached, cairo_surface_t *mask_surface)
{
    if (!reached.target || !(reached.through.keeps_drawing || surface_is_document(reached.target) ||
                             std::ranges::any_of(reached.through.surface_list(), surface_is_document)))
        return true;
    // cairo snapshots a sub-surface's parent along with it; parents of
    // what is read are held.
    for (cairo_surface_t *used : {reached.source_surface, mask_surface}) {
        if (used && !keeps_page_source(reached, used))
            return false;
        for (int depth = 0; used && depth <= ReachedThrough::capacity; depth++) {
            if (!surface_mark_snapshotted(used))
                return false;
            used = surface_life_sub_surface_of(used);
        }
    }
    return true;
}

// The PDF documents and recordings written, each of which keeps used.
bool DrawingHeld::keeps_page_source(const Reached &reached, cairo_surface_t *used)
{
    auto keeps = [](cairo_surface_t *written) {
        cairo_surface_type_t kind = cairo_surface_get_type(written);
        return kind == CAIRO_SURFACE_TYPE_RECORDING || kind == CAIRO_SURFACE_TYPE_PDF;
    };
    if (keeps(reached.target) && !surface_keep_page_source(reached.target, used))
        return false;
    for (cairo_surface_t *written : reached.through.surface_list()) {
        if (keeps(written) && !surface_keep_page_source(written, used))
            return false;
    }
    return true;
}

DrawingHeld::Reached::Objects DrawingHeld::Reached::objects() const
{
    return Objects{ctx, target, source, source_surface, mask, mask_surface, replays}
        .add(through.surfaces())
        .add(through.device_list());
}

// All is compared: cairo reuses the memory of freed patterns, so the same
// source address may later hold another pattern.
DrawingHeld::Reached DrawingHeld::reach(cairo_t *ctx, cairo_pattern_t *mask,
                                        cairo_surface_t *mask_surface, bool ends_page)
{
    Reached reached{ctx, mask, mask_surface};
    // A context in error draws nothing, and would hand out new objects.
    if (cairo_status(ctx) != CAIRO_STATUS_SUCCESS)
        return reached;
    reached.target = cairo_get_group_target(ctx);
    reach_through(reached.target, reached.through, true);
    if (mask_surface)
        reach_through(mask_surface, reached.through, false);
    auto replayed = [](cairo_surface_t *surface) {
        return surface && cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_RECORDING;
    };
    if (replayed(mask_surface) || (ends_page && surface_is_document(cairo_get_target(ctx))) ||
        reached.through.snapshots_written)
        reached.replays = recording_replays;
    cairo_pattern_t *source = cairo_get_source(ctx);
    // cairo's static patterns are shared by every context and never change.
    if (cairo_pattern_get_reference_count(source) == 0)
        return reached;
    reached.source = source;
    // A pattern in error has no surface to give; cairo refuses to draw it.
    if (cairo_pattern_get_type(source) == CAIRO_PATTERN_TYPE_SURFACE &&
        cairo_pattern_get_surface(source, &reached.source_surface) == CAIRO_STATUS_SUCCESS) {
        reach_through(reached.source_surface, reached.through, false);
        if (replayed(reached.source_surface))
            reached.replays = recording_replays;
    }
    return reached;
}
