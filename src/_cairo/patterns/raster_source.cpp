// cairo.RasterSourcePattern: pixels supplied on demand by Python callables.
//
// cairo trusts its raster-source callbacks further than Python code can be
// trusted, so the callbacks here never pass a Python result to cairo:
// - the callback data is a reference-counted record of its own, shared with
//   cairo's internal copies of the pattern (which call back after the
//   pattern itself is gone), holding the callables;
// - the acquire callback is always installed and always returns an image of
//   exactly the pattern's size: a private copy of what the callable returned
//   when that is an image of the pattern's size, else a cleared image (a
//   missing surface aborts the document back-ends, a wrong size the image
//   one); when the image returned is one another thread holds, the drawing
//   raises that failure once cairo returns;
// - cairo reads some acquired surfaces after releasing them, so the record
//   keeps each copy until the next acquire on the same thread after its
//   release, or until the record goes;
// - the callable is handed the target only when the drawing holds it, so
//   that finishing it or drawing on it there is refused.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "patterns/pattern.hpp"
#include "surfaces/surface.hpp"
#include "values/region.hpp"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>
#include <vector>
#include <atomic>
#include <utility>

namespace {

// The largest width and height of a cairo image.
constexpr int image_size_limit = 32767;

// An image handed to cairo, and what the callable returned for it.
struct Acquired {
    const void *thread;         // the thread that acquired it
    cairo_surface_t *image;     // the private copy cairo reads; owned
    cairo_surface_t *returned;  // owned until released; null for cleared images
    bool released;
};

struct RasterSource {
    RasterSource(cairo_content_t content, int width, int height)
        : content(content), width(width), height(height)
    {
    }

