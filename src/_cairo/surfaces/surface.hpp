// cairo.Surface and its kinds.
#pragma once

#include "core/python.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "surfaces/surface_life.hpp"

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

// Surface's method families from other files, joined by surface.cpp.
std::span<const PyMethodDef> surface_png_methods();
std::span<const PyMethodDef> surface_mime_methods();
std::span<const PyMethodDef> surface_mapping_methods();
// ImageSurface's from file_target.cpp, joined by image_surface.cpp.
std::span<const PyMethodDef> image_surface_png_methods();

// The type behind the memoryviews of image pixels.
extern PyTypeObject OstraBufferProxy_Type;

// Holds surface for a call that may write it, with what writing it reaches
// through tees and script surfaces; false with an exception set and nothing
// held.
bool hold_surface(std::optional<Held> &held, cairo_surface_t *surface,
                  const char *reentry_message = nullptr);

// Drops a reference with destroy(object) that may be the last one of
// reaches, a script surface (finishing it writes script) or a tee (it
// writes its replicas), holding reaches as a call that writes it would.
// When that cannot be had inside a callback, the drop waits for a moment
// this thread or another holds nothing. Keeps a pending exception. With
// any_kind, reaches is held whatever its kind: a context's states are
// linked into their target, which other contexts change with it held.
void drop_reference(cairo_surface_t *reaches, void (*destroy)(void *), void *object,
                    bool any_kind = false);
// Makes the drops left waiting, when this thread holds nothing.
void drop_deferred();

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
