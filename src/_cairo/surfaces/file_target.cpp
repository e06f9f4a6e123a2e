// Filenames and Python file objects as targets and sources of cairo streams,
// and PNG output and input through them.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "surfaces/file_target.hpp"
#include "surfaces/reach.hpp"
#include "surfaces/surface.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <utility>


// The file name of a surface made by name; used by address.
const cairo_user_data_key_t file_name_key{};
namespace {

const char write_to_png_message[] =
    "Surface.write_to_png takes one argument which must be a filename, file object, or a "
    "file-like object which has a \"write\" method (like BytesIO) taking bytes";

const char create_from_png_message[] =
    "ImageSurface.create_from_png argument must be a filename (str), file object, or an object "
    "that has a \"read\" method (like BytesIO) returning bytes.";

} // namespace

int Ostra_is_fspath(PyObject *obj)
{
    Ref path(PyOS_FSPath(obj));
    if (!path) {
        PyErr_Clear();
        return 0;
    }
    return 1;
}

int Ostra_fspath_converter(PyObject *obj, void *result)
{
    auto path = static_cast<char **>(result);
    // Called again with no object when a later argument fails to parse.
    if (!obj) {
        PyMem_Free(std::exchange(*path, nullptr));
        return 0;
    }
    PyObject *converted;
    if (!PyUnicode_FSConverter(obj, &converted))
        return 0;
    Ref bytes(converted);
    char *text;
    if (PyBytes_AsStringAndSize(bytes.get(), &text, nullptr) < 0)
        return 0;
    size_t size = std::strlen(text) + 1;
    auto block = static_cast<char *>(PyMem_Malloc(size));
    if (!block) {
        PyErr_NoMemory();
        return 0;
    }
    std::memcpy(block, text, size);
    *path = block;
    return Py_CLEANUP_SUPPORTED;
}

int Ostra_fspath_none_converter(PyObject *obj, void *result)
{
    if (obj == Py_None) {
        *static_cast<char **>(result) = nullptr;
        return 1;
    }
    return Ostra_fspath_converter(obj, result);
}

int Ostra_writer_converter(PyObject *obj, void *result)
{
    Ref written(PyObject_CallMethod(obj, "write", "(y#)", "", static_cast<Py_ssize_t>(0)));
    if (!written)
        return 0;
    *static_cast<PyObject **>(result) = obj;
    return 1;
}

int Ostra_reader_converter(PyObject *obj, void *result)
{
    Ref data(PyObject_CallMethod(obj, "read", "(i)", 0));
    if (!data)
        return 0;
    if (!PyBytes_Check(data.get())) {
        PyErr_SetString(PyExc_TypeError, "'read' does not return bytes");
        return 0;
    }
    *static_cast<PyObject **>(result) = obj;
    return 1;
}

void raise_file_failure(cairo_status_t failing, const char *path, const char *mode, int left)
{
    // The errno of the same open tried again explains a failed open; left
    // explains a read or write after it, but not a lack of memory.
    int reopened = without_thread_state([&] {
        errno = 0;
        std::FILE *again = std::fopen(path, mode);
        if (!again)
            return errno;
        std::fclose(again);
        return 0;
    });
    raise_file_status(failing, path, reopened || failing == CAIRO_STATUS_NO_MEMORY ? reopened : left);
}

PyObject *wrap_file_surface(cairo_surface_t *surface, const char *path, const char *mode, int left)
{
    cairo_status_t status = handle_status(surface, cairo_surface_status);
    if (status != CAIRO_STATUS_SUCCESS) {
        SurfaceHandle failed(surface);
        raise_file_failure(status, path, mode, left);
        return nullptr;
    }
    // Documents write their file long after it is opened; freed with
    // std::free, as cairo may destroy the surface with no thread state.
    if (mode == writing_mode) {
        char *name = strdup(path);
        if (!name || cairo_surface_set_user_data(surface, &file_name_key, name, std::free) !=
                         CAIRO_STATUS_SUCCESS) {
            std::free(name);
            cairo_surface_destroy(surface);
            return PyErr_NoMemory();
        }
    }
    return OstraSurface_FromSurface(surface, nullptr);
}

