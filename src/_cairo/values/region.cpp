// cairo.RectangleInt, an integer rectangle held by value, and cairo.Region,
// a set of pixels with its set algebra.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "values/enums.hpp"
#include "values/region.hpp"

#include <cstddef>
#include <optional>

namespace {

// The cast is unchecked: callers pass the self of a slot, or an object that has already passed
// PyObject_TypeCheck or an "O!" argument.
OstraRectangleInt *as_rectangle(PyObject *obj)
{
    return reinterpret_cast<OstraRectangleInt *>(obj);
}

OstraRegion *as_region(PyObject *obj)
{
    return reinterpret_cast<OstraRegion *>(obj);
}

// Both types compare by value and only for == and !=; any other operator is
// refused whatever the other operand.
template <PyTypeObject *Type, typename Equal>
PyObject *value_richcompare(PyObject *a, PyObject *b, int op, Equal &&equal)
{
    // The operator is tested before the operand, so rectangle < 5 raises TypeError here and does
    // not reach the NotImplemented path below.
    if (op != Py_EQ && op != Py_NE) {
        PyErr_SetString(PyExc_TypeError, "Only support testing for == or !=");
        return nullptr;
    }
    // Python calls the slot with its own instance as a, so only b can be foreign. NotImplemented
    // lets Python try b's comparison and then fall back to identity, which makes == with an
    // unrelated object False instead of an error.
    if (!PyObject_TypeCheck(b, Type))
        Py_RETURN_NOTIMPLEMENTED;
    // equal must answer exactly 1 or 0, or a negative number with an exception set, because the
    // last line compares the answer with a bool.
    int result = equal(a, b);
    if (result < 0)
        return nullptr;
    // For equal operands result is 1: == gives 1 == 1, True, and != gives 1 == 0, False. For
    // unequal ones result is 0: == gives 0 == 1, False, and != gives 0 == 0, True.
    return PyBool_FromLong(result == (op == Py_EQ));
}

// --- RectangleInt ------------------------------------------------------------

PyObject *rectangle_int_new(PyTypeObject *, PyObject *args, PyObject *kwargs)
{
    static const char *const keywords[] = {"x", "y", "width", "height", nullptr};
    // The zeros are the defaults of the optional arguments: RectangleInt(3, height=5) keeps y and
    // width at 0.
    cairo_rectangle_int_t rectangle{0, 0, 0, 0};
    if (!parse_tuple_keywords(args, kwargs, "|iiii:RectangleInt.__new__", keywords, &rectangle.x,
                              &rectangle.y, &rectangle.width, &rectangle.height))
        return nullptr;
    return OstraRectangleInt_FromRectangleInt(&rectangle);
}

// The rectangle lies inside the object and owns nothing, so giving the memory back through
// tp_free, the counterpart of tp_alloc, is the whole release.
void rectangle_int_dealloc(PyObject *self)
{
    Py_TYPE(self)->tp_free(self);
}

PyObject *rectangle_int_repr(PyObject *self)
{
    const cairo_rectangle_int_t &r = as_rectangle(self)->rectangle_int;
    return PyUnicode_FromFormat("cairo.RectangleInt(x=%d, y=%d, width=%d, height=%d)", r.x, r.y,
                                r.width, r.height);
}

PyObject *rectangle_int_richcompare(PyObject *a, PyObject *b, int op)
{
    // The four fields are compared, not the area covered: two rectangles of zero width at
    // different x are unequal although both cover nothing.
    return value_richcompare<&OstraRectangleInt_Type>(a, b, op, [](PyObject *x, PyObject *y) {
        const cairo_rectangle_int_t &r = as_rectangle(x)->rectangle_int;
        const cairo_rectangle_int_t &s = as_rectangle(y)->rectangle_int;
        return r.x == s.x && r.y == s.y && r.width == s.width && r.height == s.height ? 1 : 0;
    });
}

// Builds one attribute descriptor. The offset is counted from the start of the Python object, so
// the place of rectangle_int in the record is added to the field's place in the cairo struct: with
// 4-byte ints, width lies 8 bytes past the start of rectangle_int. The 0 flag leaves the attribute
// writable.
PyMemberDef member(const char *name, Py_ssize_t offset, const char *doc)
{
    return {name, Py_T_INT,
            static_cast<Py_ssize_t>(offsetof(OstraRectangleInt, rectangle_int)) + offset, 0, doc};
}

PyMemberDef rectangle_int_members[] = {
    member("x", offsetof(cairo_rectangle_int_t, x), "X coordinate of the left side of the rectangle"),
    member("y", offsetof(cairo_rectangle_int_t, y),
           "Y coordinate of the the top side of the rectangle"),
    member("width", offsetof(cairo_rectangle_int_t, width), "width of the rectangle"),
    member("height", offsetof(cairo_rectangle_int_t, height), "height of the rectangle"),
    {nullptr, 0, 0, 0, nullptr},
};

// --- Region --------------------------------------------------------------------

constexpr const char *region_argument_message =
    "argument must be a RectangleInt or a sequence of RectangleInt.";

// A region from any iterable of rectangles; null with an exception set.
cairo_region_t *region_from_sequence(PyObject *arg)
{
    // A list or tuple comes back as itself with a new reference, and any other iterable is first
    // collected into a list. Something that cannot be iterated raises TypeError with the given
    // message.
    Ref sequence(PySequence_Fast(arg, region_argument_message));
    if (!sequence)
        return nullptr;
    Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
    // cairo takes the count as an int, so 2147483647 is the largest accepted. Testing before the
    // allocation also makes the narrowing cast at the end exact.
    if (count >= Py_ssize_t{1} << 31) {
        PyErr_SetString(PyExc_ValueError, "sequence too large");
        return nullptr;
    }
    PyMemBuffer<cairo_rectangle_int_t> rectangles(static_cast<cairo_rectangle_int_t *>(
        PyMem_Calloc(static_cast<size_t>(count), sizeof(cairo_rectangle_int_t))));
    // PyMem_Calloc returns a non-null pointer even for zero items, so null here means lack of
    // memory and an empty sequence goes on to make an empty region.
    if (!rectangles) {
        PyErr_NoMemory();
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < count; i++) {
        // A new reference: another thread may shrink a shared list meanwhile.
        Ref item(PySequence_GetItem(sequence.get(), i));
        // A null item, as when the list has become shorter than count, is reported with the same
        // TypeError as an item of the wrong type.
        if (!item || !PyObject_TypeCheck(item.get(), &OstraRectangleInt_Type)) {
            PyErr_SetString(PyExc_TypeError, "Must be RectangleInt");
            return nullptr;
        }
        rectangles[i] = as_rectangle(item.get())->rectangle_int;
    }
    // cairo copies the rectangles, so the buffer is needed only until this call returns. They may
    // overlap, since the region is their union. An error comes back as the status of the region,
    // which OstraRegion_FromRegion checks.
    return cairo_region_create_rectangles(rectangles.get(), static_cast<int>(count));
}

PyObject *region_new(PyTypeObject *, PyObject *args, PyObject *)
{
    PyObject *arg = nullptr;
    cairo_region_t *region = nullptr;
    // The single-rectangle form is tried first. A call without arguments succeeds here too and
    // leaves arg null, so the sequence branch below is reached only with an argument that is no
    // RectangleInt, or with too many arguments.
    if (parse_tuple(args, "|O!:Region.__new__", &OstraRectangleInt_Type, &arg)) {
        if (arg)
            region = cairo_region_create_rectangle(&as_rectangle(arg)->rectangle_int);
    } else {
        // The failed first parse has set an exception, which must go before other Python calls are
        // made for the second attempt.
        PyErr_Clear();
        if (!parse_tuple(args, "|O:Region.__new__", &arg)) {
            PyErr_SetString(PyExc_TypeError, region_argument_message);
            return nullptr;
        }
        region = region_from_sequence(arg);
        if (!region)
            return nullptr;
    }
    // Still null only when no argument was given, as the sequence branch has returned on failure.
    if (!region)
        region = cairo_region_create();
    return OstraRegion_FromRegion(region);
}

// How long a cairo call on a region can take: detaching the thread state
// costs more than the calls that read a count, the extents or one rectangle,
// or search the rectangles for a point; only the calls whose work grows with
// the region detach.
enum class Length { brief, growing };

// Runs fn(region) on the held region and returns its result; nothing (an
// exception set) when it cannot be held.
template <Length Cost, typename F>
auto region_call(OstraRegion *self, F &&fn) -> std::optional<decltype(fn(self->region))>
{
    // fn gets the bare cairo pointer and, for Length::growing, runs without an attached thread
    // state, so it must not touch Python objects. It must also return a value, because the result
    // is stored in a std::optional.
    cairo_region_t *region = self->region;
    Held held(region);
    if (!held)
        return std::nullopt;
    // The hold lasts until the function returns, so the result is complete, and the thread state
    // attached again, before another thread can take the region.
    return without_thread_state_if(Cost == Length::growing, [&] { return fn(region); });
}

// Queries without arguments: Convert makes the Python result of Query.
template <auto Query, auto Convert, Length Cost>
PyObject *region_query(OstraRegion *self)
{
    auto result = region_call<Cost>(self, [](cairo_region_t *r) { return Query(r); });
    // This tests whether the region could be held, not the answer: a count of 0 or a false is
    // still a present value and goes on to Convert.
    if (!result)
        return nullptr;
    // The Python object is made after the hold has ended, so Query must return something that
    // stands on its own, such as a number, a struct by value or a new region.
    return Convert(*result);
}

// Turns cairo's output parameter into a return value, the shape region_query needs from its Query.
cairo_rectangle_int_t region_extents(cairo_region_t *region)
{
    cairo_rectangle_int_t extents;
    cairo_region_get_extents(region, &extents);
    return extents;
}

// The address of the by-value parameter is enough, since the factory copies the rectangle before
// returning.
PyObject *rectangle_int_value(cairo_rectangle_int_t rectangle)
{
    return OstraRectangleInt_FromRectangleInt(&rectangle);
}

// The new cairo region passes straight to the factory, which takes over its reference and checks
// its status, so a failed copy needs no handling here.
PyObject *region_copy(OstraRegion *self, PyObject *)
{
    return region_query<cairo_region_copy, OstraRegion_FromRegion, Length::growing>(self);
}

PyObject *region_get_extents(OstraRegion *self, PyObject *)
{
    return region_query<region_extents, rectangle_int_value, Length::brief>(self);
}

PyObject *region_num_rectangles(OstraRegion *self, PyObject *)
{
    return region_query<cairo_region_num_rectangles, PyLong_FromLong, Length::brief>(self);
}

PyObject *region_is_empty(OstraRegion *self, PyObject *)
{
    return region_query<cairo_region_is_empty, PyBool_FromLong, Length::brief>(self);
}

PyObject *region_get_rectangle(OstraRegion *self, PyObject *const *args, Py_ssize_t nargs)
{
    int index;
    if (!parse_args(args, nargs, "i:Region.get_rectangle", &index))
        return nullptr;
    // cairo does not check the index; the count and the fetch are made under
    // one hold so that no other thread can shrink the region between them.
    cairo_region_t *region = self->region;
    cairo_rectangle_int_t rectangle;
    // Carries the reason out of the block, so that the exception is created after the hold has
    // ended. While it is null after the block, rectangle has been filled in.
    const char *refusal = nullptr;
    {
        Held held(region);
        if (!held)
            return nullptr;
        // With a count of 3 the indexes 0, 1 and 2 are fetched; -1 and 3 are each refused with
        // their own message.
        int count = cairo_region_num_rectangles(region);
        if (index < 0)
            refusal = "index must be a positive number";
        else if (index >= count)
            refusal = "index is to big for the region";
        else
            cairo_region_get_rectangle(region, index, &rectangle);
    }
    if (refusal) {
        PyErr_SetString(PyExc_ValueError, refusal);
        return nullptr;
    }
    return OstraRectangleInt_FromRectangleInt(&rectangle);
}

PyObject *region_contains_point(OstraRegion *self, PyObject *const *args, Py_ssize_t nargs)
{
    int x, y;
    if (!parse_args(args, nargs, "ii:Region.contains_point", &x, &y))
        return nullptr;
    // A rectangle includes its left and top edges but not its right and bottom ones: the region of
    // (0, 0, 2, 2) contains (1, 1) but not (2, 2).
    auto inside = region_call<Length::brief>(self, [x, y](cairo_region_t *r) {
        return cairo_region_contains_point(r, x, y);
    });
    if (!inside)
        return nullptr;
    return PyBool_FromLong(*inside);
}

PyObject *region_contains_rectangle(OstraRegion *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *arg;
    if (!parse_args(args, nargs, "O!:Region.contains_rectangle", &OstraRectangleInt_Type, &arg))
        return nullptr;
    // Copied while the thread state is attached, because the fields of a RectangleInt are writable
    // and another thread could change them during the detached call.
    cairo_rectangle_int_t rectangle = as_rectangle(arg)->rectangle_int;
    auto overlap = region_call<Length::growing>(self, [&rectangle](cairo_region_t *r) {
        return cairo_region_contains_rectangle(r, &rectangle);
    });
    if (!overlap)
        return nullptr;
    return int_enum_create(&OstraRegionOverlap_Type, *overlap);
}

// cairo_region_equal on both held regions; -1 with an exception set.
int regions_equal(cairo_region_t *a, cairo_region_t *b, bool release)
{
    Held held({a, b});
    if (!held)
        return -1;
    // The conditional reduces cairo's boolean to exactly 1 or 0, which value_richcompare relies
    // on. Both regions stay held throughout the comparison, whether or not release detaches the
    // thread state.
    return without_thread_state_if(release, [a, b] { return cairo_region_equal(a, b); }) ? 1 : 0;
}

PyObject *region_equal(OstraRegion *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *other;
    if (!parse_args(args, nargs, "O!:Region.equal", &OstraRegion_Type, &other))
        return nullptr;
    int equal = regions_equal(self->region, as_region(other)->region, true);
    if (equal < 0)
        return nullptr;
    return PyBool_FromLong(equal);
}

PyObject *region_richcompare(PyObject *a, PyObject *b, int op)
{
    // Compares the same way as region_equal but keeps the thread state attached. A -1 from a
    // failed hold passes through value_richcompare as an exception.
    return value_richcompare<&OstraRegion_Type>(a, b, op, [](PyObject *x, PyObject *y) {
        return regions_equal(as_region(x)->region, as_region(y)->region, false);
    });
}

PyObject *region_translate(OstraRegion *self, PyObject *const *args, Py_ssize_t nargs)
{
    int dx, dy;
    if (!parse_args(args, nargs, "ii:Region.translate", &dx, &dy))
        return nullptr;
    // cairo_region_translate returns nothing, so the lambda returns true to give region_call a
    // value; an empty optional then means only that the hold failed.
    if (!region_call<Length::growing>(self, [dx, dy](cairo_region_t *r) {
            cairo_region_translate(r, dx, dy);
            return true;
        }))
        return nullptr;
    Py_RETURN_NONE;
}

// The four set operations, each with a region or a single rectangle; self
// changes in place.
template <cairo_status_t (*WithRegion)(cairo_region_t *, const cairo_region_t *),
          cairo_status_t (*WithRectangle)(cairo_region_t *, const cairo_rectangle_int_t *)>
PyObject *combine(OstraRegion *self, PyObject *const *args, Py_ssize_t nargs,
                  parsing::Format<PyObject **> format)
{
    PyObject *arg;
    if (!parse_args(args, nargs, format, &arg))
        return nullptr;
    cairo_region_t *region = self->region;
    cairo_status_t status;
    if (PyObject_TypeCheck(arg, &OstraRegion_Type)) {
        cairo_region_t *other = as_region(arg)->region;
        // Both regions are taken in a single hold, since one is changed while the other is read.
        Held held({region, other});
        if (!held)
            return nullptr;
        status = without_thread_state([=] { return WithRegion(region, other); });
    } else if (PyObject_TypeCheck(arg, &OstraRectangleInt_Type)) {
        cairo_rectangle_int_t rectangle = as_rectangle(arg)->rectangle_int;
        auto result = region_call<Length::growing>(self, [&rectangle](cairo_region_t *r) {
            return WithRectangle(r, &rectangle);
        });
        if (!result)
            return nullptr;
        status = *result;
    } else {
        PyErr_SetString(PyExc_TypeError, "argument must be a Region or a RectangleInt.");
        return nullptr;
    }
    // Both branches end with a cairo status, so a failure inside the operation, such as lack of
    // memory, is turned into an exception here.
    return none_or_raise(status);
}

// For example, (0, 0, 4, 4) intersected with (2, 2, 4, 4) leaves (2, 2, 2, 2).
PyObject *region_intersect(OstraRegion *self, PyObject *const *args, Py_ssize_t nargs)
{
    return combine<cairo_region_intersect, cairo_region_intersect_rectangle>(
        self, args, nargs, "O:Region.intersect");
}

// The result may need more rectangles than before: (0, 0, 4, 4) less (2, 2, 4, 4) leaves 12 pixels
// in an L shape, held as two rectangles.
PyObject *region_subtract(OstraRegion *self, PyObject *const *args, Py_ssize_t nargs)
{
    return combine<cairo_region_subtract, cairo_region_subtract_rectangle>(self, args, nargs,
                                                                           "O:Region.subtract");
}

// Shared pixels count once: (0, 0, 4, 4) with (2, 2, 4, 4) covers 16 + 16 - 4 = 28 pixels.
PyObject *region_union(OstraRegion *self, PyObject *const *args, Py_ssize_t nargs)
{
    return combine<cairo_region_union, cairo_region_union_rectangle>(self, args, nargs,
                                                                     "O:Region.union");
}

// Shared pixels drop out from both sides: (0, 0, 4, 4) with (2, 2, 4, 4) covers 28 - 4 = 24
// pixels.
PyObject *region_xor(OstraRegion *self, PyObject *const *args, Py_ssize_t nargs)
{
    return combine<cairo_region_xor, cairo_region_xor_rectangle>(self, args, nargs,
                                                                 "O:Region.xorg");
}

// The helper must match the signature of the C function: method_fast for those taking an argument
// array and a count, method_noargs for the others. The text before "--" in a docstring is what
// Python shows as the signature.
PyMethodDef region_methods[] = {
    method_noargs("copy", region_copy,
                  "copy($self, /)\n--\n\n"
                  "Return a new Region covering the same area."),
    method_noargs("get_extents", region_get_extents,
                  "get_extents($self, /)\n--\n\n"
                  "Return the RectangleInt bounding the region."),
    method_noargs("num_rectangles", region_num_rectangles,
                  "num_rectangles($self, /)\n--\n\n"
                  "Return the number of rectangles the region is made of."),
    method_fast("get_rectangle", region_get_rectangle,
                "get_rectangle($self, nth, /)\n--\n\n"
                "Return the nth rectangle of the region as a RectangleInt.\n"
                "\n"
                "Raise ValueError for an index out of range."),
    method_noargs("is_empty", region_is_empty,
                  "is_empty($self, /)\n--\n\n"
                  "Return whether the region covers nothing."),
    method_fast("contains_point", region_contains_point,
                "contains_point($self, x, y, /)\n--\n\n"
                "Return whether the point (x, y) is in the region."),
    method_fast("contains_rectangle", region_contains_rectangle,
                "contains_rectangle($self, rectangle, /)\n--\n\n"
                "Return the RegionOverlap of the RectangleInt rectangle with the region:\n"
                "inside, outside or partly."),
    method_fast("equal", region_equal,
                "equal($self, other, /)\n--\n\n"
                "Return whether the Region other covers the same area (as ==)."),
    method_fast("translate", region_translate,
                "translate($self, dx, dy, /)\n--\n\n"
                "Move the region by (dx, dy), in place."),
    method_fast("intersect", region_intersect,
                "intersect($self, other, /)\n--\n\n"
                "Keep only the area also in other, a Region or RectangleInt, in place."),
    method_fast("subtract", region_subtract,
                "subtract($self, other, /)\n--\n\n"
                "Remove the area of other, a Region or RectangleInt, in place."),
    method_fast("union", region_union,
                "union($self, other, /)\n--\n\n"
                "Add the area of other, a Region or RectangleInt, in place."),
    method_fast("xor", region_xor,
                "xor($self, other, /)\n--\n\n"
                "Keep the area in exactly one of the region and other, a Region or\n"
                "RectangleInt, in place."),
    method_table_end,
};

} // namespace

