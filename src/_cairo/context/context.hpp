// cairo.Context: the object and its call conventions.
#pragma once

#include "core/python.hpp"
#include "core/args.hpp"
#include "core/status.hpp"
#include "holding/hold_until_stable.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "patterns/pattern.hpp"
#include "surfaces/reach.hpp"

#include <optional>
#include <span>

// Context

extern PyTypeObject OstraContext_Type;
// Takes over ctx in every outcome; base is borrowed and kept alive.
PyObject *OstraContext_FromContext(cairo_t *ctx, PyTypeObject *type, PyObject *base);

// The context's method families, one per file, joined by context.cpp.
std::span<const PyMethodDef> context_drawing_methods();
std::span<const PyMethodDef> context_path_methods();
std::span<const PyMethodDef> context_state_methods();
std::span<const PyMethodDef> context_text_methods();
std::span<const PyMethodDef> context_group_methods();

// What a drawing draws with its source: the clip or target area, the
// current path filled (or clipped to), the path stroked, or glyphs.
// Or a page ended, which a document replays from what it recorded.
enum class Drawn { area, path, outline, glyphs, page };

// Holds a context for a call that draws, with what the drawing reaches: the
// current target, the source pattern and its surface, and a mask pattern
// and its surface. False, with an exception set, when they cannot be held
// or one of the surfaces counts as finished.
class DrawingHeld {
public:
    // drawn: what the call draws with it, if it draws once held (a page
    // end is held with what the document replays).
    explicit DrawingHeld(cairo_t *ctx, cairo_pattern_t *mask = nullptr,
                         cairo_surface_t *mask_surface = nullptr, Drawn drawn = Drawn::area);
    explicit operator bool() const { return ok_; }
    // The target reached keeps the drawing as script or for a later replay.
    bool keeps_drawing() const { return keeps_drawing_; }
    // Whether every surface written can take the drawing, as drawn: false
    // with ValueError set if not; recordings written keep what others
    // cannot take, for later replays.
    bool marks_taken(Drawn drawn);
    // Whether the drawing is too small to let the interpreter's lock go for.
    bool brief(Drawn drawn) const;
    // A solid source (or none set), no mask, and a target that writes no
    // other surface: no pattern to check.
    bool simple() const { return simple_; }
    // Ends the drawing. A recording drawn on a script surface keeps a note
    // of the script's until it next changes, when cairo writes into the
    // script, whoever changes it and whatever it holds: the recordings
    // read are flushed now, with the script devices held.
    void drawn();

private:
    // What is read of the context, besides what the drawing is given.
    struct Reached {
        Reached(cairo_t *ctx, cairo_pattern_t *mask, cairo_surface_t *mask_surface)
            : ctx(ctx), mask(mask), mask_surface(mask_surface)
        {
        }

        cairo_t *ctx;
        cairo_pattern_t *mask;
        cairo_surface_t *mask_surface;
        cairo_surface_t *target = nullptr;
        cairo_pattern_t *source = nullptr;
        cairo_surface_t *source_surface = nullptr;
        // recording_replays when the drawing may replay a recording.
        const void *replays = nullptr;
        ReachedThrough through;

        using Objects =
            ObjectList<7 + ReachedThrough::capacity + ReachedThrough::device_capacity>;
        Objects objects() const;
        bool too_many() const { return through.overflow; }
        bool operator==(const Reached &) const = default;
    };
    static Reached reach(cairo_t *ctx, cairo_pattern_t *mask, cairo_surface_t *mask_surface,
                         bool ends_page);
    static bool sources_usable(const Reached &reached, cairo_surface_t *direct_mask,
                               cairo_surface_t *mask_surface);
    // Marks the source and mask surfaces when the target keeps snapshots of
    // them; false with an exception set.
    static bool mark_snapshots(const Reached &reached, cairo_surface_t *mask_surface);
    static bool keeps_page_source(const Reached &reached, cairo_surface_t *used);
    // Holds a simple drawing without a second round; false, with nothing
    // held, for the general way.
    bool hold_simple(Drawn drawn);
    // What a simple drawing reaches, read with the context held: the
    // target is null when the drawing is not simple, the source null for
    // cairo's shared patterns.
    struct SimpleReach {
        cairo_surface_t *target;
        cairo_surface_type_t kind;
        cairo_pattern_t *source;
    };
    static SimpleReach simple_reach(cairo_t *ctx);
    // With what reach names held: false when the target makes the drawing
    // not simple after all; else true, ok unless the target counts as
    // finished (its error set).
    bool take_simple(const SimpleReach &reach);
    // With the context held, tries what reach names as well: as
    // hold_simple answers.
    bool hold_reached(const SimpleReach &reach);
#ifndef Py_GIL_DISABLED
    // Whether the path drawn on the image target is small enough to keep
    // the interpreter's lock for (see brief).
    static bool small_on(cairo_t *ctx, cairo_surface_t *target, Drawn drawn);
    // Holds a brief drawing on the image reach names without taking a
    // lock; false, with nothing held, for the other ways.
    bool hold_nothing_for_brief(const SimpleReach &reach, Drawn drawn);
    bool unlocked_brief_ = false;
#endif

