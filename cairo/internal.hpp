// Declarations shared by the source files of the extension module _cairo.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "native_interface.h"

// ---------------------------------------------------------------------------
// Ownership

// An owned (strong) reference to a Python object; null means "none".
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject *owned) : obj_(owned) {}
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&other) noexcept : obj_(other.release()) {}
    Ref &operator=(Ref &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~Ref() { Py_XDECREF(obj_); }

    static Ref borrow(PyObject *obj) { return Ref(Py_XNewRef(obj)); }

    PyObject *get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }
    PyObject *release() { return std::exchange(obj_, nullptr); }
    void reset(PyObject *owned = nullptr) { Py_XDECREF(std::exchange(obj_, owned)); }

private:
    PyObject *obj_ = nullptr;
};

// An owned reference to a cairo object, released with its destroy function.
template <typename T, void (*Destroy)(T *)>
class CairoHandle {
public:
    CairoHandle() = default;
    explicit CairoHandle(T *owned) : handle_(owned) {}
    CairoHandle(const CairoHandle &) = delete;
    CairoHandle &operator=(const CairoHandle &) = delete;
    CairoHandle(CairoHandle &&other) noexcept : handle_(other.release()) {}
    CairoHandle &operator=(CairoHandle &&other) noexcept
    {
        if (T *old = std::exchange(handle_, other.release()))
            Destroy(old);
        return *this;
    }
    ~CairoHandle()
    {
        if (handle_)
            Destroy(handle_);
    }

    T *get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    T *release() { return std::exchange(handle_, nullptr); }

private:
    T *handle_ = nullptr;
};

using SurfaceHandle = CairoHandle<cairo_surface_t, cairo_surface_destroy>;
using ContextHandle = CairoHandle<cairo_t, cairo_destroy>;
using PatternHandle = CairoHandle<cairo_pattern_t, cairo_pattern_destroy>;
using PathHandle = CairoHandle<cairo_path_t, cairo_path_destroy>;
using RegionHandle = CairoHandle<cairo_region_t, cairo_region_destroy>;
using FontFaceHandle = CairoHandle<cairo_font_face_t, cairo_font_face_destroy>;
using ScaledFontHandle = CairoHandle<cairo_scaled_font_t, cairo_scaled_font_destroy>;
using FontOptionsHandle = CairoHandle<cairo_font_options_t, cairo_font_options_destroy>;
using DeviceHandle = CairoHandle<cairo_device_t, cairo_device_destroy>;

// Detaches the thread state for the lifetime of the object, around one long
// cairo call that touches no Python object.
class Unlocked {
public:
    Unlocked() : state_(PyEval_SaveThread()) {}
    Unlocked(const Unlocked &) = delete;
    Unlocked &operator=(const Unlocked &) = delete;
    ~Unlocked() { PyEval_RestoreThread(state_); }

private:
    PyThreadState *state_;
};

// ---------------------------------------------------------------------------
// Serialising cairo objects between threads
//
// cairo objects are not safe for concurrent use, and the interpreter's lock
// (when there is one) is let go around long cairo calls, so every method
// holds the cairo objects its cairo calls reach, as follows.
//
// - Keyed by the cairo object, not the wrapper: getters make a new wrapper
//   each call. The key picks one of a fixed table of locks (a PyMutex each,
//   a cache line apart) by its address. Nothing is attached to the object,
//   so a wrapper made by native code or a cairo object never wrapped before
//   is covered from its first call, and a lock never outlives its object.
//   Two objects may share a lock; that only serialises them.
// - What a call holds: the object whose method it is. A drawing call holds
//   its context, the current target, the source pattern and its surface, and
//   the mask pattern or surface (cairo's static patterns excepted: they are
//   never changed by a drawing). Getters that hand out an object the
//   context or pattern holds take their reference while holding it. Locks
//   cover cairo calls only; Python objects are made after they are let go.
// - cairo links every state of a context into a list kept by its target, so
//   calls that add or remove states (making a context, save, restore,
//   groups, the last release) hold the target as well.
// - Order: the locks of one call are taken together in ascending table
//   order. A thread waits for a lock only when every lock it already holds
//   comes earlier in that order, so no cycle of waiting threads can form:
//   that is why two threads cannot deadlock.
// - Waiting detaches the thread state (PyMutex_Lock does), so a waiting
//   thread never holds up the global lock or a stop-the-world pause. Calls
//   that detach around cairo keep their locks meanwhile.
// - Callbacks: cairo calls back into Python (a file object's write) while
//   the call that drives it holds its locks. A call made from there on an
//   object its own thread already holds raises RuntimeError instead of
//   waiting for itself; one that would wait out of order only tries, and
//   raises RuntimeError when another thread holds that lock.
// - Surfaces whose finish waits for pixel views or sub-surfaces are finished
//   by whoever lets the last of them go: under the surface's lock when it
//   can be had without waiting, else by the holder of that lock as it lets
//   it go.
// - Tees and script surfaces: drawing on a tee writes its replicas, a
//   script surface made for a target writes that target, and a sub-surface
//   of either writes its parent, so a drawing (and any call that writes such
//   a surface, its last release included) holds every surface reached that
//   way from its target, source and mask, and the script devices of the
//   script surfaces among them. Replica lists are read only with the tee
//   held: what is reached is held, read again and compared until it stays.
// - Script devices: cairo takes a script device's own (recursive) mutex in
//   every call that writes script, and Device.acquire keeps that mutex for
//   the Python caller until Device.release. Every call of ours that can
//   take it holds the device's entry in this table; Device.acquire also
//   takes the device's gate, a mutex kept until the matching release. A
//   call that holds the device and finds it acquired by another thread
//   lets everything go and waits for the gate holding nothing (or raises
//   RuntimeError inside a callback, where it holds objects), so no thread
//   ever waits for cairo's mutex while holding a lock another thread may
//   need. A last release inside such a callback is put off until a thread
//   holds nothing.