const char *surface_file_name(cairo_surface_t *surface)
{
    return static_cast<const char *>(cairo_surface_get_user_data(surface, &file_name_key));
}

PyObject *none_or_raise_file(cairo_status_t status, const char *name, int left)
{
    if (!name || status != CAIRO_STATUS_WRITE_ERROR)
        return none_or_raise(status);
    raise_file_status(status, name, left);
    return nullptr;
}

PyObject *png_bytes(cairo_surface_t *surface)
{
    std::string png;
    auto append = [](void *closure, const unsigned char *data, unsigned int length) {
        try {
            static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
        } catch (const std::bad_alloc &) {
            return CAIRO_STATUS_NO_MEMORY;
        }
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_status_t status =
        without_thread_state([&] { return cairo_surface_write_to_png_stream(surface, append, &png); });
    if (status == CAIRO_STATUS_SURFACE_FINISHED)
        Py_RETURN_NONE;
    if (raise_if_failed(status))
        return nullptr;
    return PyBytes_FromStringAndSize(png.data(), static_cast<Py_ssize_t>(png.size()));
}

namespace {
// Stand-ins for file objects, picked by address, whose critical sections
// keep writes to one file one at a time. One on the file itself would be
// taken again by the file's own write (setting any attribute does), which
// the free-threaded 3.13 interpreter gets only after spinning with
// sched_yield and parking: on a busy machine, a time slice per spin.
constexpr std::size_t write_guard_count = 64;
PyObject *write_guards[write_guard_count];
} // namespace

int init_write_guards(PyObject *)
{
    // Made once and kept for the life of the process.
    for (PyObject *&guard : write_guards) {
        if (!guard && !(guard = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type))))
            return -1;
    }
    return 0;
}

PyObject *write_through(PyObject *file, const unsigned char *data, unsigned int length)
{
    // cairo's script writer writes the line undefining a source it kept
    // when that source changes or goes, on whichever thread does it, with
    // the device not held: two threads can write at once, and file objects
    // such as BytesIO free their buffer twice then.
    PyObject *guard = write_guards[locks::index_of(file) % write_guard_count];
    PyObject *written;
    Py_BEGIN_CRITICAL_SECTION(guard);
    written = PyObject_CallMethod(file, "write", "(y#)", data, static_cast<Py_ssize_t>(length));
    Py_END_CRITICAL_SECTION();
    return written;
}

cairo_status_t write_to_file_object(void *closure, const unsigned char *data, unsigned int length)
{
    CallbackScope scope;
    // The count that write reports is not looked at.
    Ref written(write_through(static_cast<PyObject *>(closure), data, length));
    return written ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

cairo_status_t read_from_file_object(void *closure, unsigned char *data, unsigned int length)
{
    CallbackScope scope;
    Ref chunk(PyObject_CallMethod(static_cast<PyObject *>(closure), "read", "(i)",
                                  static_cast<int>(length)));
    if (!chunk || !PyBytes_Check(chunk.get()) ||
        PyBytes_GET_SIZE(chunk.get()) < static_cast<Py_ssize_t>(length))
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, PyBytes_AS_STRING(chunk.get()), length);
    return CAIRO_STATUS_SUCCESS;
}

void drop_python_reference(void *obj)
{
    CallbackScope scope;
    Py_DECREF(static_cast<PyObject *>(obj));
}

PyObject *wrap_stream_surface(cairo_surface_t *surface, PyObject *file)
{
    return keep_file_object(OstraSurface_FromSurface(surface, nullptr), file, [file](PyObject *made) {
        return cairo_surface_set_user_data(reinterpret_cast<OstraSurface *>(made)->surface,
                                           &surface_base_object_key, file, drop_python_reference);
    });
}

