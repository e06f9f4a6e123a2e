// cairo.Surface: the base of every surface wrapper, its kinds and factory.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "devices/device.hpp"
#include "fonts/fonts.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "surfaces/file_target.hpp"
#include "surfaces/reach.hpp"
#include "surfaces/surface.hpp"
#include "surfaces/surface_life.hpp"
#include "values/enums.hpp"

#include <atomic>
#include <cmath>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace {

// Gives Python the methods that cairo surfaces of every kind share, and the factory that wraps a
// cairo surface in the type for its kind. A method holds the surface, calls cairo, often without
// the thread state, and copies status and results into locals; Python results and cairo errors are
// mostly made from those once the hold has ended. Finishing goes through
// surface_life_request_finish, which may leave it waiting for pixel readers; until then most
// methods refuse the surface as finished, while flush and the setters quietly do nothing. New
// surfaces derived from a held one go through surface_derive to the factory.
OstraSurface *as_surface(PyObject *obj)
{
    return reinterpret_cast<OstraSurface *>(obj);
}

// Refuses cairo.Surface() and any Python subclass that inherits this slot; kinds that can be
// constructed set a tp_new of their own. Wrappers made by OstraSurface_FromSurface do not come
// through here.
PyObject *surface_new(PyTypeObject *, PyObject *, PyObject *)
{
    PyErr_SetString(PyExc_TypeError, "The Surface type cannot be instantiated");
    return nullptr;
}

void surface_dealloc(PyObject *self)
{
    OstraSurface *o = as_surface(self);
    if (o->surface) {
        // The field is emptied before the reference is dropped, so nothing that runs during the
        // drop can reach the surface through this wrapper.
        cairo_surface_t *surface = std::exchange(o->surface, nullptr);
        drop_reference(surface, [](void *s) { cairo_surface_destroy(static_cast<cairo_surface_t *>(s)); },
                       surface);
    }
    // The base goes after the surface, since it may be an object the surface still relies on while
    // it is being destroyed.
    Py_CLEAR(o->base);
    Py_TYPE(self)->tp_free(self);
}

// Runs fn on the held surface, unless a finish waiting for pixel readers
// refuses it, then raises the surface's status.
template <typename F>
PyObject *surface_call_status(OstraSurface *self, F &&fn)
{
    // Written only when the lambda runs; the early return below keeps it from being read
    // otherwise.
    cairo_status_t status;
    if (!with_usable_surface(self->surface, [&](cairo_surface_t *surface) {
            fn(surface);
            // Read while the surface is still held, so that it is the status fn left and not that
            // of another thread's later call.
            status = cairo_surface_status(surface);
        }))
        return nullptr;
    return none_or_raise(status);
}

PyObject *surface_flush(OstraSurface *self, PyObject *)
{
    cairo_surface_t *surface = self->surface;
    cairo_status_t status;
    const char *name;
    // The errno left by the cairo call. It is kept beside the status because later calls may
    // change errno before the exception is made.
    int left;
    {
        std::optional<Held> held;
        if (!hold_surface(held, surface))
            return nullptr;
        // cairo does nothing for a finished surface.
        if (surface_life_finish_waits(surface))
            Py_RETURN_NONE;
        without_thread_state([surface, &left] {
            // cairo_surface_flush returns nothing, so the comma expression gives keeping_errno an
            // int to return.
            keeping_errno(left, [surface] { return cairo_surface_flush(surface), 0; });
        });
        // Status and file name are both read under the hold; the exception is made from them after
        // the block has ended it.
        status = cairo_surface_status(surface);
        name = surface_file_name(surface);
    }
    return none_or_raise_file(status, name, left);
}

