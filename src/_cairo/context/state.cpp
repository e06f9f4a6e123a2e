// cairo.Context: the state stack and the drawing state kept in the context
// (source, line and fill parameters, dashes, transformation) and coordinate
// conversions.
#include "core/python.hpp"
#include "context/context.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "holding/hold_until_stable.hpp"
#include "holding/locks.hpp"
#include "patterns/pattern.hpp"
#include "surfaces/reach.hpp"
#include "surfaces/surface.hpp"
#include "surfaces/surface_life.hpp"
#include "values/enums.hpp"
#include "values/matrix.hpp"

#include <initializer_list>
#include <optional>
#include <span>

namespace {

// A context and its group target.
struct ContextAndTarget {
    // Slot 0 is the context. Slot 1 is its target, or null when the context is in an error state
    // and has no target worth locking.
    const void *held[2];

    std::span<const void *const> objects() const { return held; }
    bool too_many() const { return false; }
    // Compares the pointers slot by slot, so two readings are equal only while the context still
    // has the same target. A group pushed between two readings changes slot 1 and makes them
    // differ.
    bool operator==(const ContextAndTarget &) const = default;
};

} // namespace

// Locks ctx and the surface it currently draws to, and leaves both locked in held when it returns
// true. Callers must go by the return value, not by held.has_value(): after a failed first lock
// the optional still contains a Held, one that converts to false. The locks last until the caller
// resets or destroys held.
bool hold_with_target(std::optional<Held> &held, cairo_t *ctx)
{
    // Another thread may push or pop a group until the target is held too.
    auto read = [ctx] {
        // Asked for the group target of a failed context, cairo answers with an error surface that
        // is no real target. The status is therefore tested first, and null stands for "no
        // target".
        return ContextAndTarget{
            {ctx, cairo_status(ctx) == CAIRO_STATUS_SUCCESS ? cairo_get_group_target(ctx) : nullptr}};
    };
    // Most often the target's lock is free: it is taken without letting go
    // of the context (path building makes this call a hot one).
    held.emplace(ctx);
    if (!*held)
        return false;
    // The context is already held here, so a thread that respects its lock cannot swap the target
    // between this reading and the attempt to add it below.
    ContextAndTarget reached = read();
    // With a null target the context's lock is enough. Otherwise a successful try_add leaves both
    // locked, and a busy target falls through to the slower path.
    if (!reached.held[1] || held->try_add(reached.held[1]))
        return true;
    // Waiting for the target while keeping the context could deadlock with a thread that has the
    // target and wants the context. Once the context is let go its target may change, so reached
    // is only a first guess from here on, and read is passed along to renew it.
    held.reset();
    // Two objects are never too many, and no device is reached.
    return hold_until_stable(held, reached, read, {}, nothing_to_settle);
}

