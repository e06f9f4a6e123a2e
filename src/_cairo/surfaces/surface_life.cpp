// The life record of a surface: what keeps memory read outside cairo valid,
// and finishing that waits for the last reader of pixels cairo would free.
//
// Three kinds of image pixels:
// - allocated here (the constructor): cairo only borrows them, and they are
//   freed with the record, when cairo destroys the surface, which every
//   view's hold on a wrapper and every sub-surface's reference prevents;
// - a Python buffer (create_for_data): shared by the surface, its views and
//   its sub-surfaces, released by the last of them;
// - allocated by cairo (similar images, groups, PNG data, native callers):
//   freed by cairo_surface_finish, so a finish asked for while views or
//   sub-surfaces read them waits for the last of these. The module's calls
//   count the surface as finished from the request on, refusing with
//   SURFACE_FINISHED what cairo refuses of a finished surface.
#include "core/python.hpp"
#include "core/buffers.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "surfaces/reach.hpp"
#include "surfaces/surface_life.hpp"

#include <cairo-tee.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <optional>
#include <atomic>
#include <utility>

namespace {

enum class Pixels { none, own, borrowed, cairo };

const cairo_user_data_key_t surface_life_key{};

} // namespace

// As handed over, the finish waiting for the last reader.
struct SurfaceLife : HandedOver {
    SurfaceLife(cairo_surface_t *surface, Pixels pixels) : surface(surface), pixels(pixels) {}

    cairo_surface_t *surface;
    Pixels pixels;
    void *own_pixels = nullptr;
    BufferView *buffer = nullptr;
    // Views and sub-surfaces reading pixels that finishing frees.
    std::atomic<Py_ssize_t> readers{0};
    std::atomic<bool> finish_requested{false};
    // A finish found readers: the surface counts as finished from then on.
    bool finish_waits = false;
    // For a sub-surface, its parent (with a reference) and what keeps the
    // parent's pixels.
    cairo_surface_t *sub_surface_of = nullptr;
    PixelPin parent;
    // For a sub-surface of an image, its size in pixels.
    bool bounded = false;
    double width = 0, height = 0;
    // For a sub-surface, its left and right edges in the device pixels of
    // the first parent, as cairo rounds them.
    double left = 0, right = 0;
    // For an image still mapped, a reference to the surface it is mapped from.
    cairo_surface_t *mapped_from = nullptr;
};

void buffer_view_drop(BufferView *record)
{
    if (record->holders.fetch_sub(1) == 1) {
        release_buffer(&record->view);
        PyMem_Free(record);
    }
}

