/* A hand-written twin of the hot Context methods, the floor the module's
 * methods are measured against: METH_FASTCALL methods doing the same cairo
 * call and a status check, each also in a form that holds a PyMutex picked
 * from a 4,096-entry table by the context's address (and by its target's,
 * for the calls that hold the target too), as the module's lock table
 * does. move_to has a third form doing what the module does besides the
 * call (see checked_point_call). _twin.Context(ctx) wraps the cairo.Context ctx's cairo_t,
 * _twin.Region(region) the cairo.Region region's cairo_region_t. */
#include <Python.h>
#include <cairo.h>
#include <math.h>
#include <stdint.h>

#include "native_interface.h"

/* Exposes cairo calls to Python as thin methods, so that the cost of argument parsing, locking and
   status checks can be told apart. A drawing call goes from its twin_ method into one of three
   inlined helpers, which parse the arguments, take locks from the shared table if asked, call
   cairo through a function pointer, read the status and turn it into None or an exception. The
   getters and the region methods do the same steps by hand. twin_exec must run first, since the
   constructors check their argument against the type pointers it fills in. */
typedef struct {
    PyObject_HEAD
    cairo_t *ctx;
} TwinContext;

/* One mutex a cache line, like the module's stripes. */
typedef struct {
    /* The alignment also rounds the struct's size up to 64 bytes, so neighbouring table entries
       never share a cache line and threads on different locks do not slow each other down. */
    _Alignas(64) PyMutex mutex;
} Stripe;

/* Static storage starts zeroed, which is the unlocked state of a PyMutex, so no set-up is needed. */
static Stripe table[4096];

/* Maps an address to a table entry: the low four bits are dropped, the multiplication wraps at 64
   bits, and the shift by 52 keeps the top 12 bits, an index from 0 to 4095. Address 0x10 gives
   0x9E3, entry 2531, and 0x20 gives 0x3C6, entry 966. Different objects may land on the same
   entry, and then share its lock. A table of another size needs another shift. */
static PyMutex *lock_of(const void *object)
{
    uint64_t address = (uint64_t)(uintptr_t)object;
    return &table[((address >> 4) * UINT64_C(0x9E3779B97F4A7C15)) >> 52].mutex;
}

/* Set by twin_exec; twin_new accepts only instances of this type. */
static PyTypeObject *context_type;

/* METH_FASTCALL leaves counting the arguments to the method. Returns 0 on a match, or -1 with a
   TypeError set. */
static int args_count(Py_ssize_t nargs, Py_ssize_t expected)
{
    if (nargs == expected)
        return 0;
    PyErr_Format(PyExc_TypeError, "expected %zd arguments, got %zd", expected, nargs);
    return -1;
}

/* Fills out from exactly count arguments; the caller's array must have room for them. On failure
   it returns -1 with an exception set, and out may be partly written. */
static int doubles(PyObject *const *args, Py_ssize_t nargs, double *out, Py_ssize_t count)
{
    if (args_count(nargs, count) < 0)
        return -1;
    for (Py_ssize_t i = 0; i < count; i++) {
        out[i] = PyFloat_AsDouble(args[i]);
        /* -1.0 is both a legal value and the error marker, so only a pending exception tells them
           apart. */
        if (out[i] == -1.0 && PyErr_Occurred())
            return -1;
    }
    return 0;
}

/* Needs only the status value, so callers can drop their locks before building the result. A cairo
   context keeps its first error, so once a call has failed, later calls on that context raise too. */
static PyObject *status_result(cairo_status_t status)
{
    if (status != CAIRO_STATUS_SUCCESS) {
        PyErr_SetString(PyExc_RuntimeError, cairo_status_to_string(status));
        return NULL;
    }
    Py_RETURN_NONE;
}

/* The context's lock, and with target its group target's too, taken in the
 * table's order; let go by unlock. */
static void lock(cairo_t *ctx, int target, PyMutex **held)
{
    held[0] = lock_of(ctx);
    held[1] = target ? lock_of(cairo_get_group_target(ctx)) : NULL;
    /* Both addresses can hash to one entry. A PyMutex is not recursive, so locking it twice would
       hang the thread; the second slot is cleared instead. */
    if (held[1] == held[0]) {
        /* The lower table address always goes first: entries 300 and 20 are locked as 20, then
           300. Without one fixed order, two threads holding one lock each could wait for each
           other forever. */
        held[1] = NULL;
    } else if (held[1] && held[1] < held[0]) {
        PyMutex *first = held[1];
        held[1] = held[0];
        held[0] = first;
    }
    PyMutex_Lock(held[0]);
    if (held[1])
        PyMutex_Lock(held[1]);
}

