// cairo.Matrix: an affine transformation held by value.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "values/matrix.hpp"

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>

namespace {

// Implements a Python object that holds a cairo_matrix_t inline and may be read while another
// thread changes it. Reads go through copy_of, which retries until it has an undisturbed copy;
// in-place changes go through change_matrix, and the two meet in the counters of changes_table.
// The other operations work on such private copies and put any new matrix into a fresh object
// through OstraMatrix_FromMatrix. Code that touches the stored matrix of a shared object directly
// would bypass this protocol.
OstraMatrix *as_matrix(PyObject *obj)
{
    return reinterpret_cast<OstraMatrix *>(obj);
}

// A matrix changed on one thread while another reads it. As the interpreter
// does for its own mutable objects, changes are made in a critical section
// on the object, and reads take no lock: they copy the matrix and check
// that no change began or was under way meanwhile, in a counter pair of a
// small table keyed by the object's address (two matrices sharing one only
// retry more often).
struct alignas(64) Changes {
    // Equal counts mean that no change is under way. Two counters are needed rather than one flag,
    // because two matrices sharing a pair are locked separately and can change at the same time.
    std::atomic<unsigned> begun{0};
    std::atomic<unsigned> ended{0};
};

Changes changes_table[256];

Changes &changes_of(PyObject *self)
{
    auto address = reinterpret_cast<uintptr_t>(self);
    // The low four address bits hardly differ between objects and are dropped. The product wraps
    // at 64 bits, and shifting by 56 leaves its top 8 bits, an index from 0 to 255 that matches
    // the table size.
    return changes_table[((address >> 4) * UINT64_C(0x9E3779B97F4A7C15)) >> 56];
}

// Treats the six doubles as an array in cairo's field order: xx, yx, xy, yy, x0, y0.
double *components_of(PyObject *self)
{
    return &as_matrix(self)->matrix.xx;
}

constexpr int component_count = 6;

// The matrix as no change in progress left it.
cairo_matrix_t copy_of(PyObject *self)
{
    Changes &changes = changes_of(self);
    const double *components = components_of(self);
    cairo_matrix_t copy;
    double *read = &copy.xx;
    for (;;) {
        // begun is read before ended. If ended then shows the same count, every change counted so
        // far had finished; with begun at 5 and ended at 4, one is still running and the loop
        // tries again.
        unsigned begun = changes.begun.load(std::memory_order_acquire);
        if (changes.ended.load(std::memory_order_acquire) == begun) {
            // Each component is read atomically, since a writer may be storing it at this moment;
            // a mixture of old and new values is caught by the check below.
            for (int i = 0; i < component_count; i++)
                read[i] = std::atomic_ref<const double>(components[i]).load(std::memory_order_relaxed);
            // Keeps the component reads ahead of the second look at begun, which would otherwise
            // prove nothing about them.
            std::atomic_thread_fence(std::memory_order_acquire);
            if (changes.begun.load(std::memory_order_relaxed) == begun)
                return copy;
        }
        std::this_thread::yield();
    }
}

// Applies change to the matrix as one step; returns what change returned.
template <typename F>
auto change_matrix(PyObject *self, F &&change)
{
    // The result is kept in a variable, so change must not return void; callers with nothing to
    // report return true. It is declared out here because the critical section macros open a block
    // of their own.
    decltype(change(std::declval<cairo_matrix_t &>())) result;
    Py_BEGIN_CRITICAL_SECTION(self);
    Changes &changes = changes_of(self);
    // begun goes up before the first component is stored and ended after the last. change must
    // therefore neither throw nor call copy_of on this matrix: ended would stay behind, and a
    // reader would spin forever.
    changes.begun.fetch_add(1, std::memory_order_acq_rel);
    // A plain read is enough, as the critical section keeps other writers out and readers do not
    // write.
    cairo_matrix_t changed = as_matrix(self)->matrix;
    result = change(changed);
    // What change left in its working copy is stored, whatever it returned. The order here has to
    // match the fields that components_of walks over.
    const double values[] = {changed.xx, changed.yx, changed.xy, changed.yy, changed.x0, changed.y0};
    double *components = components_of(self);
    for (int i = 0; i < component_count; i++)
        std::atomic_ref<double>(components[i]).store(values[i], std::memory_order_relaxed);
    changes.ended.fetch_add(1, std::memory_order_release);
    Py_END_CRITICAL_SECTION();
    return result;
}

// All arguments are handled at creation and start from the identity, so Matrix(2) doubles x and
// leaves y alone. The type passed in is ignored: the result is a cairo.Matrix.
PyObject *matrix_new(PyTypeObject *, PyObject *args, PyObject *kwargs)
{
    static const char *const keywords[] = {"xx", "yx", "xy", "yy", "x0", "y0", nullptr};
    double xx = 1.0, yx = 0.0, xy = 0.0, yy = 1.0, x0 = 0.0, y0 = 0.0;
    if (!parse_tuple_keywords(args, kwargs, "|dddddd:Matrix.__init__", keywords, &xx, &yx, &xy,
                              &yy, &x0, &y0))
        return nullptr;
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, xx, yx, xy, yy, x0, y0);
    return OstraMatrix_FromMatrix(&matrix);
}