    std::optional<Held> held_;
    cairo_t *ctx_;
    cairo_surface_t *target_ = nullptr;
    bool ok_ = false;
    bool keeps_drawing_ = false;
    bool raster_source_ = false;
    bool surface_mask_ = false;  // a surface, or a surface pattern
    // A source or mask pattern of a recording with EXTEND_PAD.
    bool pads_recording_ = false;
    // A solid source on an image target, without a mask.
    bool plain_ = false;
    bool simple_ = false;
    // The marks of the recordings read as source or mask.
    unsigned read_marks_ = 0;
    // Recordings read while script devices are held.
    cairo_surface_t *scripted_[2] = {};
};

// Holds the context with its group target; false with an exception set.
bool hold_with_target(std::optional<Held> &held, cairo_t *ctx);

// A context and a surface a call on it reads, with what reading the
// surface reaches (a tee's primary, a script surface's target, a parent).
struct ContextAndSurface {
    cairo_t *ctx;
    cairo_surface_t *surface;
    ReachedThrough through{};

    ObjectList<2 + ReachedThrough::capacity> objects() const
    {
        return ObjectList<2 + ReachedThrough::capacity>{ctx, surface}.add(through.surfaces());
    }
    bool too_many() const { return through.overflow; }
    bool operator==(const ContextAndSurface &) const = default;
};

// What a context call reads besides the context. cairo maps user space to
// device space (paths, hit tests, extents, conversions, changes of the
// matrix) through the device transform of the current state's target;
// Surface.set_device_offset and set_device_scale write that transform, and
// rewrite every state of every context on the surface, with only the
// surface held. So such calls hold the target too. And cairo links each
// saved state into a list its target keeps, which cairo_create and the
// state calls of other contexts on that target change as well: save and
// restore (state_stack) hold the target on every build.
enum class Reads { state, device_space, state_stack };

// Holds the context, with its group target unless it reads only its state;
// false with an exception set.
template <Reads What>
bool hold_context(std::optional<Held> &held, cairo_t *ctx)
{
    if constexpr (What != Reads::state) {
        return hold_with_target(held, ctx);
    } else {
        held.emplace(ctx);
        return bool(*held);
    }
}

// Runs fn(ctx) with the context held as hold_context does; false with an
// exception set when it cannot be held.
template <Reads What, typename F>
bool with_context_held(cairo_t *ctx, F &&fn)
{
    std::optional<Held> held;
    if (!hold_context<What>(held, ctx))
        return false;
    fn(ctx);
    return true;
}

// The same for fn that makes only cairo calls that never call back into
// Python (BriefHeld): the target is only tried, the general way taken when
// it is busy. With the interpreter's lock the target is not held at all:
// the device-transform setters keep that lock from their first write to
// their last, and such an fn keeps it throughout, so the two never overlap.
template <Reads What, typename F>
bool with_context_held_briefly(cairo_t *ctx, F &&fn)
{
    {
        BriefHeld held(ctx);
        if (!held)
            return false;
#ifdef Py_GIL_DISABLED
        constexpr bool reads_target = What != Reads::state;
#else
        constexpr bool reads_target = What == Reads::state_stack;
#endif
        cairo_surface_t *target = !reads_target || cairo_status(ctx) != CAIRO_STATUS_SUCCESS
                                      ? nullptr
                                      : cairo_get_group_target(ctx);
        if (!target || held.try_add(target)) {
            fn(ctx);
            return true;
        }
    }
    return with_context_held<What>(ctx, fn);
}

