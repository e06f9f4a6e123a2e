// cairo.UserFontFace: a typeface whose glyphs Python callables draw.
//
// The face's record (as cairo user data, gone with the face) keeps the
// callables. cairo's callbacks are installed once, when the face is made,
// and answer "not implemented" for what no callable is set for, which is
// what cairo does for callbacks never set; the colour one is installed on
// first use only, as cairo treats a face that has it as a colour font.
//
// cairo runs the callbacks with the scaled font's mutex locked, so inside
// them no lock of ours is waited for (see holding/locks.hpp), text with a
// user font is refused, and the context handed over must not be kept: cairo
// replays what it records as the glyph, on any thread.
#include "core/python.hpp"
#include "context/context.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "fonts/fonts.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "values/records.hpp"

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace {

// Each value is both an index into callables and a bit number in present: render_color_slot is 2,
// so its bit is 1u << 2, or 4. slot_count stays last, as it sizes the array.
enum Slot { init_slot, render_slot, render_color_slot, unicode_slot, text_slot, slot_count };

// One per face: user_font_face_new allocates it and user_font_destroy deletes it.
struct UserFont {
    // Guards callables; never held while attaching a thread state or calling Python.
    PyMutex mutex{};
    // Owned references, null where nothing is set. An entry and its bit in present change together
    // under mutex.
    PyObject *callables[slot_count] = {};
    // Slots with a callable, read by callbacks before they attach a thread state.
    std::atomic<unsigned> present{0};
    // cairo made a scaled font of the face: cairo refuses changes from then on.
    std::atomic<bool> used{false};
    // Stays true once set, even if the callable is later replaced by None; run_callback then
    // answers for the empty slot.
    bool color_installed = false;
};

// cairo compares the address only, so the contents are never filled in.
cairo_user_data_key_t user_font_key;

class RecordLock {
public:
    explicit RecordLock(UserFont *record) : mutex_(record->mutex) { PyMutex_Lock(&mutex_); }
    // A copy would unlock the mutex a second time.
    RecordLock(const RecordLock &) = delete;
    RecordLock &operator=(const RecordLock &) = delete;
    ~RecordLock() { PyMutex_Unlock(&mutex_); }

private:
    PyMutex &mutex_;
};

// Runs when cairo drops the face's user data, so nothing can reach the record through the face any
// more and its mutex is not taken.
void user_font_destroy(void *data)
{
    auto record = static_cast<UserFont *>(data);
    // At exit the callables stay: no thread state can be attached.
    if (record->present.load() && !Py_IsFinalizing()) {
        // The last reference to the face may go inside cairo with no thread state attached, and
        // Py_XDECREF needs one. A record with no callables skips this.
        CallbackScope scope;
        for (PyObject *callable : record->callables)
            Py_XDECREF(callable);
    }
    delete record;
}

// Null for a face that user_font_face_new did not make. The record is borrowed and lives only as
// long as the face.
UserFont *record_of(cairo_font_face_t *face)
{
    return static_cast<UserFont *>(cairo_font_face_get_user_data(face, &user_font_key));
}

const char kept_context_message[] =
    "the context of a user font callback must not be kept after the callback returns";

// The run of one callback: the callable of slot is called by call(callable,
// scaled_font) with a thread state attached, cr (may be null) and its
// target and source reachable by it only. Any exception is printed and
// becomes USER_FONT_ERROR; no callable answers with absent.
template <typename Call>
cairo_status_t run_callback(cairo_scaled_font_t *scaled_font, Slot slot, cairo_t *cr,
                            cairo_status_t absent, Call &&call)
{
    UserFont *record = record_of(cairo_scaled_font_get_font_face(scaled_font));
    // Tested without the lock so that an empty slot costs no thread state. With only init and
    // render set, present is 1 | 2 = 3, and the text slot's bit, 16, gives 0: absent is returned
    // at once.
    if (!record || !(record->present.load() & (1u << slot)))
        return absent;
    if (Py_IsFinalizing())
        return CAIRO_STATUS_USER_FONT_ERROR;
    // Declared before callable, so that the reference is dropped while the thread state is still
    // attached.
    CallbackScope scope;
    Ref callable;
    {
        // The lock covers just the taking of a reference. Another thread may replace the callable
        // while it runs, and this reference keeps it alive.
        RecordLock lock(record);
        callable = Ref::borrow(record->callables[slot]);
    }
    // The slot may have been set to None between the test of present and the lock.
    if (!callable)
        return absent;
    cairo_surface_t *target = cr ? cairo_get_target(cr) : nullptr;
    // All three are null for the callbacks that get no context, unicode_to_glyph and
    // text_to_glyphs. The run stays in force until this function returns.
    FontCallbackRun run({cr, target, cr ? cairo_get_source(cr) : nullptr});
    if (!run) {
        PyErr_SetString(PyExc_RecursionError, "too many nested user font callbacks");
        print_callback_error();
        return CAIRO_STATUS_USER_FONT_ERROR;
    }
    // Counted before call_with makes its wrappers. If cr has 1 reference here, it has 2 while
    // wrapped and 1 again afterwards; a callable that stored ctx leaves it at 2.
    unsigned context_refs = cr ? cairo_get_reference_count(cr) : 0;
    unsigned target_refs = target ? cairo_surface_get_reference_count(target) : 0;
    cairo_status_t status = call(callable.get(), scaled_font);
    if (status == CAIRO_STATUS_SUCCESS && cr &&
        (cairo_get_reference_count(cr) != context_refs ||
         cairo_surface_get_reference_count(target) != target_refs)) {
        PyErr_SetString(PyExc_RuntimeError, kept_context_message);
        status = CAIRO_STATUS_USER_FONT_ERROR;
    }
    // The exception is tested rather than the status, since user_font_init may report success with
    // an exception still set. None may stay pending when control goes back to cairo.
    if (PyErr_Occurred())
        print_callback_error();
    return status;
}

// Calls callable(scaled_font, args..., ctx) where wanted; the result, or
// null with an exception set. The wrappers are gone when it returns.
template <typename... Args>
Ref call_with(PyObject *callable, cairo_scaled_font_t *scaled_font, cairo_t *cr, Args... args)
{
    // cairo only lends the scaled font to the callback, so the wrapper is given a reference of its
    // own. The context below is treated the same way.
    Ref font(OstraScaledFont_FromScaledFont(cairo_scaled_font_reference(scaled_font)));
    if (!font)
        return Ref();
    Ref context;
    if (cr) {
        context = Ref(OstraContext_FromContext(cairo_reference(cr), &OstraContext_Type, nullptr));
        if (!context)
            return Ref();
    }
    Ref values[] = {Ref(args)...};
    // Room for the font, the arguments and a context. A render call fills all 3 places;
    // unicode_to_glyph has no context and passes n = 2 of its 3.
    PyObject *argv[2 + sizeof...(Args)];
    size_t n = 0;
    argv[n++] = font.get();
    for (const Ref &value : values) {
        // A null value is a conversion that failed in the caller's argument list, such as text
        // that is not valid UTF-8; its exception is already set.
        if (!value)
            return Ref();
        argv[n++] = value.get();
    }
    if (cr)
        argv[n++] = context.get();
    return Ref(PyObject_Vectorcall(callable, argv, n, nullptr));
}

cairo_status_t user_font_init(cairo_scaled_font_t *scaled_font, cairo_t *cr,
                              cairo_font_extents_t *extents)
{
    // Marked even when no init callable is set: from the first scaled font on, set_func refuses
    // every change to the face.
    if (UserFont *record = record_of(cairo_scaled_font_get_font_face(scaled_font)))
        record->used.store(true);
    // With no callable the answer is success, and the extents stay as cairo passed them in.
    return run_callback(scaled_font, init_slot, cr, CAIRO_STATUS_SUCCESS,
                        [&](PyObject *callable, cairo_scaled_font_t *font) {
        // Taken before call_with adds its own reference, so that a higher count at the end means
        // Python kept the scaled font.
        unsigned font_refs = cairo_scaled_font_get_reference_count(font);
        cairo_status_t status = CAIRO_STATUS_USER_FONT_ERROR;
        {
            // The inner block drops result before the references are compared. A callable that
            // returns scaled_font itself would otherwise seem to have kept it.
            Ref result = call_with(callable, font, cr);
            if (result && result.get() == Py_None) {
                status = CAIRO_STATUS_SUCCESS;
            } else if (result) {
                // Parsed into a local first: a tuple such as (1.0, 0.2, "x", 1.0, 0.0) fails at
                // its third item, after two values are written, and must not leave cairo's extents
                // half changed.
                cairo_font_extents_t e;
                if (PyTuple_Check(result.get()) &&
                    PyArg_ParseTuple(result.get(), "ddddd", &e.ascent, &e.descent, &e.height,
                                     &e.max_x_advance, &e.max_y_advance)) {
                    *extents = e;
                    status = CAIRO_STATUS_SUCCESS;
                } else {
                    PyErr_Clear();
                    PyErr_SetString(PyExc_TypeError,
                                    "init callback must return None or a tuple of five floats: "
                                    "ascent, descent, height, max_x_advance, max_y_advance");
                }
            }
        }
        // A failed init makes cairo free the scaled font whatever its
        // references: one kept by Python keeps the font usable instead.
        if (status != CAIRO_STATUS_SUCCESS && cairo_scaled_font_get_reference_count(font) != font_refs)
            status = CAIRO_STATUS_SUCCESS;
        return status;
    });
}

// cairo does not tell the callback which slot it serves, so the plain and the colour renderer are
// separate instances of this template.
template <Slot slot>
cairo_status_t user_font_render(cairo_scaled_font_t *scaled_font, unsigned long glyph, cairo_t *cr,
                                cairo_text_extents_t *extents)
{
    // When the colour callback gives this answer, cairo falls back to the plain render callback.
    return run_callback(scaled_font, slot, cr, CAIRO_STATUS_USER_FONT_NOT_IMPLEMENTED,
                        [&](PyObject *callable, cairo_scaled_font_t *font) {
        Ref result = call_with(callable, font, cr, PyLong_FromUnsignedLong(glyph));
        if (!result)
            return CAIRO_STATUS_USER_FONT_ERROR;
        PyObject *value = result.get();
        // The extents cairo filled in before the call stand.
        if (value == Py_None)
            return CAIRO_STATUS_SUCCESS;
        // Only a TextExtents is read as six numbers; a plain tuple of six floats falls through to
        // the TypeError below.
        if (PyObject_TypeCheck(value, &OstraTextExtents_Type)) {
            cairo_text_extents_t e;
            if (!PyArg_ParseTuple(value, "dddddd", &e.x_bearing, &e.y_bearing, &e.width, &e.height,
                                  &e.x_advance, &e.y_advance))
                return CAIRO_STATUS_USER_FONT_ERROR;
            *extents = e;
            return CAIRO_STATUS_SUCCESS;
        }
        // Python's bool is a kind of int, so True is taken as an advance of 1.0.
        if (PyFloat_Check(value) || PyLong_Check(value)) {
            double advance = PyFloat_AsDouble(value);
            // -1.0 is a valid advance as well as the error value, so only the exception tells them
            // apart. An int too large for a double fails here with OverflowError.
            if (advance == -1.0 && PyErr_Occurred())
                return CAIRO_STATUS_USER_FONT_ERROR;
            extents->x_advance = advance;
            return CAIRO_STATUS_SUCCESS;
        }
        PyErr_SetString(PyExc_TypeError,
                        "render callback must return None, the x advance or a cairo.TextExtents");
        return CAIRO_STATUS_USER_FONT_ERROR;
    });
}

cairo_status_t user_font_unicode_to_glyph(cairo_scaled_font_t *scaled_font, unsigned long unicode,
                                          unsigned long *glyph_index)
{
    // Without a callable cairo takes the code point itself as the glyph index, so "A" becomes
    // glyph 65.
    return run_callback(scaled_font, unicode_slot, nullptr, CAIRO_STATUS_USER_FONT_NOT_IMPLEMENTED,
                        [&](PyObject *callable, cairo_scaled_font_t *font) {
        Ref result = call_with(callable, font, nullptr, PyLong_FromUnsignedLong(unicode));
        if (!result)
            return CAIRO_STATUS_USER_FONT_ERROR;
        if (!PyLong_Check(result.get())) {
            PyErr_SetString(PyExc_TypeError, "unicode_to_glyph callback must return an int");
            return CAIRO_STATUS_USER_FONT_ERROR;
        }
        // A negative int, or one too wide for unsigned long, raises OverflowError. The largest
        // valid value equals the error value, hence the test of the exception before glyph_index
        // is written.
        unsigned long index = PyLong_AsUnsignedLong(result.get());
        if (PyErr_Occurred())
            return CAIRO_STATUS_USER_FONT_ERROR;
        *glyph_index = index;
        return CAIRO_STATUS_SUCCESS;
    });
}

// Fills a cairo array (given with room for *count, or replaced by a larger
// one from allocate) from a Python sequence; false with an exception set.
template <typename T, typename Convert>
bool fill_array(PyObject *items, T **array, int *count, T *(*allocate)(int), void (*release)(T *),
                Convert &&convert, const char *what)
{
    // A list or tuple is used as it is and another iterable is copied into a list; anything else
    // raises TypeError with what as its message.
    Ref sequence(PySequence_Fast(items, what));
    if (!sequence)
        return false;
    Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence.get());
    // cairo counts in int, so an oversized sequence is refused before the casts below could cut
    // its length short.
    if (size > INT_MAX / 2) {
        PyErr_SetString(PyExc_ValueError, what);
        return false;
    }
    T *target = *array;
    // With room for 8, five items go into cairo's own array, while twelve get a new array of 12.
    if (size > *count || !target) {
        target = allocate(static_cast<int>(size));
        // Allocating 0 items may give null, which is no failure for an empty sequence: the result
        // is then a null array with a count of 0.
        if (!target && size > 0) {
            PyErr_NoMemory();
            return false;
        }
    }
    for (Py_ssize_t i = 0; i < size; i++) {
        if (convert(PySequence_Fast_GET_ITEM(sequence.get(), i), &target[i]) < 0) {
            // Only an array allocated here is released; the one passed in still belongs to cairo.
            // *array and *count are unchanged on failure.
            if (target != *array)
                release(target);
            return false;
        }
    }
    *array = target;
    *count = static_cast<int>(size);
    return true;
}