namespace {

// Saving copies references and links the copy to the target; restoring
// may release the last reference to a pattern, font or surface, whose
// finish can call back into Python.
PyObject *ostra_save(OstraContext *self, PyObject *)
{
    // The last template argument marks the call as brief, the same slot set_values fills from
    // Briefly. That fits a save, which only adds references and so cannot trigger a finish
    // callback.
    return context_call<false, Reads::state_stack, true>(self, cairo_save);
}

PyObject *ostra_restore(OstraContext *self, PyObject *)
{
    // The brief mark is left out here because dropping the popped state's references can run
    // Python code. Adding it for symmetry with save would break the rule stated at set_values.
    return context_call<false, Reads::state_stack>(self, cairo_restore);
}

// Calls a cairo setter with the parsed values converted to its parameter
// types (plain ints become cairo's enumerations here).
template <typename... P, typename... T>
void call_setter(void (*fn)(cairo_t *, P...), cairo_t *ctx, T... values)
{
    // P is deduced from the setter's own signature and T from the arguments, and the two packs
    // expand in step, so a wrong number of values does not compile. With cairo_set_operator and
    // the int 2, the call becomes fn(ctx, static_cast<cairo_operator_t>(2)), which is
    // CAIRO_OPERATOR_OVER; doubles pass through unchanged.
    fn(ctx, static_cast<P>(values)...);
}

// Parses format into values (which hold the defaults), calls Fn with them,
// then reads the status. Briefly: Fn never calls back into Python (it
// releases no pattern or font).
template <auto Fn, Reads What = Reads::state, bool Briefly = false, typename... T>
PyObject *set_values(OstraContext *self, PyObject *const *args, Py_ssize_t nargs,
                     parsing::format_of<T *...> format, T... values)
{
    // The addresses are those of this function's own by-value parameters, so an optional argument
    // that is not given keeps its default: set_source_rgba(1, 0, 0) leaves the fourth value at
    // 1.0. Parsing also comes before any hold, so Python code run by an argument's conversion
    // finds the context unlocked.
    if (!parse_args(args, nargs, format, &values...))
        return nullptr;
    return context_call<false, What, Briefly>(
        self, [&](cairo_t *ctx) { call_setter(Fn, ctx, values...); });
}

// The same for an enumerated setting, refusing values past its last member:
// cairo stores any value but aborts the process when a back-end meets one it
// does not know (operators while drawing; line caps, joins and fill rules in
// PDF, PostScript and SVG output; antialiasing in scripts).
template <auto Fn, int Last>
PyObject *set_enum(OstraContext *self, PyObject *const *args, Py_ssize_t nargs,
                   parsing::Format<int *> format, const char *setting, int value = 0)
{
    // The default in value matters only for a format with an optional argument, such as "|i" in
    // set_antialias. With a required "i" it is overwritten or the call fails here.
    if (!parse_args(args, nargs, format, &value))
        return nullptr;
    // The test relies on the enumeration running from 0 to Last without gaps. For the fill rule
    // Last is 1, so 0 and 1 pass while -1 and 2 raise "invalid fill rule 2" and the like. It runs
    // before the context is touched, so a refused value leaves the old setting in place.
    if (value < 0 || value > Last) {
        PyErr_Format(PyExc_ValueError, "invalid %s %d", setting, value);
        return nullptr;
    }
    return context_call(self, [value](cairo_t *ctx) { call_setter(Fn, ctx, value); });
}

// Fn's answer on the held context; false with an exception set when the
// context cannot be held.
template <auto Fn>
bool read_held(OstraContext *self, Answer<Fn> *answer)
{
    // The lock lasts for this function only, so callers build their Python result after it is
    // released. The context's status is not looked at: on a context in an error state the caller
    // gets whatever cairo's getter answers, not an exception.
    BriefHeld held(self->ctx);
    if (held)
        *answer = Fn(self->ctx);
    // On false, *answer has not been written. Callers pass uninitialised variables, so they must
    // test this result before they read the answer.
    return static_cast<bool>(held);
}

template <auto Fn, PyTypeObject *Type>
PyObject *get_enum(OstraContext *self)
{
    Answer<Fn> value;
    // The conditional keeps value from being read when the hold failed; in that case the exception
    // is already set and null passes it on.
    return read_held<Fn>(self, &value) ? int_enum_create(Type, value) : nullptr;
}

template <double (*Fn)(cairo_t *)>
PyObject *get_double(OstraContext *self)
{
    double value;
    // The same pattern as get_enum, with a Python float as the result.
    return read_held<Fn>(self, &value) ? PyFloat_FromDouble(value) : nullptr;
}

// Runs one of cairo's coordinate conversions, which read x and y and write the results back to the
// same variables. With a matrix that scales by 2 and then moves by (10, 10), user_to_device turns
// (3, 4) into (16, 18), while user_to_device_distance skips the move and gives (6, 8).
template <void (*Fn)(cairo_t *, double *, double *)>
PyObject *convert(OstraContext *self, PyObject *const *args, Py_ssize_t nargs,
                  parsing::Format<double *, double *> format)
{
    double x, y;
    if (!parse_args(args, nargs, format, &x, &y))
        return nullptr;
    cairo_status_t status;
    // The status is copied under the same hold as the conversion, so it belongs to this call and
    // not to something another thread did to the context afterwards.
    if (!with_context_held<Reads::device_space>(self->ctx, [&](cairo_t *ctx) {
            Fn(ctx, &x, &y);
            status = cairo_status(ctx);
        }))
        return nullptr;
    // On a context in an error state cairo returns without writing x and y, so they would still
    // hold the caller's input. Raising first keeps unconverted numbers from being returned as a
    // result.
    if (raise_if_failed(status))
        return nullptr;
    return float_pair(x, y);
}

// Shared by transform, which combines the given matrix with the current one, and set_matrix, which
// replaces the current one. A matrix that cannot be inverted puts the context in an error state.
template <void (*Fn)(cairo_t *, const cairo_matrix_t *)>
PyObject *apply_matrix(OstraContext *self, PyObject *const *args, Py_ssize_t nargs,
                       parsing::Format<PyTypeObject *, PyObject **> format)
{
    PyObject *matrix = nullptr;
    // The "O!" format takes two arguments, the required type and then the place for the object.
    // The object is borrowed from the caller's arguments, which keep it alive during the call.
    if (!parse_args(args, nargs, format, &OstraMatrix_Type, &matrix))
        return nullptr;
    // The numbers are copied out of the Matrix before the context is locked, so the lambda works
    // on this local copy and needs no access to the Python object.
    cairo_matrix_t value = OstraMatrix_Read(matrix);
    // Setting or multiplying the matrix calls nothing back: a brief hold, as
    // translate, scale and rotate take.
    return context_call<false, Reads::device_space, true>(self,
                                                          [&value](cairo_t *ctx) { Fn(ctx, &value); });
}

// A zeroed array of n doubles, or null with the memory error set.
PyMemBuffer<double> alloc_doubles(Py_ssize_t n)
{
    // PyMem_Calloc returns a non-null pointer even for zero elements, so null here means only that
    // memory ran out. Empty dash lists depend on this, as both dash methods take null for a
    // failure. The buffer frees itself when its owner goes out of scope.
    PyMemBuffer<double> array(static_cast<double *>(PyMem_Calloc(n, sizeof(double))));
    if (!array)
        PyErr_NoMemory();
    return array;
}

PyObject *ostra_set_source(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *pattern;
    if (!parse_args(args, nargs, "O!:Context.set_source", &OstraPattern_Type, &pattern))
        return nullptr;
    // The handle is borrowed from the Pattern, which the arguments keep alive until the method
    // returns. cairo_set_source then takes a reference of its own, so the Python object may go
    // away later.
    cairo_pattern_t *source = reinterpret_cast<OstraPattern *>(pattern)->pattern;
    cairo_status_t status;
    {
        Held held(self->ctx);
        // The second test is reached only with the lock held, because || stops at the first true
        // operand. Each refusal returns null, so it has to come with an exception set.
        if (!held || !source_placeable(self->ctx, cairo_pattern_get_type(source)))
            return nullptr;
        cairo_set_source(self->ctx, source);
        // The status is copied before the scope ends and releases the lock; the exception, if any,
        // is raised afterwards from the copy.
        status = cairo_status(self->ctx);
    }
    return none_or_raise(status);
}

PyObject *ostra_set_source_rgb(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    // Not marked brief: a new colour replaces the old source, and releasing that pattern may drop
    // its last reference and call back into Python. The same goes for set_source_rgba.
    return set_values<cairo_set_source_rgb>(self, args, nargs, "ddd:Context.set_source_rgb", 0.0,
                                            0.0, 0.0);
}

PyObject *ostra_set_source_rgba(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return set_values<cairo_set_source_rgba>(self, args, nargs, "ddd|d:Context.set_source_rgba",
                                             0.0, 0.0, 0.0, 1.0);
}

PyObject *ostra_set_source_surface(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *surface;
    double x = 0.0, y = 0.0;
    if (!parse_args(args, nargs, "O!|dd:Context.set_source_surface", &OstraSurface_Type, &surface,
                    &x, &y))
        return nullptr;
    cairo_surface_t *source = reinterpret_cast<OstraSurface *>(surface)->surface;
    cairo_status_t status;
    {
        cairo_t *ctx = self->ctx;
        // Collects the context, the source and the further objects that using the source touches.
        // What a surface reaches can change while no lock is held, so hold_until_stable is given
        // this lambda to take the reading again.
        auto read = [ctx, source] {
            ContextAndSurface reading{ctx, source};
            reach_through(source, reading.through, false);
            return reading;
        };
        // Whether a tee, script surface or sub-surface counts as finished is
        // read from its primary, target or parent.
        ContextAndSurface reached{ctx, source};
        // Declared in this scope so that the locks cover the checks, the cairo call and the
        // reading of the status, and are dropped before anything is raised.
        std::optional<Held> held;
        // The order matters: the locks come first, since another thread could finish the surface
        // between an unlocked check and its use. The three refusals follow and leave the context's
        // old source unchanged.
        if (!hold_until_stable(held, reached, read, {.too_many_message = too_many_reached_message},
                               nothing_to_settle) ||
            surface_refused_as_finished(source) || surface_refused_as_source(source) ||
            !source_placeable(self->ctx, CAIRO_PATTERN_TYPE_SURFACE))
            return nullptr;
        // cairo wraps the surface in a new pattern shifted so that its origin lies at (x, y). With
        // x = 10 and y = 20, drawing at user point (10, 20) picks up the surface's point (0, 0).
        cairo_set_source_surface(self->ctx, source, x, y);
        status = cairo_status(self->ctx);
    }
    return none_or_raise(status);
}

PyObject *ostra_get_source(OstraContext *self, PyObject *)
{
    // On a context in an error state cairo makes a new pattern in error that
    // the caller owns; only the context's own source needs our reference,
    // taken before another thread can replace it.
    cairo_pattern_t *source;
    if (!with_held(self->ctx, [&source](cairo_t *ctx) {
            bool owned = cairo_status(ctx) != CAIRO_STATUS_SUCCESS;
            source = cairo_get_source(ctx);
            if (!owned)
                cairo_pattern_reference(source);
        }))
        return nullptr;
    // By now source carries one reference that belongs to this call, whether cairo made the
    // pattern or the lambda added the reference, so it stays valid although the context is no
    // longer held.
    return OstraPattern_FromPattern(source, nullptr);
}

PyObject *ostra_set_operator(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    // The second template argument is the highest value accepted, so it has to follow if operators
    // are added after HSL_LUMINOSITY. That member is 28, so 29 raises ValueError.
    return set_enum<cairo_set_operator, CAIRO_OPERATOR_HSL_LUMINOSITY>(
        self, args, nargs, "i:Context.set_operator", "operator");
}

PyObject *ostra_get_operator(OstraContext *self, PyObject *)
{
    return get_enum<cairo_get_operator, &OstraOperator_Type>(self);
}

PyObject *ostra_set_antialias(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    // The bar in "|i" makes the argument optional; calling set_antialias() uses set_enum's default
    // of 0, which is CAIRO_ANTIALIAS_DEFAULT.
    return set_enum<cairo_set_antialias, CAIRO_ANTIALIAS_BEST>(
        self, args, nargs, "|i:Context.set_antialias", "antialias");
}

PyObject *ostra_get_antialias(OstraContext *self, PyObject *)
{
    return get_enum<cairo_get_antialias, &OstraAntialias_Type>(self);
}

PyObject *ostra_set_fill_rule(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return set_enum<cairo_set_fill_rule, CAIRO_FILL_RULE_EVEN_ODD>(
        self, args, nargs, "i:Context.set_fill_rule", "fill rule");
}

PyObject *ostra_get_fill_rule(OstraContext *self, PyObject *)
{
    return get_enum<cairo_get_fill_rule, &OstraFillRule_Type>(self);
}

PyObject *ostra_set_line_cap(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    // The caps run from butt (0) through round (1) to square (2), so 3 is the first value refused.
    return set_enum<cairo_set_line_cap, CAIRO_LINE_CAP_SQUARE>(
        self, args, nargs, "i:Context.set_line_cap", "line cap");
}

PyObject *ostra_get_line_cap(OstraContext *self, PyObject *)
{
    return get_enum<cairo_get_line_cap, &OstraLineCap_Type>(self);
}

PyObject *ostra_set_line_join(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return set_enum<cairo_set_line_join, CAIRO_LINE_JOIN_BEVEL>(
        self, args, nargs, "i:Context.set_line_join", "line join");
}

PyObject *ostra_get_line_join(OstraContext *self, PyObject *)
{
    return get_enum<cairo_get_line_join, &OstraLineJoin_Type>(self);
}

PyObject *ostra_set_line_width(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    // Brief is allowed because cairo only stores a number and releases no object. The 0.0 just
    // gives the parser a variable to fill; the argument is required, so that default never reaches
    // cairo.
    return set_values<cairo_set_line_width, Reads::state, true>(self, args, nargs, "d:Context.set_line_width", 0.0);
}

PyObject *ostra_get_line_width(OstraContext *self, PyObject *)
{
    return get_double<cairo_get_line_width>(self);
}

PyObject *ostra_set_miter_limit(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return set_values<cairo_set_miter_limit, Reads::state, true>(self, args, nargs, "d:Context.set_miter_limit", 0.0);
}

PyObject *ostra_get_miter_limit(OstraContext *self, PyObject *)
{
    return get_double<cairo_get_miter_limit>(self);
}

PyObject *ostra_set_tolerance(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    // Parsed by hand and not through set_values, because the NaN test has to stand between the
    // parsing and the cairo call.
    double tolerance;
    if (!parse_args(args, nargs, "d:Context.set_tolerance", &tolerance))
        return nullptr;
    // cairo's lower bound lets NaN through, and flattening curves with it
    // crashes.
    if (std::isnan(tolerance)) {
        PyErr_SetString(PyExc_ValueError, "tolerance must not be NaN");
        return nullptr;
    }
    return context_call(self, [tolerance](cairo_t *ctx) { cairo_set_tolerance(ctx, tolerance); });
}

PyObject *ostra_get_tolerance(OstraContext *self, PyObject *)
{
    return get_double<cairo_get_tolerance>(self);
}

PyObject *ostra_set_hairline(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *flag;
    // Only a real bool gets past this check; 1, 0 or None raise TypeError. Since Python has a
    // single True object, the pointer comparison below is enough to read the value.
    if (!parse_args(args, nargs, "O!:Context.set_hairline", &PyBool_Type, &flag))
        return nullptr;
    bool on = flag == Py_True;
    return context_call(self, [on](cairo_t *ctx) { cairo_set_hairline(ctx, on); });
}

PyObject *ostra_get_hairline(OstraContext *self, PyObject *)
{
    return bool_if_success<cairo_get_hairline>(self);
}

PyObject *ostra_set_dash(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *dashes;
    double offset = 0.0;
    if (!parse_args(args, nargs, "O|d:Context.set_dash", &dashes, &offset))
        return nullptr;
    // A list or tuple comes back as itself with a new reference, while another iterable is first
    // copied into a list. So for a list argument the loop below reads the caller's live object.
    Ref sequence(PySequence_Fast(dashes, "first argument must be a sequence"));
    if (!sequence)
        return nullptr;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence.get());
    // cairo takes the count as an int. The largest accepted length is 2147483647, so the cast at
    // the cairo call cannot change the number.
    if (n >= (Py_ssize_t{1} << 31)) {
        PyErr_SetString(PyExc_ValueError, "dash sequence too large");
        return nullptr;
    }
    PyMemBuffer<double> array = alloc_doubles(n);
    if (!array)
        return nullptr;
    // n was fixed before the loop. If the list shrinks meanwhile, the missing item raises
    // IndexError and the call ends with the old dashes in place; items added later are ignored.
    // Converting an item may itself run Python code that changes the list.
    for (Py_ssize_t i = 0; i < n; i++) {
        // A new reference: another thread may shrink a list while we read it.
        Ref item(PySequence_GetItem(sequence.get(), i));
        if (!item)
            return nullptr;
        double value = PyFloat_AsDouble(item.get());
        // PyFloat_AsDouble returns -1.0 on failure, but -1.0 can also be a real item, so only a
        // pending exception tells the two apart.
        if (value == -1.0 && PyErr_Occurred())
            return nullptr;
        array[i] = value;
    }
    // The context is locked only after each item has been converted. cairo copies the array, so
    // the buffer may be freed on return. With dashes [4, 2] and offset 1, a stroke starts with 3
    // units on and then 2 off. A negative length, or lengths that are all zero, put the context in
    // an error state.
    return context_call(self, [&](cairo_t *ctx) {
        cairo_set_dash(ctx, array.get(), static_cast<int>(n), offset);
    });
}