/* Takes the array as lock left it: held[0] is always set, and held[1] is NULL when one mutex was
   enough. */
static void unlock(PyMutex **held)
{
    if (held[1])
        PyMutex_Unlock(held[1]);
    PyMutex_Unlock(held[0]);
}

/* Each method parses its count doubles and makes its cairo call, lock-free
 * or holding the context's lock. Inlined into every method, so each calls
 * cairo directly. */
static inline __attribute__((always_inline)) PyObject *
doubles_call(TwinContext *self, PyObject *const *args, Py_ssize_t nargs, Py_ssize_t count,
             int locked, void (*call)(cairo_t *, const double *))
{
    /* Six is the largest count passed in, by curve_to; a call with more doubles needs a larger
       array here. */
    double v[6];
    /* Parsing comes before the lock because PyFloat_AsDouble may run a Python __float__ method,
       which could call back into this context and wait for a lock its own thread holds. */
    if (doubles(args, nargs, v, count) < 0)
        return NULL;
    PyMutex *mutex = locked ? lock_of(self->ctx) : NULL;
    if (mutex)
        PyMutex_Lock(mutex);
    call(self->ctx, v);
    /* Read while the lock is still held, so that the status belongs to this call and not to
       another thread's call on the same context. */
    cairo_status_t status = cairo_status(self->ctx);
    if (mutex)
        PyMutex_Unlock(mutex);
    return status_result(status);
}

/* The same without arguments; locks is 0 (none), 1 (the context) or 2 (the
 * context and its group target, as drawing and the state stack hold). */
static inline __attribute__((always_inline)) PyObject *
noargs_call(TwinContext *self, int locks, void (*call)(cairo_t *))
{
    /* Filled only when locks is nonzero, so the unlock below must stay under the same condition. */
    PyMutex *held[2];
    if (locks)
        lock(self->ctx, locks == 2, held);
    call(self->ctx);
    cairo_status_t status = cairo_status(self->ctx);
    if (locks)
        unlock(held);
    return status_result(status);
}

/* The same with what the module does besides: the point refused unless
 * its device coordinates fit cairo's 24.8 fixed point, read through the
 * same cairo calls, and on the free-threaded build the target held too. */
static inline __attribute__((always_inline)) PyObject *
checked_point_call(TwinContext *self, PyObject *const *args, Py_ssize_t nargs,
                   void (*call)(cairo_t *, double, double))
{
    /* As in doubles_call, the arguments are converted before any lock is taken. */
    double v[2];
    if (doubles(args, nargs, v, 2) < 0)
        return NULL;
    PyMutex *held[2];
#ifdef Py_GIL_DISABLED
    /* lock already handles the case where context and target share an entry, so unlock works the
       same for both builds. */
    lock(self->ctx, 1, held);
#else
    lock(self->ctx, 0, held);
#endif
    cairo_matrix_t m;
    double sx, sy, ox, oy;
    /* The matrix, the target's scale and offset, and the move itself are all handled under one
       hold of the lock, so the point is checked against the same state it is used with. */
    cairo_get_matrix(self->ctx, &m);
    cairo_surface_t *target = cairo_get_group_target(self->ctx);
    cairo_surface_get_device_scale(target, &sx, &sy);
    cairo_surface_get_device_offset(target, &ox, &oy);
    /* User coordinates go through the matrix, then the device scale and offset. With an identity
       matrix, scale 1 and no offset, x = 8388607 passes and 8388608 is refused; at scale 2 the
       limit falls to 4194303.5. NaN compares false, so it is refused as well. */
    int fits = fabs((m.xx * v[0] + m.xy * v[1] + m.x0) * sx + ox) <= 8388607.0 &&
               fabs((m.yx * v[0] + m.yy * v[1] + m.y0) * sy + oy) <= 8388607.0;
    if (fits)
        call(self->ctx, v[0], v[1]);
    cairo_status_t status = cairo_status(self->ctx);
    unlock(held);
    /* The exception is raised only after the unlock, and a point that does not fit is reported
       ahead of any cairo status. */
    if (!fits) {
        PyErr_SetString(PyExc_ValueError, "out of range");
        return NULL;
    }
    return status_result(status);
}