// A page end, which may write the surface's file: its errors name a named
// file. A document is held with recording_replays.
template <void (*Fn)(cairo_surface_t *)>
PyObject *surface_call_released(OstraSurface *self, PyObject *)
{
    cairo_status_t status;
    const char *name;
    int left;
    // Starts true so that surfaces that are not documents pass the test at the end. When freezing
    // fails, the lambda returns early but with_usable_surface still reports success, so this flag
    // is what keeps the unset status, name and left from being read.
    bool frozen = true;
    if (!with_usable_surface(self->surface, [&](cairo_surface_t *surface) {
            // Page sources are frozen before Fn ends the page; if that fails, the page is not
            // ended.
            if (surface_is_document(surface) && !(frozen = surface_freeze_page_sources(surface)))
                return;
            without_thread_state([surface, &left] {
                keeping_errno(left, [surface] { return Fn(surface), 0; });
            });
            status = cairo_surface_status(surface);
            name = surface_file_name(surface);
        }) || !frozen)
        return nullptr;
    return none_or_raise_file(status, name, left);
}

// Shared by the getters that fill two doubles. It does not refuse a finished surface or test the
// status: the values are just read under the hold, and the tuple is made after it.
template <void (*Fn)(cairo_surface_t *, double *, double *)>
PyObject *surface_get_pair(OstraSurface *self, PyObject *)
{
    double a, b;
    {
        Held held(self->surface);
        if (!held)
            return nullptr;
        Fn(self->surface, &a, &b);
    }
    return float_pair(a, b);
}

PyObject *surface_enter(OstraSurface *self, PyObject *)
{
    return Py_NewRef(reinterpret_cast<PyObject *>(self));
}

// cairo is reading the surface further up this thread: finishing it there
// would free what it reads.
const char finish_in_use_message[] = "a surface cannot be finished while it is being written";

// Ignores the exception details it is given and returns None, a false value, so an exception
// raised in the with block carries on.
PyObject *surface_exit(OstraSurface *self, PyObject *)
{
    cairo_surface_t *surface = self->surface;
    std::optional<Held> held;
    if (!hold_surface(held, surface, finish_in_use_message) || surface_refused_as_mapped(surface))
        return nullptr;
    // True when the finish is to run here and now; false leaves it to the pixel readers, and the
    // block then ends without touching the surface.
    if (surface_life_request_finish(surface)) {
        Unlocked unlocked;
        cairo_surface_finish(surface);
    }
    Py_RETURN_NONE;
}

// The order matters: the finish comes first, then the buffer is dropped, status and name are read
// under the hold, and only after the hold has ended does the base go.
PyObject *surface_finish(OstraSurface *self, PyObject *)
{
    cairo_surface_t *surface = self->surface;
    std::optional<Held> held;
    if (!hold_surface(held, surface, finish_in_use_message) || surface_refused_as_mapped(surface))
        return nullptr;
    // A finish left to pixel readers is no failure of this call.
    bool now = surface_life_request_finish(surface);
    // Needs a value from the start, since the cairo call that would set it is skipped when the
    // finish waits.
    int left = 0;
    // A document's finish replays its text, waiting for scaled fonts whose
    // user font callbacks need the interpreter.
    if (now)
        without_thread_state(
            [&] { keeping_errno(left, [surface] { return cairo_surface_finish(surface), 0; }); });
    // Done on both paths, whether the finish has just run or is left waiting.
    surface_life_drop_buffer(surface);
    // A waiting finish reports success whatever the surface's present status.
    cairo_status_t status = now ? cairo_surface_status(surface) : CAIRO_STATUS_SUCCESS;
    const char *name = surface_file_name(surface);
    // Dropping the base can run Python code, such as a file object's destructor, which must not
    // happen while the surface is held.
    held.reset();
    // Concurrent calls must not drop the base twice.
    Py_XDECREF(std::atomic_ref<PyObject *>(self->base).exchange(nullptr));
    return none_or_raise_file(status, name, left);
}

// Makes a surface from the held one, unless that counts as finished.
template <typename F>
PyObject *surface_derive(OstraSurface *self, F &&make)
{
    // Stays null when make refuses with an exception set, as surface_create_for_rectangle does for
    // a rectangle that fails its check.
    cairo_surface_t *made = nullptr;
    if (!with_usable_surface(self->surface, [&](cairo_surface_t *surface) { made = make(surface); }))
        return nullptr;
    // Null means an exception is already set. A surface in error is not null: it goes to the
    // factory, which raises its status and disposes of it.
    return made ? OstraSurface_FromSurface(made, nullptr) : nullptr;
}