cairo_status_t user_font_text_to_glyphs(cairo_scaled_font_t *scaled_font, const char *utf8,
                                        int utf8_len, cairo_glyph_t **glyphs, int *num_glyphs,
                                        cairo_text_cluster_t **clusters, int *num_clusters,
                                        cairo_text_cluster_flags_t *cluster_flags)
{
    // Without a callable cairo converts the text one character at a time through unicode_to_glyph.
    return run_callback(scaled_font, text_slot, nullptr, CAIRO_STATUS_USER_FONT_NOT_IMPLEMENTED,
                        [&](PyObject *callable, cairo_scaled_font_t *font) {
        Ref result = call_with(callable, font, nullptr, PyUnicode_DecodeUTF8(utf8, utf8_len, "strict"));
        if (!result)
            return CAIRO_STATUS_USER_FONT_ERROR;
        // Lets a callable decline a text, which cairo then handles as if no callable were set.
        if (result.get() == Py_None)
            return CAIRO_STATUS_USER_FONT_NOT_IMPLEMENTED;
        // Both are borrowed from result, which must outlive the two fill_array calls.
        PyObject *glyph_items = result.get(), *cluster_items = nullptr;
        int flags = 0;
        // A tuple always means (glyphs, clusters, cluster_flags), so glyphs returned alone must
        // come in a list or another sequence that is not a tuple.
        if (PyTuple_Check(result.get())) {
            if (!PyArg_ParseTuple(result.get(), "OOi", &glyph_items, &cluster_items, &flags)) {
                PyErr_Clear();
                PyErr_SetString(PyExc_TypeError,
                                "text_to_glyphs callback must return a list of cairo.Glyph or a "
                                "tuple (glyphs, clusters, cluster_flags)");
                return CAIRO_STATUS_USER_FONT_ERROR;
            }
        }
        // Kept so that the glyph array can be put back if the clusters turn out to be bad.
        cairo_glyph_t *given_glyphs = *glyphs;
        if (!fill_array(glyph_items, glyphs, num_glyphs, cairo_glyph_allocate, cairo_glyph_free,
                        glyph_from_object,
                        "text_to_glyphs callback must return a sequence of cairo.Glyph"))
            return CAIRO_STATUS_USER_FONT_ERROR;
        // cairo passes null when its caller asked for no clusters; any that the callable returned
        // are then ignored unread.
        if (!clusters)
            return CAIRO_STATUS_SUCCESS;
        // For a text of 3 bytes drawn with 2 glyphs, the single cluster is {3, 2}. It counts UTF-8
        // bytes, not characters.
        if (!cluster_items) {
            // No clusters given: the whole text maps to all the glyphs.
            if (!*clusters || *num_clusters < 1)
                *clusters = cairo_text_cluster_allocate(1);
            if (!*clusters) {
                PyErr_NoMemory();
                return CAIRO_STATUS_USER_FONT_ERROR;
            }
            (*clusters)[0] = {utf8_len, *num_glyphs};
            *num_clusters = 1;
            *cluster_flags = cairo_text_cluster_flags_t{};
            return CAIRO_STATUS_SUCCESS;
        }
        if (!fill_array(cluster_items, clusters, num_clusters, cairo_text_cluster_allocate,
                        cairo_text_cluster_free, text_cluster_from_object,
                        "text_to_glyphs callback must return a sequence of cairo.TextCluster")) {
            // fill_array may already have replaced the glyph array. The new one is freed and
            // cairo's own pointer restored, so that a failed callback leaves no array behind.
            if (*glyphs != given_glyphs)
                cairo_glyph_free(std::exchange(*glyphs, given_glyphs));
            return CAIRO_STATUS_USER_FONT_ERROR;
        }
        *cluster_flags = static_cast<cairo_text_cluster_flags_t>(flags);
        return CAIRO_STATUS_SUCCESS;
    });
}

