// Raising cairo statuses as Python exceptions.
#pragma once

#include "core/python.hpp"

// Status check and errors. An exception already pending is never replaced:
// it is the one raised.

extern PyTypeObject OstraError_Type;
int init_error(PyObject *module);

// Sets the exception for failing, a status known not to be success.
void raise_status(cairo_status_t failing);

// Sets the exception for failing, a status of a call on the file named by
// path (file-system encoding). A failed read or write and a missing file
// raise an OSError of the class the interpreter gives error_number (0 when
// not known) that is also cairo.Error, with errno, strerror and filename
// set and the name in the message; so does NO_MEMORY with an error_number
// other than ENOMEM, staying a MemoryError too. Other statuses raise as
// raise_status.
void raise_file_status(cairo_status_t failing, const char *path, int error_number);

// True, with the exception set, when status is not success.
inline bool raise_if_failed(cairo_status_t status)
{
    if (status == CAIRO_STATUS_SUCCESS)
        return false;
    raise_status(status);
    return true;
}

// None, or null with the exception set when status is not success.
inline PyObject *none_or_raise(cairo_status_t status)
{
    if (raise_if_failed(status))
        return nullptr;
    Py_RETURN_NONE;
}

// True with an exception set when status is not success or one is pending.
inline bool raise_status_or_pending(cairo_status_t status)
{
    return PyErr_Occurred() || raise_if_failed(status);
}

// The status of a factory's handle; a null one is CAIRO_STATUS_NULL_POINTER.
template <typename T, typename Status>
inline cairo_status_t handle_status(T *handle, Status status)
{
    return handle ? status(handle) : CAIRO_STATUS_NULL_POINTER;
}

// Prints the pending exception of a callback from cairo, which has no caller
// to raise it to, through sys.excepthook. sys.last_exc is not set: it would
// keep the callback's frames, and the surfaces and callables they hold,
// alive until the next such report.
inline void print_callback_error()
{
    PyErr_PrintEx(0);
}