namespace {

void surface_life_destroy(void *data)
{
    auto life = static_cast<SurfaceLife *>(data);
    std::optional<CallbackScope> scope;
    if (life->buffer || life->parent.buffer || life->parent.reader_of)
        scope.emplace();
    if (life->buffer)
        buffer_view_drop(life->buffer);
    life->parent.release();
    if (life->sub_surface_of)
        cairo_surface_destroy(life->sub_surface_of);
    if (life->mapped_from)
        cairo_surface_destroy(life->mapped_from);
    std::free(life->own_pixels);
    delete life;
}

SurfaceLife *find(cairo_surface_t *surface)
{
    return static_cast<SurfaceLife *>(cairo_surface_get_user_data(surface, &surface_life_key));
}

SurfaceLife *attach(cairo_surface_t *surface, Pixels pixels)
{
    auto life = new (std::nothrow) SurfaceLife(surface, pixels);
    if (!life) {
        PyErr_NoMemory();
        return nullptr;
    }
    cairo_status_t status =
        cairo_surface_set_user_data(surface, &surface_life_key, life, surface_life_destroy);
    if (status != CAIRO_STATUS_SUCCESS) {
        delete life;
        raise_status(status);
        return nullptr;
    }
    return life;
}

bool is_image(cairo_surface_t *surface)
{
    // Sub-surfaces of images report the image kind but have no format.
    return cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE &&
           cairo_image_surface_get_format(surface) != CAIRO_FORMAT_INVALID;
}

// The record of a surface met for the first time tells its pixels apart by
// what it can see: pixels it did not allocate nor borrow are cairo's.
SurfaceLife *find_or_attach(cairo_surface_t *surface)
{
    if (SurfaceLife *life = find(surface))
        return life;
    bool cairo_pixels = is_image(surface) && cairo_image_surface_get_data(surface);
    return attach(surface, cairo_pixels ? Pixels::cairo : Pixels::none);
}

void add_reader(SurfaceLife *life, PixelPin &pin)
{
    life->readers.fetch_add(1);
    cairo_surface_reference(life->surface);
    pin.reader_of = life;
}

void share_buffer(BufferView *buffer, PixelPin &pin)
{
    buffer->holders.fetch_add(1);
    pin.buffer = buffer;
}

// Run with the surface's lock table entry held.
void finish_handed_over(HandedOver *work)
{
    cairo_surface_t *surface = static_cast<SurfaceLife *>(work)->surface;
    {
        // Refuses calls on it from callbacks of the finish.
        Held held(surface);
        if (held)
            cairo_surface_finish(surface);
    }
    cairo_surface_destroy(surface);
}

// The last reader went after a finish was asked for: finish under the
// surface's lock, now if it is free, else by its holder as it lets it go.
void hand_over_finish(SurfaceLife *life)
{
    cairo_surface_reference(life->surface);
    life->run = finish_handed_over;
    locks::hand_over(life->surface, life);
}

// What keeps the pixels of parent for a surface reading them: cairo makes
// a sub-surface of a sub-surface, or maps one, from the first parent.
void pin_pixels_of(SurfaceLife *parent, PixelPin &pin)
{
    if (parent->pixels == Pixels::borrowed && parent->buffer)
        share_buffer(parent->buffer, pin);
    else if (parent->pixels == Pixels::cairo)
        add_reader(parent, pin);
    else if (parent->parent.buffer)
        share_buffer(parent->parent.buffer, pin);
    else if (parent->parent.reader_of)
        add_reader(parent->parent.reader_of, pin);
}

} // namespace

void PixelPin::release()
{
    if (BufferView *record = std::exchange(buffer, nullptr))
        buffer_view_drop(record);
    if (SurfaceLife *life = std::exchange(reader_of, nullptr)) {
        cairo_surface_t *surface = life->surface;
        if (life->readers.fetch_sub(1) == 1 && life->finish_requested.load())
            hand_over_finish(life);
        cairo_surface_destroy(surface);
    }
}

bool surface_life_own_pixels(cairo_surface_t *surface, void *pixels)
{
    SurfaceLife *life = attach(surface, Pixels::own);
    if (life)
        life->own_pixels = pixels;
    return life != nullptr;
}

bool surface_life_borrow_buffer(cairo_surface_t *surface, BufferView *buffer)
{
    SurfaceLife *life = attach(surface, Pixels::borrowed);
    if (life)
        life->buffer = buffer;
    return life != nullptr;
}

bool surface_life_pin_pixels(cairo_surface_t *surface, PixelPin &pin)
{
    SurfaceLife *life = find_or_attach(surface);
    if (!life)
        return false;
    if (life->pixels == Pixels::borrowed && life->buffer)
        share_buffer(life->buffer, pin);
    else if (life->pixels == Pixels::cairo)
        add_reader(life, pin);
    return true;
}