struct HeldObjects;
struct SurfaceLife;

namespace locks {
constexpr unsigned table_bits = 12;

struct alignas(64) Stripe {
    PyMutex mutex{};
    // The thread holding the mutex and how many of its held objects share it.
    std::atomic<const HeldObjects *> owner{nullptr};
    int depth = 0;
    // Surfaces waiting to be finished under this lock.
    std::atomic<SurfaceLife *> pending{nullptr};
};

extern Stripe table[1u << table_bits];

inline unsigned index_of(const void *object)
{
    auto address = reinterpret_cast<uintptr_t>(object);
    return static_cast<unsigned>(((address >> 4) * UINT64_C(0x9E3779B97F4A7C15)) >>
                                 (64 - table_bits));
}

// The general case: takes count objects together and returns how many
// distinct ones it pushed; -1 with an exception set, and nothing held, when
// they cannot be held.
int hold(const void *const *objects, int count, const char *reentry_message);
// Lets go of the count objects taken last.
void release(int count);
// Takes the mutex only when that needs no waiting.
bool try_lock(PyMutex &mutex);
// Finishes the surfaces waiting under stripe once it can be held.
void drain(Stripe &stripe);
} // namespace locks

// What this thread holds, innermost last.
struct HeldObjects {
    static constexpr int capacity = 64;
    int count;
    const void *objects[capacity];
    unsigned short stripes[capacity];
};

extern __thread HeldObjects held_objects __attribute__((tls_model("initial-exec")));

// This thread's list of held objects, which also names the thread.
inline const HeldObjects *this_thread()
{
    return &held_objects;
}

// True when this thread holds object.
inline bool held_by_this_thread(const void *object)
{
    const HeldObjects &held = held_objects;
    return std::find(held.objects, held.objects + held.count, object) != held.objects + held.count;
}

// Holds one or several cairo objects for the length of a scope (null ones
// and repeats are skipped). Test it: false means an exception is set and
// nothing is held.
class Held {
public:
    explicit Held(const void *object, const char *reentry_message = nullptr)
    {
        HeldObjects &held = held_objects;
        if (held.count == 0) {
            // Nothing held yet: no re-entry and no order to keep.
            unsigned index = locks::index_of(object);
            locks::Stripe &stripe = locks::table[index];
            PyMutex_Lock(&stripe.mutex);
            stripe.owner.store(&held, std::memory_order_relaxed);
            stripe.depth = 1;
            held.objects[0] = object;
            held.stripes[0] = static_cast<unsigned short>(index);
            held.count = 1;
            count_ = 1;
            return;
        }
        count_ = locks::hold(&object, 1, reentry_message);
    }
    Held(std::initializer_list<const void *> objects, const char *reentry_message = nullptr)
        : count_(locks::hold(objects.begin(), static_cast<int>(objects.size()), reentry_message))
    {
    }
    Held(std::span<const void *const> objects, const char *reentry_message = nullptr)
        : count_(locks::hold(objects.data(), static_cast<int>(objects.size()), reentry_message))
    {
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { release(); }

    explicit operator bool() const { return count_ >= 0; }

    // Lets go early; the destructor then does nothing.
    void release()
    {
        if (count_ == 1) {
            HeldObjects &held = held_objects;
            locks::Stripe &stripe = locks::table[held.stripes[--held.count]];
            if (--stripe.depth == 0) {
                stripe.owner.store(nullptr, std::memory_order_relaxed);
                PyMutex_Unlock(&stripe.mutex);
                if (stripe.pending.load())
                    locks::drain(stripe);
            }
        } else if (count_ > 1) {
            locks::release(count_);
        }
        count_ = 0;
    }

private:
    // Objects pushed on this thread's list; -1 when holding failed.
    int count_;
};

// Runs fn with the thread state detached and returns its result.
template <typename F>
inline auto without_thread_state(F &&fn)
{
    Unlocked unlocked;
    return fn();
}

// The same where only some calls of a family detach.
template <typename F>
inline auto without_thread_state_if(bool release, F &&fn)
{
    if (release)
        return without_thread_state(fn);
    return fn();
}

// Attaches a thread state for the whole run of a callback from cairo. An
// exception already pending on this thread (cairo may write while a surface
// is released during unwinding) is set aside, so the callback's Python calls
// neither see it nor lose it; the callback's own exceptions never leave.
class CallbackScope {
public:
    CallbackScope() : state_(PyGILState_Ensure()), pending_(PyErr_GetRaisedException()) {}
    CallbackScope(const CallbackScope &) = delete;
    CallbackScope &operator=(const CallbackScope &) = delete;
    ~CallbackScope()
    {
        PyErr_Clear();
        if (pending_)
            PyErr_SetRaisedException(pending_);
        PyGILState_Release(state_);
    }

private:
    PyGILState_STATE state_;
    PyObject *pending_;
};

// ---------------------------------------------------------------------------
// Argument parsing
//
// Every method parses through these helpers with a PyArg_ParseTuple format and
// the same output pointers. Floats and ints (subclasses too, where the
// interpreter reads their value without calling them) and exact str
// arguments are converted here directly; anything else goes to the
// interpreter's parser with the same format, so accepted types and messages
// are the interpreter's own.

namespace parsing {
// Converts args by format into the output slots; false when the fast path
// cannot decide (nothing is then left allocated).
bool fast(PyObject *const *args, Py_ssize_t nargs, const char *format, void *const *slots);

template <typename T>
inline void *slot(T *p)
{
    return const_cast<void *>(static_cast<const void *>(p));
}

// An "O&" converter; only the interpreter's parser calls it.
inline void *slot(int (*converter)(PyObject *, void *))
{
    return reinterpret_cast<void *>(converter);
}
} // namespace parsing

// For METH_FASTCALL methods.
template <typename... Out>
bool parse_args(PyObject *const *args, Py_ssize_t nargs, const char *format, Out... out)
{
    void *const slots[] = {parsing::slot(out)..., nullptr};
    if (parsing::fast(args, nargs, format, slots))
        return true;
    Ref tuple(PyTuple_New(nargs));
    if (!tuple)
        return false;
    for (Py_ssize_t i = 0; i < nargs; i++)
        PyTuple_SET_ITEM(tuple.get(), i, Py_NewRef(args[i]));
    return PyArg_ParseTuple(tuple.get(), format, out...) != 0;
}

// For METH_VARARGS methods and constructors that ignore keywords.
template <typename... Out>
bool parse_tuple(PyObject *args, const char *format, Out... out)
{
    void *const slots[] = {parsing::slot(out)..., nullptr};
    if (parsing::fast(&PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), format, slots))
        return true;
    return PyArg_ParseTuple(args, format, out...) != 0;
}

