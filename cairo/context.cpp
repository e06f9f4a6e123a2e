// cairo.Context: the object, its method conventions and the path, painting,
// clipping, state-stack and page methods.
#include "internal.hpp"

#include <vector>

namespace {

// Makes the cairo context first and the Python object second, so a failure in cairo leaves no
// half-built object behind. The base field is not set here: only contexts that come in through
// OstraContext_FromContext can have one.
PyObject *ostra_new(PyTypeObject *type, PyObject *args, PyObject *)
{
    PyObject *target;
    if (!parse_tuple(args, "O!:Context.__new__", &OstraSurface_Type, &target))
        return nullptr;
    cairo_surface_t *surface = reinterpret_cast<OstraSurface *>(target)->surface;
    cairo_t *made;
    // The variable made is assigned only inside the callback, so a false result has to return
    // before anything reads it.
    if (!with_usable_surface(surface, [&made](cairo_surface_t *s) { made = cairo_create(s); }))
        return nullptr;
    // cairo_create reports failure through the status of the context it returns, not through null.
    // The handle owns the context from here on, so both error returns below destroy it.
    ContextHandle ctx(made);
    if (Ostra_Check_Status(cairo_status(ctx.get())))
        return nullptr;
    // The allocation is given the requested type, so a subclass gets a record of its own size.
    PyObject *obj = OstraContext_Type.tp_alloc(type, 0);
    if (!obj)
        return nullptr;
    // Ownership moves only after the allocation has succeeded; until then the handle is the one
    // owner.
    reinterpret_cast<OstraContext *>(obj)->ctx = ctx.release();
    return obj;
}

void ostra_dealloc(PyObject *self)
{
    auto o = reinterpret_cast<OstraContext *>(self);
    if (o->ctx) {
        // The field is emptied before the reference is dropped, so the record no longer names the
        // context while drop_reference runs.
        cairo_t *ctx = std::exchange(o->ctx, nullptr);
        // The last reference unlinks the context's states from its target.
        drop_reference(cairo_get_target(ctx), [](void *c) { cairo_destroy(static_cast<cairo_t *>(c)); },
                       ctx, true);
    }
    // Comes after the context has been given up. Null is accepted, which is what contexts made by
    // ostra_new have here.
    Py_CLEAR(o->base);
    Py_TYPE(self)->tp_free(self);
}

// The cairo function is a template argument, so each wrapper below is a plain function that fits
// the method table. Release is settled at compile time too and passed on to context_call.
template <void (*Fn)(cairo_t *), bool Release>
PyObject *call_noargs(OstraContext *self)
{
    return context_call<Release>(self, Fn);
}

// For calls that read the source and write to the target, not only change the context; they go
// through context_draw instead of context_call.
template <void (*Fn)(cairo_t *)>
PyObject *draw_noargs(OstraContext *self)
{
    return context_draw(self, Fn);
}

// The caller supplies the format because the part after the colon names the Python method in
// argument errors. Parsing comes before the context is touched, so bad arguments leave the path as
// it was.
template <void (*Fn)(cairo_t *, double, double)>
PyObject *call_dd(OstraContext *self, PyObject *const *args, Py_ssize_t nargs, const char *format)
{
    double a, b;
    if (!parse_args(args, nargs, format, &a, &b))
        return nullptr;
    return context_call(self, [a, b](cairo_t *ctx) { Fn(ctx, a, b); });
}

template <void (*Fn)(cairo_t *, double, double, double, double, double, double)>
PyObject *call_curve(OstraContext *self, PyObject *const *args, Py_ssize_t nargs,
                     const char *format)
{
    double x1, y1, x2, y2, x3, y3;
    if (!parse_args(args, nargs, format, &x1, &y1, &x2, &y2, &x3, &y3))
        return nullptr;
    return context_call(self, [&](cairo_t *ctx) { Fn(ctx, x1, y1, x2, y2, x3, y3); });
}

// Angles are in radians and the two instances differ only in direction. From 0 to pi/2, cairo_arc
// sweeps a quarter turn towards increasing angles, while cairo_arc_negative goes the other way
// round and covers three quarters.
template <void (*Fn)(cairo_t *, double, double, double, double, double)>
PyObject *call_arc(OstraContext *self, PyObject *const *args, Py_ssize_t nargs, const char *format)
{
    double xc, yc, radius, angle1, angle2;
    if (!parse_args(args, nargs, format, &xc, &yc, &radius, &angle1, &angle2))
        return nullptr;
    return context_call(self, [&](cairo_t *ctx) { Fn(ctx, xc, yc, radius, angle1, angle2); });
}

// cairo links each saved state into the list of observers of its target,
// which cairo_create and the state calls of other contexts on that target
// change as well: these calls hold the target too.
template <void (*Fn)(cairo_t *)>
PyObject *state_stack_call(OstraContext *self, PyObject *)
{
    // Works in two steps: the target is read with only the context held, then context and target
    // are held together. The target can change between the steps, so it is read again under the
    // full hold before Fn may run.
    cairo_t *ctx = self->ctx;
    // A context in error yields null, on the first read and on the later ones, so the loop settles
    // at once. Fn then does nothing on that context, and its status is raised at the end.
    auto target_of = [ctx]() -> cairo_surface_t * {
        return cairo_status(ctx) == CAIRO_STATUS_SUCCESS ? cairo_get_group_target(ctx) : nullptr;
    };
    cairo_surface_t *target;
    if (!with_held(ctx, [&](cairo_t *) { target = target_of(); }))
        return nullptr;
    cairo_status_t status;
    for (;;) {
        // Lives for one turn of the loop, so continue gives up the old pair before the next one is
        // taken. If A was read first and a group has since made B the target, this turn holds A,
        // finds B and lets go; the next turn holds the context and B.
        Held held({ctx, target});
        if (!held)
            return nullptr;
        // Another thread may have pushed or popped a group meanwhile.
        if (cairo_surface_t *now = target_of(); now != target) {
            target = now;
            continue;
        }
        // The status is read under the same hold as the call, so no other thread's call on this
        // context can come between them.
        Fn(ctx);
        status = cairo_status(ctx);
        break;
    }
    // Reached only after break has ended the hold, so the exception is raised with nothing held.
    return none_or_raise(status);
}

PyObject *ostra_save(OstraContext *self, PyObject *args) { return state_stack_call<cairo_save>(self, args); }
// A restore without a matching save puts the context in error, and the status read in
// state_stack_call turns that into an exception.
PyObject *ostra_restore(OstraContext *self, PyObject *args) { return state_stack_call<cairo_restore>(self, args); }
PyObject *ostra_new_path(OstraContext *self, PyObject *) { return call_noargs<cairo_new_path, false>(self); }
PyObject *ostra_new_sub_path(OstraContext *self, PyObject *) { return call_noargs<cairo_new_sub_path, false>(self); }
PyObject *ostra_close_path(OstraContext *self, PyObject *) { return call_noargs<cairo_close_path, true>(self); }
PyObject *ostra_paint(OstraContext *self, PyObject *) { return draw_noargs<cairo_paint>(self); }
PyObject *ostra_fill(OstraContext *self, PyObject *) { return draw_noargs<cairo_fill>(self); }
PyObject *ostra_fill_preserve(OstraContext *self, PyObject *) { return draw_noargs<cairo_fill_preserve>(self); }
PyObject *ostra_stroke(OstraContext *self, PyObject *) { return draw_noargs<cairo_stroke>(self); }
PyObject *ostra_stroke_preserve(OstraContext *self, PyObject *) { return draw_noargs<cairo_stroke_preserve>(self); }
PyObject *ostra_clip(OstraContext *self, PyObject *) { return call_noargs<cairo_clip, true>(self); }
PyObject *ostra_clip_preserve(OstraContext *self, PyObject *) { return call_noargs<cairo_clip_preserve, true>(self); }
PyObject *ostra_reset_clip(OstraContext *self, PyObject *) { return call_noargs<cairo_reset_clip, false>(self); }
PyObject *ostra_copy_page(OstraContext *self, PyObject *) { return draw_noargs<cairo_copy_page>(self); }
PyObject *ostra_show_page(OstraContext *self, PyObject *) { return draw_noargs<cairo_show_page>(self); }

PyObject *ostra_move_to(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return call_dd<cairo_move_to>(self, args, nargs, "dd:Context.move_to");
}

PyObject *ostra_line_to(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return call_dd<cairo_line_to>(self, args, nargs, "dd:Context.line_to");
}

// The relative calls need a current point; without one cairo puts the context in an error state
// instead of starting at the origin.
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

PyObject *ostra_paint_with_alpha(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    double alpha;
    if (!parse_args(args, nargs, "d:Context.paint_with_alpha", &alpha))
        return nullptr;
    return context_draw(self, [alpha](cairo_t *ctx) { cairo_paint_with_alpha(ctx, alpha); });
}

// Has no end marker, since its whole length is taken as a span. prepare_context_type adds the
// single marker after the last family.
const PyMethodDef path_and_painting_methods[] = {
    method_noargs("save", ostra_save),
    method_noargs("restore", ostra_restore),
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
    method_noargs("paint", ostra_paint),
    method_fast("paint_with_alpha", ostra_paint_with_alpha),
    method_noargs("fill", ostra_fill),
    method_noargs("fill_preserve", ostra_fill_preserve),
    method_noargs("stroke", ostra_stroke),
    method_noargs("stroke_preserve", ostra_stroke_preserve),
    method_noargs("clip", ostra_clip),
    method_noargs("clip_preserve", ostra_clip_preserve),
    method_noargs("reset_clip", ostra_reset_clip),
    method_noargs("copy_page", ostra_copy_page),
    method_noargs("show_page", ostra_show_page),
};

// The method families of the context, each kept in its own file, joined into
// the type's one method table at start-up.
const std::span<const PyMethodDef> method_families[] = {
    path_and_painting_methods,
    context_state_methods,
    context_extents_methods,
    context_text_methods,
};

} // namespace

