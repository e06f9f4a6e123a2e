// The life records of surfaces: pixels, buffers, views, finishes and mapped images.
#pragma once

#include "core/python.hpp"
#include "holding/locks.hpp"

#include <atomic>

// Surface life records
//
// Every surface the module hands out pixels of, or makes from, carries one
// record, attached once as cairo user data under the surface's lock: the
// pixel block allocated here, the borrowed Python buffer, the views and
// sub-surfaces reading pixels that finishing would free, and a finish that
// waits for them. Unless said otherwise the functions below are called with
// the surface held.

struct SurfaceLife;

// A Python buffer acquired for an image, released by the last of the
// surface and the views and sub-surfaces sharing it.
struct BufferView {
    std::atomic<Py_ssize_t> holders;
    Py_buffer view;
};
// Needs an attached thread state; no lock.
void buffer_view_drop(BufferView *record);

// What keeps memory read outside cairo valid besides a wrapper: a share of
// the buffer, or a reader of pixels that finishing would free (with a
// reference to its surface). Releasing needs an attached thread state and
// no lock.
struct PixelPin {
    BufferView *buffer = nullptr;
    SurfaceLife *reader_of = nullptr;
    void release();
};

// For a new surface no other thread can reach: its pixels are a block
// allocated with malloc, freed with the surface; or a buffer it takes over.
// False with an exception set (the block or buffer then stays the caller's).
bool surface_life_own_pixels(cairo_surface_t *surface, void *pixels);
bool surface_life_borrow_buffer(cairo_surface_t *surface, BufferView *buffer);

// Pins the pixels of an image for a view; false with an exception set.
bool surface_life_pin_pixels(cairo_surface_t *surface, PixelPin &pin);

// The size in pixels of a sub-surface whose parent's pixels bound it.
struct SubSurfaceBounds {
    bool bounded = false;
    double width = 0, height = 0;
};

// Checks the rectangle of a sub-surface, in surface's own coordinates,
// before cairo makes it: false with INVALID_SIZE raised when it reaches
// outside the pixels of an image. Then ties what keeps those pixels to the
// made sub-surface.
bool surface_life_check_rectangle(cairo_surface_t *surface, double x, double y, double width,
                                  double height, SubSurfaceBounds *bounds);
bool surface_life_adopt_sub_surface(cairo_surface_t *surface, cairo_surface_t *sub,
                                    const SubSurfaceBounds &bounds);

// Asks for the surface to be finished: true when cairo_surface_finish is to
// be called now, false when the finish waits for pixel readers.
bool surface_life_request_finish(cairo_surface_t *surface);
// Lets the surface's share of a borrowed buffer go.
void surface_life_drop_buffer(cairo_surface_t *surface);

// True when a finish waits for pixel readers: the surface then counts as
// finished for every call.
bool surface_life_finish_waits(cairo_surface_t *surface);

// True, with SURFACE_FINISHED raised, when a finish waits for pixel readers,
// or the surface is a sub-surface, tee or script surface whose parent,
// primary or target is finished (or counts as finished); with that one's
// error raised when it is in an error state.
bool surface_refused_as_finished(cairo_surface_t *surface);
// The parent of a sub-surface made here, or null; the sub-surface keeps it.
cairo_surface_t *surface_life_sub_surface_of(cairo_surface_t *surface);
// With surface held: cairo has finished it (a surface in error answers false).
bool surface_finished_by_cairo(cairo_surface_t *surface);

// Mapped images. The image of map_to_image carries the mark, a reference to
// the surface it is mapped from and a pin of that surface's pixels, which it
// may read in place, until it is unmapped; views of its pixels and surfaces
// made from it keep it mapped.
//
// With parent held, for a new image no other thread can reach; false with
// an exception set.
bool surface_life_mark_mapped(cairo_surface_t *image, cairo_surface_t *parent);
// The surface image is mapped from, or null when it is not mapped.
cairo_surface_t *surface_life_mapped_from(cairo_surface_t *image);
// With both held, for a mapped image: takes the mark off and hands back
// the reference to the parent and the pin of its pixels, to be let go after
// cairo unmaps; null with an exception set while readers of image exist.
cairo_surface_t *surface_life_begin_unmap(cairo_surface_t *image, PixelPin &parent_pixels);
// True, with RuntimeError raised, for a mapped image: only unmapping ends it.
bool surface_refused_as_mapped(cairo_surface_t *surface);
extern const char mapped_image_finish_message[];

extern PyTypeObject OstraMappedImageSurface_Type;