/* These adapters give cairo calls of different arity the one signature doubles_call accepts. Each
   reads v up to a fixed index, so the count its twin_ methods pass must match: two here, six for
   curve_to. */
static void move_to(cairo_t *ctx, const double *v) { cairo_move_to(ctx, v[0], v[1]); }
static void line_to(cairo_t *ctx, const double *v) { cairo_line_to(ctx, v[0], v[1]); }
/* Needs a current point; without one cairo puts the context into an error state, which
   doubles_call then reports as a RuntimeError. */
static void rel_line_to(cairo_t *ctx, const double *v) { cairo_rel_line_to(ctx, v[0], v[1]); }
static void curve_to(cairo_t *ctx, const double *v)
{
    cairo_curve_to(ctx, v[0], v[1], v[2], v[3], v[4], v[5]);
}
static void rectangle(cairo_t *ctx, const double *v) { cairo_rectangle(ctx, v[0], v[1], v[2], v[3]); }
/* The order is centre x, centre y, radius, start angle, end angle, with the angles in radians. */
static void arc(cairo_t *ctx, const double *v) { cairo_arc(ctx, v[0], v[1], v[2], v[3], v[4]); }
static void set_source_rgb(cairo_t *ctx, const double *v) { cairo_set_source_rgb(ctx, v[0], v[1], v[2]); }
static void set_source_rgba(cairo_t *ctx, const double *v)
{
    cairo_set_source_rgba(ctx, v[0], v[1], v[2], v[3]);
}
static void translate(cairo_t *ctx, const double *v) { cairo_translate(ctx, v[0], v[1]); }
static void scale(cairo_t *ctx, const double *v) { cairo_scale(ctx, v[0], v[1]); }

/* The plain and locked forms differ only in the constant passed for locked. As doubles_call is
   inlined, the compiler can remove the lock branches from the plain form. */
static PyObject *twin_move_to(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 2, 0, move_to);
}
static PyObject *twin_move_to_locked(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 2, 1, move_to);
}
/* cairo_move_to is passed directly, since checked_point_call hands over two separate doubles and
   needs no adapter. */
static PyObject *twin_move_to_checked(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return checked_point_call(s, a, n, cairo_move_to);
}
static PyObject *twin_line_to(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 2, 0, line_to);
}
static PyObject *twin_line_to_locked(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 2, 1, line_to);
}
static PyObject *twin_rel_line_to(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 2, 0, rel_line_to);
}
static PyObject *twin_rel_line_to_locked(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 2, 1, rel_line_to);
}
static PyObject *twin_curve_to(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 6, 0, curve_to);
}
static PyObject *twin_curve_to_locked(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 6, 1, curve_to);
}
static PyObject *twin_rectangle(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 4, 0, rectangle);
}
static PyObject *twin_rectangle_locked(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 4, 1, rectangle);
}
static PyObject *twin_arc(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 5, 0, arc);
}
static PyObject *twin_arc_locked(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 5, 1, arc);
}
static PyObject *twin_set_source_rgb(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 3, 0, set_source_rgb);
}
static PyObject *twin_set_source_rgb_locked(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 3, 1, set_source_rgb);
}
static PyObject *twin_set_source_rgba(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 4, 0, set_source_rgba);
}
static PyObject *twin_set_source_rgba_locked(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 4, 1, set_source_rgba);
}
static PyObject *twin_translate(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 2, 0, translate);
}
static PyObject *twin_translate_locked(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 2, 1, translate);
}
static PyObject *twin_scale(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 2, 0, scale);
}
static PyObject *twin_scale_locked(TwinContext *s, PyObject *const *a, Py_ssize_t n)
{
    return doubles_call(s, a, n, 2, 1, scale);
}
/* Python checks that a METH_NOARGS method gets no arguments and passes NULL as u, so nothing is
   parsed here. */