// For constructors that accept keywords.
template <typename... Out>
bool parse_tuple_keywords(PyObject *args, PyObject *kwargs, const char *format,
                          const char *const *keywords, Out... out)
{
    if (!kwargs || PyDict_GET_SIZE(kwargs) == 0) {
        void *const slots[] = {parsing::slot(out)..., nullptr};
        if (parsing::fast(&PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), format, slots))
            return true;
    }
    return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char **>(keywords),
                                       out...) != 0;
}

// A tuple of two floats, the result of every point and distance query.
inline PyObject *float_pair(double a, double b)
{
    Ref first(PyFloat_FromDouble(a));
    Ref second(PyFloat_FromDouble(b));
    if (!first || !second)
        return nullptr;
    PyObject *pair = PyTuple_New(2);
    if (!pair)
        return nullptr;
    PyTuple_SET_ITEM(pair, 0, first.release());
    PyTuple_SET_ITEM(pair, 1, second.release());
    return pair;
}

// ---------------------------------------------------------------------------
// Method tables

template <typename Fn>
inline PyCFunction as_cfunction(Fn fn)
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

template <typename Self>
inline PyMethodDef method_noargs(const char *name, PyObject *(*fn)(Self *, PyObject *),
                                 int extra_flags = 0)
{
    return {name, as_cfunction(fn), METH_NOARGS | extra_flags, nullptr};
}

template <typename Self>
inline PyMethodDef method_o(const char *name, PyObject *(*fn)(Self *, PyObject *),
                            int extra_flags = 0)
{
    return {name, as_cfunction(fn), METH_O | extra_flags, nullptr};
}

template <typename Self>
inline PyMethodDef method_fast(const char *name,
                               PyObject *(*fn)(Self *, PyObject *const *, Py_ssize_t),
                               int extra_flags = 0)
{
    return {name, as_cfunction(fn), METH_FASTCALL | extra_flags, nullptr};
}

template <typename Self>
inline PyMethodDef method_varargs(const char *name, PyObject *(*fn)(Self *, PyObject *),
                                  int extra_flags = 0)
{
    return {name, as_cfunction(fn), METH_VARARGS | extra_flags, nullptr};
}

template <typename Self>
inline PyMethodDef method_keywords(const char *name,
                                   PyObject *(*fn)(Self *, PyObject *, PyObject *),
                                   int extra_flags = 0)
{
    return {name, as_cfunction(fn), METH_VARARGS | METH_KEYWORDS | extra_flags, nullptr};
}

inline constexpr PyMethodDef method_table_end = {nullptr, nullptr, 0, nullptr};

// A static type object holding only its name; each family's file fills in
// its slots in the initialiser of its type object.
inline PyTypeObject blank_type(const char *name)
{
    static const PyVarObject head[] = {PyVarObject_HEAD_INIT(nullptr, 0)};
    PyTypeObject type{};
    type.ob_base = head[0];
    type.tp_name = name;
    return type;
}

