// Argument parsing and the small results every family builds.
#pragma once

#include "core/python.hpp"
#include "core/owners.hpp"

#include <climits>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

// Argument parsing
//
// Every method parses through these helpers with a PyArg_ParseTuple format and
// the same output pointers. The format is read at compile time and checked
// against the output types, which pick the converters: floats and ints
// (subclasses too, where the interpreter reads their value without calling
// them) and exact str arguments are converted here directly; anything else
// goes to the interpreter's parser with the same format, so accepted types and
// messages are the interpreter's own.

namespace parsing {

// What an output pointer receives, told by its type alone.
enum class Out { Double, Int, Long, Text, Encoding, Encoded, Type, Object, Other };

template <typename T>
constexpr Out out_kind()
{
    if constexpr (std::is_same_v<T, double *>)
        return Out::Double;
    else if constexpr (std::is_same_v<T, int *>)
        return Out::Int;
    else if constexpr (std::is_same_v<T, long *>)
        return Out::Long;
    else if constexpr (std::is_same_v<T, const char **>)
        return Out::Text;
    else if constexpr (std::is_same_v<T, const char *>)
        return Out::Encoding;
    else if constexpr (std::is_same_v<T, char **>)
        return Out::Encoded;
    else if constexpr (std::is_same_v<T, PyTypeObject *>)
        return Out::Type;
    else if constexpr (std::is_same_v<T, PyObject **>)
        return Out::Object;
    else
        return Out::Other;
}

// Where each output's value comes from. "O!" and "es" units take two
// outputs: a type or an encoding, then the output of the same argument.
template <typename... Outs>
struct Layout {
    static constexpr std::size_t size = sizeof...(Outs);
    static constexpr Out kind[size + 1] = {out_kind<Outs>()..., Out::Other};
    static constexpr bool convertible = ((out_kind<Outs>() != Out::Other) && ...);

    static constexpr bool second_of_unit(std::size_t k)
    {
        return k > 0 && ((kind[k] == Out::Object && kind[k - 1] == Out::Type) ||
                         (kind[k] == Out::Encoded && kind[k - 1] == Out::Encoding));
    }
    static constexpr Py_ssize_t argument(std::size_t k)
    {
        Py_ssize_t units = 0;
        for (std::size_t i = 0; i < k; i++)
            units += !second_of_unit(i);
        return units;
    }
};

// Reached only when a format does not match its outputs, which stops the build.
void format_does_not_match_its_outputs();

// A format chosen at run time among several with an "O&" unit: the
// interpreter alone parses it.
struct Interpreted {
    const char *text;
};

// A format with the outputs it fills. Built from a literal at compile time:
// whether its units are ones converted here, and how many arguments it takes.
template <typename... Outs>
class Format {
public:
    consteval Format(const char *text) : text_(text)
    {
        using L = Layout<Outs...>;
        std::size_t k = 0;
        int units = 0;
        int required = -1;
        for (const char *f = text; *f && *f != ':' && *f != ';'; f++) {
            Out first = Out::Other, second = Out::Other;
            switch (*f) {
            case '|':
                if (required >= 0)
                    return;
                required = units;
                continue;
            case 'd':
                first = Out::Double;
                break;
            case 'i':
                first = Out::Int;
                break;
            case 'l':
                first = Out::Long;
                break;
            case 'z':
                none_allowed_ |= 1u << units;
                first = Out::Text;
                break;
            case 's':
                first = Out::Text;
                break;
            case 'e':
                if (f[1] != 's')
                    return;
                f++;
                first = Out::Encoding;
                second = Out::Encoded;
                break;
            case 'O':
                if (f[1] == '&')
                    return;
                if (f[1] == '!') {
                    f++;
                    first = Out::Type;
                    second = Out::Object;
                } else {
                    first = Out::Object;
                }
                break;
            default:
                // A unit the interpreter alone converts.
                return;
            }
            std::size_t taken = second == Out::Other ? 1 : 2;
            if (k + taken > L::size || L::kind[k] != first || (taken == 2 && L::kind[k + 1] != second))
                format_does_not_match_its_outputs();
            k += taken;
            units++;
        }
        if (k != L::size)
            format_does_not_match_its_outputs();
        min_ = static_cast<signed char>(required < 0 ? units : required);
        max_ = static_cast<signed char>(units);
        converted_ = L::convertible && units <= 32;
    }

    Format(Interpreted format) : text_(format.text) {}

    const char *text() const { return text_; }
    // True when the fast path converts this many arguments.
    bool converts(Py_ssize_t nargs) const { return converted_ && nargs >= min_ && nargs <= max_; }
    // True when the "z" unit of argument i takes None.
    bool none_allowed(Py_ssize_t i) const { return none_allowed_ >> i & 1u; }

private:
    // Sixteen bytes, passed in registers.
    const char *text_;
    unsigned none_allowed_ = 0;
    signed char min_ = 0;
    signed char max_ = 0;
    bool converted_ = false;
};

// The format of a helper's parameters: not deduced, so a literal converts.
template <typename... Outs>
using format_of = std::type_identity_t<Format<Outs...>>;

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

// The converters: false when the interpreter's parser must decide.
bool wide_double(PyObject *arg, double *out);
bool wide_long(PyObject *arg, long min, long max, long *out);
bool exact_utf8(PyObject *arg, const char **out);
bool encoded_copy(PyObject *arg, const char *encoding, char **out, Allocations &allocations);

inline bool compact_int(PyObject *arg)
{
    return PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject *>(arg));
}