static PyObject *twin_new_path(TwinContext *s, PyObject *u)
{
    return noargs_call(s, 0, cairo_new_path);
}
/* Passes 1, since clearing the path changes the context alone and not its target. */
static PyObject *twin_new_path_locked(TwinContext *s, PyObject *u)
{
    return noargs_call(s, 1, cairo_new_path);
}
static PyObject *twin_fill(TwinContext *s, PyObject *u)
{
    return noargs_call(s, 0, cairo_fill);
}
/* Passes 2, since filling draws on the target, which other contexts may share. */
static PyObject *twin_fill_locked(TwinContext *s, PyObject *u)
{
    return noargs_call(s, 2, cairo_fill);
}
static PyObject *twin_stroke(TwinContext *s, PyObject *u)
{
    return noargs_call(s, 0, cairo_stroke);
}
static PyObject *twin_stroke_locked(TwinContext *s, PyObject *u)
{
    return noargs_call(s, 2, cairo_stroke);
}
static PyObject *twin_save(TwinContext *s, PyObject *u)
{
    return noargs_call(s, 0, cairo_save);
}
static PyObject *twin_save_locked(TwinContext *s, PyObject *u)
{
    return noargs_call(s, 2, cairo_save);
}
/* A restore without a matching save puts the context into an error state and so raises
   RuntimeError. */
static PyObject *twin_restore(TwinContext *s, PyObject *u)
{
    return noargs_call(s, 0, cairo_restore);
}
static PyObject *twin_restore_locked(TwinContext *s, PyObject *u)
{
    return noargs_call(s, 2, cairo_restore);
}

/* A plain int: the floor under any int subclass the module must make. */
static PyObject *twin_get_operator(TwinContext *self, PyObject *unused)
{
    cairo_operator_t op = cairo_get_operator(self->ctx);
    /* cairo_get_operator has no error return of its own, so the context's status decides between
       the value and an exception. */
    if (cairo_status(self->ctx) != CAIRO_STATUS_SUCCESS)
        return status_result(cairo_status(self->ctx));
    return PyLong_FromLong(op);
}

/* The operator and the status are read under one hold of the lock; the Python int is made after it
   is released. */
static PyObject *twin_get_operator_locked(TwinContext *self, PyObject *unused)
{
    PyMutex *mutex = lock_of(self->ctx);
    PyMutex_Lock(mutex);
    cairo_operator_t op = cairo_get_operator(self->ctx);
    cairo_status_t status = cairo_status(self->ctx);
    PyMutex_Unlock(mutex);
    if (status != CAIRO_STATUS_SUCCESS)
        return status_result(status);
    return PyLong_FromLong(op);
}

/* Returns the width without consulting the context's status, so the measured work is one cairo
   call and one float. */
static PyObject *twin_get_line_width(TwinContext *self, PyObject *unused)
{
    return PyFloat_FromDouble(cairo_get_line_width(self->ctx));
}

static PyObject *twin_get_line_width_locked(TwinContext *self, PyObject *unused)
{
    PyMutex *mutex = lock_of(self->ctx);
    PyMutex_Lock(mutex);
    double width = cairo_get_line_width(self->ctx);
    PyMutex_Unlock(mutex);
    return PyFloat_FromDouble(width);
}

static PyObject *twin_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    PyObject *ctx;
    /* "O!" raises TypeError for another type and gives a borrowed reference, which is enough as
       only the cairo_t inside is kept. */
    if (!PyArg_ParseTuple(args, "O!", context_type, &ctx))
        return NULL;
    /* On failure tp_alloc has set the exception and the NULL is returned as it is. Otherwise the
       twin takes its own reference to the cairo_t, which then outlives the Python context if need
       be. */
    TwinContext *self = (TwinContext *)type->tp_alloc(type, 0);
    if (self)
        self->ctx = cairo_reference(((OstraContext *)ctx)->ctx);
    return (PyObject *)self;
}

static void twin_dealloc(TwinContext *self)
{
    /* Gives back the reference twin_new took; the cairo_t itself goes when its last holder lets
       go. */
    cairo_destroy(self->ctx);
    Py_TYPE(self)->tp_free(self);
}

/* A METH_FASTCALL function takes three parameters where PyCFunction has two, so its cast goes
   through void (*)(void) to avoid a warning about mismatched function types. Python picks the
   calling form from the flag, so flag and signature must agree. The NULL entry ends the table. */
