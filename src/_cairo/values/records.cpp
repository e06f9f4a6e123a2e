// The value records Glyph, Rectangle, TextCluster and TextExtents: tuples
// with named fields, and the conversions of glyphs and clusters for cairo.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/types.hpp"
#include "values/records.hpp"

#include <climits>

namespace {

// The instance is made by tuple's own constructor from a tuple of the fields,
// which are new references (null after a failed conversion).
template <typename... Fields>
PyObject *make_record(PyTypeObject *type, Fields... fields)
{
    // Every field gets an owner before the first null test, so if the second of three conversions
    // failed, the first and third are still released on return.
    Ref owned[] = {Ref(fields)...};
    for (const Ref &field : owned) {
        if (!field)
            return nullptr;
    }
    Ref values(PyTuple_New(sizeof...(Fields)));
    if (!values)
        return nullptr;
    // PyTuple_SET_ITEM steals the reference, hence release(); after the loop the tuple alone owns
    // the fields.
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(sizeof...(Fields)); i++)
        PyTuple_SET_ITEM(values.get(), i, owned[i].release());
    // tuple's constructor takes one iterable, so the values are packed as the single item of an
    // argument tuple: fields 5, 1.0, 2.0 are passed as ((5, 1.0, 2.0),).
    Ref args(PyTuple_Pack(1, values.get()));
    if (!args)
        return nullptr;
    // Calls tuple's tp_new rather than that of type, which is the function that led here and would
    // recurse. Passing type still makes the result an instance of the record type, not a plain
    // tuple.
    return PyTuple_Type.tp_new(type, args.get(), nullptr);
}

PyObject *glyph_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    static const char *const KWDS[] = {"index", "x", "y", nullptr};
    PyObject *index_object;
    double x, y;
    if (!parse_tuple_keywords(args, kwargs, "Odd:Glyph.__new__", KWDS, &index_object, &x, &y))
        return nullptr;
    // The index is parsed as an object and converted here, so a negative or too large integer
    // raises an exception instead of wrapping round.
    unsigned long index = PyLong_AsUnsignedLong(index_object);
    // The error value is also the largest unsigned long, a valid result, so only a pending
    // exception tells the two apart.
    if (index == static_cast<unsigned long>(-1) && PyErr_Occurred())
        return nullptr;
    // The fields are made afresh from the C values, so the record holds plain int and float
    // objects whatever numeric objects the caller passed. A failed conversion arrives as null,
    // which make_record turns into a null result.
    return make_record(type, PyLong_FromUnsignedLong(index), PyFloat_FromDouble(x),
                       PyFloat_FromDouble(y));
}

PyObject *rectangle_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    static const char *const KWDS[] = {"x", "y", "width", "height", nullptr};
    double x, y, width, height;
    if (!parse_tuple_keywords(args, kwargs, "dddd:Rectangle.__new__", KWDS, &x, &y, &width,
                              &height))
        return nullptr;
    return make_record(type, PyFloat_FromDouble(x), PyFloat_FromDouble(y),
                       PyFloat_FromDouble(width), PyFloat_FromDouble(height));
}

PyObject *text_cluster_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    static const char *const KWDS[] = {"num_bytes", "num_glyphs", nullptr};
    int num_bytes, num_glyphs;
    if (!parse_tuple_keywords(args, kwargs, "ii:TextCluster.__new__", KWDS, &num_bytes,
                              &num_glyphs))
        return nullptr;
    return make_record(type, PyLong_FromLong(num_bytes), PyLong_FromLong(num_glyphs));
}

PyObject *text_extents_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    static const char *const KWDS[] = {"x_bearing", "y_bearing", "width", "height",
                                       "x_advance", "y_advance", nullptr};
    double x_bearing, y_bearing, width, height, x_advance, y_advance;
    if (!parse_tuple_keywords(args, kwargs, "dddddd:TextExtents.__new__", KWDS, &x_bearing,
                              &y_bearing, &width, &height, &x_advance, &y_advance))
        return nullptr;
    return make_record(type, PyFloat_FromDouble(x_bearing), PyFloat_FromDouble(y_bearing),
                       PyFloat_FromDouble(width), PyFloat_FromDouble(height),
                       PyFloat_FromDouble(x_advance), PyFloat_FromDouble(y_advance));
}

// The record itself is the tuple of format arguments.
template <const char *Format>
PyObject *record_repr(PyObject *self)
{
    // Format is a template argument so that each record type gets a function with the bare
    // reprfunc signature, which has no room for a format string.
    Ref format(PyUnicode_FromString(Format));
    if (!format)
        return nullptr;
    // A record counts as a tuple here, so its items fill the %r places in order: the fields 5,
    // 1.0, 2.0 give cairo.Glyph(index=5, x=1.0, y=2.0). The number of %r places must equal the
    // number of fields, or formatting raises TypeError.
    return PyUnicode_Format(format.get(), self);
}

