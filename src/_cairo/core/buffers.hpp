// Python buffers that another thread may export or release at the same time.
#pragma once

#include "core/python.hpp"
#include "core/owners.hpp"

// Buffers of objects another thread may also export or release: the
// free-threaded 3.13 interpreter counts the exports of bytearray and
// memoryview without atomics, so both are done in the object's critical
// section.
inline int acquire_buffer(PyObject *exporter, Py_buffer *view, int flags)
{
    int result;
    Py_BEGIN_CRITICAL_SECTION(exporter);
    result = PyObject_GetBuffer(exporter, view, flags);
    Py_END_CRITICAL_SECTION();
    return result;
}

inline void release_buffer(Py_buffer *view)
{
    // Released views keep no object.
    Ref exporter = Ref::borrow(view->obj);
    if (!exporter) {
        PyBuffer_Release(view);
        return;
    }
    Py_BEGIN_CRITICAL_SECTION(exporter.get());
    PyBuffer_Release(view);
    Py_END_CRITICAL_SECTION();
}
