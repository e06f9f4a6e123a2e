// cairo.Device and cairo.ScriptDevice: the connections surfaces share, and
// the script device that writes drawing as cairo script.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "devices/device.hpp"
#include "fonts/fonts.hpp"
#include "holding/deferred.hpp"
#include "holding/hold_until_stable.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "surfaces/file_target.hpp"
#include "surfaces/reach.hpp"
#include "surfaces/surface.hpp"
#include "values/enums.hpp"

#if OSTRA_HAS_SCRIPT
#include <cairo-script.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>
#include <optional>
#include <span>
#include <utility>

namespace {

// Acquires made from Python, as cairo device user data read and written
// only with the device held. The gate is what another thread waits on; it
// and a device reference are kept from the first acquire to the last
// release, so cairo never destroys a device still acquired.
struct Acquires {
    PyMutex gate{};
    const HeldObjects *owner = nullptr;
    int depth = 0;
};

const cairo_user_data_key_t device_acquires_key{};

const char unmatched_release_message[] =
    "Device.release() without a matching Device.acquire() on this thread";
const char acquired_elsewhere_message[] =
    "the device is acquired by another thread, and a callback from cairo cannot wait for it";

Acquires *acquires_of(cairo_device_t *device)
{
    return static_cast<Acquires *>(cairo_device_get_user_data(device, &device_acquires_key));
}

// With device held; null with an exception set.
Acquires *acquires_made(cairo_device_t *device)
{
    if (Acquires *acquires = acquires_of(device))
        return acquires;
    auto acquires = new (std::nothrow) Acquires;
    if (!acquires) {
        PyErr_NoMemory();
        return nullptr;
    }
    cairo_status_t status = cairo_device_set_user_data(
        device, &device_acquires_key, acquires, [](void *p) { delete static_cast<Acquires *>(p); });
    if (status != CAIRO_STATUS_SUCCESS) {
        delete acquires;
        raise_status(status);
        return nullptr;
    }
    return acquires;
}

// With device held, after the last release: the reference to drop once
// the device is let go.
cairo_device_t *end_acquires(Acquires *acquires, cairo_device_t *device)
{
    acquires->owner = nullptr;
    PyMutex_Unlock(&acquires->gate);
    return device;
}

OstraDevice *as_device(PyObject *obj) { return reinterpret_cast<OstraDevice *>(obj); }

// Whether this thread may wait for another's acquire to end: not while it
// holds objects that thread may wait for, nor inside a callback from cairo,
// which cairo may run holding its own locks (a document finishing as its
// last reference goes holds nothing of ours).
bool may_wait()
{
    return holds_nothing() && !in_callback();
}

} // namespace

// A script device writing to a Python file object or a file it opened by
// name. cairo's script writer cannot take a stream that fails: text drawn
// then leaves its surface marked busy, and cairo asserts as that surface
// finishes. So cairo is never told: the first failure is kept, later
// writes are dropped, and the device's calls raise it from then on.
struct ScriptStream {
    explicit ScriptStream(PyObject *file) : file(file) {}
    explicit ScriptStream(std::FILE *named) : named(named) {}
    PyObject *const file = nullptr; // owned once the device keeps the record
    std::FILE *const named = nullptr; // closed with the record
    std::atomic<bool> failed{false};
    // The first failure's exception, set before failed; guarded by mutex.
    PyMutex mutex{};
    PyObject *failure = nullptr;
};