// Holds in one go everything a drawing call touches: context, group target, source, mask, and the
// surfaces and devices reached through them. ok_ is set only on the last line, so each early
// return leaves the object unusable for drawing.
DrawingHeld::DrawingHeld(cairo_t *ctx, cairo_pattern_t *mask, cairo_surface_t *mask_surface)
{
    // Remembers the surface the caller passed before the next step can replace mask_surface with
    // the one inside a mask pattern. sources_usable judges the two by different rules.
    cairo_surface_t *direct_mask = mask_surface;
    if (mask && cairo_pattern_get_type(mask) == CAIRO_PATTERN_TYPE_SURFACE)
        cairo_pattern_get_surface(mask, &mask_surface);
    // What the context reaches is read with it held, then everything is
    // taken together in order; a source changed in between means again, as
    // do replicas and script targets read only once held.
    Reached reached;
    {
        // The target and source are not known until the context has been read, so it is held alone
        // first. The block ends this hold before the loop takes the full set together.
        Held context(ctx);
        if (!context)
            return;
        reached = reach(ctx, mask_surface);
    }
    // Each turn holds what the previous read found and reads again. If the source surface was A
    // and another thread has set B, the reads differ, the hold is dropped and the next turn holds
    // B. The loop is left with the hold kept only when both reads agree and the devices have
    // settled.
    for (;;) {
        // Tested at the top of each turn, so a repeated read that overflowed is also caught before
        // the fixed array below is filled.
        if (reached.through.overflow) {
            PyErr_SetString(PyExc_RuntimeError, too_many_reached_message);
            return;
        }
        // Entries may be null, as with no mask or a static source, and may repeat, as when a
        // surface is masked onto itself. They go to Held unfiltered.
        const void *drawn[] = {ctx, reached.target, reached.source, reached.source_surface, mask,
                               mask_surface};
        const void *objects[std::size(drawn) + ReachedThrough::capacity +
                            ReachedThrough::device_capacity];
        // end moves past each copied group. Only the part before it is initialised, so the span
        // given to Held has to stop there.
        const void **end = std::ranges::copy(drawn, objects).out;
        end = std::ranges::copy(reached.through.surfaces(), end).out;
        end = std::ranges::copy(reached.through.device_list(), end).out;
        held_.emplace(std::span<const void *const>(objects, end));
        if (!*held_)
            return;
        // All compared: cairo reuses the memory of freed patterns, so the
        // same source address may now hold another pattern.
        Reached now = reach(ctx, mask_surface);
        if (now == reached) {
            // A negative result gives up and a positive one leaves the loop with held_ kept. Zero
            // means another turn, started from a fresh read made with the context held.
            int settled = devices_settle(held_, reached.through.device_list());
            if (settled < 0)
                return;
            if (settled > 0)
                break;
            Held context(ctx);
            if (!context)
                return;
            now = reach(ctx, mask_surface);
        }
        // Reached after a changed read and after devices that have not settled; the next turn
        // starts with nothing held.
        held_.reset();
        reached = now;
    }
    // Surfaces whose finish waits for pixel readers draw and are drawn from
    // no more, as finished ones.
    for (cairo_surface_t *surface : {reached.target, reached.source_surface, mask_surface}) {
        // Runs with the full set held. Null entries are skipped: a context in error has no target
        // here, and a gradient or solid source has no surface.
        if (surface && surface_refused_as_finished(surface)) {
            held_.reset();
            return;
        }
    }
    // With neither a mask surface nor a source surface there is nothing to judge, so the check is
    // passed over.
    if ((mask_surface || reached.source_surface) &&
        !sources_usable(reached, direct_mask, mask_surface)) {
        held_.reset();
        return;
    }
    keeps_drawing_ = reached.through.keeps_drawing;
    ok_ = true;
}

