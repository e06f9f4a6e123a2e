// cairo.TeeSurface: drawing sent to a primary surface and its replicas.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "holding/hold_until_stable.hpp"
#include "holding/locks.hpp"
#include "surfaces/reach.hpp"
#include "surfaces/surface.hpp"
#include "surfaces/surface_life.hpp"

#include <cairo-tee.h>

#include <optional>

namespace {

const char reaches_itself_message[] = "a tee surface cannot draw into itself through its replicas";
const char part_message[] =
    "a part of a tee or script surface made outside this module cannot be a replica";

// The tee and replica of a change, and what the replica reaches.
struct ReplicaReach {
    cairo_surface_t *tee;
    cairo_surface_t *replica;
    ReachedThrough through;

    ObjectList<2 + ReachedThrough::capacity> objects() const
    {
        return ObjectList<2 + ReachedThrough::capacity>{tee, replica}.add(through.surfaces());
    }
    bool too_many() const { return through.overflow; }
    bool operator==(const ReplicaReach &) const = default;
};

// Holds tee, replica and all that replica reaches; false with an exception
// set and nothing held.
bool hold_reaching(std::optional<Held> &held, ReplicaReach &reached)
{
    // The tee's replicas are read too: whether the tee counts as finished
    // is read from them.
    auto read = [tee = reached.tee, replica = reached.replica] {
        ReplicaReach now{tee, replica, {}};
        reach_through(tee, now.through, false);
        reach_through(replica, now.through, false);
        return now;
    };
    // Too many is left to add: remove still works then. Adding and removing
    // only change the tee's list (cairo reads the replica's device transform,
    // and writes to no surface), so no script is written: the devices
    // reached need neither holding nor settling.
    return hold_until_stable(held, reached, read, {}, nothing_to_settle);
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
                     parsing::Format<PyTypeObject *, PyObject **> format, F &&change)
{
    PyObject *other = nullptr;
    if (!parse_args(args, nargs, format, &OstraSurface_Type, &other))
        return nullptr;
    cairo_surface_t *tee = self->surface;
    cairo_surface_t *replica = reinterpret_cast<OstraSurface *>(other)->surface;
    cairo_status_t status;
    {
        std::optional<Held> held;
        ReplicaReach reached{tee, replica, {}};
        if (!hold_reaching(held, reached) || surface_refused_as_finished(tee) ||
            !change(tee, replica, reached.through))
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
                          if (surface_is_part(replica) && !surface_written_into(replica)) {
                              PyErr_SetString(PyExc_ValueError, part_message);
                              return false;
                          }
                          if (reached.overflow) {
                              PyErr_SetString(PyExc_RuntimeError, too_many_reached_message);
                              return false;
                          }
                          if (replica == tee || reached.reaches(tee)) {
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
    method_fast("add", tee_surface_add,
                "add($self, target, /)\n--\n\n"
                "Add the Surface target as a replica that gets all drawing too.\n"
                "\n"
                "Raise ValueError if target would reach this surface again."),
    method_fast("remove", tee_surface_remove,
                "remove($self, target, /)\n--\n\n"
                "Remove the replica target."),
    method_fast("index", tee_surface_index,
                "index($self, index, /)\n--\n\n"
                "Return the surface at index: 0 is the primary, then the replicas."),
    method_table_end,
};

} // namespace

PyTypeObject OstraTeeSurface_Type = [] {
    PyTypeObject t = surface_kind_type("cairo.TeeSurface");
    t.tp_doc = "TeeSurface(primary, /)\n--\n\n"
               "A surface that draws on the Surface primary and on every replica added.";
    t.tp_methods = tee_surface_methods;
    t.tp_new = tee_surface_new;
    return t;
}();