PyTypeObject OstraRectangleInt_Type = [] {
    PyTypeObject t = static_type<OstraRectangleInt>("cairo.RectangleInt");
    t.tp_doc = "RectangleInt(x=0, y=0, width=0, height=0)\n--\n\n"
               "A rectangle of whole device units, as regions are made of.";
    t.tp_dealloc = rectangle_int_dealloc;
    t.tp_repr = rectangle_int_repr;
    // The fields can be assigned and equality follows them, so a hash would change while the
    // object sat in a dict or set.
    t.tp_hash = PyObject_HashNotImplemented;
    t.tp_richcompare = rectangle_int_richcompare;
    t.tp_members = rectangle_int_members;
    t.tp_new = rectangle_int_new;
    return t;
}();

PyTypeObject OstraRegion_Type = [] {
    PyTypeObject t = static_type<OstraRegion>("cairo.Region");
    t.tp_doc = "Region(rectangles, /)\n--\n\n"
               "An area made of whole-unit rectangles: empty without an argument, or\n"
               "covering a RectangleInt or a sequence of them.";
    // The wrapper owns one cairo reference, dropped here with cairo_region_destroy.
    t.tp_dealloc = handle_dealloc<&OstraRegion::region, cairo_region_destroy>;
    // Regions compare by area and change in place, so they are unhashable for the same reason as
    // rectangles.
    t.tp_hash = PyObject_HashNotImplemented;
    t.tp_richcompare = region_richcompare;
    t.tp_methods = region_methods;
    t.tp_new = region_new;
    return t;
}();

PyObject *OstraRectangleInt_FromRectangleInt(const cairo_rectangle_int_t *rectangle)
{
    // Native modules reach this function through the capsule table, so a null argument is answered
    // with an exception.
    if (!rectangle) {
        raise_status(CAIRO_STATUS_NULL_POINTER);
        return nullptr;
    }
    PyObject *obj = OstraRectangleInt_Type.tp_alloc(&OstraRectangleInt_Type, 0);
    if (!obj)
        return nullptr;
    as_rectangle(obj)->rectangle_int = *rectangle;
    return obj;
}

// Callers must not destroy region afterwards, even when null is returned: the wrapper owns it or
// it has already been released.
PyObject *OstraRegion_FromRegion(cairo_region_t *region)
{
    return wrap_handle<&OstraRegion::region, cairo_region_destroy>(
        region, cairo_region_status, fixed_type<&OstraRegion_Type>);
}