PyObject *surface_create_similar(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    int content, width, height;
    if (!parse_args(args, nargs, "iii:Surface.create_similar", &content, &width, &height))
        return nullptr;
    // The content needs no content_known here: cairo answers an unknown one with a surface in
    // error, and the factory raises that.
    return surface_derive(self, [&](cairo_surface_t *surface) {
        return cairo_surface_create_similar(surface, static_cast<cairo_content_t>(content), width,
                                            height);
    });
}

PyObject *surface_create_similar_image(OstraSurface *self, PyObject *const *args,
                                       Py_ssize_t nargs)
{
    int format, width, height;
    if (!parse_args(args, nargs, "iii:Surface.create_similar_image", &format, &width, &height))
        return nullptr;
    return surface_derive(self, [&](cairo_surface_t *surface) {
        // Only the cairo call runs without the thread state; the wrapper is made later, in
        // surface_derive, with it back.
        return without_thread_state([&] {
            return cairo_surface_create_similar_image(surface, static_cast<cairo_format_t>(format),
                                                      width, height);
        });
    });
}

PyObject *surface_create_for_rectangle(OstraSurface *self, PyObject *const *args,
                                       Py_ssize_t nargs)
{
    double x, y, width, height;
    if (!parse_args(args, nargs, "dddd:Surface.create_for_rectangle", &x, &y, &width, &height))
        return nullptr;
    return surface_derive(self, [&](cairo_surface_t *surface) -> cairo_surface_t * {
        // Filled in by the rectangle check and handed on when the new sub-surface is adopted.
        SubSurfaceBounds bounds;
        // Checked before cairo is asked, so a refused rectangle leaves nothing to clean up.
        if (!surface_life_check_rectangle(surface, x, y, width, height, &bounds))
            return nullptr;
        // Owns the sub-surface until release(), so the early return below destroys it when
        // adopting it or remembering its parent fails.
        SurfaceHandle sub(without_thread_state(
            [&] { return cairo_surface_create_for_rectangle(surface, x, y, width, height); }));
        // The factory raises the status of a sub-surface in error.
        if (cairo_surface_status(sub.get()) == CAIRO_STATUS_SUCCESS &&
            (!surface_life_adopt_sub_surface(surface, sub.get(), bounds) ||
             !remember_written_into(sub.get(), surface)))
            return nullptr;
        // Hands the reference on through surface_derive to the factory; a sub-surface in error
        // takes this way too.
        return sub.release();
    });
}

PyObject *surface_get_content(OstraSurface *self, PyObject *)
{
    cairo_content_t content;
    {
        Held held(self->surface);
        if (!held)
            return nullptr;
        // Copied out under the hold; the Python enum value is made after it has ended.
        content = cairo_surface_get_content(self->surface);
    }
    return int_enum_create(&OstraContent_Type, content);
}

// cairo asserts that a surface marked dirty has no snapshots or mime data
// (a PNG image carries its file's): flushing first detaches them, as cairo
// asks of a program that changes pixels behind its back.
PyObject *surface_mark_dirty(OstraSurface *self, PyObject *)
{
    // Goes through surface_call_status, so a surface whose finish is waiting raises instead of
    // being marked.
    return surface_call_status(self, [](cairo_surface_t *surface) {
        cairo_surface_flush(surface);
        cairo_surface_mark_dirty(surface);
    });
}

PyObject *surface_mark_dirty_rectangle(OstraSurface *self, PyObject *const *args,
                                       Py_ssize_t nargs)
{
    int x, y, width, height;
    if (!parse_args(args, nargs, "iiii:Surface.mark_dirty_rectangle", &x, &y, &width, &height))
        return nullptr;
    return surface_call_status(self, [&](cairo_surface_t *surface) {
        // Flushed for the same reason as in surface_mark_dirty. The rectangle limits only what is
        // marked, not what is flushed.
        cairo_surface_flush(surface);
        cairo_surface_mark_dirty_rectangle(surface, x, y, width, height);
    });
}