// The same with the record size and flags.
template <typename Record>
inline PyTypeObject static_type(const char *name, unsigned long flags = Py_TPFLAGS_DEFAULT)
{
    PyTypeObject type = blank_type(name);
    type.tp_basicsize = sizeof(Record);
    type.tp_flags = flags;
    return type;
}

// ---------------------------------------------------------------------------
// Handle identity: hash and comparison by the address of the cairo object,
// only between wrappers of exactly the same Python type.

PyObject *Ostra_richcompare(void *x, void *y, int op);

template <typename T>
struct member_of;
template <typename Record, typename Member>
struct member_of<Member Record::*> {
    using record = Record;
};

// Slots for a wrapper whose handle is Field, as in handle_hash<&OstraSurface::surface>.
template <auto Field>
Py_hash_t handle_hash(PyObject *self)
{
    using Record = typename member_of<decltype(Field)>::record;
    return static_cast<Py_hash_t>(reinterpret_cast<intptr_t>(reinterpret_cast<Record *>(self)->*Field));
}

template <auto Field>
PyObject *handle_richcompare(PyObject *a, PyObject *b, int op)
{
    using Record = typename member_of<decltype(Field)>::record;
    if (Py_TYPE(a) != Py_TYPE(b))
        Py_RETURN_NOTIMPLEMENTED;
    return Ostra_richcompare(reinterpret_cast<Record *>(a)->*Field,
                             reinterpret_cast<Record *>(b)->*Field, op);
}

// The release of a wrapper whose only owned field is its cairo handle, as in
// handle_dealloc<&OstraPath::path, cairo_path_destroy>.
template <auto Field, auto Destroy>
void handle_dealloc(PyObject *self)
{
    using Record = typename member_of<decltype(Field)>::record;
    if (auto handle = std::exchange(reinterpret_cast<Record *>(self)->*Field, nullptr))
        Destroy(handle);
    Py_TYPE(self)->tp_free(self);
}

// ---------------------------------------------------------------------------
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

// The steps of every factory that takes a cairo handle, into the record
// field Field of the type type_for(handle) picks: the handle is taken over
// in every outcome, and destroyed with Destroy on failure (null with an
// exception set).
template <auto Field, auto Destroy, typename T, typename Status, typename TypeFor>
PyObject *wrap_handle(T *handle, Status status, TypeFor type_for)
{
    using Record = typename member_of<decltype(Field)>::record;
    CairoHandle<T, Destroy> owned(handle);
    if (Ostra_Check_Status(handle_status(handle, status)))
        return nullptr;
    PyTypeObject *type = type_for(handle);
    PyObject *obj = type->tp_alloc(type, 0);
    if (!obj)
        return nullptr;
    reinterpret_cast<Record *>(obj)->*Field = owned.release();
    return obj;
}

// For a factory whose Python type is always type.
template <PyTypeObject *Type>
PyTypeObject *fixed_type(const void *)
{
    return Type;
}
// None, or null with status raised when it is not success.
inline PyObject *none_or_raise(cairo_status_t status)
{
    if (status != CAIRO_STATUS_SUCCESS && Ostra_Check_Status(status))
        return nullptr;
    Py_RETURN_NONE;
}
int init_error(PyObject *module);

// ---------------------------------------------------------------------------
// Enumerations

extern PyTypeObject Ostra_IntEnum_Type;
extern PyTypeObject OstraAntialias_Type;
extern PyTypeObject OstraContent_Type;
extern PyTypeObject OstraExtend_Type;
extern PyTypeObject OstraFillRule_Type;
extern PyTypeObject OstraFilter_Type;
extern PyTypeObject OstraFontWeight_Type;
extern PyTypeObject OstraFontSlant_Type;
extern PyTypeObject OstraFormat_Type;
extern PyTypeObject OstraHintMetrics_Type;
extern PyTypeObject OstraHintStyle_Type;
extern PyTypeObject OstraLineCap_Type;
extern PyTypeObject OstraLineJoin_Type;
extern PyTypeObject OstraOperator_Type;
extern PyTypeObject OstraStatus_Type;
extern PyTypeObject OstraPathDataType_Type;
extern PyTypeObject OstraRegionOverlap_Type;
extern PyTypeObject OstraSubpixelOrder_Type;
extern PyTypeObject OstraTextClusterFlags_Type;
extern PyTypeObject OstraSurfaceObserverMode_Type;
extern PyTypeObject OstraSVGVersion_Type;
extern PyTypeObject OstraSVGUnit_Type;
extern PyTypeObject OstraPDFVersion_Type;
extern PyTypeObject OstraPDFMetadata_Type;
extern PyTypeObject OstraPDFOutlineFlags_Type;
extern PyTypeObject OstraPSLevel_Type;
extern PyTypeObject OstraScriptMode_Type;
extern PyTypeObject OstraColorMode_Type;
extern PyTypeObject OstraDither_Type;

// A new value of the enumeration type; the value need not be a member.
PyObject *int_enum_create(PyTypeObject *type, long long value);
int init_enums(PyObject *module);

// ---------------------------------------------------------------------------
// Matrix

extern PyTypeObject OstraMatrix_Type;
PyObject *OstraMatrix_FromMatrix(const cairo_matrix_t *matrix);

// ---------------------------------------------------------------------------
// Regions