// The components lie inside the object, so there is nothing to release but its memory.
void matrix_dealloc(PyObject *self)
{
    Py_TYPE(self)->tp_free(self);
}

PyObject *matrix_repr(PyObject *self)
{
    const cairo_matrix_t m = copy_of(self);
    char text[256];
    // %g keeps six significant digits, so 0.1234567 prints as 0.123457 and the text need not
    // recreate the exact matrix. Six such numbers stay well below 256 characters.
    PyOS_snprintf(text, sizeof text, "cairo.Matrix(%g, %g, %g, %g, %g, %g)", m.xx, m.yx, m.xy, m.yy,
                  m.x0, m.y0);
    return PyUnicode_FromString(text);
}

PyObject *matrix_richcompare(PyObject *a, PyObject *b, int op)
{
    if (op != Py_EQ && op != Py_NE) {
        PyErr_SetString(PyExc_TypeError, "Only support testing for == or !=");
        return nullptr;
    }
    // Python then asks the other operand and finally compares identity, so comparing a Matrix with
    // 1 gives False, not an error.
    if (!PyObject_TypeCheck(b, &OstraMatrix_Type))
        Py_RETURN_NOTIMPLEMENTED;
    const cairo_matrix_t x = copy_of(a);
    const cairo_matrix_t y = copy_of(b);
    // Components are compared exactly, without tolerance. A matrix containing NaN is unequal even
    // to itself.
    bool equal = x.xx == y.xx && x.yx == y.yx && x.xy == y.xy && x.yy == y.yy && x.x0 == y.x0 &&
                 x.y0 == y.y0;
    // For != on different matrices both sides are false, which makes the result True.
    return PyBool_FromLong(equal == (op == Py_EQ));
}

PyObject *matrix_operator_multiply(PyObject *a, PyObject *b)
{
    // Python calls this slot for either order of operands, so 2 * m arrives with a as the int;
    // both have to be checked before they are read as matrices.
    if (!PyObject_TypeCheck(a, &OstraMatrix_Type) || !PyObject_TypeCheck(b, &OstraMatrix_Type)) {
        PyErr_SetString(PyExc_TypeError, "matrix can only multiply another matrix");
        return nullptr;
    }
    cairo_matrix_t x = copy_of(a), y = copy_of(b), result;
    // x is applied first: a scale by 2 times a translation by (3, 0) takes (1, 1) to (2, 2) and
    // then to (5, 2).
    cairo_matrix_multiply(&result, &x, &y);
    return OstraMatrix_FromMatrix(&result);
}

PyObject *matrix_item(PyObject *self, Py_ssize_t i)
{
    const cairo_matrix_t m = copy_of(self);
    const double components[] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    // The type sets no sequence length here, so -1 is not turned into 5 but rejected. The
    // IndexError at 6 also ends iteration, which lets a matrix be unpacked into six names.
    if (i < 0 || i >= 6) {
        PyErr_SetString(PyExc_IndexError, "Matrix index out of range");
        return nullptr;
    }
    return PyFloat_FromDouble(components[i]);
}

// A class method whose class argument is ignored. In cairo a positive angle turns from the x axis
// towards the y axis.
PyObject *matrix_init_rotate(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    double radians;
    if (!parse_args(args, nargs, "d:Matrix.init_rotate", &radians))
        return nullptr;
    cairo_matrix_t matrix;
    cairo_matrix_init_rotate(&matrix, radians);
    return OstraMatrix_FromMatrix(&matrix);
}

