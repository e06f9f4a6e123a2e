// cairo.Error and the status check that turns a cairo status into it.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "values/enums.hpp"

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace {

// The attribute keeping an error's status, interned at import: interning
// the name on first use would race when several threads raise at once.
PyObject *status_attribute;

// The key, in a per-raise class's own dictionary, of the builtin errors it
// derives from; its presence marks the class as made for one raise.
const char per_raise_key[] = "_cairo_builtin";

// Two statuses get text naming the Python methods involved; the rest use cairo's own string. The
// result is not owned by the caller and is never freed here.
const char *status_message(cairo_status_t status)
{
    switch (status) {
    case CAIRO_STATUS_INVALID_RESTORE:
        return "Context.restore() without matching Context.save()";
    case CAIRO_STATUS_INVALID_POP_GROUP:
        return "Context.pop_group() without matching Context.push_group()";
    default:
        return cairo_status_to_string(status);
    }
}

// A new instance of cls with message and status as its arguments.
PyObject *make_error(PyObject *cls, PyObject *message, cairo_status_t status)
{
    // Read back as the signed 32-bit number the caller passed.
    Ref value(int_enum_create(&OstraStatus_Type, static_cast<int>(status)));
    if (!value)
        return nullptr;
    // Calling the class runs error_init, which copies the second argument into the status
    // attribute, so status needs no separate assignment here.
    return PyObject_CallFunctionObjArgs(cls, message, value.get(), nullptr);
}

// The instance already exists, so its own type is passed with it and the interpreter raises that
// very object instead of calling the class again. The reference stays with the caller.
void set_error_object(PyObject *error)
{
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error)), error);
}

// Raises an instance of cls carrying the message for status and the status.
void set_error(PyObject *cls, cairo_status_t status)
{
    Ref message(PyUnicode_FromString(status_message(status)));
    if (!message)
        return;
    Ref error(make_error(cls, message.get(), status));
    if (error)
        set_error_object(error.get());
}

// A class made for one raise, deriving from cairo.Error and builtins, a
// tuple of builtin errors, so handlers for any of them catch it.
PyObject *per_raise_class(PyObject *name, PyObject *builtins)
{
    // The new class's namespace starts with this single entry. per_raise_builtins later reads the
    // tuple back, so the bases can be recovered when the error is pickled.
    Ref dict(Py_BuildValue("{sO}", per_raise_key, builtins));
    if (!dict)
        return nullptr;
    // cairo.Error goes first among the bases, so its __init__, __str__ and __reduce__ are found
    // before those of OSError. For builtins (OSError,) the bases become (cairo.Error, OSError).
    Ref own(PyTuple_Pack(1, reinterpret_cast<PyObject *>(&OstraError_Type)));
    if (!own)
        return nullptr;
    Ref bases(PySequence_Concat(own.get(), builtins));
    if (!bases)
        return nullptr;
    Ref args(Py_BuildValue("(OOO)", name, bases.get(), dict.get()));
    if (!args)
        return nullptr;
    // Calls the metaclass's constructor directly, as type(name, bases, dict) would. The result is
    // a new reference, or null with an exception set.
    return PyType_Type.tp_new(&PyType_Type, args.get(), nullptr);
}

// Used where no file name or error number is known: the class derives from one builtin and the
// instance carries just message and status. On failure the exception from the failed step is left
// set.
void set_error_with_builtin(const char *name, PyObject *builtin, cairo_status_t status)
{
    Ref name_text(PyUnicode_FromString(name));
    Ref builtins(PyTuple_Pack(1, builtin));
    if (!name_text || !builtins)
        return;
    Ref cls(per_raise_class(name_text.get(), builtins.get()));
    if (cls)
        set_error(cls.get(), status);
}

// The statuses that raise_file_status always turns into an OSError. FILE_NOT_FOUND belongs here
// although raise_status, which has no path to report, raises it as a plain cairo.Error.
bool is_file_status(cairo_status_t status)
{
    return status == CAIRO_STATUS_READ_ERROR || status == CAIRO_STATUS_WRITE_ERROR ||
           status == CAIRO_STATUS_FILE_NOT_FOUND;
}

