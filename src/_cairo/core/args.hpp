// Argument parsing and the small results every family builds.
#pragma once

#include "core/python.hpp"
#include "core/owners.hpp"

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