PyObject *ostra_get_dash(OstraContext *self, PyObject *)
{
    // The count and the copy under one hold: another thread may set a
    // longer list in between.
    Held held(self->ctx);
    if (!held)
        return nullptr;
    int n = cairo_get_dash_count(self->ctx);
    if (n < 0) {
        PyErr_SetString(PyExc_RuntimeError, "invalid dash return");
        return nullptr;
    }
    // The buffer is sized from the count read under this same hold, and cairo_get_dash writes that
    // many lengths without being told the size. An undashed context gives n = 0, and the result is
    // ((), 0.0).
    PyMemBuffer<double> array = alloc_doubles(n);
    if (!array)
        return nullptr;
    // cairo leaves the offset untouched on a context in an error state.
    double offset = 0.0;
    cairo_get_dash(self->ctx, array.get(), &offset);
    // The numbers are now in local storage, so the context is given back before Python objects are
    // made. Both error returns above leave it to the destructor.
    held.release();
    Ref dashes(PyTuple_New(n));
    if (!dashes)
        return nullptr;
    for (int i = 0; i < n; i++) {
        PyObject *item = PyFloat_FromDouble(array[i]);
        if (!item)
            return nullptr;
        // PyTuple_SET_ITEM takes over the reference to item, so it must not be released here. If a
        // later float cannot be made, Ref frees the tuple together with the items already stored.
        PyTuple_SET_ITEM(dashes.get(), i, item);
    }
    // The "O" adds its own reference to the tuple, and Ref drops the first one on return. Dashes
    // [4, 2] with offset 1 come back as ((4.0, 2.0), 1.0).
    return Py_BuildValue("(Od)", dashes.get(), offset);
}

