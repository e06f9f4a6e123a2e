// The fast path of argument parsing: floats, ints and exact str arguments
// are converted here; everything else is left to the interpreter's parser.
#include "core/python.hpp"
#include "core/args.hpp"

#include <climits>
#include <cstring>
#include <utility>

namespace {

// Outputs allocated by "es" units, freed and cleared when the fast path
// gives up, so no output is left pointing at freed memory.
class Allocations {
public:
    ~Allocations()
    {
        for (int i = 0; i < count_; i++)
            PyMem_Free(std::exchange(*buffers_[i], nullptr));
    }
    bool full() const { return count_ == capacity; }
    void add(char **buffer) { buffers_[count_++] = buffer; }
    void keep() { count_ = 0; }

private:
    static constexpr int capacity = 8;
    char **buffers_[capacity];
    int count_ = 0;
};

// Floats and ints, subclasses included, whose value the interpreter's parser
// reads without calling any method of theirs; an int subclass with a
// __float__ of its own is left to it.
bool plain_double(PyObject *arg, double *out)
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

// Ints and their subclasses (bool, enumeration members): the interpreter's
// parser reads their value directly too.
bool plain_long(PyObject *arg, long min, long max, long *out)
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

// UTF-8 of an exact str without embedded null characters.
const char *exact_utf8(PyObject *arg, Py_ssize_t *size)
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

// Counts the arguments the format asks for; -1 for units the fast path does
// not know.
bool format_counts(const char *format, Py_ssize_t *min, Py_ssize_t *max)
{
    Py_ssize_t units = 0;
    Py_ssize_t required = -1;
    for (const char *f = format; *f && *f != ':' && *f != ';'; f++) {
        switch (*f) {
        case '|':
            if (required >= 0)
                return false;
            required = units;
            break;
        case 'd': case 'i': case 'l': case 's': case 'z': case 'O':
            units++;
            if (f[0] == 'O' && f[1] == '!')
                f++;
            break;
        case 'e':
            if (f[1] != 's')
                return false;
            f++;
            units++;
            break;
        default:
            return false;
        }
    }
    *min = required < 0 ? units : required;
    *max = units;
    return true;
}

} // namespace

bool parsing::fast(PyObject *const *args, Py_ssize_t nargs, const char *format, void *const *slots)
{
    Py_ssize_t min, max;
    if (!format_counts(format, &min, &max) || nargs < min || nargs > max)
        return false;
    Allocations allocations;
    Py_ssize_t n = 0;
    for (const char *f = format; n < nargs; f++) {
        PyObject *arg;
        switch (*f) {
        case '|':
            continue;
        case 'd':
            if (!plain_double(args[n++], static_cast<double *>(*slots++)))
                return false;
            break;
        case 'i': {
            long value;
            if (!plain_long(args[n++], INT_MIN, INT_MAX, &value))
                return false;
            *static_cast<int *>(*slots++) = static_cast<int>(value);
            break;
        }
        case 'l':
            if (!plain_long(args[n++], LONG_MIN, LONG_MAX, static_cast<long *>(*slots++)))
                return false;
            break;
        case 'O':
            arg = args[n++];
            if (f[1] == '!') {
                f++;
                if (!PyObject_TypeCheck(arg, static_cast<PyTypeObject *>(*slots++)))
                    return false;
            }
            *static_cast<PyObject **>(*slots++) = arg;
            break;
        case 's':
        case 'z': {
            arg = args[n++];
            auto out = static_cast<const char **>(*slots++);
            if (*f == 'z' && arg == Py_None) {
                *out = nullptr;
                break;
            }
            Py_ssize_t size;
            if (!(*out = exact_utf8(arg, &size)))
                return false;
            break;
        }
        case 'e': {
            f++;
            arg = args[n++];
            auto encoding = static_cast<const char *>(*slots++);
            auto out = static_cast<char **>(*slots++);
            if ((encoding && std::strcmp(encoding, "utf-8") != 0) || allocations.full())
                return false;
            Py_ssize_t size;
            const char *text = exact_utf8(arg, &size);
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
            break;
        }
        }
    }
    allocations.keep();
    return true;
}