namespace {

// Runs write with the surface held for the whole encoding, write callbacks
// included: a callback that reaches the surface is refused, not let in.
template <typename F>
bool write_png_held(OstraSurface *self, cairo_status_t &status, F &&write)
{
    bool refused = false;
    return with_usable_surface(self->surface, [&](cairo_surface_t *surface) {
               refused = surface_refused_as_image(surface);
               if (!refused)
                   status = without_thread_state([&] { return write(surface); });
           }) &&
           !refused;
}

PyObject *surface_write_to_png(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *target;
    if (!parse_args(args, nargs, "O:Surface.write_to_png", &target))
        return nullptr;
    if (Ostra_is_fspath(target)) {
        FsPath path;
        if (!parse_args(args, nargs, "O&:Surface.write_to_png", Ostra_fspath_converter, path.out()))
            return nullptr;
        cairo_status_t status;
        int left;
        if (!write_png_held(self, status, [&](cairo_surface_t *surface) {
                return keeping_errno(left, [&] { return cairo_surface_write_to_png(surface, path.get()); });
            }))
            return nullptr;
        if (status == CAIRO_STATUS_SUCCESS)
            Py_RETURN_NONE;
        raise_file_failure(status, path.get(), writing_mode, left);
        return nullptr;
    }
    PyObject *file;
    if (!parse_args(args, nargs, "O&:Surface.write_to_png", Ostra_writer_converter, &file)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, write_to_png_message);
        return nullptr;
    }
    cairo_status_t status;
    if (!write_png_held(self, status, [&](cairo_surface_t *surface) {
            return cairo_surface_write_to_png_stream(surface, write_to_file_object, file);
        }))
        return nullptr;
    return none_or_raise(status);
}

// What IPython shows for an image.
PyObject *image_surface_repr_png(OstraSurface *self, PyObject *)
{
    PyObject *png = nullptr;
    if (!with_usable_surface(self->surface, [&](cairo_surface_t *surface) { png = png_bytes(surface); }))
        return nullptr;
    return png;
}

PyObject *image_surface_create_from_png(PyTypeObject *, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *source;
    if (!parse_args(args, nargs, "O:ImageSurface.create_from_png", &source))
        return nullptr;
    if (Ostra_is_fspath(source)) {
        FsPath path;
        if (!parse_args(args, nargs, "O&:ImageSurface.create_from_png", Ostra_fspath_converter,
                        path.out()))
            return nullptr;
        int left;
        cairo_surface_t *surface = without_thread_state([&] {
            return keeping_errno(left, [&] { return cairo_image_surface_create_from_png(path.get()); });
        });
        return wrap_file_surface(surface, path.get(), reading_mode, left);
    }
    PyObject *file;
    if (!parse_args(args, nargs, "O&:ImageSurface.create_from_png", Ostra_reader_converter, &file)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, create_from_png_message);
        return nullptr;
    }
    cairo_surface_t *surface = without_thread_state(
        [&] { return cairo_image_surface_create_from_png_stream(read_from_file_object, file); });
    return OstraSurface_FromSurface(surface, nullptr);
}

} // namespace

std::span<const PyMethodDef> surface_png_methods()
{
    static const PyMethodDef methods[] = {
        method_fast("write_to_png", surface_write_to_png,
                    "write_to_png($self, filename, /)\n--\n\n"
                    "Write the surface as PNG to filename, a path or an object with a\n"
                    "write() method taking bytes."),
    };
    return methods;
}

std::span<const PyMethodDef> image_surface_png_methods()
{
    static const PyMethodDef methods[] = {
        method_fast("create_from_png", image_surface_create_from_png,
                    "create_from_png($type, filename, /)\n--\n\n"
                    "Return a new ImageSurface read from the PNG filename, a path or an\n"
                    "object with a read() method returning bytes.",
                    METH_CLASS),
        method_noargs("_repr_png_", image_surface_repr_png,
                      "_repr_png_($self, /)\n--\n\n"
                      "Return the image as PNG bytes, for IPython; None once finished."),
    };
    return methods;
}