#if OSTRA_HAS_SCRIPT
namespace {

// Keeps the exception set as the stream's failure, unless one is kept.
void keep_failure(ScriptStream *stream)
{
    PyObject *raised = PyErr_GetRaisedException();
    // The cyclic collector cannot see into the record: a traceback kept here
    // would keep the frames that used the device, and through them the device.
    PyException_SetTraceback(raised, Py_None);
    PyException_SetContext(raised, nullptr);
    PyMutex_Lock(&stream->mutex);
    if (!stream->failure)
        std::swap(stream->failure, raised);
    PyMutex_Unlock(&stream->mutex);
    stream->failed.store(true, std::memory_order_release);
    Py_XDECREF(raised);
}

cairo_status_t write_to_script_stream(void *closure, const unsigned char *data, unsigned int length)
{
    auto stream = static_cast<ScriptStream *>(closure);
    if (stream->failed.load(std::memory_order_acquire))
        return CAIRO_STATUS_SUCCESS;
    if (stream->named) {
        if (std::fwrite(data, 1, length, stream->named) == length)
            return CAIRO_STATUS_SUCCESS;
        int error = errno;
        CallbackScope scope;
        errno = error;
        PyErr_SetFromErrno(PyExc_OSError);
        keep_failure(stream);
        return CAIRO_STATUS_SUCCESS;
    }
    CallbackScope scope;
    Ref written(write_through(stream->file, data, length));
    if (!written)
        keep_failure(stream);
    return CAIRO_STATUS_SUCCESS;
}

void script_stream_drop(void *data)
{
    auto stream = static_cast<ScriptStream *>(data);
    if (stream->named)
        std::fclose(stream->named);
    if (stream->file || stream->failure) {
        CallbackScope scope;
        Py_XDECREF(stream->file);
        Py_XDECREF(stream->failure);
    }
    delete stream;
}

} // namespace
#endif

ScriptStream *failed_stream(cairo_device_t *device)
{
    auto stream =
        static_cast<ScriptStream *>(cairo_device_get_user_data(device, &device_base_object_key));
    if (!stream)
        return nullptr;
#if OSTRA_HAS_SCRIPT
    // What a named file buffers fails when it is written out.
    if (stream->named && !stream->failed.load(std::memory_order_acquire) &&
        std::fflush(stream->named) != 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        keep_failure(stream);
    }
#endif
    return stream->failed.load(std::memory_order_acquire) ? stream : nullptr;
}

void raise_stream_failure(ScriptStream *stream)
{
    PyMutex_Lock(&stream->mutex);
    Ref failure = Ref::borrow(stream->failure);
    PyMutex_Unlock(&stream->mutex);
    // Running out of memory is told as such, not as a write error.
    if (PyErr_GivenExceptionMatches(failure.get(), PyExc_MemoryError))
        PyErr_NoMemory();
    else
        raise_status(CAIRO_STATUS_WRITE_ERROR);
    PyObject *raised = PyErr_GetRaisedException();
    PyException_SetCause(raised, failure.release());
    PyErr_SetRaisedException(raised);
}

void end_acquires_nobody_can_release(cairo_device_t *device)
{
    DeviceHandle dropped;
    // A script surface's last release holds its device already.
    std::optional<Held> held;
    if (!held_by_this_thread(device) && !held.emplace(device))
        return;
    Acquires *acquires = acquires_of(device);
    if (acquires && acquires->owner == this_thread() &&
        cairo_device_get_reference_count(device) == 2) {
        for (; acquires->depth > 0; acquires->depth--)
            cairo_device_release(device);
        dropped = DeviceHandle(end_acquires(acquires, device));
    }
}

