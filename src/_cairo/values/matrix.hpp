// cairo.Matrix.
#pragma once

#include "core/python.hpp"

// Matrix

extern PyTypeObject OstraMatrix_Type;
PyObject *OstraMatrix_FromMatrix(const cairo_matrix_t *matrix);
// The matrix's value as no change in progress left it: another thread may
// be changing it.
cairo_matrix_t matrix_value(PyObject *matrix);