extern PyTypeObject OstraRectangleInt_Type;
extern PyTypeObject OstraRegion_Type;
// Copies the rectangle into a new cairo.RectangleInt.
PyObject *OstraRectangleInt_FromRectangleInt(const cairo_rectangle_int_t *rectangle);
// Takes over region in every outcome.
PyObject *OstraRegion_FromRegion(cairo_region_t *region);

// ---------------------------------------------------------------------------
// Surfaces

extern PyTypeObject OstraSurface_Type;
extern PyTypeObject OstraImageSurface_Type;
extern PyTypeObject OstraPDFSurface_Type;
extern PyTypeObject OstraPSSurface_Type;
extern PyTypeObject OstraSVGSurface_Type;
extern PyTypeObject OstraRecordingSurface_Type;
extern PyTypeObject OstraScriptSurface_Type;
extern PyTypeObject OstraTeeSurface_Type;
extern PyTypeObject OstraXCBSurface_Type;
extern PyTypeObject OstraXlibSurface_Type;

// The key of a stream surface's file object; used by address.
extern const cairo_user_data_key_t surface_base_object_key;

// Takes over the caller's reference to surface in every outcome; base is
// borrowed and kept alive by the new wrapper.
PyObject *OstraSurface_FromSurface(cairo_surface_t *surface, PyObject *base);

// Fill in the kinds' constructors and methods before readying.
void prepare_image_surface_type(PyTypeObject *type);

// ---------------------------------------------------------------------------
// Recording surfaces

// Fills in the recording kind's constructor and methods.
void prepare_recording_surface_type(PyTypeObject *type);

// ---------------------------------------------------------------------------
// Devices, script and tee surfaces

struct OstraDevice {
    PyObject_HEAD
    cairo_device_t *device;
};

extern PyTypeObject OstraDevice_Type;
extern PyTypeObject OstraScriptDevice_Type;
// The key of a stream script device's file object; used by address.
extern const cairo_user_data_key_t device_base_object_key;

// Takes over the caller's reference to device in every outcome.
PyObject *OstraDevice_FromDevice(cairo_device_t *device);
PyObject *surface_get_device(OstraSurface *self, PyObject *);

void prepare_script_surface_type(PyTypeObject *type);
void prepare_tee_surface_type(PyTypeObject *type);

// With device held: true when another thread has it acquired from Python.
bool device_acquired_elsewhere(cairo_device_t *device);
// With nothing held, waits until another thread's acquire of device from
// Python ends; false with RuntimeError inside a callback, where this thread
// holds objects and waiting could deadlock. device must be referenced.
bool device_wait_for_release(cairo_device_t *device);

// With held holding devices among other objects: 1 when no other thread
// has one of them acquired from Python; else lets held go, waits for that
// acquire to end and gives 0 (hold again), or -1 with an exception set.
int devices_settle(std::optional<Held> &held, std::span<cairo_device_t *const> devices);
// Holds objects, device among them, once no other thread has device
// acquired from Python; false with an exception set and nothing held.
bool hold_with_device(std::optional<Held> &held, std::span<const void *const> objects,
                      cairo_device_t *device);

// What a drawing reaches through tees and script surfaces: replicas,
// script targets and script devices.
struct ReachedThrough {
    static constexpr int capacity = 20;
    static constexpr int device_capacity = 4;
    int count = 0;
    int device_count = 0;
    bool overflow = false;
    // A surface written keeps the drawing as script or for a later replay.
    bool keeps_drawing = false;
    const void *objects[capacity];
    cairo_device_t *devices[device_capacity];

    std::span<const void *const> surfaces() const { return {objects, size_t(count)}; }
    std::span<cairo_device_t *const> device_list() const { return {devices, size_t(device_count)}; }
    bool operator==(const ReachedThrough &other) const
    {
        return overflow == other.overflow && keeps_drawing == other.keeps_drawing &&
               std::ranges::equal(surfaces(), other.surfaces()) &&
               std::ranges::equal(device_list(), other.device_list());
    }
};

extern const char too_many_reached_message[];

// Adds what surface reaches (itself excluded) to reached; written says the
// surface is drawn on rather than read. Replicas are read only from tees
// this thread holds: hold what was added and call again until it stays the
// same.
void reach_through(cairo_surface_t *surface, ReachedThrough &reached, bool written);

// For a new surface no other thread can reach: keeps what drawing on it
// writes into (a script surface's target, the parent of a sub-surface of a
// script surface or tee) for as long as it lives; false with an exception
// set.
bool remember_written_into(cairo_surface_t *surface, cairo_surface_t *into);
// What was kept for surface, or null; no lock needed.
cairo_surface_t *surface_written_into(cairo_surface_t *surface);
// With surface held: true, with TypeError raised, for a script surface with
// no target (or one whose target is not known), which cairo cannot use as a
// source or mask; tees and sub-surfaces answer for their primary or parent.
bool surface_refused_as_source(cairo_surface_t *surface);
// With ctx and mask held: false with ValueError raised when the source or
// mask carries a filter or dither, or the context font options an
// enumerated value, that cairo's script writer cannot name.
bool script_settings_valid(cairo_t *ctx, cairo_pattern_t *mask);

// ---------------------------------------------------------------------------
// X surfaces