bool surface_life_check_rectangle(cairo_surface_t *surface, double x, double y, double width,
                                  double height, SubSurfaceBounds *bounds)
{
    // cairo refuses negative sizes itself.
    if (width < 0 || height < 0)
        return true;
    // The rectangle in device pixels, rounded as cairo rounds it.
    double scale_x, scale_y, offset_x, offset_y;
    cairo_surface_get_device_scale(surface, &scale_x, &scale_y);
    cairo_surface_get_device_offset(surface, &offset_x, &offset_y);
    double left = std::ceil(x * scale_x + offset_x);
    double top = std::ceil(y * scale_y + offset_y);
    double right = std::floor(x * scale_x + offset_x + width * scale_x);
    double bottom = std::floor(y * scale_y + offset_y + height * scale_y);
    bounds->left = left;
    bounds->right = right;
    double bound_width, bound_height;
    if (is_image(surface)) {
        bound_width = cairo_image_surface_get_width(surface);
        bound_height = cairo_image_surface_get_height(surface);
    } else if (SurfaceLife *life = find(surface); life && life->bounded) {
        bound_width = life->width;
        bound_height = life->height;
    } else {
        return true;
    }
    bool empty = right < left || bottom < top;
    // Written so that NaN fails.
    bool inside = left >= 0 && top >= 0 && left <= bound_width && top <= bound_height &&
                  (empty || (right <= bound_width && bottom <= bound_height));
    if (!inside) {
        raise_status(CAIRO_STATUS_INVALID_SIZE);
        return false;
    }
    bounds->bounded = true;
    bounds->width = empty ? 0 : right - left;
    bounds->height = empty ? 0 : bottom - top;
    return true;
}

bool surface_life_adopt_sub_surface(cairo_surface_t *surface, cairo_surface_t *sub,
                                    const SubSurfaceBounds &bounds)
{
    SurfaceLife *parent = find_or_attach(surface);
    if (!parent)
        return false;
    SurfaceLife *life = attach(sub, Pixels::none);
    if (!life)
        return false;
    pin_pixels_of(parent, life->parent);
    // cairo makes a sub-surface of a sub-surface from the first parent, and
    // keeps only that one: the middle one may go first.
    // cairo drops its own reference at finish, after which the parent is
    // still read to tell whether the sub-surface counts as finished.
    life->sub_surface_of =
        cairo_surface_reference(parent->sub_surface_of ? parent->sub_surface_of : surface);
    life->bounded = bounds.bounded;
    life->width = bounds.width;
    life->height = bounds.height;
    double from = parent->sub_surface_of ? parent->left : 0;
    life->left = from + bounds.left;
    life->right = from + bounds.right;
    return true;
}

bool surface_life_mark_mapped(cairo_surface_t *image, cairo_surface_t *parent)
{
    SurfaceLife *from = find_or_attach(parent);
    if (!from)
        return false;
    // Views and surfaces made from the image read pixels that unmapping
    // frees, as views of cairo's pixels do.
    SurfaceLife *life = attach(image, Pixels::cairo);
    if (!life)
        return false;
    pin_pixels_of(from, life->parent);
    life->mapped_from = cairo_surface_reference(parent);
    return true;
}

cairo_surface_t *surface_life_mapped_from(cairo_surface_t *image)
{
    SurfaceLife *life = find(image);
    return life ? life->mapped_from : nullptr;
}

cairo_surface_t *surface_life_begin_unmap(cairo_surface_t *image, PixelPin &parent_pixels)
{
    SurfaceLife *life = find(image);
    // Readers are only added under the image's lock, which the caller holds.
    if (life->readers.load() > 0) {
        PyErr_SetString(PyExc_BufferError,
                        "a mapped image cannot be unmapped while views of its pixels or "
                        "surfaces made from it exist");
        return nullptr;
    }
    parent_pixels = std::exchange(life->parent, PixelPin{});
    return std::exchange(life->mapped_from, nullptr);
}

bool surface_refused_as_mapped(cairo_surface_t *surface)
{
    if (!surface_life_mapped_from(surface))
        return false;
    PyErr_SetString(PyExc_RuntimeError, mapped_image_finish_message);
    return true;
}

