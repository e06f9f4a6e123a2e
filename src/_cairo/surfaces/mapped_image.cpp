// Mapped images: an image view of an area of any surface, written back when
// it is unmapped.
//
// cairo frees a mapped image's pixels (its own, or the parent's it reads in
// place) when it is unmapped or the parent ends, so: views of the pixels
// and surfaces made from the image keep it mapped (unmapping is refused
// meanwhile); the image pins its parent's pixels while mapped; and after
// unmapping, the wrapper's placeholder keeps the finished image itself
// allocated, so a call on another thread that read the old pointer meets a
// finished surface, never freed memory.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "surfaces/reach.hpp"
#include "surfaces/surface.hpp"
#include "surfaces/surface_life.hpp"
#include "values/region.hpp"

#include <atomic>
#include <climits>
#include <cstdint>
#include <span>
#include <utility>

namespace {

const cairo_user_data_key_t mapped_image_husk_key{};

OstraSurface *as_surface(PyObject *obj)
{
    return reinterpret_cast<OstraSurface *>(obj);
}

// The finished 0x0 image a wrapper holds once unmapped, keeping image.
cairo_surface_t *placeholder_keeping(cairo_surface_t *image)
{
    SurfaceHandle placeholder(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0));
    if (raise_if_failed(cairo_surface_status(placeholder.get())))
        return nullptr;
    cairo_surface_finish(placeholder.get());
    auto destroy = reinterpret_cast<cairo_destroy_func_t>(cairo_surface_destroy);
    if (raise_if_failed(cairo_surface_set_user_data(placeholder.get(), &mapped_image_husk_key,
                                                    cairo_surface_reference(image), destroy))) {
        cairo_surface_destroy(image);
        return nullptr;
    }
    return placeholder.release();
}

enum class Unmapped { now, not_mapped, refused };

// Unmaps the image of mapped from parent (the one it is mapped from when
// null). Anything but now comes with an exception set.
Unmapped unmap(OstraSurface *mapped, cairo_surface_t *parent, bool release_thread_state)
{
    auto not_mapped = [] {
        PyErr_SetString(PyExc_RuntimeError, "MappedImageSurface was already unmapped");
        return Unmapped::not_mapped;
    };
    cairo_surface_t *image = surface_of(mapped);
    if (!parent) {
        Held held(image);
        if (!held)
            return Unmapped::refused;
        parent = surface_life_mapped_from(image);
    }
    if (!parent)
        return not_mapped();
    cairo_surface_t *from;
    PixelPin parent_pixels;
    {
        Held held({parent, image});
        if (!held)
            return Unmapped::refused;
        from = surface_life_mapped_from(image);
        if (!from)
            return not_mapped();
        if (from != parent) {
            PyErr_SetString(PyExc_ValueError, "ImageSurface isn't mapped from this surface");
            return Unmapped::refused;
        }
        cairo_surface_t *placeholder = placeholder_keeping(image);
        if (!placeholder)
            return Unmapped::refused;
        if (!surface_life_begin_unmap(image, parent_pixels)) {
            cairo_surface_destroy(placeholder);
            return Unmapped::refused;
        }
        without_thread_state_if(release_thread_state,
                                [parent, image] { cairo_surface_unmap_image(parent, image); });
        std::atomic_ref<cairo_surface_t *>(mapped->surface).store(placeholder, std::memory_order_release);
    }
    cairo_surface_destroy(from);
    parent_pixels.release();
    Py_XDECREF(std::atomic_ref<PyObject *>(mapped->base).exchange(nullptr));
    return Unmapped::now;
}

PyObject *mapped_image_new(PyTypeObject *, PyObject *, PyObject *)
{
    PyErr_SetString(PyExc_TypeError, "The MappedImage type cannot be instantiated");
    return nullptr;
}

void mapped_image_dealloc(PyObject *self)
{
    OstraSurface *o = as_surface(self);
    if (o->surface) {
        PyObject *pending = PyErr_GetRaisedException();
        // An image that cannot be unmapped now (views of it made through
        // other wrappers still live) stays mapped: destroying it would free
        // what they read.
        if (unmap(o, nullptr, false) == Unmapped::refused)
            o->surface = nullptr;
        PyErr_Clear();
        PyErr_SetRaisedException(pending);
        if (o->surface) {
            cairo_surface_destroy(o->surface);
            o->surface = nullptr;
        }
    }
    Py_CLEAR(o->base);
    Py_TYPE(self)->tp_free(self);
}