inline Py_ssize_t compact_value(PyObject *arg)
{
    return PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject *>(arg));
}

// Exact floats and exact ints of one digit; the rest out of line.
inline bool plain_double(PyObject *arg, double *out)
{
    PyTypeObject *type = Py_TYPE(arg);
    if (type == &PyFloat_Type) {
        *out = PyFloat_AS_DOUBLE(arg);
        return true;
    }
    if (type == &PyLong_Type && compact_int(arg)) {
        // Exact: a digit has fewer bits than a double's mantissa.
        *out = static_cast<double>(compact_value(arg));
        return true;
    }
    return wide_double(arg, out);
}

// Ints and their subclasses (bool, enumeration members): the interpreter's
// parser reads their value directly too.
inline bool plain_int(PyObject *arg, int *out)
{
    if (PyLong_Check(arg) && compact_int(arg)) {
        *out = static_cast<int>(compact_value(arg));
        return true;
    }
    long value;
    if (!wide_long(arg, INT_MIN, INT_MAX, &value))
        return false;
    *out = static_cast<int>(value);
    return true;
}

// Converts the argument of output K, when it is the first of its unit.
template <std::size_t K, typename... Outs>
bool take_one(PyObject *const *args, Py_ssize_t nargs, const Format<Outs...> &format,
              const std::tuple<Outs...> &outs, Allocations &allocations)
{
    using L = Layout<Outs...>;
    if constexpr (L::second_of_unit(K)) {
        return true;
    } else {
        constexpr Py_ssize_t index = L::argument(K);
        // Optional arguments left out keep their defaults.
        if (index >= nargs)
            return true;
        PyObject *arg = args[index];
        auto out = std::get<K>(outs);
        constexpr Out kind = L::kind[K];
        if constexpr (kind == Out::Double) {
            return plain_double(arg, out);
        } else if constexpr (kind == Out::Int) {
            return plain_int(arg, out);
        } else if constexpr (kind == Out::Long) {
            return wide_long(arg, LONG_MIN, LONG_MAX, out);
        } else if constexpr (kind == Out::Text) {
            if (arg == Py_None && format.none_allowed(index)) {
                *out = nullptr;
                return true;
            }
            return exact_utf8(arg, out);
        } else if constexpr (kind == Out::Object) {
            *out = arg;
            return true;
        } else if constexpr (kind == Out::Type) {
            if (!PyObject_TypeCheck(arg, out))
                return false;
            *std::get<K + 1>(outs) = arg;
            return true;
        } else {
            static_assert(kind == Out::Encoding);
            return encoded_copy(arg, out, std::get<K + 1>(outs), allocations);
        }
    }
}

// Converts args by format into the outputs; false when the fast path cannot
// decide (nothing is then left allocated).
template <typename... Outs>
[[gnu::always_inline]] inline bool fast(PyObject *const *args, Py_ssize_t nargs,
                                        const Format<Outs...> &format, Outs... out)
{
    if constexpr (!Layout<Outs...>::convertible) {
        return false;
    } else {
        if (!format.converts(nargs))
            return false;
        const std::tuple<Outs...> outs(out...);
        Allocations allocations;
        bool taken = [&]<std::size_t... K>(std::index_sequence<K...>) {
            return (take_one<K>(args, nargs, format, outs, allocations) && ...);
        }(std::index_sequence_for<Outs...>{});
        if (taken)
            allocations.keep();
        return taken;
    }
}
} // namespace parsing

namespace parsing {
// The interpreter's parser on a call's arguments, for what the fast path
// leaves; kept out of line so that the fast path inlines into its method.
template <typename... Out>
[[gnu::noinline]] bool interpreter_parse(PyObject *const *args, Py_ssize_t nargs,
                                         const char *format, Out... out)
{
    Ref tuple(PyTuple_New(nargs));
    if (!tuple)
        return false;
    for (Py_ssize_t i = 0; i < nargs; i++)
        PyTuple_SET_ITEM(tuple.get(), i, Py_NewRef(args[i]));
    return PyArg_ParseTuple(tuple.get(), format, out...) != 0;
}
} // namespace parsing

// For METH_FASTCALL methods.
template <typename... Out>
[[gnu::always_inline]] inline bool parse_args(PyObject *const *args, Py_ssize_t nargs,
                                              parsing::format_of<Out...> format, Out... out)
{
    return parsing::fast(args, nargs, format, out...) ||
           parsing::interpreter_parse(args, nargs, format.text(), out...);
}

// For METH_VARARGS methods and constructors that ignore keywords.
template <typename... Out>
bool parse_tuple(PyObject *args, parsing::format_of<Out...> format, Out... out)
{
    if (parsing::fast(&PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), format, out...))
        return true;
    return PyArg_ParseTuple(args, format.text(), out...) != 0;
}

// For constructors that accept keywords.
template <typename... Out>
bool parse_tuple_keywords(PyObject *args, PyObject *kwargs, parsing::format_of<Out...> format,
                          const char *const *keywords, Out... out)
{
    if ((!kwargs || PyDict_GET_SIZE(kwargs) == 0) &&
        parsing::fast(&PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), format, out...))
        return true;
    return PyArg_ParseTupleAndKeywords(args, kwargs, format.text(),
                                       const_cast<char **>(keywords), out...) != 0;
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