bool surface_life_request_finish(cairo_surface_t *surface)
{
    SurfaceLife *life = find(surface);
    if (!life)
        return true;
    life->finish_requested.store(true);
    if (life->readers.load() == 0)
        return true;
    life->finish_waits = true;
    return false;
}

void surface_life_drop_buffer(cairo_surface_t *surface)
{
    if (SurfaceLife *life = find(surface)) {
        if (BufferView *buffer = std::exchange(life->buffer, nullptr))
            buffer_view_drop(buffer);
    }
}

bool surface_life_finish_waits(cairo_surface_t *surface)
{
    SurfaceLife *life = find(surface);
    return life && life->finish_waits;
}

namespace {

// The error or finish of a surface that is read.
cairo_status_t read_status_of(cairo_surface_t *read)
{
    if (cairo_status_t status = cairo_surface_status(read))
        return status;
    return surface_finished_by_cairo(read) ? CAIRO_STATUS_SURFACE_FINISHED : CAIRO_STATUS_SUCCESS;
}

// cairo reports a finished surface itself, but reads a sub-surface's parent,
// a tee's primary (or image replica) and a script surface's target without
// looking: any of them finished makes it assert or read freed memory, so
// the reader counts as finished too. One in an error state may be finished
// as well (cairo no longer tells), so its error is the reader's. An image
// parent is read in place, its pixels kept by the sub-surface. A tee also
// makes similar surfaces (groups) through every replica, walking the
// replica list a finished tee has freed, and fails drawing on any replica
// finished or in error: each replica counts as read.
cairo_status_t read_status(cairo_surface_t *surface)
{
    SurfaceLife *life = find(surface);
    if (life && life->finish_waits)
        return CAIRO_STATUS_SURFACE_FINISHED;
    cairo_surface_t *read = life ? life->sub_surface_of : nullptr;
    if (read && is_image(read))
        return CAIRO_STATUS_SUCCESS;
    if (!read && cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_TEE) {
        read = cairo_tee_surface_index(surface, 0);
        // A tee part has no primary: cairo answers with one of its shared
        // error surfaces, which count no references.
        if (cairo_surface_get_reference_count(read) == 0)
            read = nullptr;
        for (unsigned i = 1; read; i++) {
            cairo_surface_t *replica = cairo_tee_surface_index(surface, i);
            if (cairo_surface_get_reference_count(replica) == 0)
                break;
            if (cairo_status_t status = read_status_of(replica))
                return status;
            if (cairo_status_t status = read_status(replica))
                return status;
        }
    }
    if (!read && cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_SCRIPT)
        read = surface_written_into(surface);
    if (!read)
        return CAIRO_STATUS_SUCCESS;
    if (cairo_status_t status = read_status_of(read))
        return status;
    return read_status(read);
}

} // namespace

bool surface_life_sub_surface_edges(cairo_surface_t *surface, double &left, double &right)
{
    SurfaceLife *life = find(surface);
    if (!life || !life->sub_surface_of)
        return false;
    left = life->left;
    right = life->right;
    return true;
}

cairo_surface_t *surface_life_sub_surface_of(cairo_surface_t *surface)
{
    SurfaceLife *life = find(surface);
    return life ? life->sub_surface_of : nullptr;
}

bool surface_finished_by_cairo(cairo_surface_t *surface)
{
    // Checked before anything is made: a finished surface answers with the
    // shared error surface cairo maps SURFACE_FINISHED to, a live one with
    // INVALID_SIZE's.
    SurfaceHandle probe(cairo_surface_create_similar_image(surface, CAIRO_FORMAT_A8, -1, -1));
    return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
           cairo_surface_status(probe.get()) == CAIRO_STATUS_NO_MEMORY;
}

bool surface_refused_as_finished(cairo_surface_t *surface)
{
    cairo_status_t status = read_status(surface);
    if (status == CAIRO_STATUS_SUCCESS)
        return false;
    raise_status(status);
    return true;
}

