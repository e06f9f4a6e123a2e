// What cairo.PDFSurface, cairo.PSSurface and cairo.SVGSurface share: documents
// written to a file, a Python file object, or nowhere. Each kind is built
// where cairo has it, from its own file.
#pragma once

#include "core/python.hpp"
#include "context/context.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "surfaces/file_target.hpp"
#include "surfaces/surface.hpp"
#include "values/enums.hpp"

// Templates for building a Python type over one cairo document backend, configured by a
// DocumentKind passed as a template argument. document_type produces the type object and installs
// document_surface_new, which opens the surface on no file, a path or a writer object. The method
// templates parse arguments, run cairo on the held surface and, where document_call is used, raise
// its status.
struct DocumentKind {
    parsing::Format<PyObject **, double *, double *> probe_format;
    const char *target_format;
    const char *target_message;
    cairo_surface_t *(*create)(const char *, double, double);
    cairo_surface_t *(*create_for_stream)(cairo_write_func_t, void *, double, double);
};

template <const DocumentKind &Kind>
PyObject *document_surface_new(PyTypeObject *, PyObject *args, PyObject *)
{
    PyObject *target;
    double width, height;
    if (!parse_tuple(args, Kind.probe_format, &target, &width, &height))
        return nullptr;
    if (target == Py_None || Ostra_is_fspath(target)) {
        FsPath path;
        if (!parse_tuple(args, parsing::Interpreted{Kind.target_format}, Ostra_fspath_none_converter, path.out(), &width,
                         &height))
            return nullptr;
        // With no file there is no name to keep and no errno to explain a failure, so the file
        // wrapper is bypassed.
        if (!path)
            return OstraSurface_FromSurface(
                without_thread_state([&] { return Kind.create(nullptr, width, height); }), nullptr);
        // Receives the errno left by cairo's attempt. It is captured inside the released section,
        // because taking the thread state back may change errno.
        int left;
        cairo_surface_t *surface = without_thread_state(
            [&] { return keeping_errno(left, [&] { return Kind.create(path.get(), width, height); }); });
        // On failure this raises an error naming the path, using left when reopening the file
        // succeeds. On success it stores the name on the surface for later write errors. It
        // recognises a document by comparing the mode pointer, so writing_mode itself must be
        // passed, not an equal string.
        return wrap_file_surface(surface, path.get(), writing_mode, left);
    }
    PyObject *file;
    // Calls write(b"") on the target as a test; file is then a borrowed pointer kept alive by
    // args.
    if (!parse_tuple(args, parsing::Interpreted{Kind.target_format}, Ostra_writer_converter, &file, &width, &height)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, Kind.target_message);
        return nullptr;
    }
    cairo_surface_t *surface = without_thread_state(
        [&] { return Kind.create_for_stream(write_to_file_object, file, width, height); });
    // Attaches the file object to the surface, because cairo's closure is a bare pointer that owns
    // nothing.
    return wrap_stream_surface(surface, file);
}

// Runs fn on the held surface, with the thread state released when asked,
// then raises the surface's status.
template <bool Release, typename F>
PyObject *document_call(OstraSurface *self, F &&fn)
{
    // Has a value only after the lambda has run, hence the early return when the surface is
    // unusable.
    cairo_status_t status;
    if (!with_usable_surface(self->surface, [&](cairo_surface_t *surface) {
            without_thread_state_if(Release, [&] { fn(surface); });
            status = cairo_surface_status(surface);
        }))
        return nullptr;
    return none_or_raise(status);
}

// set_size tests no status: it works on a surface already in error.
template <void (*SetSize)(cairo_surface_t *, double, double)>
PyObject *document_set_size(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs,
                            parsing::Format<double *, double *> format)
{
    double width, height;
    if (!parse_args(args, nargs, format, &width, &height))
        return nullptr;
    if (!with_held(self->surface,
                   [&](cairo_surface_t *surface) { SetSize(surface, width, height); }))
        return nullptr;
    Py_RETURN_NONE;
}

// One int handed to cairo as the family's enumeration.
template <typename E, void (*Set)(cairo_surface_t *, E), bool Release>
PyObject *document_set_int(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs,
                           parsing::Format<int *> format)
{
    int value;
    if (!parse_args(args, nargs, format, &value))
        return nullptr;
    return document_call<Release>(
        self, [value](cairo_surface_t *surface) { Set(surface, static_cast<E>(value)); });
}

// The versions or levels cairo supports; the array is cairo's.
template <typename E, void (*Get)(E const **, int *), PyTypeObject *Type>
PyObject *document_list(PyObject *, PyObject *)
{
    const E *values;
    int count;
    without_thread_state([&] { Get(&values, &count); });
    // Slots stay null until filled; an early return drops the partial list through Ref.
    Ref list(PyList_New(count));
    if (!list)
        return nullptr;
    for (int i = 0; i < count; i++) {
        PyObject *value = int_enum_create(Type, values[i]);
        if (!value)
            return nullptr;
        // Steals the reference to value, so the loop releases nothing.
        PyList_SET_ITEM(list.get(), i, value);
    }
    return list.release();
}

// Per-function settings for document_to_string; message becomes a ValueError when cairo has no
// name for the number.
struct ToString {
    parsing::Format<int *> format;
    const char *message;
    bool release;
};

template <typename E, const char *(*Name)(E), const ToString &Kind>
PyObject *document_to_string(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    int value;
    if (!parse_args(args, nargs, Kind.format, &value))
        return nullptr;
    const char *name =
        without_thread_state_if(Kind.release, [value] { return Name(static_cast<E>(value)); });
    if (!name) {
        PyErr_SetString(PyExc_ValueError, Kind.message);
        return nullptr;
    }
    return PyUnicode_FromString(name);
}

// The kinds differ only in their names, constructors and methods.
template <const DocumentKind &Kind>
PyTypeObject document_type(const char *name, const char *doc, PyMethodDef *methods)
{
    // Copies the common surface type, then overrides the slots particular to this kind. doc and
    // methods are stored as pointers, so they must live as long as the type.
    PyTypeObject t = surface_kind_type(name);
    t.tp_doc = doc;
    t.tp_methods = methods;
    t.tp_new = document_surface_new<Kind>;
    return t;
}