// Fill in the XCB and Xlib kinds' constructors and methods.
void prepare_xcb_surface_type(PyTypeObject *type);
void prepare_xlib_surface_type(PyTypeObject *type);

// ---------------------------------------------------------------------------
// Native interface table

// Adds the capsule "cairo.CAPI" as the attribute CAPI.
int add_native_interface(PyObject *module);

// ---------------------------------------------------------------------------
// Documents

// Fill in the constructors and methods of the PDF, PostScript and SVG kinds.
void prepare_pdf_surface_type(PyTypeObject *type);
void prepare_ps_surface_type(PyTypeObject *type);
void prepare_svg_surface_type(PyTypeObject *type);

// The type behind the memoryviews of image pixels; readied by start-up.
extern PyTypeObject Ostra_BufferProxyType;
int init_buffer_proxy();

// ---------------------------------------------------------------------------
// Surface life records
//
// Every surface the module hands out pixels of, or makes from, carries one
// record, attached once as cairo user data under the surface's lock: the
// pixel block allocated here, the borrowed Python buffer, the views and
// sub-surfaces reading pixels that finishing would free, and a finish that
// waits for them. Unless said otherwise the functions below are called with
// the surface held.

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

// A Python buffer acquired for an image, released by the last of the
// surface and the views and sub-surfaces sharing it.
struct BufferView {
    std::atomic<Py_ssize_t> holders;
    Py_buffer view;
};
// Needs an attached thread state; no lock.
void buffer_view_drop(BufferView *record);

// What keeps memory read outside cairo valid besides a wrapper: a share of
// the buffer, or a reader of pixels that finishing would free (with a
// reference to its surface). Releasing needs an attached thread state and
// no lock.
struct PixelPin {
    BufferView *buffer = nullptr;
    SurfaceLife *reader_of = nullptr;
    void release();
};

// For a new surface no other thread can reach: its pixels are a block
// allocated with malloc, freed with the surface; or a buffer it takes over.
// False with an exception set (the block or buffer then stays the caller's).
bool surface_life_own_pixels(cairo_surface_t *surface, void *pixels);
bool surface_life_borrow_buffer(cairo_surface_t *surface, BufferView *buffer);

// Pins the pixels of an image for a view; false with an exception set.
bool surface_life_pin_pixels(cairo_surface_t *surface, PixelPin &pin);

// The size in pixels of a sub-surface whose parent's pixels bound it.
struct SubSurfaceBounds {
    bool bounded = false;
    double width = 0, height = 0;
};

// Checks the rectangle of a sub-surface, in surface's own coordinates,
// before cairo makes it: false with INVALID_SIZE raised when it reaches
// outside the pixels of an image. Then ties what keeps those pixels to the
// made sub-surface.
bool surface_life_check_rectangle(cairo_surface_t *surface, double x, double y, double width,
                                  double height, SubSurfaceBounds *bounds);
bool surface_life_adopt_sub_surface(cairo_surface_t *surface, cairo_surface_t *sub,
                                    const SubSurfaceBounds &bounds);

// Asks for the surface to be finished: true when cairo_surface_finish is to
// be called now, false when the finish waits for pixel readers.
bool surface_life_request_finish(cairo_surface_t *surface);
// Lets the surface's share of a borrowed buffer go.
void surface_life_drop_buffer(cairo_surface_t *surface);

// True when a finish waits for pixel readers: the surface then counts as
// finished for every call.
bool surface_life_finish_waits(cairo_surface_t *surface);

// True, with SURFACE_FINISHED raised, when a finish waits for pixel readers.
bool surface_refused_as_finished(cairo_surface_t *surface);

// Holds surface for a call that may write it, with what writing it reaches
// through tees and script surfaces; false with an exception set and nothing
// held.
bool hold_surface(std::optional<Held> &held, cairo_surface_t *surface,
                  const char *reentry_message = nullptr);

// Drops a reference with destroy(object) that may be the last one of
// reaches, a script surface (finishing it writes script) or a tee (it
// writes its replicas), holding reaches as a call that writes it would.
// When that cannot be had inside a callback, the drop waits for a moment
// this thread or another holds nothing. Keeps a pending exception. With
// any_kind, reaches is held whatever its kind: a context's states are
// linked into their target, which other contexts change with it held.
void drop_reference(cairo_surface_t *reaches, void (*destroy)(void *), void *object,
                    bool any_kind = false);
// Makes the drops left waiting, when this thread holds nothing.
void drop_deferred();

// Runs fn(surface) with the surface held, unless it counts as finished
// while its finish waits: false with an exception set then, or when it
// cannot be held.
template <typename F>
bool with_usable_surface(cairo_surface_t *surface, F &&fn)
{
    std::optional<Held> held;
    if (!hold_surface(held, surface) || surface_refused_as_finished(surface))
        return false;
    fn(surface);
    return true;
}

// A setter with no status test, as in surface_set_pair<cairo_xcb_surface_set_size>;
// a surface that counts as finished keeps what it had, as cairo's finished
// surfaces do.
template <auto Fn, typename T>
PyObject *surface_set_pair(OstraSurface *self, T x, T y)
{
    cairo_surface_t *surface = self->surface;
    Held held(surface);
    if (!held)
        return nullptr;
    if (!surface_life_finish_waits(surface))
        Fn(surface, x, y);
    Py_RETURN_NONE;
}

