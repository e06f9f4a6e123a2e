// File names and Python file objects as targets and sources of cairo streams.
#pragma once

#include "core/python.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"

#include <cerrno>

// File targets
//
// "O&" converters: nonzero with the result stored, 0 with an exception set.

// 1 for a str, bytes or os.PathLike filename, else 0 with no exception.
int Ostra_is_fspath(PyObject *obj);
// Stores a new filename block (char *) in the file-system encoding; the
// path converters also free their block when a later argument fails.
int Ostra_fspath_converter(PyObject *obj, void *path);
// The same, storing null for None.
int Ostra_fspath_none_converter(PyObject *obj, void *path);
// Stores obj (borrowed) once obj.write(b"") succeeds.
int Ostra_writer_converter(PyObject *obj, void *file);
// Stores obj (borrowed) once obj.read(0) returns bytes.
int Ostra_reader_converter(PyObject *obj, void *file);

// Calls on named files
//
// Runs fn, a cairo call opening a named file, and stores in left the errno
// it leaves, which tells why a read or write after the open failed.
template <typename F>
auto keeping_errno(int &left, F &&fn)
{
    errno = 0;
    auto result = fn();
    left = errno;
    return result;
}
// The open modes cairo uses, for trying a failed open again: writing is
// tried in append mode, which creates what cairo would but never truncates.
inline constexpr char reading_mode[] = "rb";
inline constexpr char writing_mode[] = "ab";
// Raises the failing status of a call on path that left left in errno.
void raise_file_failure(cairo_status_t failing, const char *path, const char *mode, int left);
// Wraps surface, made by a call on path that left left in errno; when it is
// in error, raises its status as that of the file.
PyObject *wrap_file_surface(cairo_surface_t *surface, const char *path, const char *mode, int left);

// The file name a surface made by name writes to, for the errors of its
// later writes; null for other surfaces. With surface held; the name lives
// as long as the surface.
const char *surface_file_name(cairo_surface_t *surface);
// None, or null with status raised; a write error of a surface that writes
// the named file name also names it, with the errno its call left in left.
PyObject *none_or_raise_file(cairo_status_t status, const char *name, int left);

// The PNG file of surface, held by the caller, as bytes; None for a
// finished surface, which has nothing to show.
PyObject *png_bytes(cairo_surface_t *surface);

// Makes what write_through serialises on, once, at module exec.
int init_write_guards(PyObject *module);
// Calls file.write(data), one write to file at a time; what it returned, or
// null with the exception set. With a thread state attached.
PyObject *write_through(PyObject *file, const unsigned char *data, unsigned int length);
// Stream callbacks whose closure is the Python file object.
cairo_status_t write_to_file_object(void *closure, const unsigned char *data, unsigned int length);
cairo_status_t read_from_file_object(void *closure, unsigned char *data, unsigned int length);
// User-data destroy callback dropping one reference.
void drop_python_reference(void *obj);
// Wraps a new stream surface (taking over its reference) and ties file, if
// any, to the cairo surface's lifetime.
PyObject *wrap_stream_surface(cairo_surface_t *surface, PyObject *file);

// Ties file, if any, to the cairo object of made, a new wrapper or null,
// through attach(made), which stores it as user data with
// drop_python_reference; made is dropped when that fails.
template <typename Attach>
PyObject *keep_file_object(PyObject *made, PyObject *file, Attach &&attach)
{
    Ref wrapper(made);
    if (!wrapper || !file)
        return wrapper.release();
    cairo_status_t status = attach(wrapper.get());
    if (status != CAIRO_STATUS_SUCCESS) {
        wrapper.reset();
        raise_status(status);
        return nullptr;
    }
    Py_INCREF(file);
    return wrapper.release();
}