namespace {

PyObject *device_new(PyTypeObject *, PyObject *, PyObject *)
{
    PyErr_SetString(PyExc_TypeError, "The Device type cannot be instantiated");
    return nullptr;
}

// The last wrapper on the thread that acquired the device releases what
// that thread still holds; other threads' acquires keep the device alive.
void device_dealloc(PyObject *self)
{
    cairo_device_t *device = std::exchange(as_device(self)->device, nullptr);
    if (device) {
        PyObject *pending = PyErr_GetRaisedException();
        end_acquires_nobody_can_release(device);
        PyErr_Clear();
        PyErr_SetRaisedException(pending);
        cairo_device_destroy(device);
    }
    Py_TYPE(self)->tp_free(self);
}

// Runs fn on the held device (and also, when given) once no other thread
// has the device acquired.
template <typename F>
bool with_device(cairo_device_t *device, F &&fn, const void *also = nullptr)
{
    std::optional<Held> held;
    const void *objects[] = {device, also};
    if (!hold_with_device(held, std::span(objects, also ? 2 : 1), device))
        return false;
    fn(device);
    return true;
}

// None, or null with the failure of stream (when there is one) or status
// raised.
PyObject *raised_or_none(ScriptStream *failed, cairo_status_t status)
{
    if (failed) {
        raise_stream_failure(failed);
        return nullptr;
    }
    return none_or_raise(status);
}

// Calls fn, optionally with the thread state released, then raises the
// device's status.
template <bool Release, typename F>
PyObject *device_call_status(OstraDevice *self, F &&fn)
{
    cairo_status_t status;
    ScriptStream *failed;
    if (!with_device(self->device, [&](cairo_device_t *device) {
            without_thread_state_if(Release, [&] { fn(device); });
            status = cairo_device_status(device);
            failed = failed_stream(device);
        }))
        return nullptr;
    return raised_or_none(failed, status);
}

PyObject *device_enter(OstraDevice *self, PyObject *)
{
    return Py_NewRef(reinterpret_cast<PyObject *>(self));
}

PyObject *device_exit(OstraDevice *self, PyObject *)
{
    if (!with_device(self->device, [](cairo_device_t *device) {
            without_thread_state([device] { cairo_device_finish(device); });
        }))
        return nullptr;
    Py_RETURN_NONE;
}

template <void (*Fn)(cairo_device_t *)>
PyObject *device_call(OstraDevice *self, PyObject *)
{
    return device_call_status<false>(self, Fn);
}

PyObject *device_acquire(OstraDevice *self, PyObject *)
{
    cairo_device_t *device = self->device;
    Acquires *acquires;
    {
        Held held(device);
        if (!held || !(acquires = acquires_made(device)))
            return nullptr;
        if (acquires->owner == this_thread()) {
            // Recursive in cairo: no waiting.
            cairo_status_t status = cairo_device_acquire(device);
            if (status == CAIRO_STATUS_SUCCESS)
                acquires->depth++;
            return none_or_raise(status);
        }
    }
    // Waiting for the gate holds nothing; inside a callback it only tries.
    if (may_wait()) {
        PyMutex_Lock(&acquires->gate);
    } else if (!locks::try_lock(acquires->gate)) {
        PyErr_SetString(PyExc_RuntimeError, acquired_elsewhere_message);
        return nullptr;
    }
    cairo_status_t status;
    {
        Held held(device);
        if (!held) {
            PyMutex_Unlock(&acquires->gate);
            return nullptr;
        }
        // Only cairo's own calls can hold the mutex now, and they end.
        status = without_thread_state([device] { return cairo_device_acquire(device); });
        if (status == CAIRO_STATUS_SUCCESS) {
            acquires->owner = this_thread();
            acquires->depth = 1;
            cairo_device_reference(device);
        } else {
            PyMutex_Unlock(&acquires->gate);
        }
    }
    return none_or_raise(status);
}

PyObject *device_release(OstraDevice *self, PyObject *)
{
    cairo_device_t *device = self->device;
    DeviceHandle dropped;
    {
        Held held(device);
        if (!held)
            return nullptr;
        Acquires *acquires = acquires_of(device);
        // cairo aborts on a release without an acquire, and one from
        // another thread would leave its mutex held.
        if (!acquires || acquires->owner != this_thread()) {
            PyErr_SetString(PyExc_RuntimeError, unmatched_release_message);
            return nullptr;
        }
        cairo_device_release(device);
        if (--acquires->depth == 0)
            dropped = DeviceHandle(end_acquires(acquires, device));
    }
    run_deferred();
    Py_RETURN_NONE;
}

PyMethodDef device_methods[] = {
    method_noargs("__enter__", device_enter,
                  "__enter__($self, /)\n--\n\n"
                  "Return the device itself."),
    method_varargs("__exit__", device_exit,
                   "__exit__($self, /, *args)\n--\n\n"
                   "Finish the device on leaving a with block; exceptions propagate."),
    method_noargs("finish", device_call<cairo_device_finish>,
                  "finish($self, /)\n--\n\n"
                  "Finish the device: write out what it holds and detach it from its\n"
                  "resources; drawing through it afterwards fails."),
    method_noargs("flush", device_call<cairo_device_flush>,
                  "flush($self, /)\n--\n\n"
                  "Complete pending operations of the device."),
    method_noargs("acquire", device_acquire,
                  "acquire($self, /)\n--\n\n"
                  "Take the device for direct use by this thread, waiting for other\n"
                  "threads; calls nest, each matched by release()."),
    method_noargs("release", device_release,
                  "release($self, /)\n--\n\n"
                  "End one acquire() of this thread.\n"
                  "\n"
                  "Raise RuntimeError without a matching acquire() on this thread."),
    method_table_end,
};

#if OSTRA_HAS_SCRIPT
const char script_device_target_message[] =
    "ScriptDevice takes one argument which must be a filename, file object, or a file-like "
    "object which has a \"write\" method (like BytesIO) taking bytes.";

PyObject *script_device_new(PyTypeObject *, PyObject *args, PyObject *)
{
    PyObject *target;
    if (!parse_tuple(args, "O:ScriptDevice.__new__", &target))
        return nullptr;
    PyObject *file = nullptr;
    ScriptStream *stream = nullptr;
    cairo_device_t *made;
    if (Ostra_is_fspath(target)) {
        FsPath path;
        if (!parse_tuple(args, "O&:ScriptDevice.__new__", Ostra_fspath_converter, path.out()))
            return nullptr;
        int left;
        std::FILE *named = without_thread_state(
            [&] { return keeping_errno(left, [&] { return std::fopen(path.get(), "wb"); }); });
        if (!named) {
            // As cairo_script_create reports it.
            raise_file_failure(CAIRO_STATUS_NO_MEMORY, path.get(), writing_mode, left);
            return nullptr;
        }
        stream = new (std::nothrow) ScriptStream(named);
        if (!stream) {
            std::fclose(named);
            PyErr_NoMemory();
            return nullptr;
        }
    } else {
        if (!parse_tuple(args, "O&:ScriptDevice.__new__", Ostra_writer_converter, &file)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, script_device_target_message);
            return nullptr;
        }
        stream = new (std::nothrow) ScriptStream(file);
        if (!stream) {
            PyErr_NoMemory();
            return nullptr;
        }
    }
    made = without_thread_state(
        [&] { return cairo_script_create_for_stream(write_to_script_stream, stream); });
    // No other thread can reach the new device yet; the device writes to
    // the record as it goes, so the record goes after it.
    Ref wrapper(OstraDevice_FromDevice(made));
    cairo_status_t status = wrapper ? cairo_device_set_user_data(as_device(wrapper.get())->device,
                                                                 &device_base_object_key, stream,
                                                                 script_stream_drop)
                                    : CAIRO_STATUS_SUCCESS;
    if (!wrapper || status != CAIRO_STATUS_SUCCESS) {
        wrapper.reset();
        if (stream->named)
            std::fclose(stream->named);
        delete stream;
        if (status != CAIRO_STATUS_SUCCESS)
            raise_status(status);
        return nullptr;
    }
    Py_XINCREF(file);
    return wrapper.release();
}

