/* The records of cairo's Python types, for other native extension modules.
 *
 * Field order is part of the compiled interface: consumers read and write
 * these records directly, so nothing here may be reordered.
 *
 * Make wrappers with the table's factories, not by filling a record by
 * hand: the factories check the cairo object's status and take over its
 * reference. The module keeps its per-object state (locks, a surface's
 * pixel bookkeeping) outside these records, so a wrapper made either way
 * takes part in it from its first call. */
#ifndef OSTRA_NATIVE_INTERFACE_H
#define OSTRA_NATIVE_INTERFACE_H

#include <Python.h>
#include <cairo.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    PyObject_HEAD
    cairo_t *ctx;
    PyObject *base;
} OstraContext;

typedef struct {
    PyObject_HEAD
    cairo_font_face_t *font_face;
} OstraFontFace;

typedef struct {
    PyObject_HEAD
    cairo_font_options_t *font_options;
} OstraFontOptions;

typedef struct {
    PyObject_HEAD
    cairo_matrix_t matrix;
} OstraMatrix;

typedef struct {
    PyObject_HEAD
    cairo_path_t *path;
} OstraPath;

typedef struct {
    PyObject_HEAD
    cairo_pattern_t *pattern;
    PyObject *base;
} OstraPattern;

typedef struct {
    PyObject_HEAD
    cairo_scaled_font_t *scaled_font;
} OstraScaledFont;

typedef struct {
    PyObject_HEAD
    cairo_surface_t *surface;
    PyObject *base;
} OstraSurface;

typedef struct {
    PyObject_HEAD
    cairo_rectangle_int_t rectangle_int;
} OstraRectangleInt;

typedef struct {
    PyObject_HEAD
    cairo_region_t *region;
} OstraRegion;

#ifdef __cplusplus
}
#endif

#endif
