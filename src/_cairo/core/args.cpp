// The converters of argument parsing's fast path that are not inlined.
#include "core/python.hpp"
#include "core/args.hpp"

#include <cstring>

// Floats and ints, subclasses included, whose value the interpreter's parser
// reads without calling any method of theirs; an int subclass with a
// __float__ of its own is left to it.
bool parsing::wide_double(PyObject *arg, double *out)
{
    if (PyFloat_Check(arg)) {
        *out = PyFloat_AS_DOUBLE(arg);
        return true;
    }
    if (PyLong_CheckExact(arg) ||
        (PyLong_Check(arg) &&
         Py_TYPE(arg)->tp_as_number->nb_float == PyLong_Type.tp_as_number->nb_float)) {
        double value = PyLong_AsDouble(arg);
        if (value == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        *out = value;
        return true;
    }
    return false;
}

bool parsing::wide_long(PyObject *arg, long min, long max, long *out)
{
    if (!PyLong_Check(arg))
        return false;
    int overflow;
    long value = PyLong_AsLongAndOverflow(arg, &overflow);
    if (overflow || value < min || value > max)
        return false;
    *out = value;
    return true;
}

namespace {

// UTF-8 of an exact str without embedded null characters.
const char *exact_text(PyObject *arg, Py_ssize_t *size)
{
    if (!PyUnicode_CheckExact(arg))
        return nullptr;
    const char *text = PyUnicode_AsUTF8AndSize(arg, size);
    if (!text) {
        PyErr_Clear();
        return nullptr;
    }
    if (static_cast<Py_ssize_t>(std::strlen(text)) != *size)
        return nullptr;
    return text;
}

} // namespace

bool parsing::exact_utf8(PyObject *arg, const char **out)
{
    Py_ssize_t size;
    *out = exact_text(arg, &size);
    return *out != nullptr;
}

bool parsing::encoded_copy(PyObject *arg, const char *encoding, char **out,
                           Allocations &allocations)
{
    if ((encoding && std::strcmp(encoding, "utf-8") != 0) || allocations.full())
        return false;
    Py_ssize_t size;
    const char *text = exact_text(arg, &size);
    if (!text)
        return false;
    char *copy = static_cast<char *>(PyMem_Malloc(size + 1));
    if (!copy) {
        PyErr_Clear();
        return false;
    }
    std::memcpy(copy, text, size + 1);
    *out = copy;
    allocations.add(out);
    return true;
}