// These are named arrays because a string literal can't be a template argument. Each lists its
// fields in the order the constructor stores them.
constexpr char glyph_repr_format[] = "cairo.Glyph(index=%r, x=%r, y=%r)";
constexpr char rectangle_repr_format[] = "cairo.Rectangle(x=%r, y=%r, width=%r, height=%r)";
constexpr char text_cluster_repr_format[] = "cairo.TextCluster(num_bytes=%r, num_glyphs=%r)";
constexpr char text_extents_repr_format[] =
    "cairo.TextExtents(x_bearing=%r, y_bearing=%r, width=%r, height=%r, x_advance=%r, "
    "y_advance=%r)";

constexpr reprfunc glyph_repr = record_repr<glyph_repr_format>;
constexpr reprfunc rectangle_repr = record_repr<rectangle_repr_format>;
constexpr reprfunc text_cluster_repr = record_repr<text_cluster_repr_format>;
constexpr reprfunc text_extents_repr = record_repr<text_extents_repr_format>;

// Tuple's own reduction would call the constructor with a single tuple; the
// records are rebuilt from their fields instead.
PyObject *record_reduce(PyObject *self, PyObject *)
{
    // Slicing the whole record gives a plain tuple with the same items, as a tuple slice never
    // keeps the subclass.
    Ref fields(PyTuple_GetSlice(self, 0, PyTuple_GET_SIZE(self)));
    if (!fields)
        return nullptr;
    // The fields become the constructor's positional arguments: (Glyph, (5, 1.0, 2.0)) is rebuilt
    // as Glyph(5, 1.0, 2.0). "O" takes its own references, so fields may be dropped on return.
    return Py_BuildValue("(OO)", Py_TYPE(self), fields.get());
}

PyMethodDef record_methods[] = {
    method_noargs("__reduce__", record_reduce,
                  "__reduce__($self, /)\n--\n\n"
                  "Return (type, fields), to rebuild the record from its fields."),
    method_table_end,
};

// The position is fixed at compile time, one getter per index, so the closure argument goes
// unused. PyTuple_GetItem returns a borrowed reference, or null with IndexError set; Py_XNewRef
// makes the first owned and lets the null through.
template <Py_ssize_t I>
PyObject *record_item(PyObject *self, void *)
{
    return Py_XNewRef(PyTuple_GetItem(self, I));
}

// The indices here and below must follow the order in which each constructor passes its fields to
// make_record; changing one without the other makes a name return another field's value.
constexpr getter glyph_get_index = record_item<0>;
constexpr getter glyph_get_x = record_item<1>;
constexpr getter glyph_get_y = record_item<2>;

constexpr getter rectangle_get_x = record_item<0>;
constexpr getter rectangle_get_y = record_item<1>;
constexpr getter rectangle_get_width = record_item<2>;
constexpr getter rectangle_get_height = record_item<3>;

constexpr getter text_cluster_get_num_bytes = record_item<0>;
constexpr getter text_cluster_get_num_glyphs = record_item<1>;

constexpr getter text_extents_get_x_bearing = record_item<0>;
constexpr getter text_extents_get_y_bearing = record_item<1>;
constexpr getter text_extents_get_width = record_item<2>;
constexpr getter text_extents_get_height = record_item<3>;
constexpr getter text_extents_get_x_advance = record_item<4>;
constexpr getter text_extents_get_y_advance = record_item<5>;

constexpr PyGetSetDef field(const char *name, getter get, const char *doc)
{
    // The null setter makes the attribute read-only, in keeping with the immutable tuple behind
    // it.
    return {name, get, nullptr, doc, nullptr};
}

// Each getset table must end with this entry: the type machinery walks the table until it meets a
// null name.
constexpr PyGetSetDef getset_end = {nullptr, nullptr, nullptr, nullptr, nullptr};

PyGetSetDef glyph_getset[] = {
    field("index", glyph_get_index, "The glyph index in the font."),
    field("x", glyph_get_x, "The x offset of the glyph origin, in user space."),
    field("y", glyph_get_y, "The y offset of the glyph origin, in user space."),
    getset_end,
};

PyGetSetDef rectangle_getset[] = {
    field("x", rectangle_get_x, "The x coordinate of the left side."),
    field("y", rectangle_get_y, "The y coordinate of the top side."),
    field("width", rectangle_get_width, "The width."),
    field("height", rectangle_get_height, "The height."),
    getset_end,
};

PyGetSetDef text_cluster_getset[] = {
    field("num_bytes", text_cluster_get_num_bytes, "The number of bytes of UTF-8 text in the cluster."),
    field("num_glyphs", text_cluster_get_num_glyphs, "The number of glyphs in the cluster."),
    getset_end,
};