PyObject *user_font_face_new(PyTypeObject *, PyObject *args, PyObject *kwargs)
{
    static const char *const keywords[] = {nullptr};
    if (!parse_tuple_keywords(args, kwargs, ":UserFontFace.__new__", keywords))
        return nullptr;
    // The handle owns the face, so each early return below drops it, together with the record once
    // that is attached.
    FontFaceHandle face(cairo_user_font_face_create());
    if (raise_if_failed(cairo_font_face_status(face.get())))
        return nullptr;
    auto record = new (std::nothrow) UserFont;
    if (!record)
        return PyErr_NoMemory();
    cairo_status_t status = cairo_font_face_set_user_data(face.get(), &user_font_key, record,
                                                          user_font_destroy);
    if (status != CAIRO_STATUS_SUCCESS) {
        // cairo does not call the destroy function when attaching fails, so the record is still
        // ours to delete. After success it belongs to the face.
        delete record;
        raise_status(status);
        return nullptr;
    }
    // Installed while the face is new, since cairo refuses changes once a scaled font exists.
    // Later calls of set_func swap only the callables in the record.
    cairo_user_font_face_set_init_func(face.get(), user_font_init);
    cairo_user_font_face_set_render_glyph_func(face.get(), user_font_render<render_slot>);
    cairo_user_font_face_set_unicode_to_glyph_func(face.get(), user_font_unicode_to_glyph);
    cairo_user_font_face_set_text_to_glyphs_func(face.get(), user_font_text_to_glyphs);
    // The face's only reference passes from the handle to the Python object.
    return OstraFontFace_FromFontFace(face.release());
}

