// cairo.ImageSurface: pixels in memory, and cairo._BufferProxy, which lends
// them to Python as memoryviews.
//
// A pixel view must never reach released memory, whatever happens to the
// surface while the view lives: each view holds the surface wrapper and a
// pin of the surface's life record (see surface_life.cpp).
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/buffers.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "surfaces/surface.hpp"
#include "surfaces/surface_life.hpp"
#include "values/enums.hpp"

#include <cstdlib>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace {

// Cairo refuses larger images; refused sizes are left to cairo so that its
// status is the one raised.
constexpr int max_image_size = 32767;

// Owns a pin until it is handed over.
class PinHandle {
public:
    PinHandle() = default;
    PinHandle(const PinHandle &) = delete;
    PinHandle &operator=(const PinHandle &) = delete;
    ~PinHandle() { pin_.release(); }

    PixelPin &get() { return pin_; }
    PixelPin release() { return std::exchange(pin_, PixelPin{}); }

private:
    PixelPin pin_;
};

struct OstraBufferProxy {
    PyObject_HEAD
    PyObject *exporter;
    void *buf;
    Py_ssize_t len;
    int readonly;
    PixelPin pin;
};

int buffer_proxy_traverse(PyObject *self, visitproc visit, void *arg)
{
    Py_VISIT(reinterpret_cast<OstraBufferProxy *>(self)->exporter);
    return 0;
}

int buffer_proxy_clear(PyObject *self)
{
    Py_CLEAR(reinterpret_cast<OstraBufferProxy *>(self)->exporter);
    return 0;
}

void buffer_proxy_dealloc(PyObject *self)
{
    auto proxy = reinterpret_cast<OstraBufferProxy *>(self);
    PyObject_GC_UnTrack(self);
    proxy->buf = nullptr;
    proxy->len = 0;
    proxy->readonly = 0;
    Py_CLEAR(proxy->exporter);
    proxy->pin.release();
    PyObject_GC_Del(self);
}

int buffer_proxy_getbuffer(PyObject *self, Py_buffer *view, int flags)
{
    auto proxy = reinterpret_cast<OstraBufferProxy *>(self);
    return PyBuffer_FillInfo(view, self, proxy->buf, proxy->len, proxy->readonly, flags);
}

PyBufferProcs buffer_proxy_as_buffer = {buffer_proxy_getbuffer, nullptr};

// A memoryview of len bytes at buf, kept valid by exporter and pin.
PyObject *buffer_proxy_create_view(PyObject *exporter, void *buf, Py_ssize_t len, int readonly,
                                   PinHandle &pin)
{
    auto proxy = PyObject_GC_New(OstraBufferProxy, &OstraBufferProxy_Type);
    if (!proxy)
        return nullptr;
    proxy->exporter = Py_NewRef(exporter);
    proxy->buf = buf;
    proxy->len = len;
    proxy->readonly = readonly;
    proxy->pin = pin.release();
    PyObject_GC_Track(proxy);
    Ref owner(reinterpret_cast<PyObject *>(proxy));
    return PyMemoryView_FromObject(owner.get());
}

PyObject *empty_view()
{
    Ref empty(PyBytes_FromStringAndSize(nullptr, 0));
    return empty ? PyMemoryView_FromObject(empty.get()) : nullptr;
}

// A cleared image whose pixels are allocated here; null with an exception
// set when that fails. Arguments cairo refuses give cairo's own error surface.
cairo_surface_t *image_surface_create(cairo_format_t format, int width, int height)
{
    int stride = cairo_format_stride_for_width(format, width);
    if (stride < 0 || height < 0 || width > max_image_size || height > max_image_size)
        return cairo_image_surface_create(format, width, height);
    // One extra byte, so that an empty image still has a block of its own.
    // Declared first, so that a refused surface is destroyed before it.
    Owned<void, std::free> pixels(
        std::calloc(static_cast<size_t>(stride) * static_cast<size_t>(height) + 1, 1));
    if (!pixels) {
        raise_status(CAIRO_STATUS_NO_MEMORY);
        return nullptr;
    }
    SurfaceHandle surface(cairo_image_surface_create_for_data(
        static_cast<unsigned char *>(pixels.get()), format, width, height, stride));
    // A surface in error does not use the pixels; the factory raises its status.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return surface.release();
    if (!surface_life_own_pixels(surface.get(), pixels.get()))
        return nullptr;
    pixels.release();
    return surface.release();
}