PyObject *surface_set_device_offset(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    double x, y;
    if (!parse_args(args, nargs, "dd:Surface.set_device_offset", &x, &y))
        return nullptr;
    // Sets nothing and still returns None when a finish is waiting; the surface's status is not
    // raised either.
    return surface_set_pair<cairo_surface_set_device_offset>(self, x, y);
}

// A device scale cairo can draw with: false with INVALID_MATRIX raised. cairo
// asserts when it sets a scale it cannot invert (given directly, it would
// only record the error on the surface), and takes scales that are not
// finite or whose inverse is not, then aborts when the surface is painted.
bool usable_scale(double x, double y)
{
    cairo_matrix_t scale;
    cairo_matrix_init_scale(&scale, x, y);
    // Inverts in place: from here on scale.xx and scale.yy are the inverse, so (2, 4) has become
    // (0.5, 0.25). A zero on either axis fails here.
    cairo_status_t status = cairo_matrix_invert(&scale);
    // Both sides need the test. An infinite x has the finite inverse 0 and is caught only by x
    // itself, while 1e-310 is finite but its inverse overflows to infinity. Negative scales such
    // as (-1, 1) pass.
    if (status == CAIRO_STATUS_SUCCESS &&
        !(std::isfinite(x) && std::isfinite(y) && std::isfinite(scale.xx) &&
          std::isfinite(scale.yy)))
        status = CAIRO_STATUS_INVALID_MATRIX;
    // raise_if_failed answers true when it has raised, hence the negation.
    return !raise_if_failed(status);
}

PyObject *surface_set_device_scale(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    double x, y;
    // The scale is tested only once both numbers are parsed; whichever test fails has set the
    // exception.
    if (!parse_args(args, nargs, "dd:Surface.set_device_scale", &x, &y) || !usable_scale(x, y))
        return nullptr;
    return surface_set_pair<cairo_surface_set_device_scale>(self, x, y);
}

// What cairo's documents draw in, an inch being 72 of them.
constexpr double points_per_inch = 72;

PyObject *surface_set_fallback_resolution(OstraSurface *self, PyObject *const *args,
                                          Py_ssize_t nargs)
{
    double x, y;
    if (!parse_args(args, nargs, "dd:Surface.set_fallback_resolution", &x, &y))
        return nullptr;
    // Documents draw fallback images with this resolution over theirs as
    // the images' device scale. cairo records a
    // resolution that is not positive as an error on the surface: refused
    // up front too.
    if (!(x > 0 && y > 0)) {
        // The condition is written as a negated "greater than zero" so that NaN, for which every
        // such comparison is false, is refused here as well.
        raise_status(CAIRO_STATUS_INVALID_MATRIX);
        return nullptr;
    }
    // Tests the scale the images would get: 72 per inch gives 1, and 300 gives about 4.17. An
    // infinite resolution passes the test above and is refused here.
    if (!usable_scale(x / points_per_inch, y / points_per_inch))
        return nullptr;
    // Passes on the resolution as given; the division by 72 serves only the test.
    return surface_set_pair<cairo_surface_set_fallback_resolution>(self, x, y);
}

PyObject *surface_has_show_text_glyphs(OstraSurface *self, PyObject *)
{
    cairo_bool_t result;
    cairo_status_t status;
    if (!with_usable_surface(self->surface, [&](cairo_surface_t *surface) {
            result = without_thread_state(
                [surface] { return cairo_surface_has_show_text_glyphs(surface); });
            // cairo also answers false when the query fails, so the status is needed to tell that
            // from a surface without the feature.
            status = cairo_surface_status(surface);
        }))
        return nullptr;
    if (raise_if_failed(status))
        return nullptr;
    return PyBool_FromLong(result);
}

