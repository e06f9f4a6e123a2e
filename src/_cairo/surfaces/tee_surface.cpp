// cairo.TeeSurface: drawing sent to a primary surface and its replicas, and
// the walk over what drawing on a tee or script surface reaches.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "devices/device.hpp"
#include "holding/locks.hpp"
#include "surfaces/reach.hpp"
#include "surfaces/surface.hpp"
#include "surfaces/surface_life.hpp"

#include <cairo-tee.h>

#include <mutex>
#include <new>
#include <vector>
#include <algorithm>
#include <atomic>
#include <optional>
#include <span>

namespace {

const char reaches_itself_message[] = "a tee surface cannot draw into itself through its replicas";
const char part_message[] =
    "a part of a tee or script surface made outside this module cannot be a replica";

// A sub-surface reports its parent's kind, but a tee part has no replicas
// and a script part no device; whose part it is, only this module knows.
bool is_part(cairo_surface_t *surface)
{
    cairo_surface_type_t kind = cairo_surface_get_type(surface);
    return (kind == CAIRO_SURFACE_TYPE_TEE &&
            cairo_surface_status(cairo_tee_surface_index(surface, 0)) != CAIRO_STATUS_SUCCESS) ||
           (kind == CAIRO_SURFACE_TYPE_SCRIPT && !cairo_surface_get_device(surface));
}

template <typename F>
void for_each_replica(cairo_surface_t *tee, F &&fn)
{
    for (unsigned i = 0;; i++) {
        cairo_surface_t *replica = cairo_tee_surface_index(tee, i);
        if (cairo_surface_status(replica) != CAIRO_STATUS_SUCCESS)
            return;
        fn(replica);
    }
}

bool contains(const ReachedThrough &reached, const void *object)
{
    return std::ranges::find(reached.surfaces(), object) != reached.surfaces().end();
}

// Replica lists are read only from tees this thread holds; others are
// listed, to be held and read on the next round.
void walk(cairo_surface_t *surface, ReachedThrough &reached, bool written)
{
    cairo_surface_type_t kind = cairo_surface_get_type(surface);
    if (written && (kind == CAIRO_SURFACE_TYPE_SCRIPT || kind == CAIRO_SURFACE_TYPE_RECORDING ||
                    kind == CAIRO_SURFACE_TYPE_TEE))
        reached.keeps_drawing = true;
    auto step = [&](cairo_surface_t *next) {
        if (contains(reached, next))
            return;
        if (reached.count == ReachedThrough::capacity) {
            reached.overflow = true;
            return;
        }
        reached.objects[reached.count++] = next;
        walk(next, reached, written);
    };
    if (kind == CAIRO_SURFACE_TYPE_TEE && held_by_this_thread(surface))
        for_each_replica(surface, step);
    if (kind == CAIRO_SURFACE_TYPE_SCRIPT) {
        cairo_device_t *device = cairo_surface_get_device(surface);
        if (device && std::ranges::find(reached.device_list(), device) == reached.device_list().end()) {
            if (reached.device_count == ReachedThrough::device_capacity)
                reached.overflow = true;
            else
                reached.devices[reached.device_count++] = device;
        }
    }
    if (cairo_surface_t *into = surface_written_into(surface))
        step(into);
}

// Holds tee, replica and all that replica reaches; false with an exception
// set and nothing held.
bool hold_reaching(std::optional<Held> &held, cairo_surface_t *tee, cairo_surface_t *replica,
                   ReachedThrough &reached)
{
    for (;;) {
        const void *objects[2 + ReachedThrough::capacity] = {tee, replica};
        std::ranges::copy(reached.surfaces(), objects + 2);
        held.emplace(std::span<const void *const>(objects, 2 + reached.count));
        if (!*held)
            return false;
        ReachedThrough now;
        reach_through(replica, now, false);
        if (now == reached)
            return true;
        reached = now;
    }
}

PyObject *tee_surface_new(PyTypeObject *, PyObject *args, PyObject *)
{
    PyObject *primary;
    if (!parse_tuple(args, "O!:TeeSurface.__new__", &OstraSurface_Type, &primary))
        return nullptr;
    cairo_surface_t *made = nullptr;
    if (!with_usable_surface(reinterpret_cast<OstraSurface *>(primary)->surface,
                             [&made](cairo_surface_t *s) { made = cairo_tee_surface_create(s); }))
        return nullptr;
    return OstraSurface_FromSurface(made, nullptr);
}

// Runs change(tee, replica, reached) with both held, and what replica
// reaches, then raises the tee's status.
template <typename F>
PyObject *tee_change(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs,
                     const char *format, F &&change)
{
    PyObject *other;
    if (!parse_args(args, nargs, format, &OstraSurface_Type, &other))
        return nullptr;
    cairo_surface_t *tee = self->surface;
    cairo_surface_t *replica = reinterpret_cast<OstraSurface *>(other)->surface;
    cairo_status_t status;
    {
        std::optional<Held> held;
        ReachedThrough reached;
        if (!hold_reaching(held, tee, replica, reached) || surface_refused_as_finished(tee) ||
            !change(tee, replica, reached))
            return nullptr;
        status = cairo_surface_status(tee);
    }
    return none_or_raise(status);
}

PyObject *tee_surface_add(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    return tee_change(self, args, nargs, "O!:TeeSurface.add",
                      [](cairo_surface_t *tee, cairo_surface_t *replica,
                         const ReachedThrough &reached) {
                          // cairo would recurse without end on the next drawing.
                          if (is_part(replica) && !surface_written_into(replica)) {
                              PyErr_SetString(PyExc_ValueError, part_message);
                              return false;
                          }
                          if (reached.overflow) {
                              PyErr_SetString(PyExc_RuntimeError, too_many_reached_message);
                              return false;
                          }
                          if (replica == tee || contains(reached, tee)) {
                              PyErr_SetString(PyExc_ValueError, reaches_itself_message);
                              return false;
                          }
                          cairo_tee_surface_add(tee, replica);
                          return true;
                      });
}

PyObject *tee_surface_remove(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    return tee_change(self, args, nargs, "O!:TeeSurface.remove",
                      [](cairo_surface_t *tee, cairo_surface_t *replica, const ReachedThrough &) {
                          cairo_tee_surface_remove(tee, replica);
                          return true;
                      });
}

PyObject *tee_surface_index(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    unsigned int index;
    if (!parse_args(args, nargs, "I:TeeSurface.index", &index))
        return nullptr;
    cairo_surface_t *replica;
    if (!with_held(self->surface, [&](cairo_surface_t *tee) {
            // Past the end cairo gives its shared error surface, which a
            // reference leaves alone.
            replica = cairo_surface_reference(cairo_tee_surface_index(tee, index));
        }))
        return nullptr;
    return OstraSurface_FromSurface(replica, nullptr);
}

PyMethodDef tee_surface_methods[] = {
    method_fast("add", tee_surface_add),
    method_fast("remove", tee_surface_remove),
    method_fast("index", tee_surface_index),
    method_table_end,
};

} // namespace

