// cairo.Pattern and its kinds: what a context paints with.
#include "internal.hpp"

namespace {

// Calling the type from Python ends here with a TypeError. Wrappers come from
// OstraPattern_FromPattern, which calls tp_alloc directly and so never passes through tp_new.
PyObject *pattern_new(PyTypeObject *, PyObject *, PyObject *)
{
    PyErr_SetString(PyExc_TypeError, "The Pattern type cannot be instantiated");
    return nullptr;
}

PyObject *gradient_new(PyTypeObject *, PyObject *, PyObject *)
{
    PyErr_SetString(PyExc_TypeError, "The Gradient type cannot be instantiated");
    return nullptr;
}

// The pattern is released before base, so an object that base keeps alive outlasts this wrapper's
// cairo reference. tp_free comes last because it frees the record that both fields live in.
void pattern_dealloc(PyObject *self)
{
    auto o = reinterpret_cast<OstraPattern *>(self);
    if (o->pattern) {
        cairo_pattern_destroy(o->pattern);
        o->pattern = nullptr;
    }
    Py_CLEAR(o->base);
    Py_TYPE(self)->tp_free(self);
}

// Sets only the base here; slots still null when the type is readied are inherited from it by
// Python.
PyTypeObject pattern_kind_type(const char *name, PyTypeObject *base, unsigned long flags = Py_TPFLAGS_DEFAULT)
{
    PyTypeObject t = static_type<OstraPattern>(name, flags);
    t.tp_base = base;
    return t;
}

} // namespace

PyTypeObject OstraPattern_Type = [] {
    PyTypeObject t = static_type<OstraPattern>("cairo.Pattern", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    t.tp_dealloc = pattern_dealloc;
    // Hash and comparison work on the same field and must stay paired, since objects that compare
    // equal must hash equal.
    t.tp_hash = handle_hash<&OstraPattern::pattern>;
    t.tp_richcompare = handle_richcompare<&OstraPattern::pattern>;
    t.tp_new = pattern_new;
    return t;
}();

PyTypeObject OstraSolidPattern_Type = pattern_kind_type("cairo.SolidPattern", &OstraPattern_Type);
PyTypeObject OstraSurfacePattern_Type = pattern_kind_type("cairo.SurfacePattern", &OstraPattern_Type);
PyTypeObject OstraGradient_Type = [] {
    PyTypeObject t = pattern_kind_type("cairo.Gradient", &OstraPattern_Type,
                                       Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    t.tp_new = gradient_new;
    return t;
}();
PyTypeObject OstraLinearGradient_Type = pattern_kind_type("cairo.LinearGradient", &OstraGradient_Type);
PyTypeObject OstraRadialGradient_Type = pattern_kind_type("cairo.RadialGradient", &OstraGradient_Type);
PyTypeObject OstraMeshPattern_Type = pattern_kind_type("cairo.MeshPattern", &OstraPattern_Type);
PyTypeObject OstraRasterSourcePattern_Type =
    pattern_kind_type("cairo.RasterSourcePattern", &OstraPattern_Type);

namespace {

// The most derived type is chosen: a linear pattern gets LinearGradient, which is also a Gradient
// and a Pattern to isinstance. An unlisted kind falls back to plain Pattern.
PyTypeObject *pattern_type_for_kind(cairo_pattern_type_t kind)
{
    switch (kind) {
    case CAIRO_PATTERN_TYPE_SOLID: return &OstraSolidPattern_Type;
    case CAIRO_PATTERN_TYPE_SURFACE: return &OstraSurfacePattern_Type;
    case CAIRO_PATTERN_TYPE_LINEAR: return &OstraLinearGradient_Type;
    case CAIRO_PATTERN_TYPE_RADIAL: return &OstraRadialGradient_Type;
    case CAIRO_PATTERN_TYPE_MESH: return &OstraMeshPattern_Type;
    case CAIRO_PATTERN_TYPE_RASTER_SOURCE: return &OstraRasterSourcePattern_Type;
    default: return &OstraPattern_Type;
    }
}

} // namespace

// Takes over the caller's reference to pattern, on failure too: until release() hands it to the
// new object, each early return leaves it to owned. base is different: the wrapper adds its own
// reference, and null is allowed.
PyObject *OstraPattern_FromPattern(cairo_pattern_t *pattern, PyObject *base)
{
    PatternHandle owned(pattern);
    if (Ostra_Check_Status(cairo_pattern_status(pattern)))
        return nullptr;
    PyTypeObject *type = pattern_type_for_kind(cairo_pattern_get_type(pattern));
    PyObject *obj = type->tp_alloc(type, 0);
    if (!obj)
        return nullptr;
    reinterpret_cast<OstraPattern *>(obj)->pattern = owned.release();
    reinterpret_cast<OstraPattern *>(obj)->base = Py_XNewRef(base);
    return obj;
}
