// cairo.Pattern and its kinds: what a context paints with.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "patterns/pattern.hpp"
#include "surfaces/reach.hpp"
#include "surfaces/surface.hpp"
#include "values/enums.hpp"
#include "values/matrix.hpp"

#include <cmath>
#include <iterator>
#include <utility>

namespace {

// An unchecked cast: obj must already be known to be a cairo.Pattern or one of its kinds.
OstraPattern *as_pattern(PyObject *obj)
{
    return reinterpret_cast<OstraPattern *>(obj);
}

// Only calls from Python end here. Wrappers are made by OstraPattern_FromPattern, which does not
// go through this function, so an object of the plain base type can still exist for a kind that
// has no type of its own.
PyObject *pattern_new(PyTypeObject *, PyObject *, PyObject *)
{
    PyErr_SetString(PyExc_TypeError, "The Pattern type cannot be instantiated");
    return nullptr;
}

// Separate from pattern_new so that the message names Gradient.
PyObject *gradient_new(PyTypeObject *, PyObject *, PyObject *)
{
    PyErr_SetString(PyExc_TypeError, "The Gradient type cannot be instantiated");
    return nullptr;
}

// The constructors read only positional arguments; keywords are ignored.

PyObject *solid_pattern_new(PyTypeObject *, PyObject *args, PyObject *)
{
    // alpha is preset because parsing leaves an omitted optional argument alone: SolidPattern(1,
    // 0, 0) is opaque red.
    double red, green, blue, alpha = 1.0;
    if (!parse_tuple(args, "ddd|d:SolidPattern.__new__", &red, &green, &blue, &alpha))
        return nullptr;
    // cairo clamps each component to the range 0 to 1, so a red of 1.5 is stored as 1.0. The
    // requested Python type is not consulted, here or in the other constructors: the cairo
    // pattern's kind decides.
    return OstraPattern_FromPattern(cairo_pattern_create_rgba(red, green, blue, alpha), nullptr);
}

// The type check in the format makes the cast to OstraSurface below valid; any Surface subclass
// passes it.
PyObject *surface_pattern_new(PyTypeObject *, PyObject *args, PyObject *)
{
    PyObject *surface;
    if (!parse_tuple(args, "O!:SurfacePattern.__new__", &OstraSurface_Type, &surface))
        return nullptr;
    // The cairo pattern holds its own reference to the surface.
    cairo_surface_t *source = reinterpret_cast<OstraSurface *>(surface)->surface;
    // Assigned only inside the callback. The test below reads it after with_usable_surface() has
    // returned true, so the order of the two conditions matters.
    cairo_pattern_t *pattern;
    // Both the test for a refused source and the creation of the pattern run inside the callback,
    // while the surface is known to be usable. A refusal is passed out as null, and the null
    // return then relies on the exception belonging to it.
    if (!with_usable_surface(source, [&pattern](cairo_surface_t *s) {
            pattern = surface_refused_as_source(s) ? nullptr : cairo_pattern_create_for_surface(s);
        }) || !pattern)
        return nullptr;
    return OstraPattern_FromPattern(pattern, nullptr);
}

PyObject *linear_gradient_new(PyTypeObject *, PyObject *args, PyObject *)
{
    double x0, y0, x1, y1;
    if (!parse_tuple(args, "dddd:LinearGradient.__new__", &x0, &y0, &x1, &y1))
        return nullptr;
    // The coordinates are in pattern space, which matches user space until set_matrix() says
    // otherwise. The gradient starts without colour stops; they are added later through the
    // methods of the Gradient base.
    return OstraPattern_FromPattern(cairo_pattern_create_linear(x0, y0, x1, y1), nullptr);
}

PyObject *radial_gradient_new(PyTypeObject *, PyObject *args, PyObject *)
{
    double cx0, cy0, radius0, cx1, cy1, radius1;
    if (!parse_tuple(args, "dddddd:RadialGradient.__new__", &cx0, &cy0, &radius0, &cx1, &cy1,
                     &radius1))
        return nullptr;
    return OstraPattern_FromPattern(
        cairo_pattern_create_radial(cx0, cy0, radius0, cx1, cy1, radius1), nullptr);
}

// Also serves the subclasses. The cairo pattern goes first and base second, so that an object kept
// alive for the pattern's sake outlives it.
void pattern_dealloc(PyObject *self)
{
    OstraPattern *o = as_pattern(self);
    if (o->pattern) {
        // The field is emptied before the reference is dropped, so code that runs during the
        // destruction finds no pattern here instead of a dying one.
        cairo_pattern_t *pattern = std::exchange(o->pattern, nullptr);
        // Stays null when cairo has no surface to give, as for a gradient. cairo lends the pointer
        // without a new reference, so there is nothing to give back.
        cairo_surface_t *surface = nullptr;
        cairo_pattern_get_surface(pattern, &surface);
        // Destroying the pattern can release the last reference to its surface, and with it finish
        // that surface. That is why the surface is handed over along with the destroy call.
        drop_reference(
            surface, [](void *p) { cairo_pattern_destroy(static_cast<cairo_pattern_t *>(p)); },
            pattern);
    }
    Py_CLEAR(o->base);
    Py_TYPE(self)->tp_free(self);
}

// Setters of an enumerated property leave judging the value to cairo,
// except where a setting (named) is given: values past last make cairo abort
// when the pattern is drawn into a document. They do not test the pattern's
// status.
bool parse_enum(PyObject *const *args, Py_ssize_t nargs, parsing::Format<int *> format, int *value,
                const char *setting, int last)
{
    if (!parse_args(args, nargs, format, value))
        return false;
    // With a null setting, last is not looked at and any int passes. set_extend gives "extend" and
    // CAIRO_EXTEND_PAD, which is 3: both 4 and -1 raise ValueError, and 0 to 3 go through.
    if (setting && (*value < 0 || *value > last)) {
        PyErr_Format(PyExc_ValueError, "invalid %s %d", setting, *value);
        return false;
    }
    return true;
}

template <typename E>
PyObject *apply_enum(OstraPattern *self, int value, void (*set)(cairo_pattern_t *, E), bool release)
{
    // release says whether the thread state is let go around the setter. The hold is taken in both
    // cases and encloses that release, the same order as in the getters.
    if (!with_held(self->pattern, [&](cairo_pattern_t *pattern) {
            without_thread_state_if(release, [&] { set(pattern, static_cast<E>(value)); });
        }))
        return nullptr;
    Py_RETURN_NONE;
}

template <typename E>
PyObject *set_enum(OstraPattern *self, PyObject *const *args, Py_ssize_t nargs,
                   parsing::Format<int *> format,
                   void (*set)(cairo_pattern_t *, E), bool release)
{
    int value;
    // No setting is named, so parse_enum() checks only that the argument is an int. The C enum
    // type E is deduced from the setter, which keeps a setter and its cast in step.
    if (!parse_enum(args, nargs, format, &value, nullptr, 0))
        return nullptr;
    return apply_enum(self, value, set, release);
}

// Getters of an enumerated property; cairo's answer is not checked.
template <auto Get, PyTypeObject *Type, bool Release>
PyObject *get_enum(OstraPattern *self)
{
    // The variable has the type that Get returns, and it is filled only inside the hold. The
    // Python enum object is made after the hold has ended, from this copy.
    Answer<Get> value;
    if (!with_held(self->pattern, [&value](cairo_pattern_t *pattern) {
            value = without_thread_state_if(Release, [pattern] { return Get(pattern); });
        }))
        return nullptr;
    return int_enum_create(Type, value);
}

PyObject *pattern_get_extend(OstraPattern *self, PyObject *)
{
    return get_enum<cairo_pattern_get_extend, &OstraExtend_Type, false>(self);
}

PyObject *pattern_set_extend(OstraPattern *self, PyObject *const *args, Py_ssize_t nargs)
{
    int value;
    // The range is tested first, so the raster-source test below deals with real Extend values
    // only.
    if (!parse_enum(args, nargs, "i:Pattern.set_extend", &value, "extend", CAIRO_EXTEND_PAD))
        return nullptr;
    // The document back-ends abort on, or crash with, a raster source that
    // repeats or reflects; the kind of a pattern never changes.
    if (cairo_pattern_get_type(self->pattern) == CAIRO_PATTERN_TYPE_RASTER_SOURCE &&
        (value == CAIRO_EXTEND_REPEAT || value == CAIRO_EXTEND_REFLECT)) {
        // Raised before the pattern is touched, so its former extend stays in force.
        PyErr_SetString(PyExc_ValueError,
                        "a raster-source pattern cannot repeat or reflect: use NONE or PAD");
        return nullptr;
    }
    // Extend is read and set with the thread state kept, unlike filter and dither, which release
    // it.
    return apply_enum(self, value, cairo_pattern_set_extend, false);
}

PyObject *pattern_get_filter(OstraPattern *self, PyObject *)
{
    return get_enum<cairo_pattern_get_filter, &OstraFilter_Type, true>(self);
}

PyObject *pattern_set_filter(OstraPattern *self, PyObject *const *args, Py_ssize_t nargs)
{
    return set_enum(self, args, nargs, "i:Pattern.set_filter", cairo_pattern_set_filter, true);
}

PyObject *pattern_get_dither(OstraPattern *self, PyObject *)
{
    return get_enum<cairo_pattern_get_dither, &OstraDither_Type, true>(self);
}

PyObject *pattern_set_dither(OstraPattern *self, PyObject *const *args, Py_ssize_t nargs)
{
    return set_enum(self, args, nargs, "i:Pattern.set_dither", cairo_pattern_set_dither, true);
}

// The matrix is copied to the stack inside the hold and wrapped afterwards. Changing the returned
// Matrix does not move the pattern; it has to go back through set_matrix().
PyObject *pattern_get_matrix(OstraPattern *self, PyObject *)
{
    cairo_matrix_t matrix;
    if (!with_held(self->pattern,
                   [&matrix](cairo_pattern_t *pattern) { cairo_pattern_get_matrix(pattern, &matrix); }))
        return nullptr;
    return OstraMatrix_FromMatrix(&matrix);
}

PyObject *pattern_set_matrix(OstraPattern *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *matrix;
    if (!parse_args(args, nargs, "O!:Pattern.set_matrix", &OstraMatrix_Type, &matrix))
        return nullptr;
    // A singular matrix puts the pattern in an error state, which later
    // status-testing operations report.
    cairo_matrix_t value = OstraMatrix_Read(matrix);
    // value is a copy made before the hold, so no Python object is read inside it, and later
    // changes to the Matrix argument do not reach the pattern.
    if (!with_held(self->pattern,
                   [&value](cairo_pattern_t *pattern) { cairo_pattern_set_matrix(pattern, &value); }))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject *solid_pattern_get_rgba(OstraPattern *self, PyObject *)
{
    double red, green, blue, alpha;
    if (!with_held(self->pattern, [&](cairo_pattern_t *pattern) {
            cairo_pattern_get_rgba(pattern, &red, &green, &blue, &alpha);
        }))
        return nullptr;
    return Py_BuildValue("(dddd)", red, green, blue, alpha);
}

PyObject *surface_pattern_get_surface(OstraPattern *self, PyObject *)
{
    cairo_surface_t *surface = nullptr;
    cairo_status_t status;
    if (!with_held(self->pattern, [&](cairo_pattern_t *pattern) {
            // cairo lends the surface without a new reference. One is taken here, inside the hold,
            // because the wrapper made below gives up a reference when it dies; without it, that
            // would be the pattern's own.
            status = cairo_pattern_get_surface(pattern, &surface);
            if (status == CAIRO_STATUS_SUCCESS)
                cairo_surface_reference(surface);
        }))
        return nullptr;
    // On failure no reference was taken, so there is nothing to release before returning.
    if (raise_if_failed(status))
        return nullptr;
    // The surface's reference passes to the Python wrapper. No base object is given, since the
    // reference alone keeps the surface alive.
    return OstraSurface_FromSurface(surface, nullptr);
}

// Both add_color_stop methods end here. cairo clamps the offset and the components to 0 to 1, so
// an offset of 1.5 becomes 1.0, and it keeps the stops ordered by offset; stops with equal offsets
// stay in the order they were added.
PyObject *add_color_stop(OstraPattern *self, double offset, double red, double green,
                         double blue, double alpha)
{
    cairo_status_t status;
    if (!with_held(self->pattern, [&](cairo_pattern_t *pattern) {
            cairo_pattern_add_color_stop_rgba(pattern, offset, red, green, blue, alpha);
            // Adding a stop returns nothing, so its failure shows only in the pattern's status. It
            // is read in the same hold; an error left by an earlier operation is raised here too.
            status = cairo_pattern_status(pattern);
        }))
        return nullptr;
    return none_or_raise(status);
}

PyObject *gradient_add_color_stop_rgb(OstraPattern *self, PyObject *const *args, Py_ssize_t nargs)
{
    double offset, red, green, blue;
    if (!parse_args(args, nargs, "dddd:Gradient.add_color_stop_rgb", &offset, &red, &green, &blue))
        return nullptr;
    return add_color_stop(self, offset, red, green, blue, 1.0);
}

PyObject *gradient_add_color_stop_rgba(OstraPattern *self, PyObject *const *args, Py_ssize_t nargs)
{
    double offset, red, green, blue, alpha;
    if (!parse_args(args, nargs, "ddddd:Gradient.add_color_stop_rgba", &offset, &red, &green, &blue,
                    &alpha))
        return nullptr;
    return add_color_stop(self, offset, red, green, blue, alpha);
}

PyObject *gradient_get_color_stops_rgba(OstraPattern *self, PyObject *)
{
    // One hold for the count and the stops: another thread may add some.
    Held held(self->pattern);
    if (!held)
        return nullptr;
    int count;
    // Raises the pattern's own error if it has one, for instance after a singular matrix was set,
    // so the loop starts only with a valid count.
    if (raise_if_failed(cairo_pattern_get_color_stop_count(self->pattern, &count)))
        return nullptr;
    // Ref owns the list until release(): an error halfway through frees the list together with the
    // stops already in it. A gradient without stops gives an empty list.
    Ref stops(PyList_New(0));
    if (!stops)
        return nullptr;
    // Stops come back in cairo's order, by offset, and not in the order of the calls: adding 1.0
    // and then 0.0 returns the stop at 0.0 first.
    for (int index = 0; index < count; index++) {
        double offset, red, green, blue, alpha;
        if (raise_if_failed(cairo_pattern_get_color_stop_rgba(self->pattern, index, &offset, &red,
                                                              &green, &blue, &alpha)))
            return nullptr;
        Ref stop(Py_BuildValue("(ddddd)", offset, red, green, blue, alpha));
        // PyList_Append() takes a reference of its own, so stop drops its one at the end of each
        // turn.
        if (!stop || PyList_Append(stops.get(), stop.get()) < 0)
            return nullptr;
    }
    return stops.release();
}

PyObject *linear_gradient_get_linear_points(OstraPattern *self, PyObject *)
{
    double x0, y0, x1, y1;
    if (!with_held(self->pattern, [&](cairo_pattern_t *pattern) {
            cairo_pattern_get_linear_points(pattern, &x0, &y0, &x1, &y1);
        }))
        return nullptr;
    return Py_BuildValue("(dddd)", x0, y0, x1, y1);
}

PyObject *radial_gradient_get_radial_circles(OstraPattern *self, PyObject *)
{
    double cx0, cy0, radius0, cx1, cy1, radius1;
    if (!with_held(self->pattern, [&](cairo_pattern_t *pattern) {
            cairo_pattern_get_radial_circles(pattern, &cx0, &cy0, &radius0, &cx1, &cy1, &radius1);
        }))
        return nullptr;
    return Py_BuildValue("(dddddd)", cx0, cy0, radius0, cx1, cy1, radius1);
}

// These methods reach every kind of pattern through the base type, so they may use only cairo
// calls that work on all kinds.
PyMethodDef pattern_methods[] = {
    method_noargs("get_dither", pattern_get_dither,
                  "get_dither($self, /)\n--\n\n"
                  "Return the Dither mode used when drawing the pattern."),
    method_noargs("get_extend", pattern_get_extend,
                  "get_extend($self, /)\n--\n\n"
                  "Return the Extend mode for the area outside the pattern."),
    method_noargs("get_filter", pattern_get_filter,
                  "get_filter($self, /)\n--\n\n"
                  "Return the Filter used when resizing the pattern."),
    method_noargs("get_matrix", pattern_get_matrix,
                  "get_matrix($self, /)\n--\n\n"
                  "Return a copy of the Matrix from user space to pattern space."),
    method_fast("set_dither", pattern_set_dither,
                "set_dither($self, dither, /)\n--\n\n"
                "Set the Dither mode used when drawing the pattern."),
    method_fast("set_extend", pattern_set_extend,
                "set_extend($self, extend, /)\n--\n\n"
                "Set the Extend mode for the area outside the pattern.\n"
                "\n"
                "Raise ValueError for a value that is no Extend, and for REPEAT or\n"
                "REFLECT on a RasterSourcePattern."),
    method_fast("set_filter", pattern_set_filter,
                "set_filter($self, filter, /)\n--\n\n"
                "Set the Filter used when resizing the pattern."),
    method_fast("set_matrix", pattern_set_matrix,
                "set_matrix($self, matrix, /)\n--\n\n"
                "Set the Matrix from user space to pattern space; a singular one puts\n"
                "the pattern in an error state, raised when it is used."),
    method_table_end,
};

PyMethodDef solid_pattern_methods[] = {
    method_noargs("get_rgba", solid_pattern_get_rgba,
                  "get_rgba($self, /)\n--\n\n"
                  "Return the colour as (red, green, blue, alpha)."),
    method_table_end,
};

PyMethodDef surface_pattern_methods[] = {
    method_noargs("get_surface", surface_pattern_get_surface,
                  "get_surface($self, /)\n--\n\n"
                  "Return the Surface the pattern draws from."),
    method_table_end,
};

// Both LinearGradient and RadialGradient inherit these from Gradient; their own tables add only
// what reads their geometry.
PyMethodDef gradient_methods[] = {
    method_fast("add_color_stop_rgb", gradient_add_color_stop_rgb,
                "add_color_stop_rgb($self, offset, red, green, blue, /)\n--\n\n"
                "Add an opaque colour stop at offset, from 0 to 1 along the gradient."),
    method_fast("add_color_stop_rgba", gradient_add_color_stop_rgba,
                "add_color_stop_rgba($self, offset, red, green, blue, alpha, /)\n--\n\n"
                "Add a colour stop with opacity alpha at offset, from 0 to 1 along\n"
                "the gradient."),
    method_noargs("get_color_stops_rgba", gradient_get_color_stops_rgba,
                  "get_color_stops_rgba($self, /)\n--\n\n"
                  "Return the colour stops as a list of (offset, red, green, blue, alpha)."),
    method_table_end,
};

PyMethodDef linear_gradient_methods[] = {
    method_noargs("get_linear_points", linear_gradient_get_linear_points,
                  "get_linear_points($self, /)\n--\n\n"
                  "Return (x0, y0, x1, y1), the ends of the gradient's line."),
    method_table_end,
};

PyMethodDef radial_gradient_methods[] = {
    method_noargs("get_radial_circles", radial_gradient_get_radial_circles,
                  "get_radial_circles($self, /)\n--\n\n"
                  "Return (cx0, cy0, radius0, cx1, cy1, radius1), the gradient's\n"
                  "circles."),
    method_table_end,
};

} // namespace

// A lambda run once at start-up, because the slots are filled one by one on top of what
// static_type() returns.
PyTypeObject OstraPattern_Type = [] {
    PyTypeObject t = static_type<OstraPattern>("cairo.Pattern", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    t.tp_doc = "The base of every pattern, a source or mask to draw with; made only\n"
               "as one of its subclasses.";
    t.tp_dealloc = pattern_dealloc;
    // Hash and comparison both work from the cairo pointer and not from the wrapper, as cairo can
    // hand back the same pattern for a new wrapper. They must change together: objects that
    // compare equal need equal hashes.
    t.tp_hash = handle_hash<&OstraPattern::pattern>;
    t.tp_richcompare = handle_richcompare<&OstraPattern::pattern>;
    t.tp_methods = pattern_methods;
    t.tp_new = pattern_new;
    return t;
}();

PyTypeObject OstraSolidPattern_Type =
    pattern_kind_type("cairo.SolidPattern",
                      "SolidPattern(red, green, blue, alpha=1.0, /)\n--\n\n"
                      "A pattern of one colour; components are from 0 to 1.",
                      &OstraPattern_Type, solid_pattern_methods, solid_pattern_new);
PyTypeObject OstraSurfacePattern_Type =
    pattern_kind_type("cairo.SurfacePattern",
                      "SurfacePattern(surface, /)\n--\n\n"
                      "A pattern drawing from the Surface surface.",
                      &OstraPattern_Type, surface_pattern_methods, surface_pattern_new);
// The flags are given explicitly to include Py_TPFLAGS_BASETYPE, which lets Python code subclass
// Gradient. gradient_new still refuses direct instances.
PyTypeObject OstraGradient_Type =
    pattern_kind_type("cairo.Gradient",
                      "The base of the gradient patterns, made only as a subclass: colours\n"
                      "blended between the colour stops added.",
                      &OstraPattern_Type, gradient_methods, gradient_new,
                      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
PyTypeObject OstraLinearGradient_Type =
    pattern_kind_type("cairo.LinearGradient",
                      "LinearGradient(x0, y0, x1, y1, /)\n--\n\n"
                      "A gradient along the line from (x0, y0) to (x1, y1).",
                      &OstraGradient_Type, linear_gradient_methods, linear_gradient_new);
PyTypeObject OstraRadialGradient_Type =
    pattern_kind_type("cairo.RadialGradient",
                      "RadialGradient(cx0, cy0, radius0, cx1, cy1, radius1, /)\n--\n\n"
                      "A gradient between the circle around (cx0, cy0) of radius0 and the\n"
                      "circle around (cx1, cy1) of radius1.",
                      &OstraGradient_Type, radial_gradient_methods, radial_gradient_new);

namespace {

// The kinds that draw from an image, for which the matrix checks below matter. Solid colours,
// gradients and meshes are let through by those checks.
bool placed(cairo_pattern_type_t kind)
{
    return kind == CAIRO_PATTERN_TYPE_SURFACE || kind == CAIRO_PATTERN_TYPE_RASTER_SOURCE;
}

bool finite(const cairo_matrix_t &m)
{
    return std::isfinite(m.xx) && std::isfinite(m.yx) && std::isfinite(m.xy) &&
           std::isfinite(m.yy) && std::isfinite(m.x0) && std::isfinite(m.y0);
}

// Takes a copy, since cairo_matrix_invert() works in place. The second finite() is needed because
// a finite matrix can have an inverse that overflows: with xx = 1e-200, yy = 1 and x0 = 1e200, the
// inverse would need an x0 of -1e400, which becomes infinite.
bool finitely_invertible(cairo_matrix_t m)
{
    return finite(m) && cairo_matrix_invert(&m) == CAIRO_STATUS_SUCCESS && finite(m);
}

// Maps a surface's coordinates to its device pixels by scale and then offset: with a scale of 2
// and an offset of 10, x = 3 goes to 16.
cairo_matrix_t device_transform(cairo_surface_t *surface)
{
    double sx, sy, dx, dy;
    cairo_surface_get_device_scale(surface, &sx, &sy);
    cairo_surface_get_device_offset(surface, &dx, &dy);
    cairo_matrix_t transform;
    cairo_matrix_init(&transform, sx, 0, 0, sy, dx, dy);
    return transform;
}

// Returns false so that callers can set the exception and give their answer in one expression.
bool refuse_placement()
{
    PyErr_SetString(PyExc_ValueError,
                    "the pattern's matrix under the current transformation cannot be inverted "
                    "in double precision");
    return false;
}

} // namespace

// Returns false with ValueError set when the combined matrix of the source, the mask or the mask
// surface has no finite inverse. mask and mask_surface may both be null.
bool patterns_placeable(cairo_t *ctx, cairo_pattern_t *mask, cairo_surface_t *mask_surface)
{
    // Patterns in an error state are left out too, since their matrix says nothing useful.
    auto is_placed = [](cairo_pattern_t *pattern) {
        return pattern && placed(cairo_pattern_get_type(pattern)) &&
               cairo_pattern_status(pattern) == CAIRO_STATUS_SUCCESS;
    };
    cairo_pattern_t *source = cairo_get_source(ctx);
    // Every drawing passes here: most have none.
    if (!is_placed(source) && !is_placed(mask) && !mask_surface)
        return true;
    // cairo's composition: the source surface's device transform, the
    // pattern matrix, the inverse transformation, the target's inverse
    // device transform; the source's inverse transformation is the one of
    // when it was set, here taken as the current one.
    cairo_matrix_t user_from_device, target_inverse = device_transform(cairo_get_group_target(ctx));
    // Holds the current transformation, user to device, until the inversion below; only then does
    // the name fit.
    cairo_get_matrix(ctx, &user_from_device);
    // Both inverses are computed once, ahead of the loop, because each composition uses them. If
    // either does not exist no placement can be worked out, and the drawing is refused at once.
    if (cairo_matrix_invert(&user_from_device) != CAIRO_STATUS_SUCCESS ||
        cairo_matrix_invert(&target_inverse) != CAIRO_STATUS_SUCCESS)
        return refuse_placement();
    // composed comes in by value and is extended at both ends: the surface transform is applied
    // after it, the two inverses before it. With a target scale of 1, a transformation scale of 2,
    // an identity pattern matrix and a surface scale of 3, device x = 10 becomes 5 in user space
    // and 15 on the surface.
    auto composable = [&](cairo_matrix_t composed, cairo_surface_t *surface) {
        if (surface) {
            cairo_matrix_t surface_transform = device_transform(surface);
            cairo_matrix_multiply(&composed, &composed, &surface_transform);
        }
        cairo_matrix_multiply(&composed, &user_from_device, &composed);
        cairo_matrix_multiply(&composed, &target_inverse, &composed);
        return finitely_invertible(composed);
    };
    for (cairo_pattern_t *pattern : {source, mask}) {
        if (!is_placed(pattern))
            continue;
        cairo_matrix_t matrix;
        cairo_pattern_get_matrix(pattern, &matrix);
        cairo_surface_t *surface = nullptr;
        // A raster source has no surface to ask, so surface stays null and composable() leaves out
        // that step.
        if (cairo_pattern_get_type(pattern) == CAIRO_PATTERN_TYPE_SURFACE)
            cairo_pattern_get_surface(pattern, &surface);
        if (!composable(matrix, surface))
            return refuse_placement();
    }
    // A mask surface is placed by a translation, which inverts whenever
    // the rest does.
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    // Read from left to right: no mask surface passes, a composable one passes, and anything else
    // sets the exception and yields false.
    return !mask_surface || composable(identity, mask_surface) || refuse_placement();
}

// Asks by kind alone, so no pattern object is needed. Only the current transformation is judged;
// the pattern matrix and the surface transforms are left to patterns_placeable().
bool source_placeable(cairo_t *ctx, cairo_pattern_type_t pattern)
{
    if (!placed(pattern))
        return true;
    cairo_matrix_t ctm;
    cairo_get_matrix(ctx, &ctm);
    return finitely_invertible(ctm) || refuse_placement();
}

namespace {

// Indexed by cairo_pattern_type_t; later kinds fall back to cairo.Pattern.
PyTypeObject *const pattern_kind_types[] = {
    &OstraSolidPattern_Type,          // CAIRO_PATTERN_TYPE_SOLID
    &OstraSurfacePattern_Type,        // CAIRO_PATTERN_TYPE_SURFACE
    &OstraLinearGradient_Type,        // CAIRO_PATTERN_TYPE_LINEAR
    &OstraRadialGradient_Type,        // CAIRO_PATTERN_TYPE_RADIAL
    &OstraMeshPattern_Type,           // CAIRO_PATTERN_TYPE_MESH
    &OstraRasterSourcePattern_Type,   // CAIRO_PATTERN_TYPE_RASTER_SOURCE
};

PyTypeObject *pattern_type_for_kind(cairo_pattern_type_t kind)
{
    // The unsigned cast lets one comparison cover both ends: a negative kind turns into a huge
    // index. With six entries, 5 gives RasterSourcePattern and 6 falls back to cairo.Pattern.
    auto index = static_cast<unsigned>(kind);
    return index < std::size(pattern_kind_types) ? pattern_kind_types[index] : &OstraPattern_Type;
}

} // namespace

// The single way from a cairo pattern to a Python object, used by the constructors here and by
// other modules through the capsule. The caller's reference to pattern passes to the wrapper. The
// Python type is chosen by cairo's kind, so a linear pattern becomes a LinearGradient wherever it
// came from.
PyObject *OstraPattern_FromPattern(cairo_pattern_t *pattern, PyObject *base)
{
    PyObject *obj = wrap_handle<&OstraPattern::pattern, cairo_pattern_destroy>(
        pattern, cairo_pattern_status,
        [](cairo_pattern_t *p) { return pattern_type_for_kind(cairo_pattern_get_type(p)); });
    // base may be null. Otherwise the wrapper takes its own reference, which pattern_dealloc()
    // clears after the cairo pattern is gone. When wrapping failed, base is left untouched.
    if (obj)
        as_pattern(obj)->base = Py_XNewRef(base);
    return obj;
}