// Finishes, under their locks, the surfaces of a list handed over by the
// last of their readers; the caller holds their lock table entry.
void surface_life_finish_handed_over(SurfaceLife *list);

// Mapped images. The image of map_to_image carries the mark, a reference to
// the surface it is mapped from and a pin of that surface's pixels, which it
// may read in place, until it is unmapped; views of its pixels and surfaces
// made from it keep it mapped.
//
// With parent held, for a new image no other thread can reach; false with
// an exception set.
bool surface_life_mark_mapped(cairo_surface_t *image, cairo_surface_t *parent);
// The surface image is mapped from, or null when it is not mapped.
cairo_surface_t *surface_life_mapped_from(cairo_surface_t *image);
// With both held, for a mapped image: takes the mark off and hands back
// the reference to the parent and the pin of its pixels, to be let go after
// cairo unmaps; null with an exception set while readers of image exist.
cairo_surface_t *surface_life_begin_unmap(cairo_surface_t *image, PixelPin &parent_pixels);
// True, with RuntimeError raised, for a mapped image: only unmapping ends it.
bool surface_refused_as_mapped(cairo_surface_t *surface);
extern const char mapped_image_finish_message[];

PyObject *surface_map_to_image(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs);
PyObject *surface_unmap_image(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs);
extern PyTypeObject OstraMappedImageSurface_Type;

// ---------------------------------------------------------------------------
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

// Stream callbacks whose closure is the Python file object.
cairo_status_t _write_func(void *closure, const unsigned char *data, unsigned int length);
cairo_status_t _read_func(void *closure, unsigned char *data, unsigned int length);
// User-data destroy callback dropping one reference.
void _decref_destroy_func(void *obj);
// Wraps a new stream surface (taking over its reference) and ties file, if
// any, to the cairo surface's lifetime.
PyObject *_surface_create_with_object(cairo_surface_t *surface, PyObject *file);

// Ties file, if any, to the cairo object of made, a new wrapper or null,
// through attach(made), which stores it as user data with
// _decref_destroy_func; made is dropped when that fails.
template <typename Attach>
PyObject *keep_file_object(PyObject *made, PyObject *file, Attach &&attach)
{
    Ref wrapper(made);
    if (!wrapper || !file)
        return wrapper.release();
    cairo_status_t status = attach(wrapper.get());
    if (status != CAIRO_STATUS_SUCCESS) {
        wrapper.reset();
        Ostra_Check_Status(status);
        return nullptr;
    }
    Py_INCREF(file);
    return wrapper.release();
}

// Owns the block a path converter stores.
class FsPath {
public:
    FsPath() = default;
    FsPath(const FsPath &) = delete;
    FsPath &operator=(const FsPath &) = delete;
    ~FsPath() { PyMem_Free(path_); }

    char **out() { return &path_; }
    const char *get() const { return path_; }

private:
    char *path_ = nullptr;
};

PyObject *surface_write_to_png(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs);
PyObject *surface_get_font_options(OstraSurface *self, PyObject *);
PyObject *image_surface_create_from_png(PyTypeObject *, PyObject *const *args, Py_ssize_t nargs);

// ---------------------------------------------------------------------------
// Mime data

PyObject *surface_set_mime_data(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs);
PyObject *surface_get_mime_data(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs);
PyObject *surface_supports_mime_type(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs);

// ---------------------------------------------------------------------------
// Mesh patterns

void prepare_mesh_pattern_type(PyTypeObject *type);
// False with ValueError set when the source or mask (may be null) of ctx is a
// mesh too large in device space to draw safely; ctx and both held.
bool mesh_patterns_drawable(cairo_t *ctx, cairo_pattern_t *mask);

// ---------------------------------------------------------------------------
// Raster-source patterns

void prepare_raster_source_pattern_type(PyTypeObject *type);

// ---------------------------------------------------------------------------
// Context

extern PyTypeObject OstraContext_Type;
// Takes over ctx in every outcome; base is borrowed and kept alive.
PyObject *OstraContext_FromContext(cairo_t *ctx, PyTypeObject *type, PyObject *base);
void prepare_context_type(PyTypeObject *type);

// The context's method families, one per file, joined at start-up.
extern const std::span<const PyMethodDef> context_state_methods;
extern const std::span<const PyMethodDef> context_extents_methods;
extern const std::span<const PyMethodDef> context_text_methods;

// Holds a context for a call that draws, with what the drawing reaches: the
// current target, the source pattern and its surface, and a mask pattern
// and its surface. False, with an exception set, when they cannot be held
// or one of the surfaces counts as finished.
class DrawingHeld {
public:
    explicit DrawingHeld(cairo_t *ctx, cairo_pattern_t *mask = nullptr,
                         cairo_surface_t *mask_surface = nullptr);
    explicit operator bool() const { return ok_; }
    // The target reached keeps the drawing as script or for a later replay.
    bool keeps_drawing() const { return keeps_drawing_; }

private:
    struct Reached {
        cairo_surface_t *target = nullptr;
        cairo_pattern_t *source = nullptr;
        cairo_surface_t *source_surface = nullptr;
        ReachedThrough through;
        bool operator==(const Reached &) const = default;
    };
    static Reached reach(cairo_t *ctx, cairo_surface_t *mask_surface);
    static bool sources_usable(const Reached &reached, cairo_surface_t *direct_mask,
                               cairo_surface_t *mask_surface);