// The class OSError(error_number, ...) would be, as for the interpreter's own
// failed opens: FileNotFoundError for ENOENT, PermissionError for EACCES.
PyObject *os_error_class(int error_number)
{
    // Zero means the error number is unknown, so the general OSError is used. Both returns hand
    // over a new reference.
    if (!error_number)
        return Py_NewRef(PyExc_OSError);
    // OSError picks its subclass when constructed with at least two arguments, so a throwaway
    // instance reveals the class: 13 (EACCES on Linux) gives PermissionError, and a number without
    // a subclass gives OSError itself.
    Ref sample(PyObject_CallFunction(PyExc_OSError, "(is)", error_number, ""));
    if (!sample)
        return nullptr;
    return Py_NewRef(reinterpret_cast<PyObject *>(Py_TYPE(sample.get())));
}

// Returns a new reference to args, or null with an exception set. A Python subclass can shadow
// args with an attribute of another type, and the callers use unchecked tuple macros on the
// result, hence the type check.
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
    // Runs Exception's initialiser even for classes that also derive from OSError. Their errno,
    // strerror and filename are therefore not taken from (message, status); raise_file_status sets
    // them afterwards.
    if (reinterpret_cast<PyTypeObject *>(PyExc_Exception)->tp_init(self, args, kwargs) < 0)
        return -1;
    Ref own_args(error_args(self));
    if (!own_args)
        return -1;
    // The second argument is kept as given, with no conversion: Error("x") has status None, and
    // Error("x", 11) has the plain int 11. The pointer is borrowed from own_args, which outlives
    // its use.
    PyObject *status = PyTuple_GET_SIZE(own_args.get()) >= 2 ? PyTuple_GET_ITEM(own_args.get(), 1)
                                                               : Py_None;
    return PyObject_SetAttr(self, status_attribute, status);
}

// Shows the message alone, where Exception would show the whole tuple for two arguments. It also
// takes precedence over OSError's own text, because cairo.Error is the first base.
PyObject *error_str(PyObject *self)
{
    Ref args(error_args(self));
    if (!args)
        return nullptr;
    if (PyTuple_GET_SIZE(args.get()) >= 1)
        return PyObject_Str(PyTuple_GET_ITEM(args.get(), 0));
    // With no arguments there is no message to show, so Exception's own conversion decides the
    // text.
    return reinterpret_cast<PyTypeObject *>(PyExc_Exception)->tp_str(self);
}

PyObject *error_get_status(PyObject *self, void *)
{
    // The value lives in the instance under the interned name, which differs from the property's
    // name; reading the property's own name here would call this getter again without end.
    return PyObject_GetAttr(self, status_attribute);
}

int error_set_status(PyObject *self, PyObject *value, void *)
{
    // The interpreter calls a setter with a null value for del error.status.
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "Cannot delete attribute");
        return -1;
    }
    return PyObject_SetAttr(self, status_attribute, value);
}

// A class method that ignores the class it is called on: the status alone picks what is raised,
// even when called through a subclass.
PyObject *error_check_status(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    int status;
    if (!parse_args(args, nargs, "i:Error._check_status", &status))
        return nullptr;
    return none_or_raise(static_cast<cairo_status_t>(status));
}

// The builtins a per-raise class derives from, or null with no exception
// for every other class.
PyObject *per_raise_builtins(PyTypeObject *type)
{
    // Per-raise classes are created at run time and so are heap types; a static type cannot be
    // one.
    if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE))
        return nullptr;
    // This is the type's own dictionary, without inherited entries, so a Python subclass of a
    // per-raise class does not count as one and pickles the ordinary way.
    Ref dict(PyType_GetDict(type));
    PyObject *builtins;
    if (PyDict_GetItemStringRef(dict.get(), per_raise_key, &builtins) <= 0) {
        PyErr_Clear();
        return nullptr;
    }
    return builtins;
}

