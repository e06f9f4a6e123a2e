// cairo.Context: the object and its one method table. The methods live by
// what they do: drawing.cpp (painting, masks, clipping, pages), path_building.cpp
// (the path and questions about it), state.cpp (save and restore, sources,
// line and fill settings, transformations), text.cpp (fonts and text) and
// groups_and_tags.cpp (groups, targets, tags).
#include "core/python.hpp"
#include "context/context.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "surfaces/reach.hpp"
#include "surfaces/surface.hpp"

#include <utility>
#include <vector>

namespace {

PyObject *ostra_new(PyTypeObject *type, PyObject *args, PyObject *)
{
    PyObject *target;
    if (!parse_tuple(args, "O!:Context.__new__", &OstraSurface_Type, &target))
        return nullptr;
    cairo_surface_t *surface = surface_of(reinterpret_cast<OstraSurface *>(target));
    cairo_t *made;
    if (!with_usable_surface(surface, [&made](cairo_surface_t *s) { made = cairo_create(s); }))
        return nullptr;
    ContextHandle ctx(made);
    if (raise_if_failed(cairo_status(ctx.get())))
        return nullptr;
    PyObject *obj = OstraContext_Type.tp_alloc(type, 0);
    if (!obj)
        return nullptr;
    reinterpret_cast<OstraContext *>(obj)->ctx = ctx.release();
    return obj;
}

void ostra_dealloc(PyObject *self)
{
    auto o = reinterpret_cast<OstraContext *>(self);
    if (o->ctx) {
        cairo_t *ctx = std::exchange(o->ctx, nullptr);
        // The last reference unlinks the context's states from its target.
        drop_reference(cairo_get_target(ctx), [](void *c) { cairo_destroy(static_cast<cairo_t *>(c)); },
                       ctx, true);
    }
    Py_CLEAR(o->base);
    Py_TYPE(self)->tp_free(self);
}

} // namespace

PyTypeObject OstraContext_Type = [] {
    PyTypeObject t = static_type<OstraContext>("cairo.Context", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    t.tp_doc = "Context(target, /)\n--\n\n"
               "A drawing context on the Surface target: it holds the drawing state\n"
               "(source, path, clip, line settings, transformation, font) and draws.";
    t.tp_dealloc = ostra_dealloc;
    t.tp_hash = handle_hash<&OstraContext::ctx>;
    t.tp_richcompare = handle_richcompare<&OstraContext::ctx>;
    // The readied type points into it for the rest of the process.
    static std::vector<PyMethodDef> methods =
        joined_methods({context_drawing_methods, context_path_methods, context_state_methods,
                        context_text_methods, context_group_methods});
    t.tp_methods = methods.data();
    t.tp_new = ostra_new;
    return t;
}();

PyObject *OstraContext_FromContext(cairo_t *ctx, PyTypeObject *type, PyObject *base)
{
    ContextHandle owned(ctx);
    // Native code may call a factory with an exception set: the handle goes.
    if (raise_status_or_pending(handle_status(ctx, cairo_status)))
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
