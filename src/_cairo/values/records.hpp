// Value records: glyphs, rectangles, text clusters and extents.
#pragma once

#include "core/python.hpp"

// Value records

extern PyTypeObject OstraGlyph_Type;
extern PyTypeObject OstraRectangle_Type;
extern PyTypeObject OstraTextCluster_Type;
extern PyTypeObject OstraTextExtents_Type;

// A new PyMem array of glyphs from any sequence of (index, x, y) sequences.
// *num_glyphs is the count asked for (-1 for all) and is lowered to the
// number of items when it asks for more. Null with an exception set on failure.
cairo_glyph_t *glyphs_from_sequence(PyObject *glyphs, int *num_glyphs);
// One glyph or cluster from a record; 0, or -1 with an exception set.
int glyph_from_object(PyObject *obj, cairo_glyph_t *glyph);
int text_cluster_from_object(PyObject *obj, cairo_text_cluster_t *cluster);

// The arguments of the glyph methods, "O|i:<method>": the glyphs and the
// deprecated count, warned about with the given text when it is passed.
bool parse_glyphs_argument(PyObject *const *args, Py_ssize_t nargs,
                           parsing::Format<PyObject **, int *> format,
                           const char *deprecation, PyMemBuffer<cairo_glyph_t> *glyphs,
                           int *num_glyphs);
