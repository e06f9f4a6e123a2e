// cairo.Surface and its kinds.
#pragma once

#include "core/python.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "surfaces/reach.hpp"
#include "surfaces/surface_life.hpp"

#include <atomic>
#include <optional>
#include <span>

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

// The cairo surface of a wrapper. Unmapping replaces a mapped image's with
// a placeholder it fills in first, so the read pairs with that store.
inline cairo_surface_t *surface_of(OstraSurface *wrapper)
{
    return std::atomic_ref<cairo_surface_t *>(wrapper->surface).load(std::memory_order_acquire);
}

// Takes over the caller's reference to surface in every outcome; base is
// borrowed and kept alive by the new wrapper.
PyObject *OstraSurface_FromSurface(cairo_surface_t *surface, PyObject *base);

// The start of each kind's type object, in the kind's own file: the record,
// destruction, hash and comparison are cairo.Surface's.
inline PyTypeObject surface_kind_type(const char *name)
{
    PyTypeObject t = static_type<OstraSurface>(name);
    t.tp_base = &OstraSurface_Type;
    return t;
}

// The constructor of kinds only native code makes (X drawables).
template <const char *Message>
PyObject *refused_new(PyTypeObject *, PyObject *, PyObject *)
{
    PyErr_SetString(PyExc_TypeError, Message);
    return nullptr;
}

// Surface's method families from other files, joined by surface.cpp.
std::span<const PyMethodDef> surface_png_methods();
std::span<const PyMethodDef> surface_mime_methods();
std::span<const PyMethodDef> surface_mapping_methods();
// ImageSurface's from file_target.cpp, joined by image_surface.cpp.
std::span<const PyMethodDef> image_surface_png_methods();

// The type behind the memoryviews of image pixels.
extern PyTypeObject OstraBufferProxy_Type;

// True for a content cairo knows; false with INVALID_CONTENT raised, as
// cairo's own checks would, for another int, which cairo's recording and
// script surfaces take and later assert on.
inline bool content_known(int content)
{
    if (content == CAIRO_CONTENT_COLOR || content == CAIRO_CONTENT_ALPHA ||
        content == CAIRO_CONTENT_COLOR_ALPHA)
        return true;
    raise_status(CAIRO_STATUS_INVALID_CONTENT);
    return false;
}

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
    cairo_surface_t *surface = surface_of(self);
    // cairo flushes the surface first, as a drawing on it would.
    std::optional<Held> held;
    if (!hold_surface(held, surface))
        return nullptr;
    if (!surface_life_finish_waits(surface))
        Fn(surface, x, y);
    Py_RETURN_NONE;
}
