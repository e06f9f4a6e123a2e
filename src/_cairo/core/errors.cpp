// cairo.Error and the status check that turns a cairo status into it.
#include "core/python.hpp"
#include "context/context.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "values/enums.hpp"

#include <initializer_list>

namespace {

// The attribute keeping an error's status, interned at import: interning
// the name on first use would race when several threads raise at once.
PyObject *status_attribute;

// Raises an instance of cls carrying the message for status and the status.
void set_error(PyObject *cls, cairo_status_t status)
{
    // Read back as the signed 32-bit number the caller passed.
    Ref value(int_enum_create(&OstraStatus_Type, static_cast<int>(status)));
    if (!value)
        return;
    const char *message;
    switch (status) {
    case CAIRO_STATUS_INVALID_RESTORE:
        message = "Context.restore() without matching Context.save()";
        break;
    case CAIRO_STATUS_INVALID_POP_GROUP:
        message = "Context.pop_group() without matching Context.push_group()";
        break;
    default:
        message = cairo_status_to_string(status);
        break;
    }
    Ref args(Py_BuildValue("(sO)", message, value.get()));
    if (!args)
        return;
    Ref error(PyObject_Call(cls, args.get(), nullptr));
    if (!error)
        return;
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.get())), error.get());
}

// A class made for one raise, deriving from cairo.Error and a builtin error,
// so handlers for either catch it.
void set_error_with_builtin(const char *name, PyObject *builtin, cairo_status_t status)
{
    Ref dict(PyDict_New());
    if (!dict)
        return;
    Ref args(Py_BuildValue("(s(OO)O)", name, reinterpret_cast<PyObject *>(&OstraError_Type), builtin,
                            dict.get()));
    if (!args)
        return;
    Ref cls(PyType_Type.tp_new(&PyType_Type, args.get(), nullptr));
    if (!cls)
        return;
    set_error(cls.get(), status);
}

PyObject *error_args(PyObject *self)
{
    PyObject *args = PyObject_GetAttrString(self, "args");
    if (args && !PyTuple_Check(args)) {
        Py_DECREF(args);
        PyErr_SetString(PyExc_TypeError, ".args not a tuple");
        return nullptr;
    }
    return args;
}

int error_init(PyObject *self, PyObject *args, PyObject *kwargs)
{
    if (reinterpret_cast<PyTypeObject *>(PyExc_Exception)->tp_init(self, args, kwargs) < 0)
        return -1;
    Ref own_args(error_args(self));
    if (!own_args)
        return -1;
    PyObject *status = PyTuple_GET_SIZE(own_args.get()) >= 2 ? PyTuple_GET_ITEM(own_args.get(), 1)
                                                               : Py_None;
    return PyObject_SetAttr(self, status_attribute, status);
}

PyObject *error_str(PyObject *self)
{
    Ref args(error_args(self));
    if (!args)
        return nullptr;
    if (PyTuple_GET_SIZE(args.get()) >= 1)
        return PyObject_Str(PyTuple_GET_ITEM(args.get(), 0));
    return reinterpret_cast<PyTypeObject *>(PyExc_Exception)->tp_str(self);
}

PyObject *error_get_status(PyObject *self, void *)
{
    return PyObject_GetAttr(self, status_attribute);
}

int error_set_status(PyObject *self, PyObject *value, void *)
{
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "Cannot delete attribute");
        return -1;
    }
    return PyObject_SetAttr(self, status_attribute, value);
}

PyObject *error_check_status(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    int status;
    if (!parse_args(args, nargs, "i:Error._check_status", &status))
        return nullptr;
    return none_or_raise(static_cast<cairo_status_t>(status));
}

PyMethodDef error_methods[] = {
    method_fast("_check_status", error_check_status, METH_CLASS),
    method_table_end,
};

PyGetSetDef error_getset[] = {
    {"status", error_get_status, error_set_status, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

PyTypeObject OstraError_Type = [] {
    PyTypeObject t = static_type<PyBaseExceptionObject>("cairo.Error",
                                                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    t.tp_str = error_str;
    t.tp_methods = error_methods;
    t.tp_getset = error_getset;
    t.tp_init = error_init;
    return t;
}();

void raise_status(cairo_status_t failing)
{
    if (PyErr_Occurred())
        return;
    // READ_ERROR and WRITE_ERROR in one unsigned range test.
    if (static_cast<unsigned>(failing) - CAIRO_STATUS_READ_ERROR < 2u)
        set_error_with_builtin("cairo.IOError", PyExc_IOError, failing);
    else if (failing == CAIRO_STATUS_NO_MEMORY)
        set_error_with_builtin("cairo.MemoryError", PyExc_MemoryError, failing);
    else
        set_error(reinterpret_cast<PyObject *>(&OstraError_Type), failing);
}

int init_error(PyObject *module)
{
    status_attribute = PyUnicode_InternFromString("__status");
    if (!status_attribute)
        return -1;
    OstraError_Type.tp_base = reinterpret_cast<PyTypeObject *>(PyExc_Exception);
    if (PyType_Ready(&OstraError_Type) < 0)
        return -1;
    for (const char *name : {"Error", "CairoError"}) {
        if (PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject *>(&OstraError_Type)) < 0)
            return -1;
    }
    return 0;
}