PyGetSetDef text_extents_getset[] = {
    field("x_bearing", text_extents_get_x_bearing, "The horizontal distance from the origin to the left of the ink."),
    field("y_bearing", text_extents_get_y_bearing, "The vertical distance from the origin to the top of the ink."),
    field("width", text_extents_get_width, "The width of the ink."),
    field("height", text_extents_get_height, "The height of the ink."),
    field("x_advance", text_extents_get_x_advance, "The horizontal distance the current point moves."),
    field("y_advance", text_extents_get_y_advance, "The vertical distance the current point moves."),
    getset_end,
};

// No storage of its own: size, items and the rest come from tuple.
PyTypeObject record_type(const char *name, const char *doc, newfunc new_fn, reprfunc repr,
                         PyGetSetDef *getset)
{
    PyTypeObject t = blank_type(name);
    t.tp_doc = doc;
    // The base has to be named, since a type without one derives from object; the record functions
    // rely on the instances being tuples.
    t.tp_base = &PyTuple_Type;
    // Py_TPFLAGS_BASETYPE is left out, so Python code can't subclass a record.
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_new = new_fn;
    t.tp_repr = repr;
    t.tp_methods = record_methods;
    t.tp_getset = getset;
    return t;
}

// Item i of seq as a new reference, through the sequence protocol.
Ref sequence_item(PyObject *seq, Py_ssize_t i)
{
    return Ref(PySequence_GetItem(seq, i));
}

// Returns false with an exception set when item doesn't convert. The largest unsigned long equals
// the error value and is accepted when no exception is pending.
bool as_index(PyObject *item, unsigned long *out)
{
    *out = PyLong_AsUnsignedLong(item);
    return !(*out == static_cast<unsigned long>(-1) && PyErr_Occurred());
}

// -1.0 is an ordinary coordinate as well as the error value, so it fails only with an exception
// pending.
bool as_double(PyObject *item, double *out)
{
    *out = PyFloat_AsDouble(item);
    return !(*out == -1.0 && PyErr_Occurred());
}

// Index, x and y from items 0 to 2 of seq.
bool fill_glyph(PyObject *seq, cairo_glyph_t *glyph)
{
    // The values are gathered in locals and stored once all three have converted, so a failure
    // leaves *glyph untouched. Converting may run Python code, which could change a list; each
    // item is therefore held by its own reference, and an item gone meanwhile raises IndexError.
    unsigned long index;
    double x, y;
    Ref item = sequence_item(seq, 0);
    if (!item || !as_index(item.get(), &index))
        return false;
    item = sequence_item(seq, 1);
    if (!item || !as_double(item.get(), &x))
        return false;
    item = sequence_item(seq, 2);
    if (!item || !as_double(item.get(), &y))
        return false;
    glyph->index = index;
    glyph->x = x;
    glyph->y = y;
    return true;
}