// The methods defined in this file, as one of the families joined into the type's table below.
std::span<const PyMethodDef> own_methods()
{
    // Static, so the returned span stays valid. It has no method_table_end, unlike a table given
    // straight to tp_methods, because its entries are joined with those of other families.
    static const PyMethodDef methods[] = {
        method_noargs("__enter__", surface_enter,
                      "__enter__($self, /)\n--\n\n"
                      "Return the surface itself."),
        method_varargs("__exit__", surface_exit,
                       "__exit__($self, /, *args)\n--\n\n"
                       "Finish the surface on leaving a with block; exceptions propagate."),
        method_noargs("copy_page", surface_call_released<cairo_surface_copy_page>,
                      "copy_page($self, /)\n--\n\n"
                      "Emit the current page and keep its contents for the next page."),
        method_fast("create_similar", surface_create_similar,
                    "create_similar($self, content, width, height, /)\n--\n\n"
                    "Return a new Surface of the given Content and size, of the same\n"
                    "kind as this one where possible."),
        method_fast("create_similar_image", surface_create_similar_image,
                    "create_similar_image($self, format, width, height, /)\n--\n\n"
                    "Return a new ImageSurface of the given Format and size, suited to\n"
                    "being drawn on this surface."),
        method_noargs("finish", surface_finish,
                      "finish($self, /)\n--\n\n"
                      "Finish the surface: write out what it holds and release its\n"
                      "resources; drawing on it afterwards fails."),
        method_noargs("flush", surface_flush,
                      "flush($self, /)\n--\n\n"
                      "Complete pending drawing, before the pixels are accessed directly."),
        method_noargs("get_content", surface_get_content,
                      "get_content($self, /)\n--\n\n"
                      "Return the Content of the surface."),
        method_noargs("get_device_offset", surface_get_pair<cairo_surface_get_device_offset>,
                      "get_device_offset($self, /)\n--\n\n"
                      "Return the device offset (x_offset, y_offset)."),
        method_noargs("get_device_scale", surface_get_pair<cairo_surface_get_device_scale>,
                      "get_device_scale($self, /)\n--\n\n"
                      "Return the device scale (x_scale, y_scale)."),
        method_noargs("get_fallback_resolution", surface_get_pair<cairo_surface_get_fallback_resolution>,
                      "get_fallback_resolution($self, /)\n--\n\n"
                      "Return (x_pixels_per_inch, y_pixels_per_inch) of fallback images."),
        method_noargs("mark_dirty", surface_mark_dirty,
                      "mark_dirty($self, /)\n--\n\n"
                      "Tell cairo the pixels were changed directly; the surface is flushed\n"
                      "first."),
        method_fast("mark_dirty_rectangle", surface_mark_dirty_rectangle,
                    "mark_dirty_rectangle($self, x, y, width, height, /)\n--\n\n"
                    "Tell cairo the pixels in the rectangle were changed directly; the\n"
                    "surface is flushed first."),
        method_fast("set_device_offset", surface_set_device_offset,
                    "set_device_offset($self, x_offset, y_offset, /)\n--\n\n"
                    "Set an offset added to device coordinates when drawing."),
        method_fast("set_device_scale", surface_set_device_scale,
                    "set_device_scale($self, x_scale, y_scale, /)\n--\n\n"
                    "Set a scale applied to device coordinates when drawing.\n"
                    "\n"
                    "Raise cairo.Error for a scale that is not invertible or not finite."),
        method_fast("set_fallback_resolution", surface_set_fallback_resolution,
                    "set_fallback_resolution($self, x_pixels_per_inch, y_pixels_per_inch, "
                    "/)\n--\n\n"
                    "Set the resolution of images drawn in place of vector operations."),
        method_noargs("show_page", surface_call_released<cairo_surface_show_page>,
                      "show_page($self, /)\n--\n\n"
                      "Emit the current page and start a blank one."),
        method_fast("create_for_rectangle", surface_create_for_rectangle,
                    "create_for_rectangle($self, x, y, width, height, /)\n--\n\n"
                    "Return a Surface drawing into the given rectangle of this one, with\n"
                    "its origin at (x, y)."),
        method_noargs("has_show_text_glyphs", surface_has_show_text_glyphs,
                      "has_show_text_glyphs($self, /)\n--\n\n"
                      "Return whether the surface keeps the text of\n"
                      "Context.show_text_glyphs() (as PDF does)."),
    };
    return methods;
}

} // namespace