PyObject *ostra_get_dash_count(OstraContext *self, PyObject *)
{
    int count;
    return read_held<cairo_get_dash_count>(self, &count) ? PyLong_FromLong(count) : nullptr;
}

PyObject *ostra_translate(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    // A new transformation applies to user coordinates before the ones already in place. Starting
    // from the identity, translate(10, 0) followed by scale(2, 2) puts user point (3, 0) at device
    // (16, 0), not (26, 0).
    return set_values<cairo_translate, Reads::device_space, true>(self, args, nargs,
                                                            "dd:Context.translate", 0.0, 0.0);
}

PyObject *ostra_scale(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    // A factor of 0 would give a matrix without an inverse; cairo refuses it and puts the context
    // in an error state.
    return set_values<cairo_scale, Reads::device_space, true>(self, args, nargs, "dd:Context.scale", 0.0,
                                                        0.0);
}

PyObject *ostra_rotate(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    // From the identity, an angle of pi/2 takes user point (1, 0) to device (0, 1): positive
    // angles turn the x axis towards the y axis.
    return set_values<cairo_rotate, Reads::device_space, true>(self, args, nargs, "d:Context.rotate",
                                                         0.0);
}

PyObject *ostra_transform(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return apply_matrix<cairo_transform>(self, args, nargs, "O!:Context.transform");
}

