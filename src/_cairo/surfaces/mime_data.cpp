// Mime data: encoded data attached to a surface, which vector back-ends
// embed instead of the pixels.
//
// cairo borrows the bytes of the Python object (a private copy of them for
// the types cairo parses, unless they are bytes, so that what was checked
// cannot be rewritten in place) and may keep them beyond the
// surface itself: snapshots share the surface's mime data. So the entry that
// lends the buffer never reaches back to its surface; cairo's release of the
// bytes releases the buffer, and the entry itself is freed by the last of
// cairo's mime data, the surface's user data under the interned mime type,
// and a call that still looks at it. The user data lets get_mime_data find
// the object that was set; an entry whose bytes are no longer the surface's
// mime data of that type is stale and is let go.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/buffers.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "surfaces/surface.hpp"
#include "surfaces/surface_life.hpp"

#include <cstring>
#include <initializer_list>
#include <new>
#include <atomic>
#include <span>
#include <utility>

namespace {

struct MimeEntry {
    std::atomic<int> refs;
    // The buffer is acquired until cairo lets the bytes go.
    std::atomic<bool> lent;
    Py_buffer view;
    // What cairo reads: the buffer's bytes, or a private copy of them (then
    // owned) when cairo parses them and the object can change them later.
    const unsigned char *bytes;
    unsigned char *copy;
    // The object that was set, and the interned mime type whose address keys
    // the user data for as long as the entry lives.
    PyObject *data;
    PyObject *key;
};

// Needs an attached thread state.
void mime_entry_release_buffer(MimeEntry *entry)
{
    if (!entry->lent.exchange(false))
        return;
    release_buffer(&entry->view);
}

// Frees the entry once its last holder lets it go; cairo may drop its share
// on any thread.
void mime_entry_drop(MimeEntry *entry)
{
    if (entry->refs.fetch_sub(1) != 1)
        return;
    CallbackScope scope;
    mime_entry_release_buffer(entry);
    Py_DECREF(entry->data);
    Py_DECREF(entry->key);
    PyMem_Free(entry->copy);
    PyMem_Free(entry);
}

MimeEntry *mime_entry_take(MimeEntry *entry)
{
    if (entry)
        entry->refs.fetch_add(1);
    return entry;
}

void release_mime_data(void *closure)
{
    auto entry = static_cast<MimeEntry *>(closure);
    CallbackScope scope;
    mime_entry_release_buffer(entry);
    mime_entry_drop(entry);
}

void release_mime_entry(void *entry)
{
    mime_entry_drop(static_cast<MimeEntry *>(entry));
}

// The caller's share of an entry, let go after the surface is.
using EntryRef = Owned<MimeEntry, mime_entry_drop>;

const cairo_user_data_key_t *key_of(PyObject *key)
{
    return reinterpret_cast<const cairo_user_data_key_t *>(key);
}

MimeEntry *find_entry(cairo_surface_t *surface, PyObject *key)
{
    return static_cast<MimeEntry *>(cairo_surface_get_user_data(surface, key_of(key)));
}

// Takes the surface's entry under key off the surface; the returned share
// keeps it until the surface is let go.
MimeEntry *detach_entry(cairo_surface_t *surface, PyObject *key)
{
    MimeEntry *entry = mime_entry_take(find_entry(surface, key));
    if (entry)
        cairo_surface_set_user_data(surface, key_of(key), nullptr, nullptr);
    return entry;
}

// Whether the walk cairo makes over JPEG data to read its size reaches a
// start-of-frame header whose fields lie inside the data; cairo reads past
// the end, or fields it never set, otherwise.
bool jpeg_has_frame_header(const unsigned char *data, size_t length)
{
    size_t i = 0;
    while (i + 1 < length) {
        if (data[i] != 0xff)
            return false;
        unsigned char marker = data[++i];
        bool bare = marker == 0xff || marker == 0x01 || marker == 0xd8 || marker == 0xd9 ||
                    (marker >= 0xd0 && marker <= 0xd7);
        if (bare) {
            i++;
            continue;
        }
        bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
                     marker != 0xcc;
        if (frame)
            return i + 8 < length;
        if (i + 2 >= length)
            return false;
        i += 1 + ((size_t{data[i + 1]} << 8) | data[i + 2]);
    }
    return false;
}

// The types whose headers or parameters cairo parses: what it checked once
// must stay as it was for as long as cairo may read it.
bool parsed_by_cairo(const char *mime_type)
{
    for (const char *parsed : {CAIRO_MIME_TYPE_JPEG, CAIRO_MIME_TYPE_JP2, CAIRO_MIME_TYPE_PNG,
                               CAIRO_MIME_TYPE_JBIG2, CAIRO_MIME_TYPE_CCITT_FAX_PARAMS,
                               CAIRO_MIME_TYPE_EPS_PARAMS}) {
        if (std::strcmp(mime_type, parsed) == 0)
            return true;
    }
    return false;
}

// An entry holding the buffer of data and its only share; null with an
// exception set. Only bytes cannot change under a buffer.
MimeEntry *mime_entry_create(PyObject *data, PyObject *key, const char *mime_type)
{
    auto entry = static_cast<MimeEntry *>(PyMem_Malloc(sizeof(MimeEntry)));
    if (!entry) {
        PyErr_NoMemory();
        return nullptr;
    }
    if (acquire_buffer(data, &entry->view, PyBUF_SIMPLE) < 0) {
        PyMem_Free(entry);
        return nullptr;
    }
    entry->bytes = static_cast<const unsigned char *>(entry->view.buf);
    entry->copy = nullptr;
    if (!PyBytes_Check(data) && parsed_by_cairo(mime_type)) {
        entry->copy = static_cast<unsigned char *>(PyMem_Malloc(entry->view.len ? entry->view.len : 1));
        if (!entry->copy) {
            release_buffer(&entry->view);
            PyMem_Free(entry);
            PyErr_NoMemory();
            return nullptr;
        }
        std::memcpy(entry->copy, entry->view.buf, static_cast<size_t>(entry->view.len));
        entry->bytes = entry->copy;
    }
    new (&entry->refs) std::atomic<int>(1);
    new (&entry->lent) std::atomic<bool>(true);
    entry->data = Py_NewRef(data);
    entry->key = Py_NewRef(key);
    return entry;
}

// The interned mime type; the argument itself when it is one, as the module's
// constants are.
Ref mime_key(PyObject *arg, const char *mime_type)
{
    if (PyUnicode_CheckExact(arg) && PyUnicode_CHECK_INTERNED(arg))
        return Ref::borrow(arg);
    return Ref(PyUnicode_InternFromString(mime_type));
}

PyObject *surface_remove_mime_data(cairo_surface_t *surface, const char *mime_type, PyObject *key)
{
    cairo_status_t status;
    EntryRef old;
    if (!with_usable_surface(surface, [&](cairo_surface_t *s) {
            status = cairo_surface_set_mime_data(s, mime_type, nullptr, 0, nullptr, nullptr);
            if (status == CAIRO_STATUS_SUCCESS)
                old.reset(detach_entry(s, key));
        }))
        return nullptr;
    old.reset();
    return none_or_raise(status);
}

PyObject *surface_set_mime_data(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    const char *mime_type;
    PyObject *data;
    if (!parse_args(args, nargs, "sO:Surface.set_mime_data", &mime_type, &data))
        return nullptr;
    Ref key = mime_key(args[0], mime_type);
    if (!key)
        return nullptr;
    if (data == Py_None)
        return surface_remove_mime_data(self->surface, mime_type, key.get());
    EntryRef entry(mime_entry_create(data, key.get(), mime_type));
    if (!entry.get())
        return nullptr;
    const unsigned char *bytes = entry.get()->bytes;
    auto length = static_cast<unsigned long>(entry.get()->view.len);
    if (std::strcmp(mime_type, CAIRO_MIME_TYPE_JPEG) == 0 && !jpeg_has_frame_header(bytes, length)) {
        PyErr_SetString(PyExc_ValueError, "JPEG mime data has no start-of-frame header");
        return nullptr;
    }
    cairo_status_t status;
    EntryRef old;
    if (!with_usable_surface(self->surface, [&](cairo_surface_t *surface) {
            // Setting the type again drops cairo's share of the old entry.
            old.reset(mime_entry_take(find_entry(surface, key.get())));
            MimeEntry *attached = mime_entry_take(entry.get());
            status = cairo_surface_set_mime_data(surface, mime_type, bytes, length,
                                                 release_mime_data, attached);
            if (status != CAIRO_STATUS_SUCCESS) {
                mime_entry_drop(attached);
                return;
            }
            status = cairo_surface_set_user_data(surface, key_of(key.get()),
                                                 mime_entry_take(entry.get()),
                                                 release_mime_entry);
            if (status != CAIRO_STATUS_SUCCESS) {
                mime_entry_drop(entry.get());
                cairo_surface_set_mime_data(surface, mime_type, nullptr, 0, nullptr, nullptr);
            }
        }))
        return nullptr;
    old.reset();
    entry.reset();
    return none_or_raise(status);
}

PyObject *surface_get_mime_data(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    const char *mime_type;
    if (!parse_args(args, nargs, "s:Surface.get_mime_data", &mime_type))
        return nullptr;
    Ref key = mime_key(args[0], mime_type);
    if (!key)
        return nullptr;
    PyObject *result = nullptr;
    EntryRef stale;
    {
        cairo_surface_t *surface = self->surface;
        Held held(surface);
        if (!held)
            return nullptr;
        const unsigned char *data;
        unsigned long length;
        cairo_surface_get_mime_data(surface, mime_type, &data, &length);
        MimeEntry *entry = find_entry(surface, key.get());
        bool current = entry && data && entry->lent.load() && entry->bytes == data &&
                       static_cast<unsigned long>(entry->view.len) == length;
        if (!data)
            result = Py_NewRef(Py_None);
        else if (current)
            result = Py_NewRef(entry->data);
        else // bytes someone else attached, copied while nobody can drop them
            result = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(data),
                                               static_cast<Py_ssize_t>(length));
        if (entry && !current)
            stale.reset(detach_entry(surface, key.get()));
    }
    stale.reset();
    return result;
}

