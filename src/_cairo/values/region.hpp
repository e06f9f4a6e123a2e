// cairo.Region and cairo.RectangleInt.
#pragma once

#include "core/python.hpp"

// Regions

extern PyTypeObject OstraRectangleInt_Type;
extern PyTypeObject OstraRegion_Type;
// Copies the rectangle into a new cairo.RectangleInt.
PyObject *OstraRectangleInt_FromRectangleInt(const cairo_rectangle_int_t *rectangle);
// Takes over region in every outcome.
PyObject *OstraRegion_FromRegion(cairo_region_t *region);
