// Building type objects: method tables, static types, identity of wrappers, factories.
#pragma once

#include "core/python.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"

#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

// Method tables
//
// Each entry carries its docstring: a first line with the signature as
// inspect.signature reads it ("name($self, x, /)" then "--" and a blank
// line), then what the method does and returns.

template <typename Fn>
inline PyCFunction as_cfunction(Fn fn)
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

template <typename Self>
inline PyMethodDef method_noargs(const char *name, PyObject *(*fn)(Self *, PyObject *),
                                 const char *doc, int extra_flags = 0)
{
    return {name, as_cfunction(fn), METH_NOARGS | extra_flags, doc};
}

template <typename Self>
inline PyMethodDef method_o(const char *name, PyObject *(*fn)(Self *, PyObject *),
                            const char *doc, int extra_flags = 0)
{
    return {name, as_cfunction(fn), METH_O | extra_flags, doc};
}

template <typename Self>
inline PyMethodDef method_fast(const char *name,
                               PyObject *(*fn)(Self *, PyObject *const *, Py_ssize_t),
                               const char *doc, int extra_flags = 0)
{
    return {name, as_cfunction(fn), METH_FASTCALL | extra_flags, doc};
}

template <typename Self>
inline PyMethodDef method_varargs(const char *name, PyObject *(*fn)(Self *, PyObject *),
                                  const char *doc, int extra_flags = 0)
{
    return {name, as_cfunction(fn), METH_VARARGS | extra_flags, doc};
}

template <typename Self>
inline PyMethodDef method_keywords(const char *name,
                                   PyObject *(*fn)(Self *, PyObject *, PyObject *),
                                   const char *doc, int extra_flags = 0)
{
    return {name, as_cfunction(fn), METH_VARARGS | METH_KEYWORDS | extra_flags, doc};
}

inline constexpr PyMethodDef method_table_end = {nullptr, nullptr, 0, nullptr};

// The one ended table of a type whose methods live in several files, each
// file's family in turn, for the initialiser of its type object. Each family
// makes its table on first call, so this is safe while statics are still
// being initialised: the helpers above are not constant expressions, and a
// table at namespace scope is only filled when its own file's initialisers
// run, in an order between files that nothing fixes.
inline std::vector<PyMethodDef>
joined_methods(std::initializer_list<std::span<const PyMethodDef> (*)()> families)
{
    std::vector<PyMethodDef> methods;
    for (auto family : families) {
        std::span<const PyMethodDef> defs = family();
        methods.insert(methods.end(), defs.begin(), defs.end());
    }
    methods.push_back(method_table_end);
    return methods;
}

// A static type object holding only its name; each family's file fills in
// its slots in the initialiser of its type object.
inline PyTypeObject blank_type(const char *name)
{
    static const PyVarObject head[] = {PyVarObject_HEAD_INIT(nullptr, 0)};
    PyTypeObject type{};
    type.ob_base = head[0];
    type.tp_name = name;
    return type;
}

// The same with the record size and flags.
template <typename Record>
inline PyTypeObject static_type(const char *name, unsigned long flags = Py_TPFLAGS_DEFAULT)
{
    PyTypeObject type = blank_type(name);
    type.tp_basicsize = sizeof(Record);
    type.tp_flags = flags;
    return type;
}

// Handle identity: hash and comparison by the address of the cairo object,
// only between wrappers of exactly the same Python type.

PyObject *Ostra_richcompare(void *x, void *y, int op);

template <typename T>
struct member_of;
template <typename Record, typename Member>
struct member_of<Member Record::*> {
    using record = Record;
};

// Slots for a wrapper whose handle is Field, as in handle_hash<&OstraSurface::surface>.
template <auto Field>
Py_hash_t handle_hash(PyObject *self)
{
    using Record = typename member_of<decltype(Field)>::record;
    return static_cast<Py_hash_t>(reinterpret_cast<intptr_t>(reinterpret_cast<Record *>(self)->*Field));
}

template <auto Field>
PyObject *handle_richcompare(PyObject *a, PyObject *b, int op)
{
    using Record = typename member_of<decltype(Field)>::record;
    if (Py_TYPE(a) != Py_TYPE(b))
        Py_RETURN_NOTIMPLEMENTED;
    return Ostra_richcompare(reinterpret_cast<Record *>(a)->*Field,
                             reinterpret_cast<Record *>(b)->*Field, op);
}

// The release of a wrapper whose only owned field is its cairo handle, as in
// handle_dealloc<&OstraPath::path, cairo_path_destroy>.
template <auto Field, auto Destroy>
void handle_dealloc(PyObject *self)
{
    using Record = typename member_of<decltype(Field)>::record;
    if (auto handle = std::exchange(reinterpret_cast<Record *>(self)->*Field, nullptr))
        Destroy(handle);
    Py_TYPE(self)->tp_free(self);
}

// The steps of every factory that takes a cairo handle, into the record
// field Field of the type type_for(handle) picks: the handle is taken over
// in every outcome, and destroyed with Destroy on failure (null with an
// exception set).
template <auto Field, auto Destroy, typename T, typename Status, typename TypeFor>
PyObject *wrap_handle(T *handle, Status status, TypeFor type_for)
{
    using Record = typename member_of<decltype(Field)>::record;
    CairoHandle<T, Destroy> owned(handle);
    // Native code may call a factory with an exception set: the handle goes.
    if (raise_status_or_pending(handle_status(handle, status)))
        return nullptr;
    PyTypeObject *type = type_for(handle);
    PyObject *obj = type->tp_alloc(type, 0);
    if (!obj)
        return nullptr;
    reinterpret_cast<Record *>(obj)->*Field = owned.release();
    return obj;
}

// For a factory whose Python type is always type.
template <PyTypeObject *Type>
PyTypeObject *fixed_type(const void *)
{
    return Type;
}