PyObject *script_device_get_mode(OstraDevice *self, PyObject *)
{
    Answer<cairo_script_get_mode> mode;
    if (!with_held(self->device, [&mode](cairo_device_t *d) { mode = cairo_script_get_mode(d); }))
        return nullptr;
    return int_enum_create(&OstraScriptMode_Type, mode);
}

PyObject *script_device_set_mode(OstraDevice *self, PyObject *const *args, Py_ssize_t nargs)
{
    int mode;
    if (!parse_args(args, nargs, "i:ScriptDevice.set_mode", &mode))
        return nullptr;
    return device_call_status<true>(self, [mode](cairo_device_t *device) {
        cairo_script_set_mode(device, static_cast<cairo_script_mode_t>(mode));
    });
}

PyObject *script_device_write_comment(OstraDevice *self, PyObject *const *args, Py_ssize_t nargs)
{
    const char *comment;
    if (!parse_args(args, nargs, "s:ScriptDevice.write_comment", &comment))
        return nullptr;
    return device_call_status<true>(self, [comment](cairo_device_t *device) {
        cairo_script_write_comment(device, comment, -1);
    });
}

// cairo replays the recording while it writes, and the write callback may
// change or finish it: the script is made from a private copy. Painting
// records the original only as a snapshot that stays the original until it
// is next changed, so the original is flushed while held: the snapshot
// copies it then, and the replay never reads what other threads draw on.
PyObject *script_device_from_recording_surface(OstraDevice *self, PyObject *const *args,
                                               Py_ssize_t nargs)
{
    PyObject *recording;
    if (!parse_args(args, nargs, "O!:ScriptDevice.from_recording_surface",
                    &OstraRecordingSurface_Type, &recording))
        return nullptr;
    // The replay writes glyphs as the recording's text asks.
    if (glyphs_refused_in_callback())
        return nullptr;
    SurfaceHandle copy;
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    bool beyond = false;
    if (!with_usable_surface(reinterpret_cast<OstraSurface *>(recording)->surface,
                             [&](cairo_surface_t *original) {
                                 beyond = recording_marks(original) & beyond_script_range;
                                 if (beyond)
                                     return;
                                 cairo_rectangle_t extents;
                                 bool bounded = cairo_recording_surface_get_extents(original, &extents);
                                 copy = SurfaceHandle(cairo_recording_surface_create(
                                     cairo_surface_get_content(original), bounded ? &extents : nullptr));
                                 ContextHandle ctx(cairo_create(copy.get()));
                                 cairo_set_source_surface(ctx.get(), original, 0, 0);
                                 cairo_paint(ctx.get());
                                 status = cairo_status(ctx.get());
                                 cairo_surface_flush(original);
                             }))
        return nullptr;
    if (beyond) {
        PyErr_SetString(PyExc_ValueError,
                        "cairo cannot write as script a recording that reaches device x -9999 "
                        "or less");
        return nullptr;
    }
    if (raise_if_failed(status))
        return nullptr;
    ScriptStream *failed;
    // The copy shares with the original the snapshots of what it draws,
    // whose lists of snapshots other replays change: this is a replay too.
    if (!with_device(
            self->device,
            [&](cairo_device_t *device) {
                status = without_thread_state([&] {
                    cairo_status_t written = cairo_script_from_recording_surface(device, copy.get());
                    // The script writer notes in the script each snapshot of
                    // the copy that goes with it, so it goes with the device held.
                    copy.reset();
                    return written;
                });
                failed = failed_stream(device);
            },
            recording_replays))
        return nullptr;
    return raised_or_none(failed, status);
}