// Per-raise classes cannot be found by name, so they pickle as a call that
// makes a new one like them; cairo.Error itself pickles the same way, so
// that a status stays a cairo.Status, which alone pickles as a plain int.
// The OSError fields travel with the state.
PyObject *error_reduce(PyObject *self, PyObject *)
{
    PyTypeObject *type = Py_TYPE(self);
    // An empty tuple stands for cairo.Error itself, and error_from_pickle reads a count of zero
    // the same way. Null without an exception means some other class, for example a subclass
    // written in Python.
    Ref builtins(type == &OstraError_Type ? PyTuple_New(0) : per_raise_builtins(type));
    if (!builtins) {
        if (PyErr_Occurred())
            return nullptr;
        // Other classes use BaseException's reduction, which refers to the class by its importable
        // name. It is called on the base explicitly, since a lookup on self would come back to
        // this method.
        PyObject *base = reinterpret_cast<PyObject *>(PyExc_BaseException);
        return PyObject_CallMethod(base, "__reduce__", "(O)", self);
    }
    Ref args(error_args(self));
    if (!args)
        return nullptr;
    Ref state(PyObject_GenericGetDict(self, nullptr));
    if (!state)
        return nullptr;
    // The entry removed below must vanish from the pickled state only, not from the live error, so
    // a copy is edited.
    Ref copy(PyDict_Copy(state.get()));
    if (!copy)
        return nullptr;
    // The status the arguments give is made again from them, as a cairo.Status.
    PyObject *status;
    if (PyDict_GetItemRef(copy.get(), status_attribute, &status) < 0)
        return nullptr;
    Ref own_status(status);
    // Identity is compared, not equality: the status is left out of the state only if it is still
    // the very object in args[1] and a cairo.Status. One assigned later, such as error.status =
    // None, stays in the state and is set again after the rebuild.
    bool status_from_args = status && PyTuple_GET_SIZE(args.get()) >= 2 &&
                            PyTuple_GET_ITEM(args.get(), 1) == status &&
                            PyObject_TypeCheck(status, &OstraStatus_Type);
    if (status_from_args && PyDict_DelItem(copy.get(), status_attribute) < 0)
        return nullptr;
    // OSError keeps these fields in its C record, not in the instance dictionary, so they must be
    // added by hand. On unpickling, BaseException sets each state entry as an attribute, which
    // puts them back.
    if (PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject *>(PyExc_OSError))) {
        for (const char *field : {"errno", "strerror", "filename"}) {
            Ref value(PyObject_GetAttrString(self, field));
            if (!value || PyDict_SetItemString(copy.get(), field, value.get()) < 0)
                return nullptr;
        }
    }
    // Looked up on cairo.Error, not on self's class, because pickle could not find a per-raise
    // class by name.
    Ref rebuild(PyObject_GetAttrString(reinterpret_cast<PyObject *>(&OstraError_Type),
                                       "_from_pickle"));
    if (!rebuild)
        return nullptr;
    // A per-raise class gives the full name it was made with, such as "cairo.IOError", so the
    // rebuilt class gets the same one. For cairo.Error the name is passed too but goes unused.
    Ref name(PyType_GetName(type));
    if (!name)
        return nullptr;
    // By name: pickle's older protocols map FileNotFoundError and its kin to OSError.
    Py_ssize_t count = PyTuple_GET_SIZE(builtins.get());
    Ref builtin_names(PyTuple_New(count));
    if (!builtin_names)
        return nullptr;
    for (Py_ssize_t i = 0; i < count; i++) {
        PyObject *builtin_name =
            PyType_GetName(reinterpret_cast<PyTypeObject *>(PyTuple_GET_ITEM(builtins.get(), i)));
        if (!builtin_name)
            return nullptr;
        // The tuple takes over the reference, so builtin_name must not be released here.
        PyTuple_SET_ITEM(builtin_names.get(), i, builtin_name);
    }
    // The shape pickle expects: a callable, its argument tuple and the state. For a failed write
    // without a path the builtin names are ("OSError",), since IOError is an alias of OSError.
    return Py_BuildValue("(O(OOOO)O)", rebuild.get(), name.get(), builtin_names.get(), args.get(),
                         status_from_args ? Py_True : Py_False, copy.get());
}