// A surface passed directly as the mask is checked for every kind of target. The source surface,
// and one found inside a mask pattern, are checked only when the target is neither image nor
// script: on a PDF target a refused source surface stops the drawing, on an image target it is not
// asked about.
bool DrawingHeld::sources_usable(const Reached &reached, cairo_surface_t *direct_mask,
                                 cairo_surface_t *mask_surface)
{
    if (direct_mask && surface_refused_as_source(direct_mask))
        return false;
    // Patterns of target-less script surfaces made inside cairo (groups)
    // are clean on image and script targets only.
    cairo_surface_type_t kind = reached.target ? cairo_surface_get_type(reached.target)
                                               : CAIRO_SURFACE_TYPE_IMAGE;
    if (kind == CAIRO_SURFACE_TYPE_IMAGE || kind == CAIRO_SURFACE_TYPE_SCRIPT)
        return true;
    return !(mask_surface && surface_refused_as_source(mask_surface)) &&
           !(reached.source_surface && surface_refused_as_source(reached.source_surface));
}

// Takes no references: the pointers are borrowed from the context, so the constructor calls this
// only while holding it. For a context in error the result stays empty, and such results compare
// equal on the next read.
DrawingHeld::Reached DrawingHeld::reach(cairo_t *ctx, cairo_surface_t *mask_surface)
{
    Reached reached;
    // A context in error draws nothing, and would hand out new objects.
    if (cairo_status(ctx) != CAIRO_STATUS_SUCCESS)
        return reached;
    // The group target, not the original one: between push_group and pop_group drawing lands on
    // the group's surface.
    reached.target = cairo_get_group_target(ctx);
    // The last argument is true for the surface drawn to and false for the mask and source
    // surfaces that are read.
    reach_through(reached.target, reached.through, true);
    if (mask_surface)
        reach_through(mask_surface, reached.through, false);
    // A reference count of zero marks a static pattern. It returns with source still null, which
    // keeps a pattern shared by all contexts out of the held set.
    cairo_pattern_t *source = cairo_get_source(ctx);
    // cairo's static patterns are shared by every context and never change.
    if (cairo_pattern_get_reference_count(source) == 0)
        return reached;
    reached.source = source;
    if (cairo_pattern_get_type(source) == CAIRO_PATTERN_TYPE_SURFACE) {
        cairo_pattern_get_surface(source, &reached.source_surface);
        reach_through(reached.source_surface, reached.through, false);
    }
    return reached;
}