const char foreign_message[] =
    "the user font face was made outside the module: its callbacks cannot be read or replaced";

// Sets or, with None, clears one slot. The face is held first and the record locked inside that,
// the same order as in get_func; keep it so, or two threads could wait for each other.
template <Slot slot>
PyObject *set_func(OstraFontFace *self, PyObject *callable)
{
    if (callable != Py_None && !PyCallable_Check(callable)) {
        PyErr_SetString(PyExc_TypeError, "argument needs to be a callable or None");
        return nullptr;
    }
    // The replaced callable goes once nothing is held: dropping it may run
    // any Python code.
    Ref replaced;
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    {
        Held held(self->font_face);
        if (!held)
            return nullptr;
        UserFont *record = record_of(self->font_face);
        if (!record) {
            PyErr_SetString(PyExc_RuntimeError, foreign_message);
            return nullptr;
        }
        RecordLock lock(record);
        // Told without asking cairo, which would put the face in error for good.
        if (record->used.load()) {
            status = CAIRO_STATUS_USER_FONT_IMMUTABLE;
        } else {
            // Clearing a colour slot that was never set must not install the callback, since that
            // alone would turn the face into a colour font.
            if (slot == render_color_slot && callable != Py_None && !record->color_installed) {
                cairo_user_font_face_set_render_color_glyph_func(self->font_face,
                                                                 user_font_render<render_color_slot>);
                record->color_installed = true;
                status = cairo_font_face_status(self->font_face);
            }
            // If cairo refused the colour callback, the old callable and its bit stay as they
            // were.
            if (status == CAIRO_STATUS_SUCCESS) {
                // The record takes a reference of its own to the new callable, and the old one
                // moves to replaced, which outlives both locks.
                replaced = Ref(std::exchange(record->callables[slot],
                                             callable == Py_None ? nullptr : Py_NewRef(callable)));
                // Changed under the same lock as the callable. A callback that read the old bit
                // looks at the slot again under the lock, so it never calls a null.
                if (callable == Py_None)
                    record->present.fetch_and(~(1u << slot));
                else
                    record->present.fetch_or(1u << slot);
            }
        }
    }
    return none_or_raise(status);
}