PyObject *matrix_invert(OstraMatrix *self, PyObject *)
{
    // The status is carried out of change_matrix and turned into None or an exception only after
    // the critical section has ended.
    return none_or_raise(change_matrix(reinterpret_cast<PyObject *>(self), [](cairo_matrix_t &m) {
        return cairo_matrix_invert(&m);
    }));
}

PyObject *matrix_multiply(OstraMatrix *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *other;
    // "O!" checks the type, which copy_of depends on because it casts without looking.
    if (!parse_args(args, nargs, "O!:Matrix.multiply", &OstraMatrix_Type, &other))
        return nullptr;
    cairo_matrix_t x = copy_of(reinterpret_cast<PyObject *>(self)), y = copy_of(other), result;
    cairo_matrix_multiply(&result, &x, &y);
    return OstraMatrix_FromMatrix(&result);
}

PyObject *matrix_rotate(OstraMatrix *self, PyObject *const *args, Py_ssize_t nargs)
{
    double radians;
    if (!parse_args(args, nargs, "d:Matrix.rotate", &radians))
        return nullptr;
    change_matrix(reinterpret_cast<PyObject *>(self), [&radians](cairo_matrix_t &m) {
        cairo_matrix_rotate(&m, radians);
        return true;
    });
    Py_RETURN_NONE;
}

// The scaling acts on a point before the old matrix does: after scale(2, 2) on Matrix(x0=10), the
// point (1, 1) goes to (12, 2), and x0 stays 10.
PyObject *matrix_scale(OstraMatrix *self, PyObject *const *args, Py_ssize_t nargs)
{
    double sx, sy;
    if (!parse_args(args, nargs, "dd:Matrix.scale", &sx, &sy))
        return nullptr;
    change_matrix(reinterpret_cast<PyObject *>(self), [&sx, &sy](cairo_matrix_t &m) {
        cairo_matrix_scale(&m, sx, sy);
        return true;
    });
    Py_RETURN_NONE;
}

// The offset passes through the old matrix: translate(5, 0) on one that scales by 2 sets x0 to 10.
PyObject *matrix_translate(OstraMatrix *self, PyObject *const *args, Py_ssize_t nargs)
{
    double tx, ty;
    if (!parse_args(args, nargs, "dd:Matrix.translate", &tx, &ty))
        return nullptr;
    change_matrix(reinterpret_cast<PyObject *>(self), [&tx, &ty](cairo_matrix_t &m) {
        cairo_matrix_translate(&m, tx, ty);
        return true;
    });
    Py_RETURN_NONE;
}

PyObject *matrix_transform_distance(OstraMatrix *self, PyObject *const *args, Py_ssize_t nargs)
{
    double dx, dy;
    if (!parse_args(args, nargs, "dd:Matrix.transform_distance", &dx, &dy))
        return nullptr;
    cairo_matrix_t m = copy_of(reinterpret_cast<PyObject *>(self));
    // cairo writes the results back into dx and dy. Matrix(2, 0, 0, 2, 3, 0) turns the distance
    // (1, 1) into (2, 2), but the point (1, 1) into (5, 2).
    cairo_matrix_transform_distance(&m, &dx, &dy);
    return float_pair(dx, dy);
}

PyObject *matrix_transform_point(OstraMatrix *self, PyObject *const *args, Py_ssize_t nargs)
{
    double x, y;
    if (!parse_args(args, nargs, "dd:Matrix.transform_point", &x, &y))
        return nullptr;
    cairo_matrix_t m = copy_of(reinterpret_cast<PyObject *>(self));
    cairo_matrix_transform_point(&m, &x, &y);
    return float_pair(x, y);
}