PyObject *ostra_set_matrix(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return apply_matrix<cairo_set_matrix>(self, args, nargs, "O!:Context.set_matrix");
}

PyObject *ostra_get_matrix(OstraContext *self, PyObject *)
{
    cairo_matrix_t matrix;
    // The matrix is copied into a local under the hold and wrapped afterwards. On a context in an
    // error state cairo fills in the identity, so the local is set whenever the hold succeeds.
    if (!with_held(self->ctx, [&matrix](cairo_t *ctx) { cairo_get_matrix(ctx, &matrix); }))
        return nullptr;
    return OstraMatrix_FromMatrix(&matrix);
}

PyObject *ostra_identity_matrix(OstraContext *self, PyObject *)
{
    return context_call<false, Reads::device_space, true>(self, cairo_identity_matrix);
}

PyObject *ostra_user_to_device(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    return convert<cairo_user_to_device>(self, args, nargs, "dd:Context.user_to_device");
}

PyObject *ostra_user_to_device_distance(OstraContext *self, PyObject *const *args,
                                        Py_ssize_t nargs)
{
    return convert<cairo_user_to_device_distance>(self, args, nargs,
                                                  "dd:Context.user_to_device_distance");
}

PyObject *ostra_device_to_user(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    // The inverse of user_to_device: with the matrix that scales by 2 and moves by (10, 10),
    // device (16, 18) comes back as (3, 4).
    return convert<cairo_device_to_user>(self, args, nargs, "dd:Context.device_to_user");
}

