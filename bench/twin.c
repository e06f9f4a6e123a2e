/* A hand-written twin of a few Context methods, the floor the module's
 * methods are measured against: METH_FASTCALL methods doing the same cairo
 * call and a status check, each also in a form that holds a PyMutex picked
 * from a 4,096-entry table by the context's address, as the module's lock
 * table does. _twin.Context(ctx) wraps the cairo.Context ctx's cairo_t,
 * _twin.Region(region) the cairo.Region region's cairo_region_t. */
#include <Python.h>
#include <cairo.h>
#include <stdint.h>

#include "native_interface.h"

typedef struct {
    PyObject_HEAD
    cairo_t *ctx;
} TwinContext;

/* One mutex a cache line, like the module's stripes. */
typedef struct {
    _Alignas(64) PyMutex mutex;
} Stripe;

static Stripe table[4096];

static PyMutex *lock_of(const void *object)
{
    uint64_t address = (uint64_t)(uintptr_t)object;
    return &table[((address >> 4) * UINT64_C(0x9E3779B97F4A7C15)) >> 52].mutex;
}

static PyTypeObject *context_type;

static int args_count(Py_ssize_t nargs, Py_ssize_t expected)
{
    if (nargs == expected)
        return 0;
    PyErr_Format(PyExc_TypeError, "expected %zd arguments, got %zd", expected, nargs);
    return -1;
}

static int doubles(PyObject *const *args, Py_ssize_t nargs, double *out, Py_ssize_t count)
{
    if (args_count(nargs, count) < 0)
        return -1;
    for (Py_ssize_t i = 0; i < count; i++) {
        out[i] = PyFloat_AsDouble(args[i]);
        if (out[i] == -1.0 && PyErr_Occurred())
            return -1;
    }
    return 0;
}

static PyObject *status_result(cairo_status_t status)
{
    if (status != CAIRO_STATUS_SUCCESS) {
        PyErr_SetString(PyExc_RuntimeError, cairo_status_to_string(status));
        return NULL;
    }
    Py_RETURN_NONE;
}

static PyObject *twin_move_to(TwinContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    double v[2];
    if (doubles(args, nargs, v, 2) < 0)
        return NULL;
    cairo_move_to(self->ctx, v[0], v[1]);
    return status_result(cairo_status(self->ctx));
}

static PyObject *twin_move_to_locked(TwinContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    double v[2];
    if (doubles(args, nargs, v, 2) < 0)
        return NULL;
    PyMutex *mutex = lock_of(self->ctx);
    PyMutex_Lock(mutex);
    cairo_move_to(self->ctx, v[0], v[1]);
    cairo_status_t status = cairo_status(self->ctx);
    PyMutex_Unlock(mutex);
    return status_result(status);
}

static PyObject *twin_set_source_rgb(TwinContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    double v[3];
    if (doubles(args, nargs, v, 3) < 0)
        return NULL;
    cairo_set_source_rgb(self->ctx, v[0], v[1], v[2]);
    return status_result(cairo_status(self->ctx));
}

static PyObject *twin_set_source_rgb_locked(TwinContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    double v[3];
    if (doubles(args, nargs, v, 3) < 0)
        return NULL;
    PyMutex *mutex = lock_of(self->ctx);
    PyMutex_Lock(mutex);
    cairo_set_source_rgb(self->ctx, v[0], v[1], v[2]);
    cairo_status_t status = cairo_status(self->ctx);
    PyMutex_Unlock(mutex);
    return status_result(status);
}

static PyObject *twin_rectangle(TwinContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    double v[4];
    if (doubles(args, nargs, v, 4) < 0)
        return NULL;
    cairo_rectangle(self->ctx, v[0], v[1], v[2], v[3]);
    return status_result(cairo_status(self->ctx));
}

static PyObject *twin_rectangle_locked(TwinContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    double v[4];
    if (doubles(args, nargs, v, 4) < 0)
        return NULL;
    PyMutex *mutex = lock_of(self->ctx);
    PyMutex_Lock(mutex);
    cairo_rectangle(self->ctx, v[0], v[1], v[2], v[3]);
    cairo_status_t status = cairo_status(self->ctx);
    PyMutex_Unlock(mutex);
    return status_result(status);
}

/* A plain int: the floor under any int subclass the module must make. */
static PyObject *twin_get_operator(TwinContext *self, PyObject *unused)
{
    cairo_operator_t op = cairo_get_operator(self->ctx);
    if (cairo_status(self->ctx) != CAIRO_STATUS_SUCCESS)
        return status_result(cairo_status(self->ctx));
    return PyLong_FromLong(op);
}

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

static PyObject *twin_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    PyObject *ctx;
    if (!PyArg_ParseTuple(args, "O!", context_type, &ctx))
        return NULL;
    TwinContext *self = (TwinContext *)type->tp_alloc(type, 0);
    if (self)
        self->ctx = cairo_reference(((OstraContext *)ctx)->ctx);
    return (PyObject *)self;
}

static void twin_dealloc(TwinContext *self)
{
    cairo_destroy(self->ctx);
    Py_TYPE(self)->tp_free(self);
}

static PyMethodDef twin_methods[] = {
    {"move_to", (PyCFunction)(void (*)(void))twin_move_to, METH_FASTCALL, NULL},
    {"move_to_locked", (PyCFunction)(void (*)(void))twin_move_to_locked, METH_FASTCALL, NULL},
    {"set_source_rgb", (PyCFunction)(void (*)(void))twin_set_source_rgb, METH_FASTCALL, NULL},
    {"set_source_rgb_locked", (PyCFunction)(void (*)(void))twin_set_source_rgb_locked, METH_FASTCALL,
     NULL},
    {"rectangle", (PyCFunction)(void (*)(void))twin_rectangle, METH_FASTCALL, NULL},
    {"rectangle_locked", (PyCFunction)(void (*)(void))twin_rectangle_locked, METH_FASTCALL, NULL},
    {"get_operator", (PyCFunction)twin_get_operator, METH_NOARGS, NULL},
    {"get_operator_locked", (PyCFunction)twin_get_operator_locked, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL},
};

static PyTypeObject TwinContext_Type = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "_twin.Context",
    .tp_basicsize = sizeof(TwinContext),
    .tp_dealloc = (destructor)twin_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_methods = twin_methods,
    .tp_new = twin_new,
};

typedef struct {
    PyObject_HEAD
    cairo_region_t *region;
} TwinRegion;

static PyTypeObject *region_type;

static int two_ints(PyObject *const *args, Py_ssize_t nargs, int *x, int *y)
{
    if (args_count(nargs, 2) < 0)
        return -1;
    *x = PyLong_AsInt(args[0]);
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
    return PyBool_FromLong(cairo_region_contains_point(self->region, x, y));
}

static PyObject *twin_contains_point_locked(TwinRegion *self, PyObject *const *args,
                                            Py_ssize_t nargs)
{
    int x, y;
    if (two_ints(args, nargs, &x, &y) < 0)
        return NULL;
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

static int twin_exec(PyObject *module)
{
    const Ostra_CAPI *api = Ostra_Import_CAPI();
    if (!api)
        return -1;
    context_type = api->Context_Type;
    region_type = api->Region_Type;
    if (PyType_Ready(&TwinContext_Type) < 0 || PyType_Ready(&TwinRegion_Type) < 0 ||
        PyModule_AddObjectRef(module, "Context", (PyObject *)&TwinContext_Type) < 0)
        return -1;
    return PyModule_AddObjectRef(module, "Region", (PyObject *)&TwinRegion_Type);
}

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
    return PyModuleDef_Init(&twin_module);
}