// Runs fn(ctx) on the held context, optionally with the thread state
// released, then raises the context's status. Briefly: fn makes only cairo
// calls that never call back into Python.
template <bool Release = false, Reads What = Reads::state, bool Briefly = false, typename F>
PyObject *context_call(OstraContext *self, F &&fn)
{
    static_assert(!(Release && Briefly));
    cairo_status_t status;
    auto call = [&](cairo_t *ctx) {
        without_thread_state_if(Release, [ctx, &fn] { fn(ctx); });
        status = cairo_status(ctx);
    };
    if (!(Briefly ? with_context_held_briefly<What>(self->ctx, call)
                  : with_context_held<What>(self->ctx, call)))
        return nullptr;
    return none_or_raise(status);
}

// The same for a call that draws, with the thread state released unless the
// drawing is brief.
template <Drawn Shape = Drawn::area, typename F>
PyObject *context_draw(OstraContext *self, F &&fn, cairo_pattern_t *mask = nullptr,
                       cairo_surface_t *mask_surface = nullptr)
{
    cairo_t *ctx = self->ctx;
    cairo_status_t status;
    RasterFailures failures;
    {
        DrawingHeld held(ctx, mask, mask_surface, Shape);
        if (!held)
            return nullptr;
        // A context in error draws nothing, and each read of its source
        // would hand out a new pattern in error that nobody frees.
        bool drawable = cairo_status(ctx) == CAIRO_STATUS_SUCCESS;
        if ((drawable &&
             ((!held.simple() && (!mesh_patterns_drawable(ctx, mask) ||
                                  !patterns_placeable(ctx, mask, mask_surface))) ||
              (held.keeps_drawing() && !script_settings_valid(ctx, mask, Shape == Drawn::glyphs)))) ||
            !held.marks_taken(Shape))
            return nullptr;
        without_thread_state_if(!held.brief(Shape), [ctx, &fn, &held] {
            fn(ctx);
            held.drawn();
        });
        status = cairo_status(ctx);
    }
    if (failures.raise())
        return nullptr;
    return none_or_raise(status);
}

// Method shapes shared by the families: a cairo call on the held context,
// with its arguments parsed and its status or answer returned.

template <void (*Fn)(cairo_t *), bool Release, bool Briefly = false>
PyObject *call_noargs(OstraContext *self)
{
    return context_call<Release, Reads::state, Briefly>(self, Fn);
}

template <void (*Fn)(cairo_t *), Drawn Shape = Drawn::area>
PyObject *draw_noargs(OstraContext *self)
{
    return context_draw<Shape>(self, Fn);
}

template <void (*Fn)(cairo_t *, double *, double *, double *, double *)>
PyObject *context_extents(OstraContext *self)
{
    double x1, y1, x2, y2;
    cairo_status_t status;
    if (!with_context_held<Reads::device_space>(self->ctx, [&](cairo_t *ctx) {
            Fn(ctx, &x1, &y1, &x2, &y2);
            status = cairo_status(ctx);
        }))
        return nullptr;
    if (raise_if_failed(status))
        return nullptr;
    return Py_BuildValue("(dddd)", x1, y1, x2, y2);
}

template <cairo_bool_t (*Fn)(cairo_t *, double, double)>
PyObject *hit_test(OstraContext *self, PyObject *const *args, Py_ssize_t nargs,
                   parsing::Format<double *, double *> format)
{
    double x, y;
    if (!parse_args(args, nargs, format, &x, &y))
        return nullptr;
    cairo_bool_t inside;
    cairo_status_t status;
    if (!with_context_held<Reads::device_space>(self->ctx, [&](cairo_t *ctx) {
            inside = Fn(ctx, x, y);
            status = cairo_status(ctx);
        }))
        return nullptr;
    if (raise_if_failed(status))
        return nullptr;
    return PyBool_FromLong(inside);
}

// A cairo answer that counts only when the context's status is success.
template <cairo_bool_t (*Fn)(cairo_t *)>
PyObject *bool_if_success(OstraContext *self)
{
    cairo_bool_t answer;
    cairo_status_t status;
    if (!with_held(self->ctx, [&](cairo_t *ctx) {
            answer = Fn(ctx);
            status = cairo_status(ctx);
        }))
        return nullptr;
    if (raise_if_failed(status))
        return nullptr;
    return PyBool_FromLong(answer);
}
