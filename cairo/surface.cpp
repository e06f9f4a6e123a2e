// cairo.Surface: the base of every surface wrapper, its kinds and factory.
#include "internal.hpp"

#include <atomic>

namespace {

OstraSurface *as_surface(PyObject *obj)
{
    return reinterpret_cast<OstraSurface *>(obj);
}

// Python code cannot build a bare Surface; OstraSurface_FromSurface gets round this refusal by
// allocating through tp_alloc rather than tp_new.
PyObject *surface_new(PyTypeObject *, PyObject *, PyObject *)
{
    PyErr_SetString(PyExc_TypeError, "The Surface type cannot be instantiated");
    return nullptr;
}

// Runs the surface's release before base's, so that memory or a parent object held through base is
// still there while cairo lets go. The null check covers a record whose surface was never filled
// in.
void surface_dealloc(PyObject *self)
{
    OstraSurface *o = as_surface(self);
    if (o->surface) {
        // A mapped image belongs to the surface it was mapped from.
        if (!cairo_surface_get_user_data(o->surface, &surface_is_mapped_image))
            cairo_surface_destroy(o->surface);
        o->surface = nullptr;
    }
    Py_CLEAR(o->base);
    Py_TYPE(self)->tp_free(self);
}

// The common end of a surface method: None when the surface's status is
// success, else the status raised.
PyObject *surface_status_none(OstraSurface *self)
{
    if (Ostra_Check_Status(cairo_surface_status(self->surface)))
        return nullptr;
    Py_RETURN_NONE;
}

// One instance is made per cairo function, here copy_page, flush and show_page, which may do
// lengthy output. The status is read only after the lambda has returned, because raising a Python
// exception needs the thread state back.
template <void (*Fn)(cairo_surface_t *)>
PyObject *surface_call_released(OstraSurface *self, PyObject *)
{
    without_thread_state([self] { Fn(self->surface); });
    return surface_status_none(self);
}

// The counterpart of surface_call_released that keeps the thread state throughout; mark_dirty uses
// it.
template <void (*Fn)(cairo_surface_t *)>
PyObject *surface_call(OstraSurface *self, PyObject *)
{
    Fn(self->surface);
    return surface_status_none(self);
}

// Serves the getters that report through two out-parameters. a and b start uninitialised, so Fn
// must write both, as the three cairo getters in the method table do.
template <void (*Fn)(cairo_surface_t *, double *, double *)>
PyObject *surface_get_pair(OstraSurface *self, PyObject *)
{
    double a, b;
    Fn(self->surface, &a, &b);
    return float_pair(a, b);
}

// The with statement owns the result separately from the surface it was given, hence a new
// reference to the same object.
PyObject *surface_enter(OstraSurface *self, PyObject *)
{
    return Py_NewRef(reinterpret_cast<PyObject *>(self));
}

// True means that the RuntimeError is already set, and the caller must return nullptr at once. The
// check covers SurfaceInUse objects of the calling thread, such as when a Python callback run
// during a write tries to finish the surface being written.
bool refuse_finish_in_use(OstraSurface *self)
{
    if (!SurfaceInUse::active(self->surface))
        return false;
    PyErr_SetString(PyExc_RuntimeError, "a surface cannot be finished while it is being written");
    return true;
}

// Finishes the surface but, unlike finish(), keeps base and the buffer view entry and does not
// report the surface's status. Returning None lets an exception from the with body carry on.
PyObject *surface_exit(OstraSurface *self, PyObject *)
{
    if (refuse_finish_in_use(self))
        return nullptr;
    // A true result means the finish has been left for later, so cairo must not be asked for it
    // now. The inner block ends the life of unlocked before Python's None is touched again.
    if (!image_surface_defer_finish(self->surface)) {
        Unlocked unlocked;
        cairo_surface_finish(self->surface);
    }
    Py_RETURN_NONE;
}

// The order matters: the in-use check comes before any change, then the finish or its deferral,
// and only then are the objects that back the surface let go.
PyObject *surface_finish(OstraSurface *self, PyObject *)
{
    if (refuse_finish_in_use(self))
        return nullptr;
    // A finish left to pixel views is no failure of this call.
    bool deferred = image_surface_defer_finish(self->surface);
    if (!deferred)
        cairo_surface_finish(self->surface);
    // Concurrent calls must not drop the base twice.
    Py_XDECREF(std::atomic_ref<PyObject *>(self->base).exchange(nullptr));
    // Null data removes the entry under this key, and cairo then runs the destroy function it was
    // stored with. A second call finds nothing to remove.
    cairo_surface_set_user_data(self->surface, &surface_buffer_view_key, nullptr, nullptr);
    if (deferred)
        Py_RETURN_NONE;
    return surface_status_none(self);
}

// The content integer is passed to cairo unchecked. An invalid one yields a surface in error
// state, which OstraSurface_FromSurface turns into an exception.
PyObject *surface_create_similar(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    int content, width, height;
    if (!parse_args(args, nargs, "iii:Surface.create_similar", &content, &width, &height))
        return nullptr;
    return OstraSurface_FromSurface(
        cairo_surface_create_similar(self->surface, static_cast<cairo_content_t>(content), width,
                                     height),
        nullptr);
}

PyObject *surface_create_similar_image(OstraSurface *self, PyObject *const *args,
                                       Py_ssize_t nargs)
{
    int format, width, height;
    if (!parse_args(args, nargs, "iii:Surface.create_similar_image", &format, &width, &height))
        return nullptr;
    // Only the cairo call runs inside the lambda; parsing before it and wrapping after it use
    // Python objects and need the thread state.
    cairo_surface_t *image = without_thread_state([&] {
        return cairo_surface_create_similar_image(self->surface,
                                                  static_cast<cairo_format_t>(format), width,
                                                  height);
    });
    return OstraSurface_FromSurface(image, nullptr);
}

// The new wrapper gets no base because cairo's sub-surface holds its own reference to the parent
// surface. The parent's Python wrapper may therefore go first.
PyObject *surface_create_for_rectangle(OstraSurface *self, PyObject *const *args,
                                       Py_ssize_t nargs)
{
    double x, y, width, height;
    if (!parse_args(args, nargs, "dddd:Surface.create_for_rectangle", &x, &y, &width, &height))
        return nullptr;
    cairo_surface_t *sub = without_thread_state(
        [&] { return cairo_surface_create_for_rectangle(self->surface, x, y, width, height); });
    return OstraSurface_FromSurface(sub, nullptr);
}

PyObject *surface_get_content(OstraSurface *self, PyObject *)
{
    return int_enum_create(&OstraContent_Type, cairo_surface_get_content(self->surface));
}

// Meant for pixels changed outside cairo: only the given rectangle is declared changed, whereas
// mark_dirty covers the whole surface.
PyObject *surface_mark_dirty_rectangle(OstraSurface *self, PyObject *const *args,
                                       Py_ssize_t nargs)
{
    int x, y, width, height;
    if (!parse_args(args, nargs, "iiii:Surface.mark_dirty_rectangle", &x, &y, &width, &height))
        return nullptr;
    cairo_surface_mark_dirty_rectangle(self->surface, x, y, width, height);
    return surface_status_none(self);
}

PyObject *surface_set_device_offset(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    double x, y;
    if (!parse_args(args, nargs, "dd:Surface.set_device_offset", &x, &y))
        return nullptr;
    cairo_surface_set_device_offset(self->surface, x, y);
    Py_RETURN_NONE;
}

PyObject *surface_set_device_scale(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    double x, y;
    if (!parse_args(args, nargs, "dd:Surface.set_device_scale", &x, &y))
        return nullptr;
    // cairo would only record the error on the surface; refuse it up front.
    cairo_matrix_t scale;
    // The inversion serves purely as a test and overwrites scale; the original x and y are what
    // get applied. For x = 0, y = 2 the determinant is 0, so the call raises and the surface is
    // left untouched. For x = 2, y = 2 it passes.
    cairo_matrix_init_scale(&scale, x, y);
    if (Ostra_Check_Status(cairo_matrix_invert(&scale)))
        return nullptr;
    cairo_surface_set_device_scale(self->surface, x, y);
    Py_RETURN_NONE;
}

PyObject *surface_set_fallback_resolution(OstraSurface *self, PyObject *const *args,
                                          Py_ssize_t nargs)
{
    double x, y;
    if (!parse_args(args, nargs, "dd:Surface.set_fallback_resolution", &x, &y))
        return nullptr;
    cairo_surface_set_fallback_resolution(self->surface, x, y);
    Py_RETURN_NONE;
}

// The answer is held back until the status has been checked, so a surface in error raises instead
// of returning a plain False.
PyObject *surface_has_show_text_glyphs(OstraSurface *self, PyObject *)
{
    cairo_bool_t result =
        without_thread_state([self] { return cairo_surface_has_show_text_glyphs(self->surface); });
    if (Ostra_Check_Status(cairo_surface_status(self->surface)))
        return nullptr;
    return PyBool_FromLong(result);
}

// Each entry's helper must match the function's C signature: method_fast functions take an
// argument array and a count. __exit__ is varargs because with passes it three arguments, though
// it ignores them. The end marker must stay last, as Python reads the table up to it.
PyMethodDef surface_methods[] = {
    method_noargs("__enter__", surface_enter),
    method_varargs("__exit__", surface_exit),
    method_noargs("copy_page", surface_call_released<cairo_surface_copy_page>),
    method_fast("create_similar", surface_create_similar),
    method_fast("create_similar_image", surface_create_similar_image),
    method_noargs("finish", surface_finish),
    method_noargs("flush", surface_call_released<cairo_surface_flush>),
    method_noargs("get_content", surface_get_content),
    method_noargs("get_device_offset", surface_get_pair<cairo_surface_get_device_offset>),
    method_noargs("get_device_scale", surface_get_pair<cairo_surface_get_device_scale>),
    method_noargs("get_fallback_resolution",
                  surface_get_pair<cairo_surface_get_fallback_resolution>),
    method_noargs("mark_dirty", surface_call<cairo_surface_mark_dirty>),
    method_fast("mark_dirty_rectangle", surface_mark_dirty_rectangle),
    method_fast("set_device_offset", surface_set_device_offset),
    method_fast("set_device_scale", surface_set_device_scale),
    method_fast("set_fallback_resolution", surface_set_fallback_resolution),
    method_noargs("show_page", surface_call_released<cairo_surface_show_page>),
    method_fast("write_to_png", surface_write_to_png),
    method_fast("create_for_rectangle", surface_create_for_rectangle),
    method_noargs("has_show_text_glyphs", surface_has_show_text_glyphs),
    method_table_end,
};

// Kinds differ only in name and base; slots left null come from the base when Python readies the
// type.
PyTypeObject surface_kind_type(const char *name, PyTypeObject *base)
{
    PyTypeObject t = static_type<OstraSurface>(name);
    t.tp_base = base;
    return t;
}

} // namespace