// The counterpart of error_reduce: looks up the builtins by name, makes an equivalent class and
// calls it with the saved arguments. Pickle applies the saved state afterwards.
PyObject *error_from_pickle(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *name, *builtin_names, *error_args;
    int status_from_args;
    if (!parse_args(args, nargs, "UO!O!p:Error._from_pickle", &name, &PyTuple_Type,
                    &builtin_names, &PyTuple_Type, &error_args, &status_from_args))
        return nullptr;
    Py_ssize_t count = PyTuple_GET_SIZE(builtin_names);
    Ref builtins(PyTuple_New(count));
    Ref builtins_module(PyImport_ImportModule("builtins"));
    if (!builtins || !builtins_module)
        return nullptr;
    for (Py_ssize_t i = 0; i < count; i++) {
        PyObject *builtin;
        if (PyObject_GetOptionalAttr(builtins_module.get(), PyTuple_GET_ITEM(builtin_names, i),
                                     &builtin) < 0)
            return nullptr;
        // The names come from the pickle, so each must denote an exception class before it may
        // serve as a base; a missing name, or one such as "len", raises TypeError.
        if (!builtin || !PyExceptionClass_Check(builtin)) {
            Py_XDECREF(builtin);
            PyErr_Format(PyExc_TypeError, "%R is not a builtin exception class",
                         PyTuple_GET_ITEM(builtin_names, i));
            return nullptr;
        }
        PyTuple_SET_ITEM(builtins.get(), i, builtin);
    }
    // The rebuilt class is equal in name and bases but is a new object, so an unpickled error's
    // type is not identical to the original's.
    Ref cls(count ? per_raise_class(name, builtins.get())
                                       : Py_NewRef(reinterpret_cast<PyObject *>(&OstraError_Type)));
    if (!cls)
        return nullptr;
    // A tuple should not be changed once it is shared, so the arguments go through a list in which
    // the status can be replaced.
    Ref own_args(PySequence_List(error_args));
    if (!own_args)
        return nullptr;
    if (status_from_args) {
        int status = PyLong_AsInt(PyList_GET_ITEM(own_args.get(), 1));
        // -1 is also a legal value, so only a pending exception tells a failed conversion apart.
        if (status == -1 && PyErr_Occurred())
            return nullptr;
        PyObject *value = int_enum_create(&OstraStatus_Type, status);
        // PyList_SetItem takes over value even when it fails, so there is nothing to release on
        // either path.
        if (!value || PyList_SetItem(own_args.get(), 1, value) < 0)
            return nullptr;
    }
    Ref call_args(PyList_AsTuple(own_args.get()));
    if (!call_args)
        return nullptr;
    return PyObject_Call(cls.get(), call_args.get(), nullptr);
}

// The two class methods serve calls without an instance; __reduce__ takes the place of OSError's
// own, which knows nothing of per-raise classes.
PyMethodDef error_methods[] = {
    method_fast("_check_status", error_check_status,
                "_check_status($type, status, /)\n--\n\n"
                "Raise the error the module raises for the cairo status status;\n"
                "return None for success.",
                METH_CLASS),
    method_noargs("__reduce__", error_reduce,
                  "__reduce__($self, /)\n--\n\n"
                  "Return what pickle needs to make the error again, with its class,\n"
                  "message, status and OSError fields."),
    method_fast("_from_pickle", error_from_pickle,
                "_from_pickle($type, name, builtin_names, args, status_from_args, /)\n--\n\n"
                "Make an unpickled error again; used by __reduce__ only.",
                METH_CLASS),
    method_table_end,
};