PyMethodDef script_device_methods[] = {
    method_noargs("get_mode", script_device_get_mode,
                  "get_mode($self, /)\n--\n\n"
                  "Return the ScriptMode the script is written in."),
    method_fast("set_mode", script_device_set_mode,
                "set_mode($self, mode, /)\n--\n\n"
                "Write the script in the ScriptMode mode from now on."),
    method_fast("write_comment", script_device_write_comment,
                "write_comment($self, comment, /)\n--\n\n"
                "Write comment into the script as a comment."),
    method_fast("from_recording_surface", script_device_from_recording_surface,
                "from_recording_surface($self, recording_surface, /)\n--\n\n"
                "Write the drawing of the RecordingSurface recording_surface as script."),
    method_table_end,
};

#endif // OSTRA_HAS_SCRIPT

} // namespace

const cairo_user_data_key_t device_base_object_key{};

PyTypeObject OstraDevice_Type = [] {
    PyTypeObject t = static_type<OstraDevice>("cairo.Device", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    t.tp_doc = "The base of the devices surfaces draw through, made only as a subclass\n"
               "or by Surface.get_device(); in a with block it is finished on leaving.";
    t.tp_dealloc = device_dealloc;
    t.tp_hash = handle_hash<&OstraDevice::device>;
    t.tp_richcompare = handle_richcompare<&OstraDevice::device>;
    t.tp_methods = device_methods;
    t.tp_new = device_new;
    return t;
}();

#if OSTRA_HAS_SCRIPT
PyTypeObject OstraScriptDevice_Type = [] {
    PyTypeObject t = static_type<OstraDevice>("cairo.ScriptDevice");
    t.tp_doc = "ScriptDevice(filename, /)\n--\n\n"
               "A device writing cairo script to filename, a path or an object with a\n"
               "write() method taking bytes; ScriptSurface draws through it.\n"
               "\n"
               "Once a write fails (write() raises, or the named file cannot take it),\n"
               "the script is lost: nothing more is written, and\n"
               "flush(), finish(), write_comment(), set_mode() and\n"
               "from_recording_surface() raise cairo.IOError (MemoryError when memory\n"
               "ran out), caused by that exception.";
    t.tp_base = &OstraDevice_Type;
    t.tp_methods = script_device_methods;
    t.tp_new = script_device_new;
    return t;
}();
#endif

namespace {

PyTypeObject *device_type_for([[maybe_unused]] cairo_device_t *device)
{
#if OSTRA_HAS_SCRIPT
    if (cairo_device_get_type(device) == CAIRO_DEVICE_TYPE_SCRIPT)
        return &OstraScriptDevice_Type;
#endif
    return &OstraDevice_Type;
}

} // namespace

PyObject *OstraDevice_FromDevice(cairo_device_t *device)
{
    return wrap_handle<&OstraDevice::device, cairo_device_destroy>(device, cairo_device_status,
                                                                   device_type_for);
}

namespace {

PyObject *surface_get_device(OstraSurface *self, PyObject *)
{
    cairo_device_t *device = nullptr;
    if (!with_held(self->surface, [&device](cairo_surface_t *surface) {
            device = cairo_surface_get_device(surface);
            if (device)
                cairo_device_reference(device);
        }))
        return nullptr;
    if (!device)
        Py_RETURN_NONE;
    return OstraDevice_FromDevice(device);
}

} // namespace

std::span<const PyMethodDef> surface_device_methods()
{
    static const PyMethodDef methods[] = {
        method_noargs("get_device", surface_get_device,
                      "get_device($self, /)\n--\n\n"
                      "Return the Device the surface draws through, or None."),
    };
    return methods;
}

bool device_acquired_elsewhere(cairo_device_t *device)
{
    Acquires *acquires = acquires_of(device);
    return acquires && acquires->owner && acquires->owner != this_thread();
}

bool device_wait_for_release(cairo_device_t *device)
{
    if (!may_wait()) {
        PyErr_SetString(PyExc_RuntimeError, acquired_elsewhere_message);
        return false;
    }
    Acquires *acquires;
    {
        Held held(device);
        if (!held)
            return false;
        acquires = acquires_of(device);
    }
    // The record lives as long as the device, which the caller references.
    if (acquires) {
        PyMutex_Lock(&acquires->gate);
        PyMutex_Unlock(&acquires->gate);
    }
    return true;
}

bool hold_with_device(std::optional<Held> &held, std::span<const void *const> objects,
                      cairo_device_t *device)
{
    // The objects are given, so reading them again finds them the same.
    FixedObjects fixed{objects};
    return hold_until_stable(held, fixed, [fixed] { return fixed; }, {},
                             [device](std::optional<Held> &held, const FixedObjects &) {
                                 return devices_settle(held, {&device, 1});
                             });
}

Settled devices_settle(std::optional<Held> &held, std::span<cairo_device_t *const> devices)
{
    for (cairo_device_t *device : devices) {
        if (!device_acquired_elsewhere(device))
            continue;
        DeviceHandle kept(cairo_device_reference(device));
        held.reset();
        return device_wait_for_release(device) ? Settled::again : Settled::failed;
    }
    return Settled::done;
}