template <Slot slot>
PyObject *get_func(OstraFontFace *self, PyObject *)
{
    Ref callable;
    {
        Held held(self->font_face);
        if (!held)
            return nullptr;
        if (UserFont *record = record_of(self->font_face)) {
            RecordLock lock(record);
            callable = Ref::borrow(record->callables[slot]);
        }
    }
    // The reference taken under the lock passes to the caller, so the callable stays valid even if
    // another thread replaces it meanwhile.
    return callable ? callable.release() : Py_NewRef(Py_None);
}

// The slot is fixed in each entry by the template argument, so two templates serve all ten
// methods.
PyMethodDef user_font_face_methods[] = {
    {"set_init_func", as_cfunction(set_func<init_slot>), METH_O,
     "set_init_func($self, init, /)\n--\n\n"
     "Sets init(scaled_font, ctx), returning None or the font extents tuple, for each new scaled font."},
    {"set_render_glyph_func", as_cfunction(set_func<render_slot>), METH_O,
     "set_render_glyph_func($self, render_glyph, /)\n--\n\n"
     "Sets render_glyph(scaled_font, glyph, ctx), drawing the glyph and returning None, its x advance or a TextExtents."},
    {"set_render_color_glyph_func", as_cfunction(set_func<render_color_slot>), METH_O,
     "set_render_color_glyph_func($self, render_color_glyph, /)\n--\n\n"
     "Sets render_color_glyph(scaled_font, glyph, ctx), drawing the glyph in colour, as render_glyph."},
    {"set_unicode_to_glyph_func", as_cfunction(set_func<unicode_slot>), METH_O,
     "set_unicode_to_glyph_func($self, unicode_to_glyph, /)\n--\n\n"
     "Sets unicode_to_glyph(scaled_font, codepoint), returning the glyph index of a character."},
    {"set_text_to_glyphs_func", as_cfunction(set_func<text_slot>), METH_O,
     "set_text_to_glyphs_func($self, text_to_glyphs, /)\n--\n\n"
     "Sets text_to_glyphs(scaled_font, text), returning a list of Glyph or (glyphs, clusters, cluster_flags)."},
    {"get_init_func", as_cfunction(get_func<init_slot>), METH_NOARGS,
     "get_init_func($self, /)\n--\n\nThe init callable, or None."},
    {"get_render_glyph_func", as_cfunction(get_func<render_slot>), METH_NOARGS,
     "get_render_glyph_func($self, /)\n--\n\nThe render_glyph callable, or None."},
    {"get_render_color_glyph_func", as_cfunction(get_func<render_color_slot>), METH_NOARGS,
     "get_render_color_glyph_func($self, /)\n--\n\nThe render_color_glyph callable, or None."},
    {"get_unicode_to_glyph_func", as_cfunction(get_func<unicode_slot>), METH_NOARGS,
     "get_unicode_to_glyph_func($self, /)\n--\n\nThe unicode_to_glyph callable, or None."},
    {"get_text_to_glyphs_func", as_cfunction(get_func<text_slot>), METH_NOARGS,
     "get_text_to_glyphs_func($self, /)\n--\n\nThe text_to_glyphs callable, or None."},
    method_table_end,
};

} // namespace

