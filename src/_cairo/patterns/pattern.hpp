// cairo.Pattern and its kinds.
#pragma once

#include "core/python.hpp"
#include "core/types.hpp"

// Mesh patterns

// False with ValueError set when the source or mask (may be null) of ctx is a
// mesh too large in device space to draw safely; ctx and both held.
bool mesh_patterns_drawable(cairo_t *ctx, cairo_pattern_t *mask);

// Patterns

extern PyTypeObject OstraPattern_Type;
extern PyTypeObject OstraSolidPattern_Type;
extern PyTypeObject OstraSurfacePattern_Type;
extern PyTypeObject OstraGradient_Type;
extern PyTypeObject OstraLinearGradient_Type;
extern PyTypeObject OstraRadialGradient_Type;
extern PyTypeObject OstraMeshPattern_Type;
extern PyTypeObject OstraRasterSourcePattern_Type;

// A kind's type object, in the kind's own file: the record, destruction,
// hash and comparison are cairo.Pattern's.
inline PyTypeObject pattern_kind_type(const char *name, const char *doc, PyTypeObject *base,
                                      PyMethodDef *methods, newfunc new_fn,
                                      unsigned long flags = Py_TPFLAGS_DEFAULT)
{
    PyTypeObject t = static_type<OstraPattern>(name, flags);
    t.tp_doc = doc;
    t.tp_base = base;
    t.tp_methods = methods;
    t.tp_new = new_fn;
    return t;
}

// Takes over pattern in every outcome; the Python type follows cairo's kind.
PyObject *OstraPattern_FromPattern(cairo_pattern_t *pattern, PyObject *base);