static PyMethodDef twin_methods[] = {
    {"move_to", (PyCFunction)(void (*)(void))twin_move_to, METH_FASTCALL, NULL},
    {"move_to_locked", (PyCFunction)(void (*)(void))twin_move_to_locked, METH_FASTCALL, NULL},
    {"move_to_checked", (PyCFunction)(void (*)(void))twin_move_to_checked, METH_FASTCALL, NULL},
    {"line_to", (PyCFunction)(void (*)(void))twin_line_to, METH_FASTCALL, NULL},
    {"line_to_locked", (PyCFunction)(void (*)(void))twin_line_to_locked, METH_FASTCALL, NULL},
    {"rel_line_to", (PyCFunction)(void (*)(void))twin_rel_line_to, METH_FASTCALL, NULL},
    {"rel_line_to_locked", (PyCFunction)(void (*)(void))twin_rel_line_to_locked, METH_FASTCALL, NULL},
    {"curve_to", (PyCFunction)(void (*)(void))twin_curve_to, METH_FASTCALL, NULL},
    {"curve_to_locked", (PyCFunction)(void (*)(void))twin_curve_to_locked, METH_FASTCALL, NULL},
    {"rectangle", (PyCFunction)(void (*)(void))twin_rectangle, METH_FASTCALL, NULL},
    {"rectangle_locked", (PyCFunction)(void (*)(void))twin_rectangle_locked, METH_FASTCALL, NULL},
    {"arc", (PyCFunction)(void (*)(void))twin_arc, METH_FASTCALL, NULL},
    {"arc_locked", (PyCFunction)(void (*)(void))twin_arc_locked, METH_FASTCALL, NULL},
    {"set_source_rgb", (PyCFunction)(void (*)(void))twin_set_source_rgb, METH_FASTCALL, NULL},
    {"set_source_rgb_locked", (PyCFunction)(void (*)(void))twin_set_source_rgb_locked, METH_FASTCALL, NULL},
    {"set_source_rgba", (PyCFunction)(void (*)(void))twin_set_source_rgba, METH_FASTCALL, NULL},
    {"set_source_rgba_locked", (PyCFunction)(void (*)(void))twin_set_source_rgba_locked, METH_FASTCALL, NULL},
    {"translate", (PyCFunction)(void (*)(void))twin_translate, METH_FASTCALL, NULL},
    {"translate_locked", (PyCFunction)(void (*)(void))twin_translate_locked, METH_FASTCALL, NULL},
    {"scale", (PyCFunction)(void (*)(void))twin_scale, METH_FASTCALL, NULL},
    {"scale_locked", (PyCFunction)(void (*)(void))twin_scale_locked, METH_FASTCALL, NULL},
    {"new_path", (PyCFunction)twin_new_path, METH_NOARGS, NULL},
    {"new_path_locked", (PyCFunction)twin_new_path_locked, METH_NOARGS, NULL},
    {"fill", (PyCFunction)twin_fill, METH_NOARGS, NULL},
    {"fill_locked", (PyCFunction)twin_fill_locked, METH_NOARGS, NULL},
    {"stroke", (PyCFunction)twin_stroke, METH_NOARGS, NULL},
    {"stroke_locked", (PyCFunction)twin_stroke_locked, METH_NOARGS, NULL},
    {"save", (PyCFunction)twin_save, METH_NOARGS, NULL},
    {"save_locked", (PyCFunction)twin_save_locked, METH_NOARGS, NULL},
    {"restore", (PyCFunction)twin_restore, METH_NOARGS, NULL},
    {"restore_locked", (PyCFunction)twin_restore_locked, METH_NOARGS, NULL},
    {"get_operator", (PyCFunction)twin_get_operator, METH_NOARGS, NULL},
    {"get_operator_locked", (PyCFunction)twin_get_operator_locked, METH_NOARGS, NULL},
    {"get_line_width", (PyCFunction)twin_get_line_width, METH_NOARGS, NULL},
    {"get_line_width_locked", (PyCFunction)twin_get_line_width_locked, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL},
};

/* Without Py_TPFLAGS_BASETYPE Python code cannot subclass it. twin_exec must pass it to
   PyType_Ready before use. */
static PyTypeObject TwinContext_Type = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "_twin.Context",
    .tp_basicsize = sizeof(TwinContext),
    .tp_dealloc = (destructor)twin_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_methods = twin_methods,
    .tp_new = twin_new,
};

/* Holds its own reference to the region, taken in twin_region_new and dropped in
   twin_region_dealloc. */
typedef struct {
    PyObject_HEAD
    cairo_region_t *region;
} TwinRegion;

static PyTypeObject *region_type;