PyObject *image_surface_new(PyTypeObject *, PyObject *args, PyObject *)
{
    int format, width, height;
    if (!parse_tuple(args, "iii:ImageSurface.__new__", &format, &width, &height))
        return nullptr;
    cairo_surface_t *surface =
        image_surface_create(static_cast<cairo_format_t>(format), width, height);
    return surface ? OstraSurface_FromSurface(surface, nullptr) : nullptr;
}

PyObject *image_surface_create_for_data(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *data;
    int format, width, height, stride = -1;
    if (!parse_args(args, nargs, "Oiii|i:ImageSurface.create_for_data", &data, &format, &width,
                    &height, &stride))
        return nullptr;
    if (width < 0) {
        PyErr_SetString(PyExc_ValueError, "width cannot be negative");
        return nullptr;
    }
    if (height < 0) {
        PyErr_SetString(PyExc_ValueError, "height cannot be negative");
        return nullptr;
    }
    if (stride < 0) {
        stride = cairo_format_stride_for_width(static_cast<cairo_format_t>(format), width);
        if (stride == -1) {
            PyErr_SetString(PyExc_ValueError, "format is invalid or the width too large");
            return nullptr;
        }
    }
    // The record's block until the buffer is acquired, then the record until
    // cairo takes it over.
    PyMemBuffer<BufferView> block(static_cast<BufferView *>(PyMem_Malloc(sizeof(BufferView))));
    if (!block)
        return PyErr_NoMemory();
    new (block.get()) BufferView{{1}, {}};
    if (acquire_buffer(data, &block.get()->view, PyBUF_WRITABLE) != 0)
        return nullptr;
    Owned<BufferView, buffer_view_drop> record(block.release());
    Py_buffer &view = record.get()->view;
    if (view.len < static_cast<Py_ssize_t>(height) * static_cast<Py_ssize_t>(stride)) {
        PyErr_SetString(PyExc_TypeError, "buffer is not long enough");
        return nullptr;
    }
    SurfaceHandle surface(without_thread_state([&] {
        return cairo_image_surface_create_for_data(static_cast<unsigned char *>(view.buf),
                                                   static_cast<cairo_format_t>(format), width,
                                                   height, stride);
    }));
    if (!surface_life_borrow_buffer(surface.get(), record.get()))
        return nullptr;
    record.release();
    return OstraSurface_FromSurface(surface.release(), nullptr);
}

PyObject *image_surface_format_stride_for_width(PyObject *, PyObject *const *args,
                                                Py_ssize_t nargs)
{
    int format, width;
    if (!parse_args(args, nargs, "ii:format_stride_for_width", &format, &width))
        return nullptr;
    return PyLong_FromLong(
        cairo_format_stride_for_width(static_cast<cairo_format_t>(format), width));
}

// Whether cairo would refuse a context on the surface: finished or in error,
// asked of the life record and the surface without making a context.
bool image_surface_unusable(cairo_surface_t *surface)
{
    return surface_life_finish_waits(surface) ||
           cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
           surface_finished_by_cairo(surface);
}

PyObject *finished_view()
{
    if (PyErr_WarnEx(PyExc_DeprecationWarning,
                     "Calling get_data() on a finished surface is deprecated and will raise in "
                     "the future",
                     1) < 0)
        return nullptr;
    return empty_view();
}

