// Declarations shared by the source files of the extension module _cairo.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <cairo.h>

#include <cstdint>
#include <memory>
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
// the same output pointers. Exact float, int and str arguments are converted
// here directly; anything else goes to the interpreter's parser with the same
// format, so accepted types and messages are the interpreter's own.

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

// ---------------------------------------------------------------------------
// Status check and errors

extern PyTypeObject OstraError_Type;

// 0 to go on; 1 with an exception set.
int Ostra_Check_Status(cairo_status_t status);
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

// Keys of Python objects tied to a cairo surface's lifetime; used by address.
extern const cairo_user_data_key_t surface_base_object_key;
extern const cairo_user_data_key_t surface_buffer_view_key;
extern const cairo_user_data_key_t surface_is_mapped_image;

// Takes over the caller's reference to surface in every outcome; base is
// borrowed and kept alive by the new wrapper.
PyObject *OstraSurface_FromSurface(cairo_surface_t *surface, PyObject *base);

// Marks a surface as read by cairo on this thread for the length of a call
// whose callbacks run Python code: finishing the surface from such a callback
// would free what cairo is reading.
class SurfaceInUse {
public:
    explicit SurfaceInUse(cairo_surface_t *surface);
    SurfaceInUse(const SurfaceInUse &) = delete;
    SurfaceInUse &operator=(const SurfaceInUse &) = delete;
    ~SurfaceInUse();

    // Whether this thread is inside such a call on surface.
    static bool active(const cairo_surface_t *surface);

private:
    cairo_surface_t *surface_;
    SurfaceInUse *outer_;
};

// Fill in the kinds' constructors and methods before readying.
void prepare_image_surface_type(PyTypeObject *type);

// The type behind the memoryviews of image pixels; readied by start-up.
extern PyTypeObject Ostra_BufferProxyType;
int init_buffer_proxy();

// Prepares an image for pixel views before its wrapper can be shared between
// threads; false with an exception set on failure.
bool image_surface_track_views(cairo_surface_t *surface);

// Marks the surface for finishing; true when that is taken care of here:
// pixel views still reach memory that finishing would free (the surface is
// then put in error and the last view finishes it), or it is finished
// already. False when the caller is to finish it.
bool image_surface_defer_finish(cairo_surface_t *surface);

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
PyObject *image_surface_create_from_png(PyTypeObject *, PyObject *const *args, Py_ssize_t nargs);

// ---------------------------------------------------------------------------
// Context

extern PyTypeObject OstraContext_Type;
// Takes over ctx in every outcome; base is borrowed and kept alive.
PyObject *OstraContext_FromContext(cairo_t *ctx, PyTypeObject *type, PyObject *base);
void prepare_context_type(PyTypeObject *type);

// The context's method families, one per file, joined at start-up.
extern const std::span<const PyMethodDef> context_state_methods;
extern const std::span<const PyMethodDef> context_extents_methods;

// True with the context's status raised when that status is not success.
bool context_failed(OstraContext *self);
// The common end of a context method: None when the context's status is
// success, else the status raised.
PyObject *context_status_none(OstraContext *self);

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