void reach_through(cairo_surface_t *surface, ReachedThrough &reached, bool written)
{
    cairo_surface_type_t kind = cairo_surface_get_type(surface);
    if (kind == CAIRO_SURFACE_TYPE_RECORDING) {
        reached.keeps_drawing |= written;
        return;
    }
    if (kind != CAIRO_SURFACE_TYPE_TEE && kind != CAIRO_SURFACE_TYPE_SCRIPT)
        return;
    walk(surface, reached, written);
}

bool surface_refused_as_source(cairo_surface_t *surface)
{
    cairo_surface_type_t kind = cairo_surface_get_type(surface);
    if (kind != CAIRO_SURFACE_TYPE_TEE && kind != CAIRO_SURFACE_TYPE_SCRIPT)
        return false;
    cairo_surface_t *into = surface_written_into(surface);
    if (into && is_part(surface))
        return surface_refused_as_source(into);
    if (kind == CAIRO_SURFACE_TYPE_TEE) {
        // The primary is set at creation; finishing the held tee drops it.
        cairo_surface_t *primary = cairo_tee_surface_index(surface, 0);
        return cairo_surface_status(primary) == CAIRO_STATUS_SUCCESS &&
               surface_refused_as_source(primary);
    }
    if (into)
        return false;
    PyErr_SetString(PyExc_TypeError,
                    "a script surface without a target cannot be used as a source or mask");
    return true;
}