PyObject *ostra_device_to_user_distance(OstraContext *self, PyObject *const *args,
                                        Py_ssize_t nargs)
{
    return convert<cairo_device_to_user_distance>(self, args, nargs,
                                                  "dd:Context.device_to_user_distance");
}

} // namespace

std::span<const PyMethodDef> context_state_methods()
{
    // Static, so the returned span stays valid after the call. Each helper has to match its
    // function's signature: method_noargs for (self, unused) and method_fast for an argument array
    // with a count. Each docstring starts with a signature line closed by "--" and a blank line,
    // which CPython splits off as the text signature; without it introspection loses the
    // parameters.
    static const PyMethodDef methods[] = {
        method_noargs("save", ostra_save,
                      "save($self, /)\n--\n\n"
                      "Push a copy of the drawing state on the context's state stack."),
        method_noargs("restore", ostra_restore,
                      "restore($self, /)\n--\n\n"
                      "Pop the drawing state last pushed by save() and make it current."),
        method_fast("set_source", ostra_set_source,
                    "set_source($self, source, /)\n--\n\n"
                    "Set the Pattern source as the source for drawing."),
        method_fast("set_source_rgb", ostra_set_source_rgb,
                    "set_source_rgb($self, red, green, blue, /)\n--\n\n"
                    "Set an opaque colour as the source; components are from 0 to 1."),
        method_fast("set_source_rgba", ostra_set_source_rgba,
                    "set_source_rgba($self, red, green, blue, alpha=1.0, /)\n--\n\n"
                    "Set a colour with opacity alpha as the source; components are from 0 to 1."),
        method_fast("set_source_surface", ostra_set_source_surface,
                    "set_source_surface($self, surface, x=0.0, y=0.0, /)\n--\n\n"
                    "Set surface as the source, its origin placed at (x, y) in user space."),
        method_noargs("get_source", ostra_get_source,
                      "get_source($self, /)\n--\n\n"
                      "Return the current source as a Pattern."),
        method_fast("set_operator", ostra_set_operator,
                    "set_operator($self, op, /)\n--\n\n"
                    "Set the compositing Operator of drawing operations.\n"
                    "\n"
                    "Raise ValueError for a value that is no Operator."),
        method_noargs("get_operator", ostra_get_operator,
                      "get_operator($self, /)\n--\n\n"
                      "Return the current compositing Operator."),
        method_fast("set_antialias", ostra_set_antialias,
                    "set_antialias($self, antialias=0, /)\n--\n\n"
                    "Set the Antialias mode of shapes (not text); 0 is Antialias.DEFAULT.\n"
                    "\n"
                    "Raise ValueError for a value that is no Antialias."),
        method_noargs("get_antialias", ostra_get_antialias,
                      "get_antialias($self, /)\n--\n\n"
                      "Return the current shape Antialias mode."),
        method_fast("set_fill_rule", ostra_set_fill_rule,
                    "set_fill_rule($self, fill_rule, /)\n--\n\n"
                    "Set the FillRule used by fill() and clip().\n"
                    "\n"
                    "Raise ValueError for a value that is no FillRule."),
        method_noargs("get_fill_rule", ostra_get_fill_rule,
                      "get_fill_rule($self, /)\n--\n\n"
                      "Return the current FillRule."),
        method_fast("set_line_cap", ostra_set_line_cap,
                    "set_line_cap($self, line_cap, /)\n--\n\n"
                    "Set the LineCap drawn at the ends of stroked lines.\n"
                    "\n"
                    "Raise ValueError for a value that is no LineCap."),
        method_noargs("get_line_cap", ostra_get_line_cap,
                      "get_line_cap($self, /)\n--\n\n"
                      "Return the current LineCap."),
        method_fast("set_line_join", ostra_set_line_join,
                    "set_line_join($self, line_join, /)\n--\n\n"
                    "Set the LineJoin drawn where stroked segments meet.\n"
                    "\n"
                    "Raise ValueError for a value that is no LineJoin."),
        method_noargs("get_line_join", ostra_get_line_join,
                      "get_line_join($self, /)\n--\n\n"
                      "Return the current LineJoin."),
        method_fast("set_line_width", ostra_set_line_width,
                    "set_line_width($self, width, /)\n--\n\n"
                    "Set the stroke width in user space, read when stroking."),
        method_noargs("get_line_width", ostra_get_line_width,
                      "get_line_width($self, /)\n--\n\n"
                      "Return the current line width."),
        method_fast("set_miter_limit", ostra_set_miter_limit,
                    "set_miter_limit($self, limit, /)\n--\n\n"
                    "Set the ratio past which a mitered join is drawn beveled."),
        method_noargs("get_miter_limit", ostra_get_miter_limit,
                      "get_miter_limit($self, /)\n--\n\n"
                      "Return the current miter limit."),
        method_fast("set_tolerance", ostra_set_tolerance,
                    "set_tolerance($self, tolerance, /)\n--\n\n"
                    "Set the maximum error, in device pixels, of flattening curves.\n"
                    "\n"
                    "Raise ValueError for NaN."),
        method_noargs("get_tolerance", ostra_get_tolerance,
                      "get_tolerance($self, /)\n--\n\n"
                      "Return the current tolerance."),
        method_fast("set_hairline", ostra_set_hairline,
                    "set_hairline($self, set_hairline, /)\n--\n\n"
                    "With True, stroke lines one device pixel wide whatever the line width;\n"
                    "the argument must be a bool."),
        method_noargs("get_hairline", ostra_get_hairline,
                      "get_hairline($self, /)\n--\n\n"
                      "Return whether hairline stroking is on."),
        method_fast("set_dash", ostra_set_dash,
                    "set_dash($self, dashes, offset=0.0, /)\n--\n\n"
                    "Set the dash pattern: dashes is a sequence of on and off lengths,\n"
                    "offset where in it stroking starts; an empty sequence turns dashing off."),
        method_noargs("get_dash", ostra_get_dash,
                      "get_dash($self, /)\n--\n\n"
                      "Return (dashes, offset), the dash lengths as a tuple and the offset."),
        method_noargs("get_dash_count", ostra_get_dash_count,
                      "get_dash_count($self, /)\n--\n\n"
                      "Return the number of lengths in the dash pattern, 0 if not dashed."),
        method_fast("translate", ostra_translate,
                    "translate($self, tx, ty, /)\n--\n\n"
                    "Move the user-space origin by (tx, ty)."),
        method_fast("scale", ostra_scale,
                    "scale($self, sx, sy, /)\n--\n\n"
                    "Scale the user-space axes by sx and sy."),
        method_fast("rotate", ostra_rotate,
                    "rotate($self, angle, /)\n--\n\n"
                    "Rotate the user-space axes by angle radians."),
        method_fast("transform", ostra_transform,
                    "transform($self, matrix, /)\n--\n\n"
                    "Apply the Matrix matrix to the user-space axes, after the current one."),
        method_fast("set_matrix", ostra_set_matrix,
                    "set_matrix($self, matrix, /)\n--\n\n"
                    "Set the Matrix from user space to device space."),
        method_noargs("get_matrix", ostra_get_matrix,
                      "get_matrix($self, /)\n--\n\n"
                      "Return a copy of the current Matrix from user space to device space."),
        method_noargs("identity_matrix", ostra_identity_matrix,
                      "identity_matrix($self, /)\n--\n\n"
                      "Reset the transformation so user space is device space."),
        method_fast("user_to_device", ostra_user_to_device,
                    "user_to_device($self, x, y, /)\n--\n\n"
                    "Return the point (x, y) in user space as (x, y) in device space."),
        method_fast("user_to_device_distance", ostra_user_to_device_distance,
                    "user_to_device_distance($self, dx, dy, /)\n--\n\n"
                    "Return the distance (dx, dy) in user space in device space,\n"
                    "without the translation."),
        method_fast("device_to_user", ostra_device_to_user,
                    "device_to_user($self, x, y, /)\n--\n\n"
                    "Return the point (x, y) in device space as (x, y) in user space."),
        method_fast("device_to_user_distance", ostra_device_to_user_distance,
                    "device_to_user_distance($self, dx, dy, /)\n--\n\n"
                    "Return the distance (dx, dy) in device space in user space,\n"
                    "without the translation."),
    };
    // The span takes its length from the array, so a new entry needs no count changed. The table
    // has no null entry at its end, and readers must stop at the span's length.
    return methods;
}