PyObject *surface_supports_mime_type(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    const char *mime_type;
    if (!parse_args(args, nargs, "s:Surface.supports_mime_type", &mime_type))
        return nullptr;
    cairo_bool_t supported = false;
    if (!with_held(self->surface, [&](cairo_surface_t *surface) {
            // cairo answers false for a finished surface.
            if (!surface_life_finish_waits(surface))
                supported = cairo_surface_supports_mime_type(surface, mime_type);
        }))
        return nullptr;
    return PyBool_FromLong(supported);
}

} // namespace

std::span<const PyMethodDef> surface_mime_methods()
{
    static const PyMethodDef methods[] = {
        method_fast("set_mime_data", surface_set_mime_data,
                    "set_mime_data($self, mime_type, data, /)\n--\n\n"
                    "Attach data (any object with the buffer protocol, kept and not copied)\n"
                    "as the encoded form of type mime_type; None removes it."),
        method_fast("get_mime_data", surface_get_mime_data,
                    "get_mime_data($self, mime_type, /)\n--\n\n"
                    "Return the data attached for mime_type, or None."),
        method_fast("supports_mime_type", surface_supports_mime_type,
                    "supports_mime_type($self, mime_type, /)\n--\n\n"
                    "Return whether the surface can use data of type mime_type."),
    };
    return methods;
}
