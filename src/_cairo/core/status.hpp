// Raising cairo statuses as Python exceptions.
#pragma once

#include "core/python.hpp"

// Status check and errors

extern PyTypeObject OstraError_Type;

// 0 to go on; 1 with an exception set.
int Ostra_Check_Status(cairo_status_t status);
// The status a factory checks: native callers may hand over a null handle.
template <typename T, typename Status>
inline cairo_status_t handle_status(T *handle, Status status)
{
    return handle ? status(handle) : CAIRO_STATUS_NULL_POINTER;
}

// None, or null with status raised when it is not success.
inline PyObject *none_or_raise(cairo_status_t status)
{
    if (status != CAIRO_STATUS_SUCCESS && Ostra_Check_Status(status))
        return nullptr;
    Py_RETURN_NONE;
}
int init_error(PyObject *module);

// True, with status raised, when status is not success.
inline bool status_failed(cairo_status_t status)
{
    return status != CAIRO_STATUS_SUCCESS && Ostra_Check_Status(status);
}
