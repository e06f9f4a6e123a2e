// cairo.Matrix.
#pragma once

#include "core/python.hpp"

// Matrix

extern PyTypeObject OstraMatrix_Type;
PyObject *OstraMatrix_FromMatrix(const cairo_matrix_t *matrix);
// The matrix of a cairo.Matrix as no change made meanwhile by another
// thread left it: how every call taking a Matrix reads it.
cairo_matrix_t OstraMatrix_Read(PyObject *matrix);