// cairo identifies a key by its address, not its contents, so setter and getter must use these
// very objects. A copy would be a different key.
const cairo_user_data_key_t surface_base_object_key{};
const cairo_user_data_key_t surface_buffer_view_key{};
const cairo_user_data_key_t surface_is_mapped_image{};

// Comparison and hash both use the surface field, so they must change together if at all.
PyTypeObject OstraSurface_Type = [] {
    PyTypeObject t = static_type<OstraSurface>("cairo.Surface", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    t.tp_dealloc = surface_dealloc;
    t.tp_hash = handle_hash<&OstraSurface::surface>;
    t.tp_richcompare = handle_richcompare<&OstraSurface::surface>;
    t.tp_methods = surface_methods;
    t.tp_new = surface_new;
    return t;
}();

PyTypeObject OstraImageSurface_Type = surface_kind_type("cairo.ImageSurface", &OstraSurface_Type);
PyTypeObject OstraPDFSurface_Type = surface_kind_type("cairo.PDFSurface", &OstraSurface_Type);
PyTypeObject OstraPSSurface_Type = surface_kind_type("cairo.PSSurface", &OstraSurface_Type);
PyTypeObject OstraSVGSurface_Type = surface_kind_type("cairo.SVGSurface", &OstraSurface_Type);
PyTypeObject OstraRecordingSurface_Type =
    surface_kind_type("cairo.RecordingSurface", &OstraSurface_Type);
PyTypeObject OstraScriptSurface_Type = surface_kind_type("cairo.ScriptSurface", &OstraSurface_Type);
PyTypeObject OstraTeeSurface_Type = surface_kind_type("cairo.TeeSurface", &OstraSurface_Type);
PyTypeObject OstraXCBSurface_Type = surface_kind_type("cairo.XCBSurface", &OstraSurface_Type);
PyTypeObject OstraXlibSurface_Type = surface_kind_type("cairo.XlibSurface", &OstraSurface_Type);

namespace {

// The Python type for each cairo surface kind; kinds not listed are plain
// cairo.Surface.
PyTypeObject *surface_type_for_kind(cairo_surface_type_t kind)
{
    switch (kind) {
    case CAIRO_SURFACE_TYPE_IMAGE: return &OstraImageSurface_Type;
    case CAIRO_SURFACE_TYPE_PDF: return &OstraPDFSurface_Type;
    case CAIRO_SURFACE_TYPE_PS: return &OstraPSSurface_Type;
    case CAIRO_SURFACE_TYPE_XLIB: return &OstraXlibSurface_Type;
    case CAIRO_SURFACE_TYPE_XCB: return &OstraXCBSurface_Type;
    case CAIRO_SURFACE_TYPE_SVG: return &OstraSVGSurface_Type;
    case CAIRO_SURFACE_TYPE_SCRIPT: return &OstraScriptSurface_Type;
    case CAIRO_SURFACE_TYPE_RECORDING: return &OstraRecordingSurface_Type;
    case CAIRO_SURFACE_TYPE_TEE: return &OstraTeeSurface_Type;
    default: return &OstraSurface_Type;
    }
}

} // namespace

// Consumes the caller's reference to surface whether it succeeds or fails, since owned holds it
// until release(). base is not consumed: the wrapper takes a reference of its own, or stores null.
PyObject *OstraSurface_FromSurface(cairo_surface_t *surface, PyObject *base)
{
    SurfaceHandle owned(surface);
    if (Ostra_Check_Status(cairo_surface_status(surface)))
        return nullptr;
    cairo_surface_type_t kind = cairo_surface_get_type(surface);
    // Image surfaces are set up for view tracking before a wrapper exists, so a failure here
    // leaves no half-made object behind. Other kinds skip this step.
    if (kind == CAIRO_SURFACE_TYPE_IMAGE && !image_surface_track_views(surface))
        return nullptr;
    PyTypeObject *type = surface_type_for_kind(kind);
    PyObject *obj = type->tp_alloc(type, 0);
    if (!obj)
        return nullptr;
    as_surface(obj)->surface = owned.release();
    as_surface(obj)->base = Py_XNewRef(base);
    return obj;
}

namespace {
// The innermost SurfaceInUse of this thread.
thread_local SurfaceInUse *surfaces_in_use = nullptr;
} // namespace

// Pushes this object onto the thread's list: the exchange stores the previous head in outer_ and
// makes this the new head. The list links the objects themselves, so they must stay at a fixed
// address while linked.
SurfaceInUse::SurfaceInUse(cairo_surface_t *surface)
    : surface_(surface), outer_(std::exchange(surfaces_in_use, this))
{
}

// Restores the previous head, which is right only if objects die in reverse order of creation on
// the thread that made them, as nested local variables do.
SurfaceInUse::~SurfaceInUse()
{
    surfaces_in_use = outer_;
}

// Walks from the innermost use outwards, so nested uses are all seen. With A in use and then B
// inside it, the list is B, A: asking for A passes B and returns true. Once B's object is gone,
// asking for B returns false. Uses on other threads are not in this list.
bool SurfaceInUse::active(const cairo_surface_t *surface)
{
    for (const SurfaceInUse *use = surfaces_in_use; use; use = use->outer_) {
        if (use->surface_ == surface)
            return true;
    }
    return false;
}