// Having a record is what marks a face as made by user_font_face_new.
bool user_font_made_here(cairo_font_face_t *face)
{
    return record_of(face) != nullptr;
}

// True means that an exception is set and the caller must give up. Faces that are not user fonts
// remain usable inside a font callback.
bool user_font_refused_here(cairo_font_face_t *face)
{
    if (!in_font_callback() || !face || cairo_font_face_get_type(face) != CAIRO_FONT_TYPE_USER)
        return false;
    PyErr_SetString(PyExc_RuntimeError,
                    "a user font callback cannot measure or draw text with a user font");
    return true;
}

// Refuses when some callback other than a font callback is running. Inside one font callback alone
// the counts are 1 and 1, which passes; with another kind of callback nested in it they are 2 and
// 1, which is refused.
bool glyphs_refused_in_callback()
{
    // A user font's callback counts as a callback and as a font callback.
    if (callbacks_running <= held_objects.font_callbacks)
        return false;
    PyErr_SetString(PyExc_RuntimeError,
                    "a callback from cairo cannot measure or draw text: cairo may be using the "
                    "glyphs of that font around the callback");
    return true;
}

namespace {
// One mutex for the user fonts of the whole process, not one per face.
std::mutex making_user_scaled_font;
}

// Lets one thread at a time make a scaled font of a user face, for as long as this object lives;
// other faces do not wait. std::mutex is not recursive, so a thread must not make a second such
// object for a user face meanwhile.
ScaledFontMaking::ScaledFontMaking(cairo_font_face_t *face)
    : alone_(face && cairo_font_face_get_type(face) == CAIRO_FONT_TYPE_USER)
{
    if (alone_)
        making_user_scaled_font.lock();
}

ScaledFontMaking::~ScaledFontMaking()
{
    // The choice made at construction is used again, so the unlock matches the lock without
    // looking at the face, which may be gone.
    if (alone_)
        making_user_scaled_font.unlock();
}

// Instances have the layout of OstraFontFace and add no fields, as the callables live in the
// record. Only the address of the base type is needed here, so the order in which the types are
// initialised does not matter.
PyTypeObject OstraUserFontFace_Type = [] {
    PyTypeObject t = static_type<OstraFontFace>("cairo.UserFontFace");
    t.tp_base = &OstraFontFace_Type;
    t.tp_doc = "UserFontFace()\n--\n\nA font face whose glyphs are drawn by Python callables.";
    t.tp_methods = user_font_face_methods;
    t.tp_new = user_font_face_new;
    return t;
}();