    std::optional<Held> held_;
    bool ok_ = false;
    bool keeps_drawing_ = false;
};

// Runs fn(ctx) on the held context, optionally with the thread state
// released, then raises the context's status.
template <bool Release = false, typename F>
PyObject *context_call(OstraContext *self, F &&fn)
{
    cairo_t *ctx = self->ctx;
    cairo_status_t status;
    {
        Held held(ctx);
        if (!held)
            return nullptr;
        without_thread_state_if(Release, [ctx, &fn] { fn(ctx); });
        status = cairo_status(ctx);
    }
    return none_or_raise(status);
}

// The same for a call that draws, always with the thread state released.
template <typename F>
PyObject *context_draw(OstraContext *self, F &&fn, cairo_pattern_t *mask = nullptr,
                       cairo_surface_t *mask_surface = nullptr)
{
    cairo_t *ctx = self->ctx;
    cairo_status_t status;
    {
        DrawingHeld held(ctx, mask, mask_surface);
        if (!held || !mesh_patterns_drawable(ctx, mask) ||
            (held.keeps_drawing() && !script_settings_valid(ctx, mask)))
            return nullptr;
        without_thread_state([ctx, &fn] { fn(ctx); });
        status = cairo_status(ctx);
    }
    return none_or_raise(status);
}

// Runs fn(object) with object held: false with an exception set when it
// cannot be held.
template <typename T, typename F>
bool with_held(T *object, F &&fn)
{
    Held held(object);
    if (!held)
        return false;
    fn(object);
    return true;
}

// True, with status raised, when status is not success.
inline bool status_failed(cairo_status_t status)
{
    return status != CAIRO_STATUS_SUCCESS && Ostra_Check_Status(status);
}

// ---------------------------------------------------------------------------
// Patterns

extern PyTypeObject OstraPattern_Type;
extern PyTypeObject OstraSolidPattern_Type;
extern PyTypeObject OstraSurfacePattern_Type;
extern PyTypeObject OstraGradient_Type;
extern PyTypeObject OstraLinearGradient_Type;
extern PyTypeObject OstraRadialGradient_Type;
extern PyTypeObject OstraMeshPattern_Type;
extern PyTypeObject OstraRasterSourcePattern_Type;

// Takes over pattern in every outcome; the Python type follows cairo's kind.
PyObject *OstraPattern_FromPattern(cairo_pattern_t *pattern, PyObject *base);

// ---------------------------------------------------------------------------
// Fonts

extern PyTypeObject OstraFontFace_Type;
extern PyTypeObject OstraToyFontFace_Type;
extern PyTypeObject OstraScaledFont_Type;
extern PyTypeObject OstraFontOptions_Type;

// Each takes over the caller's reference (or the handle) in every outcome.
PyObject *OstraFontFace_FromFontFace(cairo_font_face_t *font_face);
PyObject *OstraScaledFont_FromScaledFont(cairo_scaled_font_t *scaled_font);
PyObject *OstraFontOptions_FromFontOptions(cairo_font_options_t *font_options);

// ---------------------------------------------------------------------------
// Paths

extern PyTypeObject OstraPath_Type;
extern PyTypeObject OstraPathiter_Type;
// Takes over path in every outcome.
PyObject *OstraPath_FromPath(cairo_path_t *path);
void prepare_pathiter_type(PyTypeObject *type);

// ---------------------------------------------------------------------------
// Value records

extern PyTypeObject OstraGlyph_Type;
extern PyTypeObject OstraRectangle_Type;
extern PyTypeObject OstraTextCluster_Type;
extern PyTypeObject OstraTextExtents_Type;
// Sets tuple as the base before readying.
void prepare_record_type(PyTypeObject *type);

struct PyMemFree {
    void operator()(void *p) const { PyMem_Free(p); }
};
// An array allocated with PyMem_Malloc or PyMem_Calloc.
template <typename T>
using PyMemBuffer = std::unique_ptr<T[], PyMemFree>;

// A new PyMem array of glyphs from any sequence of (index, x, y) sequences.
// *num_glyphs is the count asked for (-1 for all) and is lowered to the
// number of items when it asks for more. Null with an exception set on failure.
cairo_glyph_t *_OstraGlyphs_AsGlyphs(PyObject *glyphs, int *num_glyphs);
// One glyph or cluster from a record; 0, or -1 with an exception set.
int _PyGlyph_AsGlyph(PyObject *obj, cairo_glyph_t *glyph);
int _PyTextCluster_AsTextCluster(PyObject *obj, cairo_text_cluster_t *cluster);

// The arguments of the glyph methods, "O|i:<method>": the glyphs and the
// deprecated count, warned about with the given text when it is passed.
bool parse_glyphs_argument(PyObject *const *args, Py_ssize_t nargs, const char *format,
                           const char *deprecation, PyMemBuffer<cairo_glyph_t> *glyphs,
                           int *num_glyphs);