/* Returns 0 with both values stored, or -1 with an exception set. A Python int too large for a C
   int raises OverflowError rather than being cut short. */
static int two_ints(PyObject *const *args, Py_ssize_t nargs, int *x, int *y)
{
    if (args_count(nargs, 2) < 0)
        return -1;
    *x = PyLong_AsInt(args[0]);
    /* As in doubles, -1 is also a valid coordinate, so the pending exception decides. */
    if (*x == -1 && PyErr_Occurred())
        return -1;
    *y = PyLong_AsInt(args[1]);
    return *y == -1 && PyErr_Occurred() ? -1 : 0;
}

static PyObject *twin_contains_point(TwinRegion *self, PyObject *const *args, Py_ssize_t nargs)
{
    int x, y;
    if (two_ints(args, nargs, &x, &y) < 0)
        return NULL;
    /* The test yields a plain truth value and no status, so there is nothing further to check. */
    return PyBool_FromLong(cairo_region_contains_point(self->region, x, y));
}

static PyObject *twin_contains_point_locked(TwinRegion *self, PyObject *const *args,
                                            Py_ssize_t nargs)
{
    int x, y;
    if (two_ints(args, nargs, &x, &y) < 0)
        return NULL;
    /* Regions use the same table as contexts, keyed by the region's address; the arguments are
       already parsed, so no Python code runs under the lock. */
    PyMutex *mutex = lock_of(self->region);
    PyMutex_Lock(mutex);
    cairo_bool_t inside = cairo_region_contains_point(self->region, x, y);
    PyMutex_Unlock(mutex);
    return PyBool_FromLong(inside);
}

static PyObject *twin_region_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    PyObject *region;
    if (!PyArg_ParseTuple(args, "O!", region_type, &region))
        return NULL;
    TwinRegion *self = (TwinRegion *)type->tp_alloc(type, 0);
    /* The added reference shares the region rather than copying it, so later changes to it show in
       the twin's answers. */
    if (self)
        self->region = cairo_region_reference(((OstraRegion *)region)->region);
    return (PyObject *)self;
}

static void twin_region_dealloc(TwinRegion *self)
{
    cairo_region_destroy(self->region);
    Py_TYPE(self)->tp_free(self);
}

static PyMethodDef twin_region_methods[] = {
    {"contains_point", (PyCFunction)(void (*)(void))twin_contains_point, METH_FASTCALL, NULL},
    {"contains_point_locked", (PyCFunction)(void (*)(void))twin_contains_point_locked,
     METH_FASTCALL, NULL},
    {NULL, NULL, 0, NULL},
};

static PyTypeObject TwinRegion_Type = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "_twin.Region",
    .tp_basicsize = sizeof(TwinRegion),
    .tp_dealloc = (destructor)twin_region_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_methods = twin_region_methods,
    .tp_new = twin_region_new,
};

/* Runs when the module is imported; any -1 makes the import fail with the exception already set. */
static int twin_exec(PyObject *module)
{
    const Ostra_CAPI *api = Ostra_Import_CAPI();
    if (!api)
        return -1;
    /* Stored before the types are published, so that no constructor can run while these pointers
       are still NULL. */
    context_type = api->Context_Type;
    region_type = api->Region_Type;
    if (PyType_Ready(&TwinContext_Type) < 0 || PyType_Ready(&TwinRegion_Type) < 0 ||
        PyModule_AddObjectRef(module, "Context", (PyObject *)&TwinContext_Type) < 0)
        return -1;
    /* PyModule_AddObjectRef takes a new reference of its own, so the static types' own count is
       left intact. */
    return PyModule_AddObjectRef(module, "Region", (PyObject *)&TwinRegion_Type);
}

/* On a free-threaded build, importing a module that lacks the Py_mod_gil slot turns the GIL back
   on, which would spoil the lock measurements. */
static PyModuleDef_Slot twin_slots[] = {
    {Py_mod_exec, twin_exec},
#ifdef Py_GIL_DISABLED
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, NULL},
};

static struct PyModuleDef twin_module = {
    PyModuleDef_HEAD_INIT, .m_name = "_twin", .m_slots = twin_slots,
};

PyMODINIT_FUNC PyInit__twin(void)
{
    /* Returns the definition rather than a finished module: the import system creates the module
       from it and then runs twin_exec through the slots. */
    return PyModuleDef_Init(&twin_module);
}