PyGetSetDef error_getset[] = {
    {"status", error_get_status, error_set_status, "The Status that failed, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// The record is exactly Exception's, with no C fields added. That lets per_raise_class combine it
// with OSError, whose record is larger; a field added here would make the two layouts conflict.
// The slots left empty, such as tp_new, are inherited when init_error readies the type.
PyTypeObject OstraError_Type = [] {
    PyTypeObject t = static_type<PyBaseExceptionObject>("cairo.Error",
                                                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    t.tp_doc = "Error(*args)\n--\n\n"
               "A failure reported by cairo: args[0] is the message, args[1] the\n"
               "Status, also read as status. Errors of reading and writing also\n"
               "derive from IOError, running out of memory from MemoryError.";
    t.tp_str = error_str;
    t.tp_methods = error_methods;
    t.tp_getset = error_getset;
    t.tp_init = error_init;
    return t;
}();

void raise_status(cairo_status_t failing)
{
    // Building an error calls into the interpreter, which must not happen with an exception
    // pending, and the earlier exception is the one to report.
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

// Works in two stages: first it settles the builtin bases, reason and message from the status and
// error number, then it makes the class and instance and fills in the OSError fields. If any step
// fails, that step's own exception is what the caller sees.
void raise_file_status(cairo_status_t failing, const char *path, int error_number)
{
    if (PyErr_Occurred())
        return;
    // cairo reports some failed opens as NO_MEMORY: the class stays a
    // MemoryError and is also the OSError of the failed open.
    bool open_as_memory = failing == CAIRO_STATUS_NO_MEMORY && error_number &&
                          error_number != ENOMEM;
    // A real shortage of memory, with error number 0 or ENOMEM, goes to raise_status, as does any
    // status unrelated to files; path is then not mentioned.
    if (!is_file_status(failing) && !open_as_memory) {
        raise_status(failing);
        return;
    }
    // cairo reports only a failed open with ENOENT as FILE_NOT_FOUND.
    if (failing == CAIRO_STATUS_FILE_NOT_FOUND && !error_number)
        error_number = ENOENT;
    // Decodes with the file-system encoding, so undecodable bytes in the path survive as
    // surrogates and do not fail here.
    Ref filename(PyUnicode_DecodeFSDefault(path));
    if (!filename)
        return;
    Ref os_error(os_error_class(error_number));
    if (!os_error)
        return;
    // A NO_MEMORY open that left EACCES gives (MemoryError, PermissionError), so handlers for
    // either catch it.
    Ref builtins(open_as_memory ? PyTuple_Pack(2, PyExc_MemoryError, os_error.get())
                                : PyTuple_Pack(1, os_error.get()));
    if (!builtins)
        return;
    // The system's text is in the locale's encoding, and surrogateescape keeps bytes that do not
    // decode. Without an error number the reason is None, which also becomes strerror.
    Ref reason(error_number ? PyUnicode_DecodeLocale(std::strerror(error_number), "surrogateescape")
                            : Py_NewRef(Py_None));
    if (!reason)
        return;
    // With error number 2 and path a.png on Linux, the status text is followed by ": [Errno 2] No
    // such file or directory: 'a.png'". With no number, just the quoted name follows the status
    // text.
    Ref message(error_number ? PyUnicode_FromFormat("%s: [Errno %d] %U: %R", status_message(failing),
                                                    error_number, reason.get(), filename.get())
                             : PyUnicode_FromFormat("%s: %R", status_message(failing),
                                                    filename.get()));
    if (!message)
        return;
    const char *class_name = open_as_memory                             ? "cairo.MemoryError"
                             : failing == CAIRO_STATUS_FILE_NOT_FOUND ? "cairo.FileNotFoundError"
                                                                      : "cairo.IOError";
    Ref name(PyUnicode_FromString(class_name));
    if (!name)
        return;
    Ref cls(per_raise_class(name.get(), builtins.get()));
    if (!cls)
        return;
    Ref error(make_error(cls.get(), message.get(), failing));
    if (!error)
        return;
    // Set as attributes because error_init bypasses OSError's initialiser. An unknown error number
    // is stored as None, not 0.
    Ref number(error_number ? PyLong_FromLong(error_number) : Py_NewRef(Py_None));
    if (!number || PyObject_SetAttrString(error.get(), "errno", number.get()) < 0 ||
        PyObject_SetAttrString(error.get(), "strerror", reason.get()) < 0 ||
        PyObject_SetAttrString(error.get(), "filename", filename.get()) < 0)
        return;
    set_error_object(error.get());
}

int init_error(PyObject *module)
{
    // Must come before any error is made or read, since error_init and the status property use
    // this name. The reference is kept for the life of the process.
    status_attribute = PyUnicode_InternFromString("__status");
    if (!status_attribute)
        return -1;
    // The base has to be in place before PyType_Ready, which copies the inherited slots from it;
    // with none set, the type would derive from object.
    OstraError_Type.tp_base = reinterpret_cast<PyTypeObject *>(PyExc_Exception);
    if (PyType_Ready(&OstraError_Type) < 0)
        return -1;
    // Both module names refer to the same class, so a handler for either catches the same errors.
    // PyModule_AddObjectRef takes its own reference, leaving the static type's count balanced.
    for (const char *name : {"Error", "CairoError"}) {
        if (PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject *>(&OstraError_Type)) < 0)
            return -1;
    }
    return 0;
}
