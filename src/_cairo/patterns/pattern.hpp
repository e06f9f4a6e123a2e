// cairo.Pattern and its kinds.
#pragma once

#include "core/python.hpp"

// Mesh patterns

void prepare_mesh_pattern_type(PyTypeObject *type);
// False with ValueError set when the source or mask (may be null) of ctx is a
// mesh too large in device space to draw safely; ctx and both held.
bool mesh_patterns_drawable(cairo_t *ctx, cairo_pattern_t *mask);

// Raster-source patterns

void prepare_raster_source_pattern_type(PyTypeObject *type);

// Patterns

extern PyTypeObject OstraPattern_Type;
extern PyTypeObject OstraSolidPattern_Type;
extern PyTypeObject OstraSurfacePattern_Type;
extern PyTypeObject OstraGradient_Type;
extern PyTypeObject OstraLinearGradient_Type;
extern PyTypeObject OstraRadialGradient_Type;
extern PyTypeObject OstraMeshPattern_Type;
extern PyTypeObject OstraRasterSourcePattern_Type;

// Takes over pattern in every outcome; the Python type follows cairo's kind.
PyObject *OstraPattern_FromPattern(cairo_pattern_t *pattern, PyObject *base);
