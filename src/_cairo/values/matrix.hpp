// cairo.Matrix.
#pragma once

#include "core/python.hpp"

// Matrix

extern PyTypeObject OstraMatrix_Type;
PyObject *OstraMatrix_FromMatrix(const cairo_matrix_t *matrix);