// cairo tells user data keys apart by address, so every user must share this one definition; its
// contents do not matter.
const cairo_user_data_key_t surface_base_object_key{};

PyTypeObject OstraSurface_Type = [] {
    // BASETYPE lets Python code subclass the type, though surface_new still refuses to make
    // instances of such a class unless it brings its own constructor.
    PyTypeObject t = static_type<OstraSurface>("cairo.Surface", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    t.tp_doc = "The base of every surface kind, made only as one of its subclasses.\n\n"
               "A surface is a target to draw on or a source to draw from; in a with\n"
               "block it is finished on leaving.";
    t.tp_dealloc = surface_dealloc;
    // Hash and comparison both work from the cairo pointer, so they agree for two wrappers of one
    // surface. Keep them as a pair: Python lets a subtype inherit them only when it defines
    // neither.
    t.tp_hash = handle_hash<&OstraSurface::surface>;
    t.tp_richcompare = handle_richcompare<&OstraSurface::surface>;
    // The readied type points into it for the rest of the process.
    static std::vector<PyMethodDef> methods =
        joined_methods({own_methods, surface_device_methods, surface_font_options_methods,
                        surface_png_methods, surface_mime_methods, surface_mapping_methods});
    // Points into the vector's storage, so the vector must not grow or change after this.
    t.tp_methods = methods.data();
    t.tp_new = surface_new;
    return t;
}();

namespace {

// The Python type for each cairo surface kind; kinds not listed, and those
// of back-ends the build leaves out, are plain cairo.Surface.
PyTypeObject *surface_type_for_kind(cairo_surface_type_t kind)
{
    // The enumerators exist in every build of cairo, but the type objects only where their
    // back-end is built in; the guards keep the others from being named, and those kinds fall to
    // the default.
    switch (kind) {
    case CAIRO_SURFACE_TYPE_IMAGE: return &OstraImageSurface_Type;
    case CAIRO_SURFACE_TYPE_RECORDING: return &OstraRecordingSurface_Type;
#if OSTRA_HAS_PDF
    case CAIRO_SURFACE_TYPE_PDF: return &OstraPDFSurface_Type;
#endif
#if OSTRA_HAS_PS
    case CAIRO_SURFACE_TYPE_PS: return &OstraPSSurface_Type;
#endif
#if OSTRA_HAS_XLIB
    case CAIRO_SURFACE_TYPE_XLIB: return &OstraXlibSurface_Type;
#endif
#if OSTRA_HAS_XCB
    case CAIRO_SURFACE_TYPE_XCB: return &OstraXCBSurface_Type;
#endif
#if OSTRA_HAS_SVG
    case CAIRO_SURFACE_TYPE_SVG: return &OstraSVGSurface_Type;
#endif
#if OSTRA_HAS_SCRIPT
    case CAIRO_SURFACE_TYPE_SCRIPT: return &OstraScriptSurface_Type;
#endif
#if OSTRA_HAS_TEE
    case CAIRO_SURFACE_TYPE_TEE: return &OstraTeeSurface_Type;
#endif
    // A wrapper of the base type still has all the shared methods; it lacks only those particular
    // to a kind.
    default: return &OstraSurface_Type;
    }
}

} // namespace

PyObject *OstraSurface_FromSurface(cairo_surface_t *surface, PyObject *base)
{
    // The Python type is chosen from the kind cairo reports and not by the caller, so derived
    // surfaces get the wrapper that fits them. The destroy function is passed along because the
    // reference is taken over even when wrapping fails.
    PyObject *obj = wrap_handle<&OstraSurface::surface, cairo_surface_destroy>(
        surface, cairo_surface_status,
        [](cairo_surface_t *s) { return surface_type_for_kind(cairo_surface_get_type(s)); });
    // The base gets its new reference only once a wrapper exists to drop it again in
    // surface_dealloc or surface_finish. On failure the caller's base is left alone, and a null
    // base is allowed.
    if (obj)
        as_surface(obj)->base = Py_XNewRef(base);
    return obj;
}