PyMethodDef matrix_methods[] = {
    method_fast("init_rotate", matrix_init_rotate,
                "init_rotate($type, radians, /)\n--\n\n"
                "Return a new Matrix rotating by radians.",
                METH_CLASS),
    method_noargs("invert", matrix_invert,
                  "invert($self, /)\n--\n\n"
                  "Invert the matrix in place.\n"
                  "\n"
                  "Raise cairo.Error if it has no inverse."),
    method_fast("multiply", matrix_multiply,
                "multiply($self, other, /)\n--\n\n"
                "Return a new Matrix applying this one, then the Matrix other (as\n"
                "self * other)."),
    method_fast("rotate", matrix_rotate,
                "rotate($self, radians, /)\n--\n\n"
                "Rotate by radians before the current transformation, in place."),
    method_fast("scale", matrix_scale,
                "scale($self, sx, sy, /)\n--\n\n"
                "Scale by sx and sy before the current transformation, in place."),
    method_fast("transform_distance", matrix_transform_distance,
                "transform_distance($self, dx, dy, /)\n--\n\n"
                "Return the distance (dx, dy) transformed, without the translation."),
    method_fast("transform_point", matrix_transform_point,
                "transform_point($self, x, y, /)\n--\n\n"
                "Return the point (x, y) transformed."),
    method_fast("translate", matrix_translate,
                "translate($self, tx, ty, /)\n--\n\n"
                "Translate by (tx, ty) before the current transformation, in place."),
    method_table_end,
};

// The components as attributes, read and changed as the methods do.
template <int I>
PyObject *matrix_get_component(PyObject *self, void *)
{
    const cairo_matrix_t m = copy_of(self);
    return PyFloat_FromDouble((&m.xx)[I]);
}

template <int I>
int matrix_set_component(PyObject *self, PyObject *value, void *)
{
    // A null value is how Python asks for deletion, as in "del m.xx".
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "can't delete numeric/char attribute");
        return -1;
    }
    // Converted before change_matrix starts, since a __float__ method may run Python code that
    // reads this same matrix.
    double component = PyFloat_AsDouble(value);
    if (component == -1.0 && PyErr_Occurred())
        return -1;
    change_matrix(self, [component](cairo_matrix_t &m) {
        (&m.xx)[I] = component;
        return true;
    });
    return 0;
}

template <int I>
constexpr PyGetSetDef component(const char *name, const char *doc)
{
    return {name, matrix_get_component<I>, matrix_set_component<I>, doc, nullptr};
}

PyGetSetDef matrix_getset[] = {
    component<0>("xx", "xx component of the affine transformation"),
    component<1>("yx", "yx component of the affine transformation"),
    component<2>("xy", "xy component of the affine transformation"),
    component<3>("yy", "yy component of the affine transformation"),
    component<4>("x0", "X translation component of the affine transformation"),
    component<5>("y0", "Y translation component of the affine transformation"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// No in-place slot is set, so "m *= n" binds m to a new Matrix and leaves the old object
// unchanged.
PyNumberMethods matrix_as_number = [] {
    PyNumberMethods n{};
    n.nb_multiply = matrix_operator_multiply;
    return n;
}();

PySequenceMethods matrix_as_sequence = [] {
    PySequenceMethods s{};
    s.sq_item = matrix_item;
    return s;
}();

} // namespace

PyTypeObject OstraMatrix_Type = [] {
    PyTypeObject t = static_type<OstraMatrix>("cairo.Matrix");
    t.tp_doc = "Matrix(xx=1.0, yx=0.0, xy=0.0, yy=1.0, x0=0.0, y0=0.0)\n--\n\n"
               "An affine transformation: (x, y) goes to (xx*x + xy*y + x0,\n"
               "yx*x + yy*y + y0). Indexing gives the six components in that order.";
    t.tp_dealloc = matrix_dealloc;
    t.tp_repr = matrix_repr;
    t.tp_as_number = &matrix_as_number;
    t.tp_as_sequence = &matrix_as_sequence;
    t.tp_richcompare = matrix_richcompare;
    t.tp_methods = matrix_methods;
    t.tp_getset = matrix_getset;
    t.tp_new = matrix_new;
    return t;
}();

// Returns a new reference to an object with its own copy of *matrix, or null with an exception
// set.
PyObject *OstraMatrix_FromMatrix(const cairo_matrix_t *matrix)
{
    if (!matrix) {
        raise_status(CAIRO_STATUS_NULL_POINTER);
        return nullptr;
    }
    PyObject *obj = OstraMatrix_Type.tp_alloc(&OstraMatrix_Type, 0);
    if (!obj)
        return nullptr;
    // Stored without the counters, because no other thread can know the new object yet.
    as_matrix(obj)->matrix = *matrix;
    return obj;
}

// Gives other source files the same consistent copy. The argument must be a Matrix; its type is
// not checked.
cairo_matrix_t OstraMatrix_Read(PyObject *matrix)
{
    return copy_of(matrix);
}