PyObject *image_surface_get_data(OstraSurface *self, PyObject *)
{
    cairo_surface_t *surface = surface_of(self);
    PinHandle pin;
    unsigned char *data;
    Py_ssize_t length;
    {
        Held held(surface);
        if (!held)
            return nullptr;
        // Cairo may free or release the pixels on finishing: a finished
        // surface only ever gives the empty view.
        if (image_surface_unusable(surface)) {
            held.release();
            return finished_view();
        }
        if (!surface_life_pin_pixels(surface, pin.get()))
            return nullptr;
        data = cairo_image_surface_get_data(surface);
        length = static_cast<Py_ssize_t>(cairo_image_surface_get_height(surface)) *
                 static_cast<Py_ssize_t>(cairo_image_surface_get_stride(surface));
    }
    if (!data)
        return empty_view();
    return buffer_proxy_create_view(reinterpret_cast<PyObject *>(self), data, length, 0, pin);
}

PyObject *image_surface_get_format(OstraSurface *self, PyObject *)
{
    return int_enum_create(&OstraFormat_Type, cairo_image_surface_get_format(surface_of(self)));
}

template <int (*Fn)(cairo_surface_t *)>
PyObject *image_surface_get_int(OstraSurface *self, PyObject *)
{
    return PyLong_FromLong(Fn(surface_of(self)));
}

std::span<const PyMethodDef> own_methods()
{
    static const PyMethodDef methods[] = {
        method_fast("create_for_data", image_surface_create_for_data,
                    "create_for_data($type, data, format, width, height, stride=-1, /)\n--\n\n"
                    "Return an ImageSurface drawing into the writable buffer data, which\n"
                    "it keeps; a negative stride means the one the format needs.",
                    METH_CLASS),
        method_fast("format_stride_for_width", image_surface_format_stride_for_width,
                    "format_stride_for_width(format, width, /)\n--\n\n"
                    "Return the stride in bytes that cairo needs for rows of width pixels\n"
                    "of the Format format, -1 if impossible.",
                    METH_STATIC),
        method_noargs("get_data", image_surface_get_data,
                      "get_data($self, /)\n--\n\n"
                      "Return a writable memoryview of the pixels, sharing the image's memory.\n"
                      "\n"
                      "A finished surface gives an empty view and a DeprecationWarning."),
        method_noargs("get_format", image_surface_get_format,
                      "get_format($self, /)\n--\n\n"
                      "Return the Format of the pixels."),
        method_noargs("get_height", image_surface_get_int<cairo_image_surface_get_height>,
                      "get_height($self, /)\n--\n\n"
                      "Return the height in pixels."),
        method_noargs("get_stride", image_surface_get_int<cairo_image_surface_get_stride>,
                      "get_stride($self, /)\n--\n\n"
                      "Return the distance in bytes between the starts of two rows."),
        method_noargs("get_width", image_surface_get_int<cairo_image_surface_get_width>,
                      "get_width($self, /)\n--\n\n"
                      "Return the width in pixels."),
    };
    return methods;
}

} // namespace

PyTypeObject OstraBufferProxy_Type = [] {
    PyTypeObject t = static_type<OstraBufferProxy>("cairo._BufferProxy", Py_TPFLAGS_HAVE_GC);
    t.tp_doc = "The exporter of an image's pixels behind a memoryview.";
    t.tp_dealloc = buffer_proxy_dealloc;
    t.tp_traverse = buffer_proxy_traverse;
    t.tp_clear = buffer_proxy_clear;
    t.tp_as_buffer = &buffer_proxy_as_buffer;
    return t;
}();

PyTypeObject OstraImageSurface_Type = [] {
    PyTypeObject t = surface_kind_type("cairo.ImageSurface");
    t.tp_doc = "ImageSurface(format, width, height, /)\n--\n\n"
               "A surface of cleared pixels in memory, of the given Format and size.";
    // The readied type points into it for the rest of the process.
    static std::vector<PyMethodDef> methods =
        joined_methods({own_methods, image_surface_png_methods});
    t.tp_methods = methods.data();
    t.tp_new = image_surface_new;
    return t;
}();