// Reads item i of obj as a C int. On failure an exception is set and *out is not written.
bool cluster_field(PyObject *obj, Py_ssize_t i, const char *range_message, int *out)
{
    Ref item = sequence_item(obj, i);
    if (!item)
        return false;
    long value = PyLong_AsLong(item.get());
    if (value == -1 && PyErr_Occurred())
        return false;
    // Where long is wider than int, 2147483648 fits the long and is refused here with
    // range_message. A value too large even for long has already failed above with OverflowError.
    if (value < INT_MIN || value > INT_MAX) {
        PyErr_SetString(PyExc_ValueError, range_message);
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

} // namespace

// The part of each doc string up to the "--" line is the signature, which Python splits off as
// __text_signature__; it must start with the type's name without the module.
PyTypeObject OstraGlyph_Type =
    record_type("cairo.Glyph",
                "Glyph(index, x, y)\n--\n\n"
                "A tuple of a glyph's index in its font and its origin (x, y) in user\n"
                "space.",
                glyph_new, glyph_repr, glyph_getset);
PyTypeObject OstraRectangle_Type =
    record_type("cairo.Rectangle",
                "Rectangle(x, y, width, height)\n--\n\n"
                "A tuple of a rectangle's corner (x, y) and size.",
                rectangle_new, rectangle_repr, rectangle_getset);
PyTypeObject OstraTextCluster_Type =
    record_type("cairo.TextCluster",
                "TextCluster(num_bytes, num_glyphs)\n--\n\n"
                "A tuple saying that num_bytes of UTF-8 text map to num_glyphs glyphs.",
                text_cluster_new, text_cluster_repr, text_cluster_getset);
PyTypeObject OstraTextExtents_Type =
    record_type("cairo.TextExtents",
                "TextExtents(x_bearing, y_bearing, width, height, x_advance, y_advance)\n--\n\n"
                "A tuple of the ink box of text or glyphs relative to the origin, and\n"
                "how far the current point moves, in user space.",
                text_extents_new, text_extents_repr, text_extents_getset);

// Returns a new array the caller must free with PyMem_Free, or null with an exception set.
// *num_glyphs goes in as the wanted count and comes out as the count used: with five items, -1 and
// 9 both become 5, while 3 stays 3 and the last two items are never read.
cairo_glyph_t *glyphs_from_sequence(PyObject *glyphs, int *num_glyphs)
{
    // A list or tuple is used as it is, not copied; another iterable, such as a generator, is
    // first gathered into a list.
    Ref fast(PySequence_Fast(glyphs, "glyphs must be a sequence"));
    if (!fast)
        return nullptr;
    Py_ssize_t size = PySequence_Fast_GET_SIZE(fast.get());
    // Counts are ints here, so a longer sequence is refused before the cast below could cut its
    // size.
    if (size > INT_MAX) {
        PyErr_SetString(PyExc_ValueError, "sequence too large");
        return nullptr;
    }
    if (*num_glyphs < 0 || *num_glyphs > size)
        *num_glyphs = static_cast<int>(size);
    int n = *num_glyphs;
    // PyMem_Calloc returns a non-null pointer even for zero items, so an empty sequence gives a
    // valid empty array and null is left to mean failure. The buffer frees the array on the early
    // returns below.
    PyMemBuffer<cairo_glyph_t> array(
        static_cast<cairo_glyph_t *>(PyMem_Calloc(n, sizeof(cairo_glyph_t))));
    if (!array) {
        PyErr_NoMemory();
        return nullptr;
    }
    for (int i = 0; i < n; i++) {
        // Read through the sequence protocol: another thread may shrink the list.
        Ref item = sequence_item(fast.get(), i);
        if (!item)
            return nullptr;
        // An item needn't be a Glyph: a list such as [5, 1, 2] does as well.
        Ref seq(PySequence_Fast(item.get(), "glyph items must be a sequence"));
        if (!seq)
            return nullptr;
        item.reset();
        // fill_glyph reads items 0 to 2 only, so without this test a fourth item would be ignored
        // silently.
        if (PySequence_Fast_GET_SIZE(seq.get()) != 3) {
            PyErr_SetString(PyExc_ValueError, "each glyph item must be an (i,x,y) sequence");
            return nullptr;
        }
        if (!fill_glyph(seq.get(), &array[i]))
            return nullptr;
    }
    return array.release();
}

int glyph_from_object(PyObject *obj, cairo_glyph_t *glyph)
{
    // Stricter than glyphs_from_sequence: a plain (5, 1.0, 2.0) tuple is refused. The length needs
    // no test, as glyph_new stores three fields.
    if (!PyObject_TypeCheck(obj, &OstraGlyph_Type)) {
        PyErr_SetString(PyExc_TypeError, "item must be of type cairo.Glyph");
        return -1;
    }
    return fill_glyph(obj, glyph) ? 0 : -1;
}

// Returns 0, or -1 with an exception set. The fields are written one by one, so after a failure on
// num_glyphs the cluster already holds the new num_bytes and must not be used.
int text_cluster_from_object(PyObject *obj, cairo_text_cluster_t *cluster)
{
    if (!PyObject_TypeCheck(obj, &OstraTextCluster_Type)) {
        PyErr_SetString(PyExc_TypeError, "item must be of type cairo.TextCluster");
        return -1;
    }
    if (!cluster_field(obj, 0, "num_bytes out of range", &cluster->num_bytes))
        return -1;
    if (!cluster_field(obj, 1, "num_glyphs out of range", &cluster->num_glyphs))
        return -1;
    return 0;
}

bool parse_glyphs_argument(PyObject *const *args, Py_ssize_t nargs,
                           parsing::Format<PyObject **, int *> format,
                           const char *deprecation, PyMemBuffer<cairo_glyph_t> *glyphs,
                           int *num_glyphs)
{
    PyObject *sequence = nullptr;
    *num_glyphs = -1;
    if (!parse_args(args, nargs, format, &sequence, num_glyphs))
        return false;
    // More than one argument means num_glyphs was passed explicitly, whatever its value.
    // PyErr_WarnEx returns a negative value when warnings are turned into errors, and the call
    // then fails with that exception.
    if (nargs > 1 && PyErr_WarnEx(PyExc_DeprecationWarning, deprecation, 1) < 0)
        return false;
    // Without an explicit count, num_glyphs is still -1 here, which selects the whole sequence; it
    // leaves as the real count. The array passes to the caller's buffer.
    glyphs->reset(glyphs_from_sequence(sequence, num_glyphs));
    // An empty sequence still succeeds, as its array is not null.
    return static_cast<bool>(*glyphs);
}
