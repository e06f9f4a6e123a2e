// cairo.Path and its iterator.
#pragma once

#include "core/python.hpp"

// Paths

extern PyTypeObject OstraPath_Type;
extern PyTypeObject OstraPathiter_Type;
// Takes over path in every outcome.
PyObject *OstraPath_FromPath(cairo_path_t *path);
