// cairo.Pattern and its kinds.
#pragma once

#include "core/python.hpp"
#include "core/types.hpp"

#include <utility>

// Mesh patterns

// False with ValueError set when the source or mask (may be null) of ctx is a
// mesh too large in device space to draw safely; ctx and both held.
bool mesh_patterns_drawable(cairo_t *ctx, cairo_pattern_t *mask);

// Raster sources

// What raster-source callbacks could not tell cairo during one drawing on
// this thread (an image they were given that another thread holds), kept
// for the drawing to raise once cairo returns; nested drawings keep their
// own. Outside any drawing such a failure is printed.
class RasterFailures {
public:
    RasterFailures() : outer_(listening) { listening = this; }
    RasterFailures(const RasterFailures &) = delete;
    RasterFailures &operator=(const RasterFailures &) = delete;
    ~RasterFailures()
    {
        listening = outer_;
        Py_XDECREF(failure_);
    }

    // True, with the first failure set as the exception, when there was one.
    bool raise()
    {
        if (!failure_)
            return false;
        PyErr_SetRaisedException(std::exchange(failure_, nullptr));
        return true;
    }

    // Takes the pending exception for the drawing this thread is in; false,
    // leaving it pending, outside any drawing.
    static bool keep_pending()
    {
        RasterFailures *drawing = listening;
        if (!drawing)
            return false;
        PyObject *failure = PyErr_GetRaisedException();
        if (drawing->failure_)
            Py_DECREF(failure);
        else
            drawing->failure_ = failure;
        return true;
    }

private:
    static inline thread_local RasterFailures *listening
        __attribute__((tls_model("initial-exec"))) = nullptr;
    RasterFailures *outer_;
    PyObject *failure_ = nullptr;
};

// Surface and raster-source patterns

// False with ValueError set when cairo could not invert the device-to-pattern
// matrix of the source or mask pattern (may be null) of ctx, surface or
// raster source, or of the mask surface (may be null), as it composes it
// for the current transformation (cairo asserts instead); ctx, the
// patterns and their surfaces held.
bool patterns_placeable(cairo_t *ctx, cairo_pattern_t *mask, cairo_surface_t *mask_surface);
// False with ValueError set when pattern, about to be the source of the held
// ctx, is a surface or raster source and the inverse of the current
// transformation, which cairo keeps with the source, is not finite.
bool source_placeable(cairo_t *ctx, cairo_pattern_type_t pattern);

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
