// cairo.Surface and its kinds.
#pragma once

#include "core/python.hpp"
#include "holding/locks.hpp"
#include "surfaces/reach.hpp"
#include "surfaces/surface_life.hpp"

#include <optional>

// Surfaces

extern PyTypeObject OstraSurface_Type;
extern PyTypeObject OstraImageSurface_Type;
extern PyTypeObject OstraPDFSurface_Type;
extern PyTypeObject OstraPSSurface_Type;
extern PyTypeObject OstraSVGSurface_Type;
extern PyTypeObject OstraRecordingSurface_Type;
extern PyTypeObject OstraScriptSurface_Type;
extern PyTypeObject OstraTeeSurface_Type;
extern PyTypeObject OstraXCBSurface_Type;
extern PyTypeObject OstraXlibSurface_Type;

// The key of a stream surface's file object; used by address.
extern const cairo_user_data_key_t surface_base_object_key;

// Takes over the caller's reference to surface in every outcome; base is
// borrowed and kept alive by the new wrapper.
PyObject *OstraSurface_FromSurface(cairo_surface_t *surface, PyObject *base);

// Fill in the kinds' constructors and methods before readying.
void prepare_image_surface_type(PyTypeObject *type);

// Recording surfaces

// Fills in the recording kind's constructor and methods.
void prepare_recording_surface_type(PyTypeObject *type);

void prepare_script_surface_type(PyTypeObject *type);
void prepare_tee_surface_type(PyTypeObject *type);

// X surfaces

// Fill in the XCB and Xlib kinds' constructors and methods.
void prepare_xcb_surface_type(PyTypeObject *type);
void prepare_xlib_surface_type(PyTypeObject *type);

// Documents

// Fill in the constructors and methods of the PDF, PostScript and SVG kinds.
void prepare_pdf_surface_type(PyTypeObject *type);
void prepare_ps_surface_type(PyTypeObject *type);
void prepare_svg_surface_type(PyTypeObject *type);

// The type behind the memoryviews of image pixels; readied by start-up.
extern PyTypeObject OstraBufferProxy_Type;
int init_buffer_proxy();

// Runs fn(surface) with the surface held, unless it counts as finished
// while its finish waits: false with an exception set then, or when it
// cannot be held.
template <typename F>
bool with_usable_surface(cairo_surface_t *surface, F &&fn)
{
    std::optional<Held> held;
    if (!hold_surface(held, surface) || surface_refused_as_finished(surface))
        return false;
    fn(surface);
    return true;
}

// A setter with no status test, as in surface_set_pair<cairo_xcb_surface_set_size>;
// a surface that counts as finished keeps what it had, as cairo's finished
// surfaces do.
template <auto Fn, typename T>
PyObject *surface_set_pair(OstraSurface *self, T x, T y)
{
    cairo_surface_t *surface = self->surface;
    Held held(surface);
    if (!held)
        return nullptr;
    if (!surface_life_finish_waits(surface))
        Fn(surface, x, y);
    Py_RETURN_NONE;
}

PyObject *surface_write_to_png(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs);
PyObject *surface_get_font_options(OstraSurface *self, PyObject *);
PyObject *image_surface_create_from_png(PyTypeObject *, PyObject *const *args, Py_ssize_t nargs);

// Mime data

PyObject *surface_set_mime_data(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs);
PyObject *surface_get_mime_data(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs);
PyObject *surface_supports_mime_type(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs);
