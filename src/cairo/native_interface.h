/* The records of cairo's Python types and the table of type objects and
 * factories the module publishes as the capsule "cairo.CAPI", for other
 * native extension modules.
 *
 * Field and slot order are part of the compiled interface: consumers read
 * and write these records and call through the table directly, so nothing
 * here may be reordered.
 *
 * Make wrappers with the table's factories, not by filling a record by
 * hand: the factories check the cairo object's status and take over its
 * reference. The module keeps its per-object state (locks, a surface's
 * pixel bookkeeping) outside these records, so a wrapper made either way
 * takes part in it from its first call.
 *
 * Ownership: a factory that takes a cairo handle takes over the caller's
 * reference in every outcome. On success the wrapper owns it; on failure
 * (the object is in an error state, an exception is already set, the
 * allocation fails) the handle has been destroyed and null is returned
 * with an exception set. Take an extra cairo reference first to keep using
 * the object. The matrix and rectangle factories copy their argument. */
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

/* The table behind the capsule "cairo.CAPI", one pointer-sized slot each.
 * Every function needs an attached thread state and returns a new
 * reference, or null with an exception set. */
typedef struct {
    PyTypeObject *Context_Type;
    /* type: cairo.Context or a subclass; base: borrowed, kept alive, or null */
    PyObject *(*Context_FromContext)(cairo_t *ctx, PyTypeObject *type, PyObject *base);
    PyTypeObject *FontFace_Type;
    PyTypeObject *ToyFontFace_Type;
    PyObject *(*FontFace_FromFontFace)(cairo_font_face_t *font_face);
    PyTypeObject *FontOptions_Type;
    PyObject *(*FontOptions_FromFontOptions)(cairo_font_options_t *font_options);
    PyTypeObject *Matrix_Type;
    PyObject *(*Matrix_FromMatrix)(const cairo_matrix_t *matrix);
    PyTypeObject *Path_Type;
    /* released with cairo_path_destroy */
    PyObject *(*Path_FromPath)(cairo_path_t *path);
    PyTypeObject *Pattern_Type;
    PyTypeObject *SolidPattern_Type;
    PyTypeObject *SurfacePattern_Type;
    PyTypeObject *Gradient_Type;
    PyTypeObject *LinearGradient_Type;
    PyTypeObject *RadialGradient_Type;
    /* the Python type follows cairo's kind of pattern */
    PyObject *(*Pattern_FromPattern)(cairo_pattern_t *pattern, PyObject *base);
    PyTypeObject *ScaledFont_Type;
    PyObject *(*ScaledFont_FromScaledFont)(cairo_scaled_font_t *scaled_font);
    PyTypeObject *Surface_Type;
    PyTypeObject *ImageSurface_Type;
    /* these surface types, and XCBSurface_Type and XlibSurface_Type, are
     * null where the module was built without that cairo back-end */
    PyTypeObject *PDFSurface_Type;
    PyTypeObject *PSSurface_Type;
    PyTypeObject *SVGSurface_Type;
    /* always null */
    void *unused_25;
    void *unused_26;
    PyTypeObject *XCBSurface_Type;
    PyTypeObject *XlibSurface_Type;
    /* the Python type follows cairo's kind of surface */
    PyObject *(*Surface_FromSurface)(cairo_surface_t *surface, PyObject *base);
    /* 0 to go on; 1 with an exception set for a failing status, or when an
     * exception was already set */
    int (*Check_Status)(cairo_status_t status);
    PyTypeObject *RectangleInt_Type;
    PyObject *(*RectangleInt_FromRectangleInt)(const cairo_rectangle_int_t *rectangle_int);
    PyTypeObject *Region_Type;
    PyObject *(*Region_FromRegion)(cairo_region_t *region);
    PyTypeObject *RecordingSurface_Type;
} Ostra_CAPI;

/* The table of the imported module (which it imports if need be), or null
 * with an exception set. */
static inline const Ostra_CAPI *Ostra_Import_CAPI(void)
{
    return (const Ostra_CAPI *)PyCapsule_Import("cairo.CAPI", 0);
}

#ifdef __cplusplus
}
#endif

#endif