PyObject *mapped_image_exit(OstraSurface *self, PyObject *)
{
    if (unmap(self, nullptr, true) != Unmapped::now)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject *mapped_image_finish(OstraSurface *, PyObject *)
{
    PyErr_SetString(PyExc_RuntimeError, mapped_image_finish_message);
    return nullptr;
}

PyMethodDef mapped_image_methods[] = {
    method_varargs("__exit__", mapped_image_exit,
                   "__exit__($self, /, *args)\n--\n\n"
                   "Unmap the image on leaving a with block, writing it back to the\n"
                   "surface it was mapped from."),
    method_noargs("finish", mapped_image_finish,
                  "finish($self, /)\n--\n\n"
                  "Refused with RuntimeError: a mapped image ends by\n"
                  "Surface.unmap_image()."),
    method_table_end,
};

// cairo adds x and width in int when it tests the area against the
// surface's extents: an area past the int range would pass and be mapped
// outside the surface.
bool area_in_int_range(const cairo_rectangle_int_t &area)
{
    int64_t right = int64_t{area.x} + area.width;
    int64_t bottom = int64_t{area.y} + area.height;
    return right >= INT_MIN && right <= INT_MAX && bottom >= INT_MIN && bottom <= INT_MAX;
}

} // namespace

const char mapped_image_finish_message[] =
    "The MappedImage type cannot be finished, use Surface.unmap_image instead";

PyTypeObject OstraMappedImageSurface_Type = [] {
    PyTypeObject t = static_type<OstraSurface>("__cairo__.MappedImageSurface");
    t.tp_doc = "An image view of an area of a surface, made by Surface.map_to_image()\n"
               "and written back by Surface.unmap_image() or on leaving a with block.";
    t.tp_base = &OstraImageSurface_Type;
    t.tp_dealloc = mapped_image_dealloc;
    t.tp_hash = PyObject_HashNotImplemented;
    t.tp_methods = mapped_image_methods;
    t.tp_new = mapped_image_new;
    return t;
}();

namespace {

PyObject *surface_map_to_image(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *extents;
    if (!parse_args(args, nargs, "O:Surface.map_to_image", &extents))
        return nullptr;
    cairo_rectangle_int_t area;
    const cairo_rectangle_int_t *area_or_all = nullptr;
    if (PyObject_TypeCheck(extents, &OstraRectangleInt_Type)) {
        area = reinterpret_cast<OstraRectangleInt *>(extents)->rectangle_int;
        if (!area_in_int_range(area)) {
            raise_status(CAIRO_STATUS_INVALID_SIZE);
            return nullptr;
        }
        area_or_all = &area;
    } else if (extents != Py_None) {
        PyErr_SetString(PyExc_TypeError, "argument must be a RectangleInt or None.");
        return nullptr;
    }
    // Made first, so that nothing can fail between mapping and wrapping.
    Ref mapped(OstraMappedImageSurface_Type.tp_alloc(&OstraMappedImageSurface_Type, 0));
    if (!mapped)
        return nullptr;
    cairo_surface_t *image = nullptr;
    bool marked = false;
    if (!with_usable_surface(surface_of(self), [&](cairo_surface_t *surface) {
            if (surface_refused_as_image(surface))
                return;
            image = without_thread_state(
                [&] { return cairo_surface_map_to_image(surface, area_or_all); });
            // An image in error was never mapped: it is destroyed, not unmapped.
            if (raise_if_failed(cairo_surface_status(image))) {
                cairo_surface_destroy(std::exchange(image, nullptr));
                return;
            }
            marked = surface_life_mark_mapped(image, surface);
            if (!marked)
                without_thread_state([&] { cairo_surface_unmap_image(surface, image); });
        }))
        return nullptr;
    if (!marked)
        return nullptr;
    as_surface(mapped.get())->surface = image;
    as_surface(mapped.get())->base = Py_NewRef(reinterpret_cast<PyObject *>(self));
    return mapped.release();
}

PyObject *surface_unmap_image(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *mapped;
    if (!parse_args(args, nargs, "O!:Surface.unmap_image", &OstraMappedImageSurface_Type, &mapped))
        return nullptr;
    if (unmap(as_surface(mapped), surface_of(self), true) != Unmapped::now)
        return nullptr;
    Py_RETURN_NONE;
}

} // namespace

std::span<const PyMethodDef> surface_mapping_methods()
{
    static const PyMethodDef methods[] = {
        method_fast("map_to_image", surface_map_to_image,
                    "map_to_image($self, extents, /)\n--\n\n"
                    "Return an image surface of the area extents (a RectangleInt, or None\n"
                    "for all) of this surface, to draw on until unmap_image()."),
        method_fast("unmap_image", surface_unmap_image,
                    "unmap_image($self, image, /)\n--\n\n"
                    "Write the image made by map_to_image() back to this surface and end\n"
                    "it; the image is finished."),
    };
    return methods;
}