    // One for the pattern, one for each of cairo's copies of it.
    std::atomic<Py_ssize_t> refs{1};
    const cairo_content_t content;
    const int width, height;
    // Guards what follows: the copies of the pattern may draw on several
    // threads at once. Never held while attaching a thread state or calling
    // Python.
    PyMutex mutex{};
    PyObject *acquire = nullptr;
    PyObject *release = nullptr;
    std::vector<Acquired> acquired;
};

class RecordLock {
public:
    explicit RecordLock(RasterSource *record) : mutex_(record->mutex) { PyMutex_Lock(&mutex_); }
    RecordLock(const RecordLock &) = delete;
    RecordLock &operator=(const RecordLock &) = delete;
    ~RecordLock() { PyMutex_Unlock(&mutex_); }

private:
    PyMutex &mutex_;
};

void destroy_images(const std::vector<Acquired> &list)
{
    for (const Acquired &entry : list) {
        cairo_surface_destroy(entry.image);
        if (entry.returned)
            cairo_surface_destroy(entry.returned);
    }
}

void record_drop(RasterSource *record)
{
    if (record->refs.fetch_sub(1) != 1)
        return;
    if (record->acquire || record->release) {
        CallbackScope scope;
        Py_XDECREF(record->acquire);
        Py_XDECREF(record->release);
    }
    destroy_images(record->acquired);
    delete record;
}

cairo_status_t raster_source_copy(cairo_pattern_t *, void *data, const cairo_pattern_t *)
{
    static_cast<RasterSource *>(data)->refs.fetch_add(1);
    return CAIRO_STATUS_SUCCESS;
}

void raster_source_finish(cairo_pattern_t *, void *data)
{
    record_drop(static_cast<RasterSource *>(data));
}

cairo_format_t format_for(cairo_content_t content)
{
    switch (content) {
    case CAIRO_CONTENT_COLOR:
        return CAIRO_FORMAT_RGB24;
    case CAIRO_CONTENT_ALPHA:
        return CAIRO_FORMAT_A8;
    default:
        return CAIRO_FORMAT_ARGB32;
    }
}

// Calls the acquire callable: a new reference to the surface it returned,
// or null with an exception set (or none, when there is no callable).
cairo_surface_t *call_acquire(RasterSource *record, cairo_surface_t *target,
                              const cairo_rectangle_int_t *extents)
{
    Ref callable;
    {
        RecordLock lock(record);
        callable = Ref::borrow(record->acquire);
    }
    if (!callable)
        return nullptr;
    // Only a target the drawing holds is handed over: cairo's own surfaces
    // (a document's page surface, scratch images) would be drawn on or
    // finished behind cairo's back once the callable kept them, and a
    // document's page surface kept writes to its file after the file is gone.
    Ref target_wrapper = Ref::borrow(Py_None);
    if (held_by_this_thread(target) && cairo_surface_get_reference_count(target) > 0) {
        target_wrapper = Ref(OstraSurface_FromSurface(cairo_surface_reference(target), nullptr));
        if (!target_wrapper)
            return nullptr;
    }
    Ref area(OstraRectangleInt_FromRectangleInt(extents));
    if (!area)
        return nullptr;
    Ref result(PyObject_CallFunctionObjArgs(callable.get(), target_wrapper.get(), area.get(),
                                            nullptr));
    if (!result)
        return nullptr;
    if (!PyObject_TypeCheck(result.get(), &OstraSurface_Type)) {
        PyErr_SetString(PyExc_TypeError, "Return value of acquire callback needs to be of type Surface");
        return nullptr;
    }
    return cairo_surface_reference(reinterpret_cast<OstraSurface *>(result.get())->surface);
}

// Inside a callback a lock out of order is only tried, and fails while
// another thread has it; one copying the same image has it for a moment, so
// the try is repeated for a while, letting other threads run meanwhile.
// held_elsewhere tells a failure because another thread kept it.
template <typename F>
bool with_usable_surface_soon(cairo_surface_t *surface, F &&fn, bool &held_elsewhere)
{
    constexpr int attempts = 200;
    for (int attempt = 1;; attempt++) {
        if (with_usable_surface(surface, fn))
            return true;
        if (held_by_this_thread(surface) || !PyErr_ExceptionMatches(PyExc_RuntimeError))
            return false;
        held_elsewhere = attempt == attempts;
        if (held_elsewhere)
            return false;
        PyErr_Clear();
        without_thread_state([attempt] {
            std::this_thread::sleep_for(std::chrono::microseconds(attempt < 10 ? 0 : 50));
        });
    }
}

// Paints returned into image (a fresh one unless reuse fits): the image, or
// null with an exception set when returned is not an image of the record's
// size or cannot be read (held_elsewhere: another thread kept it).
cairo_surface_t *copy_of(RasterSource *record, cairo_surface_t *returned, cairo_surface_t *&reuse,
                         bool &held_elsewhere)
{
    cairo_surface_t *image = nullptr;
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    bool fits = false;
    auto copy = [&](cairo_surface_t *source) {
        // Sub-surfaces report the image kind but have no format.
        cairo_format_t format = cairo_image_surface_get_format(source);
        fits = cairo_surface_get_type(source) == CAIRO_SURFACE_TYPE_IMAGE &&
               format != CAIRO_FORMAT_INVALID &&
               cairo_image_surface_get_width(source) == record->width &&
               cairo_image_surface_get_height(source) == record->height;
        if (!fits)
            return;
        if (reuse && cairo_image_surface_get_format(reuse) == format)
            image = std::exchange(reuse, nullptr);
        else
            image = cairo_image_surface_create(format, record->width, record->height);
        ContextHandle painter(cairo_create(image));
        cairo_set_operator(painter.get(), CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(painter.get(), source, 0, 0);
        cairo_paint(painter.get());
        // A finished source shows here.
        status = cairo_status(painter.get());
    };
    if (!with_usable_surface_soon(returned, copy, held_elsewhere))
        return nullptr;
    if (!fits) {
        PyErr_Format(PyExc_ValueError,
                     "Return value of acquire callback needs to be an image surface of the "
                     "pattern's size, %d x %d",
                     record->width, record->height);
        return nullptr;
    }
    if (raise_if_failed(status)) {
        cairo_surface_destroy(image);
        return nullptr;
    }
    return image;
}

// The images this thread has released are let go now; one of them, only
// cairo's no longer, may be painted over for this acquire.
std::vector<Acquired> take_released(RasterSource *record, cairo_surface_t *&reuse)
{
    std::vector<Acquired> released;
    RecordLock lock(record);
    auto is_done = [thread = this_thread()](const Acquired &entry) {
        return entry.thread == thread && entry.released;
    };
    auto done = std::stable_partition(record->acquired.begin(), record->acquired.end(),
                                      [&](const Acquired &entry) { return !is_done(entry); });
    released.assign(done, record->acquired.end());
    record->acquired.erase(done, record->acquired.end());
    for (auto it = released.begin(); it != released.end(); ++it) {
        if (cairo_surface_get_reference_count(it->image) == 1) {
            reuse = it->image;
            released.erase(it);
            break;
        }
    }
    return released;
}

cairo_surface_t *raster_source_acquire(cairo_pattern_t *, void *data, cairo_surface_t *target,
                                       const cairo_rectangle_int_t *extents)
{
    auto record = static_cast<RasterSource *>(data);
    CallbackScope scope;
    cairo_surface_t *reuse = nullptr;
    destroy_images(take_released(record, reuse));
    SurfaceHandle spare(reuse);
    cairo_surface_t *returned = call_acquire(record, target, extents);
    bool held_elsewhere = false;
    cairo_surface_t *image = returned ? copy_of(record, returned, reuse, held_elsewhere) : nullptr;
    if (reuse != spare.get())
        spare.release();
    if (!image) {
        // What the callable returned could not be painted: the drawing
        // raises that once cairo returns, rather than seem to succeed.
        if (!(held_elsewhere && RasterFailures::keep_pending()) && PyErr_Occurred())
            print_callback_error();
        if (returned)
            cairo_surface_destroy(std::exchange(returned, nullptr));
        image = cairo_image_surface_create(format_for(record->content), record->width,
                                           record->height);
    }
    try {
        RecordLock lock(record);
        record->acquired.push_back({this_thread(), image, returned, false});
    } catch (const std::bad_alloc &) {
        // cairo gets what it needs, kept for good; the release calls nobody.
        if (returned)
            cairo_surface_destroy(returned);
        PyErr_NoMemory();
        print_callback_error();
    }
    return image;
}

void raster_source_release(cairo_pattern_t *, void *data, cairo_surface_t *surface)
{
    auto record = static_cast<RasterSource *>(data);
    cairo_surface_t *returned = nullptr;
    {
        RecordLock lock(record);
        for (Acquired &entry : record->acquired) {
            if (entry.image == surface && !entry.released) {
                entry.released = true;
                returned = std::exchange(entry.returned, nullptr);
                break;
            }
        }
    }
    // Only what the callable returned is called back for.
    if (!returned)
        return;
    SurfaceHandle owned(returned);
    CallbackScope scope;
    Ref callable;
    {
        RecordLock lock(record);
        callable = Ref::borrow(record->release);
    }
    if (!callable)
        return;
    Ref wrapper(OstraSurface_FromSurface(cairo_surface_reference(returned), nullptr));
    Ref result;
    if (wrapper)
        result = Ref(PyObject_CallOneArg(callable.get(), wrapper.get()));
    if (result && result.get() != Py_None)
        PyErr_SetString(PyExc_TypeError, "Return value of release callback needs to be None");
    if (PyErr_Occurred())
        print_callback_error();
}

// The record of a pattern, or null: none yet, or (foreign) another party's
// callback data.
RasterSource *record_of(cairo_pattern_t *pattern, bool *foreign)
{
    void *data = cairo_raster_source_pattern_get_callback_data(pattern);
    *foreign = data && cairo_raster_source_pattern_get_finish(pattern) != raster_source_finish;
    return *foreign ? nullptr : static_cast<RasterSource *>(data);
}

cairo_pattern_t *pattern_of(PyObject *self)
{
    return reinterpret_cast<OstraPattern *>(self)->pattern;
}

PyObject *raster_source_pattern_new(PyTypeObject *, PyObject *args, PyObject *)
{
    int content, width, height;
    if (!parse_tuple(args, "iii:RasterSourcePattern.__new__", &content, &width, &height))
        return nullptr;
    // Every acquire answers with an image of this size, so it must be one
    // an image can have: the document back-ends crash on an error surface.
    if (width > image_size_limit || height > image_size_limit) {
        raise_status(CAIRO_STATUS_INVALID_SIZE);
        return nullptr;
    }
    PatternHandle pattern(cairo_pattern_create_raster_source(
        nullptr, static_cast<cairo_content_t>(content), width, height));
    if (cairo_pattern_status(pattern.get()) == CAIRO_STATUS_SUCCESS) {
        auto record = new (std::nothrow)
            RasterSource(static_cast<cairo_content_t>(content), width, height);
        if (!record)
            return PyErr_NoMemory();
        cairo_raster_source_pattern_set_callback_data(pattern.get(), record);
        cairo_raster_source_pattern_set_copy(pattern.get(), raster_source_copy);
        cairo_raster_source_pattern_set_finish(pattern.get(), raster_source_finish);
        cairo_raster_source_pattern_set_acquire(pattern.get(), raster_source_acquire,
                                                raster_source_release);
    }
    return OstraPattern_FromPattern(pattern.release(), nullptr);
}

bool callable_or_none(PyObject *obj)
{
    if (obj == Py_None || PyCallable_Check(obj))
        return true;
    PyErr_SetString(PyExc_TypeError, "argument needs to be a callable or None");
    return false;
}

PyObject *raster_source_set_acquire(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *acquire, *release;
    if (!parse_args(args, nargs, "OO:RasterSourcePattern.set_acquire", &acquire, &release))
        return nullptr;
    // The replaced callables go once nothing is held: dropping them may run
    // any Python code.
    Ref old_acquire, old_release;
    {
        Held held(pattern_of(self));
        if (!held)
            return nullptr;
        bool foreign;
        RasterSource *record = record_of(pattern_of(self), &foreign);
        if (foreign) {
            PyErr_SetString(PyExc_RuntimeError,
                            "Callback is set, but not through Ostra. Replacing not supported.");
            return nullptr;
        }
        if (!callable_or_none(acquire) || !callable_or_none(release))
            return nullptr;
        if (!record) {
            // cairo tells nobody the size of a pattern made by other native
            // code, and the callbacks cannot answer safely without it.
            PyErr_SetString(PyExc_RuntimeError,
                            "a raster-source pattern made outside the module cannot take "
                            "Python callbacks");
            return nullptr;
        }
        RecordLock lock(record);
        old_acquire = Ref(std::exchange(record->acquire,
                                        acquire == Py_None ? nullptr : Py_NewRef(acquire)));
        old_release = Ref(std::exchange(record->release,
                                        release == Py_None ? nullptr : Py_NewRef(release)));
    }
    Py_RETURN_NONE;
}

PyObject *raster_source_get_acquire(PyObject *self, PyObject *)
{
    Ref acquire, release;
    {
        Held held(pattern_of(self));
        if (!held)
            return nullptr;
        bool foreign;
        if (RasterSource *record = record_of(pattern_of(self), &foreign)) {
            RecordLock lock(record);
            acquire = Ref::borrow(record->acquire);
            release = Ref::borrow(record->release);
        }
    }
    return Py_BuildValue("(OO)", acquire ? acquire.get() : Py_None,
                         release ? release.get() : Py_None);
}

PyMethodDef raster_source_pattern_methods[] = {
    method_noargs("get_acquire", raster_source_get_acquire,
                  "get_acquire($self, /)\n--\n\n"
                  "Return the (acquire, release) callables set, each None if unset."),
    method_fast("set_acquire", raster_source_set_acquire,
                "set_acquire($self, acquire, release, /)\n--\n\n"
                "Set the callables, or None, that make the pixels on drawing:\n"
                "acquire(target, extents) returns a Surface for the RectangleInt\n"
                "extents; release(surface) is called after with it and returns None."),
    method_table_end,
};

} // namespace

PyTypeObject OstraRasterSourcePattern_Type =
    pattern_kind_type("cairo.RasterSourcePattern",
                      "RasterSourcePattern(content, width, height, /)\n--\n\n"
                      "A pattern of the given Content and size whose pixels Python callables\n"
                      "make on demand; see set_acquire().",
                      &OstraPattern_Type, raster_source_pattern_methods,
                      raster_source_pattern_new);
