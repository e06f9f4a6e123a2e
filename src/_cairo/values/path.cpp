// cairo.Path, a copied cairo path, and cairo.Pathiter, its iterator.
#include "core/python.hpp"
#include "core/owners.hpp"
#include "core/types.hpp"
#include "values/enums.hpp"
#include "values/path.hpp"

#include <atomic>
#include <charconv>
#include <new>
#include <string>

namespace {

struct OstraPathiter {
    PyObject_HEAD
    int index;
    PyObject *path_object;
    // The element handed out last, kept to be filled again once its caller
    // has let it go, as loops unpacking each element do.
    PyObject *last;
};

// An ended iterator's position.
constexpr int ended = -1;

OstraPath *as_path(PyObject *obj)
{
    return reinterpret_cast<OstraPath *>(obj);
}

// Arguments are ignored here; the initialiser refuses every call.
PyObject *path_new(PyTypeObject *type, PyObject *, PyObject *)
{
    return type->tp_alloc(type, 0);
}

int path_init(PyObject *, PyObject *, PyObject *)
{
    PyErr_SetString(PyExc_TypeError,
                    "The Path type cannot be instantiated, use Context.copy_path()");
    return -1;
}

void append_number(std::string &text, double value)
{
    // Fixed notation with six decimals, whatever the locale.
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    text += ' ';
    text.append(buffer, result.ptr);
}

void append_points(std::string &text, const char *name, const cairo_path_data_t *points,
                   int count)
{
    text += name;
    for (int i = 0; i < count; i++) {
        append_number(text, points[i].point.x);
        append_number(text, points[i].point.y);
    }
}

void raise_unknown_type()
{
    PyErr_SetString(PyExc_RuntimeError, "unknown CAIRO_PATH type");
}

// A path made by the allocator alone holds no cairo path and reads as empty.
PyObject *path_str(PyObject *self)
{
    const cairo_path_t *path = as_path(self)->path;
    std::string text;
    // A C++ exception must not unwind into the interpreter.
    try {
        for (int i = 0; path && i < path->num_data; i += path->data[i].header.length) {
            const cairo_path_data_t *element = &path->data[i];
            if (i > 0)
                text += '\n';
            switch (element->header.type) {
            case CAIRO_PATH_MOVE_TO: append_points(text, "move_to", element + 1, 1); break;
            case CAIRO_PATH_LINE_TO: append_points(text, "line_to", element + 1, 1); break;
            case CAIRO_PATH_CURVE_TO: append_points(text, "curve_to", element + 1, 3); break;
            case CAIRO_PATH_CLOSE_PATH: text += "close path"; break;
            default:
                raise_unknown_type();
                return nullptr;
            }
        }
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    }
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject *path_iter(PyObject *self)
{
    if (!PyObject_TypeCheck(self, &OstraPath_Type)) {
        PyErr_BadInternalCall();
        return nullptr;
    }
    OstraPathiter *it = PyObject_New(OstraPathiter, &OstraPathiter_Type);
    if (!it)
        return nullptr;
    // A path made by the allocator alone has no elements.
    it->index = as_path(self)->path ? 0 : ended;
    it->path_object = Py_NewRef(self);
    it->last = nullptr;
    return reinterpret_cast<PyObject *>(it);
}

// The position of the next element, moved past it; ended once the path is
// done. The position is claimed atomically, so threads sharing one iterator
// each get distinct elements; the path is kept until the iterator goes,
// because another thread may still be reading it.
int claim_element(OstraPathiter *it, const cairo_path_t *path)
{
    std::atomic_ref<int> position(it->index);
    int index = position.load(std::memory_order_relaxed);
    int next;
    do {
        if (index == ended)
            return ended;
        if (index >= path->num_data) {
            position.store(ended, std::memory_order_relaxed);
            return ended;
        }
        next = index + path->data[index].header.length;
    } while (!position.compare_exchange_weak(index, next, std::memory_order_relaxed));
    return index;
}

// The coordinates of count points as one tuple of floats, or null.
PyObject *point_tuple(const cairo_path_data_t *points, int count)
{
    Ref coordinates(PyTuple_New(2 * count));
    if (!coordinates)
        return nullptr;
    for (int i = 0; i < count; i++) {
        PyObject *x = PyFloat_FromDouble(points[i].point.x);
        if (!x)
            return nullptr;
        PyTuple_SET_ITEM(coordinates.get(), 2 * i, x);
        PyObject *y = PyFloat_FromDouble(points[i].point.y);
        if (!y)
            return nullptr;
        PyTuple_SET_ITEM(coordinates.get(), 2 * i + 1, y);
    }
    // Floats can close no cycle: left tracked, a million elements kept in a
    // list make every collection walk them all.
    PyObject_GC_UnTrack(coordinates.get());
    return coordinates.release();
}

// Whether the iterator's is the only reference to pair, as only this
// thread can see. Without the interpreter's lock that needs a tuple this
// thread made and no other thread ever took: a reference another thread
// dropped is told only in a count this thread reads without ordering after
// that thread's last read of the items.
bool only_ours(PyObject *pair)
{
#ifdef Py_GIL_DISABLED
    return _Py_IsOwnedByCurrentThread(pair) &&
           std::atomic_ref(pair->ob_ref_local).load(std::memory_order_relaxed) == 1 &&
           std::atomic_ref(pair->ob_ref_shared).load(std::memory_order_relaxed) == 0;
#else
    return Py_REFCNT(pair) == 1;
#endif
}

// The element handed out last if no one else holds it any more: then it is
// the freed tuple the next element would be made in, without its freeing and
// making. It is taken out of the iterator, so that threads sharing one never
// fill the same.
PyObject *reused_pair(OstraPathiter *it)
{
    std::atomic_ref<PyObject *> kept(it->last);
    if (!kept.load(std::memory_order_relaxed))
        return nullptr;
    PyObject *last = kept.exchange(nullptr);
    if (last && only_ours(last))
        return last;
    Py_XDECREF(last);
    return nullptr;
}

// Keeps the element handed out, to be reused once let go. Another thread
// sharing the iterator may have kept its own meanwhile.
void keep(OstraPathiter *it, PyObject *pair)
{
    Py_XDECREF(std::atomic_ref<PyObject *>(it->last).exchange(Py_NewRef(pair)));
}

PyObject *pathiter_next(PyObject *self)
{
    auto it = reinterpret_cast<OstraPathiter *>(self);
    const cairo_path_t *path = as_path(it->path_object)->path;
    int index = claim_element(it, path);
    if (index == ended)
        return nullptr;
    const cairo_path_data_t *element = &path->data[index];
    int points;
    switch (element->header.type) {
    case CAIRO_PATH_MOVE_TO:
    case CAIRO_PATH_LINE_TO: points = 1; break;
    case CAIRO_PATH_CURVE_TO: points = 3; break;
    case CAIRO_PATH_CLOSE_PATH: points = 0; break;
    default:
        raise_unknown_type();
        return nullptr;
    }
    Ref type(int_enum_create(&OstraPathDataType_Type, element->header.type));
    if (!type)
        return nullptr;
    Ref coordinates(point_tuple(element + 1, points));
    if (!coordinates)
        return nullptr;
    PyObject *pair = reused_pair(it);
    if (pair) {
        PyObject *kept_type = PyTuple_GET_ITEM(pair, 0);
        PyObject *kept_coordinates = PyTuple_GET_ITEM(pair, 1);
        PyTuple_SET_ITEM(pair, 0, type.release());
        PyTuple_SET_ITEM(pair, 1, coordinates.release());
        Py_DECREF(kept_type);
        Py_DECREF(kept_coordinates);
        keep(it, pair);
        return pair;
    }
    pair = PyTuple_New(2);
    if (!pair)
        return nullptr;
    // Nor can a member of an enumeration type, which the collector does not
    // track, and the untracked coordinates.
    PyObject_GC_UnTrack(pair);
    PyTuple_SET_ITEM(pair, 0, type.release());
    PyTuple_SET_ITEM(pair, 1, coordinates.release());
    // The first element is kept to see whether the loop lets it go; loops
    // keeping their elements, as list() does, are left alone from the second
    // on.
    if (index == 0)
        keep(it, pair);
    return pair;
}

void pathiter_dealloc(PyObject *self)
{
    Py_CLEAR(reinterpret_cast<OstraPathiter *>(self)->path_object);
    Py_CLEAR(reinterpret_cast<OstraPathiter *>(self)->last);
    PyObject_Free(self);
}

} // namespace

PyTypeObject OstraPath_Type = [] {
    PyTypeObject t = static_type<OstraPath>("cairo.Path");
    t.tp_doc = "A copy of a path, made by Context.copy_path() and the like; iterating\n"
               "gives (PathDataType, points) pairs, points a tuple of coordinates.";
    t.tp_dealloc = handle_dealloc<&OstraPath::path, cairo_path_destroy>;
    t.tp_hash = handle_hash<&OstraPath::path>;
    t.tp_richcompare = handle_richcompare<&OstraPath::path>;
    t.tp_str = path_str;
    t.tp_iter = path_iter;
    t.tp_new = path_new;
    t.tp_init = path_init;
    return t;
}();

PyTypeObject OstraPathiter_Type = [] {
    PyTypeObject t = static_type<OstraPathiter>("cairo.Pathiter");
    t.tp_doc = "An iterator over the elements of a Path.";
    t.tp_dealloc = pathiter_dealloc;
    t.tp_iter = PyObject_SelfIter;
    t.tp_iternext = pathiter_next;
    return t;
}();

PyObject *OstraPath_FromPath(cairo_path_t *path)
{
    return wrap_handle<&OstraPath::path, cairo_path_destroy>(
        path, [](cairo_path_t *p) { return p->status; }, fixed_type<&OstraPath_Type>);
}