PyTypeObject OstraContext_Type = [] {
    PyTypeObject t = static_type<OstraContext>("cairo.Context", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    t.tp_dealloc = ostra_dealloc;
    // Hash and comparison are built on the same field, as Python needs objects that compare equal
    // to hash alike.
    t.tp_hash = handle_hash<&OstraContext::ctx>;
    t.tp_richcompare = handle_richcompare<&OstraContext::ctx>;
    t.tp_new = ostra_new;
    return t;
}();

// Fills in the method table that the type object leaves unset. It has to run before the type is
// readied, because PyType_Ready reads tp_methods.
void prepare_context_type(PyTypeObject *type)
{
    // Joined once for the process: the readied type keeps pointers into the
    // table, and importing the module again runs start-up again.
    static std::vector<PyMethodDef> ostra_methods = [] {
        std::vector<PyMethodDef> methods;
        for (std::span<const PyMethodDef> family : method_families)
            methods.insert(methods.end(), family.begin(), family.end());
        // Added once, after all families: a marker between two of them would end Python's walk
        // early and hide the methods that follow. The vector is not changed afterwards, so the
        // pointer taken from it stays valid.
        methods.push_back(method_table_end);
        return methods;
    }();
    type->tp_methods = ostra_methods.data();
}

// Takes over the caller's reference to ctx on every path, failures included, because the handle is
// made first. base stays the caller's: the object adds its own reference, and null is allowed.
PyObject *OstraContext_FromContext(cairo_t *ctx, PyTypeObject *type, PyObject *base)
{
    ContextHandle owned(ctx);
    if (Ostra_Check_Status(handle_status(ctx, cairo_status)))
        return nullptr;
    // Native callers pass the type; a smaller record would be overrun.
    if (!type || !PyType_Check(type) || !PyType_IsSubtype(type, &OstraContext_Type)) {
        PyErr_SetString(PyExc_TypeError, "the type must be cairo.Context or a subclass of it");
        return nullptr;
    }
    PyObject *obj = OstraContext_Type.tp_alloc(type, 0);
    if (!obj)
        return nullptr;
    reinterpret_cast<OstraContext *>(obj)->ctx = owned.release();
    reinterpret_cast<OstraContext *>(obj)->base = Py_XNewRef(base);
    return obj;
}