const char too_many_reached_message[] =
    "the call reaches too many surfaces through tees and script surfaces";

bool hold_surface(std::optional<Held> &held, cairo_surface_t *surface, const char *reentry_message)
{
    cairo_surface_type_t kind = cairo_surface_get_type(surface);
    if (kind != CAIRO_SURFACE_TYPE_TEE && kind != CAIRO_SURFACE_TYPE_SCRIPT) {
        held.emplace(surface, reentry_message);
        return bool(*held);
    }
    ReachedThrough reached;
    reach_through(surface, reached, true);
    for (;;) {
        if (reached.overflow) {
            PyErr_SetString(PyExc_RuntimeError, too_many_reached_message);
            return false;
        }
        const void *objects[1 + ReachedThrough::capacity + ReachedThrough::device_capacity] = {
            surface};
        const void **end = std::ranges::copy(reached.surfaces(), objects + 1).out;
        end = std::ranges::copy(reached.device_list(), end).out;
        held.emplace(std::span<const void *const>(objects, end), reentry_message);
        if (!*held)
            return false;
        ReachedThrough now;
        reach_through(surface, now, true);
        if (now == reached) {
            int settled = devices_settle(held, reached.device_list());
            if (settled < 0)
                return false;
            if (settled > 0)
                return true;
        }
        held.reset();
        reached = now;
    }
}

namespace {

// Drops that could not hold what they write, left for a thread holding
// nothing: cairo could otherwise wait for a device's mutex while this
// thread holds locks its owner may be waiting for.
struct DeferredDrop {
    cairo_surface_t *reaches;
    void (*destroy)(void *);
    void *object;
    bool any_kind;
};
std::mutex deferred_mutex;
std::vector<DeferredDrop> deferred_drops;
std::atomic<bool> drops_deferred{false};

} // namespace

void drop_reference(cairo_surface_t *reaches, void (*destroy)(void *), void *object, bool any_kind)
{
    cairo_surface_type_t kind = reaches ? cairo_surface_get_type(reaches) : CAIRO_SURFACE_TYPE_IMAGE;
    if (!(reaches && any_kind) && kind != CAIRO_SURFACE_TYPE_TEE && kind != CAIRO_SURFACE_TYPE_SCRIPT) {
        destroy(object);
        return;
    }
    bool free_thread = held_objects.count == 0;
    if (free_thread)
        drop_deferred();
    PyObject *pending = PyErr_GetRaisedException();
    std::optional<Held> held;
    bool holding = hold_surface(held, reaches);
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
    if (!holding && !free_thread) {
        std::lock_guard guard(deferred_mutex);
        try {
            deferred_drops.push_back({reaches, destroy, object, any_kind});
            drops_deferred.store(true);
            return;
        } catch (const std::bad_alloc &) {
            // No room to put it off: dropped now, as cairo would.
        }
    }
    destroy(object);
}

void drop_deferred()
{
    if (!drops_deferred.load(std::memory_order_relaxed) || held_objects.count > 0)
        return;
    std::vector<DeferredDrop> drops;
    {
        std::lock_guard guard(deferred_mutex);
        drops.swap(deferred_drops);
        drops_deferred.store(false);
    }
    for (const DeferredDrop &drop : drops)
        drop_reference(drop.reaches, drop.destroy, drop.object, drop.any_kind);
}

PyTypeObject OstraTeeSurface_Type = [] {
    PyTypeObject t = surface_kind_type("cairo.TeeSurface");
    t.tp_methods = tee_surface_methods;
    t.tp_new = tee_surface_new;
    return t;
}();
