// Context methods that choose fonts, measure text and glyphs, and draw them
// or add them to the path.
#include "core/python.hpp"
#include "context/context.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "fonts/fonts.hpp"
#include "holding/hold_until_stable.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "surfaces/reach.hpp"
#include "surfaces/surface_life.hpp"
#include "values/matrix.hpp"
#include "values/records.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

namespace {

using Utf8 = PyMemBuffer<char>;

// cairo's image back-end hangs on more distinct glyphs than its glyph cache
// holds in one call; drawing in runs of this many glyphs is clean.
constexpr int glyphs_per_call = 16000;

PyObject *text_extents_record(const cairo_text_extents_t &e)
{
    // The six floats are passed on by position as the constructor's arguments, so their order here
    // has to match the order of the record's fields. The tuple built here serves directly as the
    // argument tuple of the call.
    Ref values(Py_BuildValue("(dddddd)", e.x_bearing, e.y_bearing, e.width, e.height,
                             e.x_advance, e.y_advance));
    if (!values)
        return nullptr;
    return PyObject_Call(reinterpret_cast<PyObject *>(&OstraTextExtents_Type), values.get(),
                         nullptr);
}

PyObject *ostra_select_font_face(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    char *family;
    int slant = 0, weight = 0;
    // "es" encodes the string into a newly allocated, null-terminated buffer that the caller must
    // free, and refuses a string with a null character inside. The encoding name comes before the
    // variable it applies to.
    if (!parse_args(args, nargs, "es|ii:Context.select_font_face", "utf-8", &family, &slant,
                    &weight))
        return nullptr;
    // Takes over the buffer right after a successful parse, so it is freed on each way out. The
    // lambda below uses the plain pointer, which stays valid because owned lives until the method
    // returns.
    Utf8 owned(family);
    return context_call(self, [&](cairo_t *ctx) {
        cairo_select_font_face(ctx, family, static_cast<cairo_font_slant_t>(slant),
                               static_cast<cairo_font_weight_t>(weight));
    });
}

PyObject *ostra_set_font_size(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    double size;
    if (!parse_args(args, nargs, "d:Context.set_font_size", &size))
        return nullptr;
    // cairo replaces the whole font matrix with a uniform scale: size 12 gives 12 on both axes,
    // and a slant or stretch set earlier with set_font_matrix is lost.
    return context_call(self, [size](cairo_t *ctx) { cairo_set_font_size(ctx, size); });
}

PyObject *ostra_set_font_matrix(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *matrix;
    if (!parse_args(args, nargs, "O!:Context.set_font_matrix", &OstraMatrix_Type, &matrix))
        return nullptr;
    // Read into a local before the context is locked, so the lambda does not touch the Python
    // Matrix.
    cairo_matrix_t value = OstraMatrix_Read(matrix);
    return context_call(self, [&value](cairo_t *ctx) { cairo_set_font_matrix(ctx, &value); });
}

PyObject *ostra_get_font_matrix(OstraContext *self, PyObject *)
{
    cairo_matrix_t matrix;
    // On a context in an error state cairo writes the identity here, so the local is filled
    // whenever the hold succeeds, without a look at the status.
    if (!with_held(self->ctx, [&matrix](cairo_t *ctx) { cairo_get_font_matrix(ctx, &matrix); }))
        return nullptr;
    return OstraMatrix_FromMatrix(&matrix);
}

PyObject *ostra_set_font_options(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *options;
    if (!parse_args(args, nargs, "O!:Context.set_font_options", &OstraFontOptions_Type,
                    &options))
        return nullptr;
    // The options are read while another thread may change them.
    cairo_font_options_t *handle = reinterpret_cast<OstraFontOptions *>(options)->font_options;
    cairo_status_t status;
    {
        // The context and the options go into one Held, so both stay locked while cairo copies the
        // options. cairo keeps that copy and not the handle, so a later change to the Python
        // object does not affect the context.
        Held held({self->ctx, handle});
        if (!held)
            return nullptr;
        cairo_set_font_options(self->ctx, handle);
        status = cairo_status(self->ctx);
    }
    return none_or_raise(status);
}

PyObject *ostra_get_font_options(OstraContext *self, PyObject *)
{
    // Created before the context is held, for cairo to fill in. The handle frees it if the hold
    // fails; release() at the end passes it on to the Python wrapper.
    FontOptionsHandle options(cairo_font_options_create());
    if (!with_held(self->ctx,
                   [&options](cairo_t *ctx) { cairo_get_font_options(ctx, options.get()); }))
        return nullptr;
    return OstraFontOptions_FromFontOptions(options.release());
}

PyObject *ostra_set_font_face(OstraContext *self, PyObject *face)
{
    cairo_font_face_t *handle = nullptr;
    // Subclasses of FontFace pass this test as well. None leaves handle null, which cairo takes as
    // a request for its default font; another type is refused before the context is touched.
    if (PyObject_TypeCheck(face, &OstraFontFace_Type)) {
        handle = reinterpret_cast<OstraFontFace *>(face)->font_face;
    } else if (face != Py_None) {
        PyErr_SetString(PyExc_TypeError,
                        "Context.set_font_face() argument must be cairo.FontFace or None");
        return nullptr;
    }
    // The handle is borrowed from the Python face, which the caller keeps alive during the call;
    // cairo takes its own reference for later.
    return context_call(self, [handle](cairo_t *ctx) { cairo_set_font_face(ctx, handle); });
}

// Makes the context's scaled font, so that the text call that follows only
// finds it (see ScaledFontMaking); called with the thread state detached.
void make_scaled_font(cairo_t *ctx)
{
    // A local object, so it stays in force until cairo_get_scaled_font below has returned.
    // cairo_get_font_face only lends its result, so nothing has to be released.
    ScaledFontMaking making(cairo_get_font_face(ctx));
    // The result is dropped on purpose: cairo keeps the scaled font in the context, and the next
    // text call picks it up there. A failure is not lost either, as it stays in the context's
    // status for the caller to read.
    cairo_get_scaled_font(ctx);
}

// Runs fn(ctx), a text call that draws nothing, with the thread state
// detached: it may wait for a scaled font's mutex, which a thread running a
// user font's callback keeps.
template <typename F>
auto text_call(cairo_t *ctx, F &&fn)
{
    // fn must not touch Python objects, because it runs with no thread state attached. The caller
    // has to hold the context already: other Python threads run meanwhile, and only the lock keeps
    // them away from ctx. The value of fn, if it has one, is passed back.
    return without_thread_state([ctx, &fn] {
        make_scaled_font(ctx);
        return fn(ctx);
    });
}

// Runs fn(ctx) with the context and its target held, for a text call that
// draws nothing: making the scaled font reads the target's font options,
// which a sub-surface asks of its parent, so a target that counts as
// finished is refused as drawing refuses it. False with an exception set.
// What reading the target reaches is held too, as a surface's own calls
// hold it: a part of a tee is read through the tee and its primary.
template <typename F>
bool with_text_held(cairo_t *ctx, F &&fn)
{
    std::optional<Held> held;
    // In an error state there is no target, so the surface stays null and nothing is reached
    // through it. The call then still goes ahead, and cairo's own status tells the caller about
    // the error.
    auto read = [ctx] {
        ContextAndSurface reading{
            ctx, cairo_status(ctx) == CAIRO_STATUS_SUCCESS ? cairo_get_group_target(ctx) : nullptr};
        if (reading.surface)
            reach_through(reading.surface, reading.through, false);
        return reading;
    };
    // A first guess without a target. Unless the context is in an error state, the reading finds a
    // target, so it differs from this guess and the target is added to what has to be held.
    ContextAndSurface reached{ctx, nullptr};
    if (!hold_until_stable(held, reached, read, {.too_many_message = too_many_reached_message},
                           nothing_to_settle))
        return false;
    // Asked only with the locks taken, as another thread could otherwise finish the target between
    // the question and fn. A context in an error state has no target to ask about.
    if (reached.surface && surface_refused_as_finished(reached.surface))
        return false;
    // fn is called with the thread state still attached; callers that may wait or run long detach
    // it themselves, through text_call or without_thread_state.
    fn(ctx);
    // True says that fn ran, not that cairo succeeded. Callers read the status inside fn, while
    // the context is still held.
    return true;
}

// The same, raising the context's status after a call with the thread state
// released.
template <typename F>
PyObject *text_path_call(cairo_t *ctx, F &&fn)
{
    cairo_status_t status;
    if (!with_text_held(ctx, [&](cairo_t *ctx) {
            // fn is run as given, without the make_scaled_font that text_call adds, so text_path
            // and glyph_path call it themselves first. The status is read once the thread state is
            // back but before the locks go.
            without_thread_state([ctx, &fn] { fn(ctx); });
            status = cairo_status(ctx);
        }))
        return nullptr;
    return none_or_raise(status);
}

// Inside a callback from cairo, text is refused, but for text with fonts
// other than user fonts inside a user font's callback.
bool text_refused_here(OstraContext *self)
{
    // Outside a callback this answers at once and takes no lock, so ordinary text calls pay little
    // for it. Callers return null when the answer is true, so that answer must come with an
    // exception set.
    if (!in_callback())
        return false;
    if (glyphs_refused_in_callback())
        return true;
    if (!in_font_callback())
        return false;
    // Starts as true so that a failed hold counts as a refusal: the lambda then never runs, the
    // exception from the hold is pending, and the caller returns null. That is also why
    // with_held's result can be ignored.
    bool refused = true;
    with_held(self->ctx, [&refused](cairo_t *ctx) {
        refused = user_font_refused_here(cairo_get_font_face(ctx));
    });
    return refused;
}

// A font object the context holds, referenced before another thread can
// replace it.
template <typename T, T *(*Get)(cairo_t *), T *(*Reference)(T *), PyObject *(*Wrap)(T *)>
PyObject *held_font(OstraContext *self)
{
    T *font;
    // Get only lends the font. The reference is added under the same hold, because another thread
    // could replace the font right after the release and free it before Wrap sees it.
    if (!with_held(self->ctx, [&font](cairo_t *ctx) { font = Reference(Get(ctx)); }))
        return nullptr;
    return Wrap(font);
}

PyObject *ostra_get_font_face(OstraContext *self, PyObject *)
{
    return held_font<cairo_font_face_t, cairo_get_font_face, cairo_font_face_reference,
                     OstraFontFace_FromFontFace>(self);
}

PyObject *ostra_set_scaled_font(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *font;
    if (!parse_args(args, nargs, "O!:Context.set_scaled_font", &OstraScaledFont_Type, &font))
        return nullptr;
    cairo_scaled_font_t *handle = reinterpret_cast<OstraScaledFont *>(font)->scaled_font;
    return context_call(self, [handle](cairo_t *ctx) { cairo_set_scaled_font(ctx, handle); });
}

PyObject *ostra_get_scaled_font(OstraContext *self, PyObject *)
{
    // Making a scaled font may run a user font's callback, so this getter is refused inside
    // callbacks just as the text methods are.
    if (text_refused_here(self))
        return nullptr;
    cairo_scaled_font_t *font;
    if (!with_text_held(self->ctx, [&font](cairo_t *ctx) {
            // The reference is taken inside the lambda, with the context still held and before the
            // thread state comes back. The status is not read here, so a font in an error state
            // goes on to the wrapper as it is.
            font = text_call(ctx, [](cairo_t *ctx) {
                return cairo_scaled_font_reference(cairo_get_scaled_font(ctx));
            });
        }))
        return nullptr;
    return OstraScaledFont_FromScaledFont(font);
}

PyObject *ostra_font_extents(OstraContext *self, PyObject *)
{
    if (text_refused_here(self))
        return nullptr;
    cairo_font_extents_t e;
    cairo_status_t status;
    if (!with_text_held(self->ctx, [&](cairo_t *ctx) {
            text_call(ctx, [&e](cairo_t *ctx) { cairo_font_extents(ctx, &e); });
            status = cairo_status(ctx);
        }))
        return nullptr;
    // The numbers in e are used only after this test, so a failed measurement raises and does not
    // return meaningless metrics.
    if (raise_if_failed(status))
        return nullptr;
    return Py_BuildValue("(ddddd)", e.ascent, e.descent, e.height, e.max_x_advance,
                         e.max_y_advance);
}

PyObject *ostra_text_extents(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    if (text_refused_here(self))
        return nullptr;
    char *text;
    if (!parse_args(args, nargs, "es:Context.text_extents", "utf-8", &text))
        return nullptr;
    Utf8 owned(text);
    cairo_text_extents_t extents;
    cairo_status_t status;
    if (!with_text_held(self->ctx, [&](cairo_t *ctx) {
            text_call(ctx, [&](cairo_t *ctx) { cairo_text_extents(ctx, text, &extents); });
            status = cairo_status(ctx);
        }))
        return nullptr;
    // The encoded text is no longer needed after the measurement and is freed before the result is
    // built. From here on text dangles and must not be used.
    owned.reset();
    if (raise_if_failed(status))
        return nullptr;
    return text_extents_record(extents);
}

// Draws text in runs of at most glyphs_per_call characters, each starting
// where cairo left the current point, as one call would.
void show_text_in_runs(cairo_t *ctx, char *text)
{
    // The buffer is not const because runs are cut by writing into it. An empty text makes no
    // cairo call at all; 40000 characters make three, of 16000, 16000 and 8000.
    char *start = text;
    while (*start) {
        char *end = start;
        for (int characters = 0; *end && characters < glyphs_per_call; characters++) {
            // Steps over the lead byte, then over the bytes of the form 10xxxxxx that continue the
            // same character, so a run never ends inside one. For the bytes C3 A9 the mask gives
            // C0 and 80: the second is skipped, and both count as one character. The final null
            // gives 0 and ends the inner loop.
            end++;
            while ((static_cast<unsigned char>(*end) & 0xC0) == 0x80)
                end++;
        }
        // cairo_show_text reads up to a null byte, so the first byte of the next run is replaced
        // for the length of the call and then put back. In the last run that byte is already the
        // final null.
        char kept = std::exchange(*end, '\0');
        cairo_show_text(ctx, start);
        *end = kept;
        // Tested after the byte has been put back, so the buffer is whole on this way out too.
        // Later runs would do nothing on a failed context.
        if (cairo_status(ctx) != CAIRO_STATUS_SUCCESS)
            return;
        start = end;
    }
}

PyObject *ostra_show_text(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    if (text_refused_here(self))
        return nullptr;
    char *text;
    if (!parse_args(args, nargs, "es:Context.show_text", "utf-8", &text))
        return nullptr;
    Utf8 owned(text);
    // One scaled font is made up front and serves each run. The lambda copies only the pointer, so
    // owned has to outlive the draw, which it does as a local of this method.
    return context_draw<Drawn::glyphs>(self, [text](cairo_t *ctx) {
        make_scaled_font(ctx);
        show_text_in_runs(ctx, text);
    });
}

PyObject *ostra_text_path(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    if (text_refused_here(self))
        return nullptr;
    char *text;
    if (!parse_args(args, nargs, "es:Context.text_path", "utf-8", &text))
        return nullptr;
    Utf8 owned(text);
    // The whole text goes to cairo in one call; only the drawing methods split their glyphs into
    // runs.
    return text_path_call(self->ctx, [text](cairo_t *ctx) {
        make_scaled_font(ctx);
        cairo_text_path(ctx, text);
    });
}

void show_glyphs_in_runs(cairo_t *ctx, const cairo_glyph_t *glyphs, int count)
{
    int start = 0;
    // The body runs at least once, so an empty glyph list still reaches cairo as a call with 0
    // glyphs. For 16001 glyphs the runs are 16000 and 1. Each glyph carries its own position, so a
    // run does not depend on where the one before it ended.
    do {
        int run = std::min(count - start, glyphs_per_call);
        cairo_show_glyphs(ctx, glyphs + start, run);
        start += run;
    } while (start < count && cairo_status(ctx) == CAIRO_STATUS_SUCCESS);
}

PyObject *ostra_show_glyphs(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    if (text_refused_here(self))
        return nullptr;
    PyMemBuffer<cairo_glyph_t> glyphs;
    int count;
    if (!parse_glyphs_argument(args, nargs, "O|i:Context.show_glyphs",
                               "The num_glyphs parameter to Context.show_glyphs is deprecated",
                               &glyphs, &count))
        return nullptr;
    // The owning buffer cannot be copied into the [=] lambda, so the lambda gets this plain
    // pointer, and glyphs stays alive in the method until the draw is over.
    const cairo_glyph_t *array = glyphs.get();
    return context_draw<Drawn::glyphs>(self, [=](cairo_t *ctx) {
        make_scaled_font(ctx);
        show_glyphs_in_runs(ctx, array, count);
    });
}

PyObject *ostra_glyph_path(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    if (text_refused_here(self))
        return nullptr;
    PyMemBuffer<cairo_glyph_t> glyphs;
    int count;
    if (!parse_glyphs_argument(args, nargs, "O|i:Context.glyph_path",
                               "The num_glyphs parameter to Context.glyph_path is deprecated",
                               &glyphs, &count))
        return nullptr;
    const cairo_glyph_t *array = glyphs.get();
    // Goes through text_path_call and not context_draw, because outlines are added to the
    // context's path and nothing is drawn on the target yet.
    return text_path_call(self->ctx, [=](cairo_t *ctx) {
        make_scaled_font(ctx);
        cairo_glyph_path(ctx, array, count);
    });
}

PyObject *ostra_glyph_extents(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    if (text_refused_here(self))
        return nullptr;
    PyMemBuffer<cairo_glyph_t> glyphs;
    int count;
    if (!parse_glyphs_argument(args, nargs, "O|i:Context.glyph_extents",
                               "The num_glyphs parameter to Context.glyph_extents is deprecated",
                               &glyphs, &count))
        return nullptr;
    cairo_text_extents_t extents;
    cairo_status_t status;
    if (!with_text_held(self->ctx, [&](cairo_t *ctx) {
            // The glyphs are measured in one call, however many there are. The lambdas refer to
            // locals of this method, which is fine because both have finished when with_text_held
            // returns.
            text_call(ctx, [&](cairo_t *ctx) {
                cairo_glyph_extents(ctx, glyphs.get(), count, &extents);
            });
            status = cairo_status(ctx);
        }))
        return nullptr;
    // Frees the glyph array before the Python record is built, as only extents and status are
    // needed from here on.
    glyphs.reset();
    if (raise_if_failed(status))
        return nullptr;
    return text_extents_record(extents);
}

// Converts every item of a sequence with convert into a cairo array from
// allocate; false with an exception set (the array then stays the caller's
// to free).
template <typename T, auto Release>
bool convert_items(PyObject *items, const char *not_sequence, const char *too_large,
                   T *(*allocate)(int), int (*convert)(PyObject *, T *),
                   Owned<T, Release> *array, int *count)
{
    // Returns a list or tuple itself and copies another iterable into a list, so the loop below
    // may be reading a list that other code can still change.
    Ref sequence(PySequence_Fast(items, not_sequence));
    if (!sequence)
        return false;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence.get());
    // The counts handed to cairo are ints, so 2147483647 items is the most that can be passed on;
    // the check also makes the two casts below exact.
    if (n >= (Py_ssize_t{1} << 31)) {
        PyErr_SetString(PyExc_ValueError, too_large);
        return false;
    }
    array->reset(allocate(static_cast<int>(n)));
    // cairo's allocation functions return null for a count of 0, so null means lack of memory only
    // when there is something to store. An empty sequence succeeds with a null array and a count
    // of 0.
    if (n && !*array) {
        PyErr_NoMemory();
        return false;
    }
    for (Py_ssize_t i = 0; i < n; i++) {
        // A new reference: another thread may shrink a list while we read it.
        Ref item(PySequence_GetItem(sequence.get(), i));
        // The test for a missing item comes first, so convert never sees null. The function stops
        // at the first bad item, and count is written only after the loop, so it never describes a
        // half-filled array.
        if (!item || convert(item.get(), &(*array)[i]) < 0)
            return false;
    }
    *count = static_cast<int>(n);
    return true;
}

// Whether cairo takes the clusters: each one non-negative and not empty,
// laid end to end from the text's start without passing either end, on
// character boundaries (the text is valid UTF-8), and covering both exactly.
// Checked one by one, as cairo does: negative counts may add up to the
// totals and would split runs past the arrays.
bool clusters_cover(const char *text, int length, int num_glyphs,
                    const cairo_text_cluster_t *clusters, int num_clusters)
{
    // A position is a boundary at the very end of the text or where the byte there does not
    // continue a character. In a text made of the two bytes C3 A9, positions 0 and 2 are
    // boundaries and 1 is not. It may only be asked about positions up to length.
    auto on_boundary = [text, length](long long at) {
        return at == length || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    };
    // Wider than int, because one more cluster can take a sum past the int range before the
    // comparison below rejects it.
    long long bytes = 0, glyph_total = 0;
    for (int i = 0; i < num_clusters; i++) {
        int cluster_bytes = clusters[i].num_bytes, cluster_glyphs = clusters[i].num_glyphs;
        // One of the two counts may be 0, for bytes that have no glyph or a glyph that has no
        // bytes; only a cluster with neither is refused.
        if (cluster_bytes < 0 || cluster_glyphs < 0 || (cluster_bytes == 0 && cluster_glyphs == 0))
            return false;
        bytes += cluster_bytes;
        glyph_total += cluster_glyphs;
        // The length test must stay in front of on_boundary, which would otherwise read past the
        // text. For a text of 3 one-byte characters with 2 glyphs, the clusters (2, 1) and (1, 1)
        // reach 2 and 1, then 3 and 2, and are accepted.
        if (bytes > length || glyph_total > num_glyphs || !on_boundary(bytes))
            return false;
    }
    // Clusters that stop short are refused here. With no clusters at all, only an empty text
    // without glyphs passes.
    return bytes == length && glyph_total == num_glyphs;
}

// Draws in runs of whole clusters of at most glyphs_per_call glyphs when
// cairo takes the clusters; otherwise in one call, which reports cairo's
// invalid-clusters status.
void show_text_glyphs_in_runs(cairo_t *ctx, const char *text, const cairo_glyph_t *glyphs,
                              int num_glyphs, const cairo_text_cluster_t *clusters,
                              int num_clusters, cairo_text_cluster_flags_t flags)
{
    int length = static_cast<int>(std::strlen(text));
    // The cheap comparison comes first, so the clusters are walked only when there is something to
    // split. A length of -1 tells cairo to measure the null-terminated text itself.
    if (num_glyphs <= glyphs_per_call ||
        !clusters_cover(text, length, num_glyphs, clusters, num_clusters)) {
        cairo_show_text_glyphs(ctx, text, -1, glyphs, num_glyphs, clusters, num_clusters, flags);
        return;
    }
    bool backward = flags & CAIRO_TEXT_CLUSTER_FLAG_BACKWARD;
    // The amounts used up by earlier runs. clusters_cover has shown that they add up to exactly
    // the text and the glyphs, so the int sums cannot overflow or pass the arrays.
    int byte_start = 0, glyph_start = 0, cluster_start = 0;
    while (cluster_start < num_clusters && cairo_status(ctx) == CAIRO_STATUS_SUCCESS) {
        int run_bytes = 0, run_glyphs = 0, end = cluster_start;
        // The first cluster is taken whatever its size; without that, one larger than the limit
        // would leave end unmoved and the outer loop would never finish. Clusters of 9000, 5000
        // and 4000 glyphs make two runs: 14000, since adding 4000 would give 18000, and then 4000.
        while (end < num_clusters &&
               (end == cluster_start || run_glyphs + clusters[end].num_glyphs <= glyphs_per_call)) {
            run_bytes += clusters[end].num_bytes;
            run_glyphs += clusters[end].num_glyphs;
            end++;
        }
        // Backward clusters take their text from the end.
        const char *run_text = backward ? text + length - byte_start - run_bytes : text + byte_start;
        cairo_show_text_glyphs(ctx, run_text, run_bytes, glyphs + glyph_start, run_glyphs,
                               clusters + cluster_start, end - cluster_start, flags);
        byte_start += run_bytes;
        glyph_start += run_glyphs;
        cluster_start = end;
    }
}

PyObject *ostra_show_text_glyphs(OstraContext *self, PyObject *const *args, Py_ssize_t nargs)
{
    if (text_refused_here(self))
        return nullptr;
    char *text;
    PyObject *glyph_items, *cluster_items;
    int flags;
    if (!parse_args(args, nargs, "esOOi:Context.show_text_glyphs", "utf-8", &text, &glyph_items,
                    &cluster_items, &flags))
        return nullptr;
    Utf8 owned(text);
    GlyphArray glyphs;
    ClusterArray clusters;
    int num_glyphs = 0, num_clusters = 0;
    // Both sequences are converted before the context is held, as reading their items can run
    // Python code. The clusters are looked at only if the glyphs converted, and whatever was
    // allocated is freed by its owner on each way out.
    if (!convert_items(glyph_items, "glyphs must be a sequence", "glyph sequence too large",
                       cairo_glyph_allocate, glyph_from_object, &glyphs, &num_glyphs) ||
        !convert_items(cluster_items, "clusters must be a sequence", "clusters sequence too large",
                       cairo_text_cluster_allocate, text_cluster_from_object, &clusters,
                       &num_clusters))
        return nullptr;
    // Captures by reference: the text, both arrays and the counts are locals that live until the
    // draw has returned.
    return context_draw<Drawn::glyphs>(self, [&](cairo_t *ctx) {
        make_scaled_font(ctx);
        show_text_glyphs_in_runs(ctx, text, glyphs.get(), num_glyphs, clusters.get(), num_clusters,
                                 static_cast<cairo_text_cluster_flags_t>(flags));
    });
}

} // namespace

std::span<const PyMethodDef> context_text_methods()
{
    // Static for the same reason as the table of state methods: the span returned below refers to
    // this array. set_font_face is the one entry using method_o, as its function takes its single
    // argument directly and does its own type check.
    static const PyMethodDef methods[] = {
        method_fast("select_font_face", ostra_select_font_face,
                    "select_font_face($self, family, slant=0, weight=0, /)\n--\n\n"
                    "Select a toy font face by family name, FontSlant and FontWeight;\n"
                    "0 is NORMAL for both."),
        method_fast("set_font_size", ostra_set_font_size,
                    "set_font_size($self, size, /)\n--\n\n"
                    "Set the font matrix to a scale of size user-space units."),
        method_fast("set_font_matrix", ostra_set_font_matrix,
                    "set_font_matrix($self, matrix, /)\n--\n\n"
                    "Set the Matrix from font space to user space."),
        method_noargs("get_font_matrix", ostra_get_font_matrix,
                      "get_font_matrix($self, /)\n--\n\n"
                      "Return a copy of the current font Matrix."),
        method_fast("set_font_options", ostra_set_font_options,
                    "set_font_options($self, options, /)\n--\n\n"
                    "Set the FontOptions for text, merged over the target's defaults."),
        method_noargs("get_font_options", ostra_get_font_options,
                      "get_font_options($self, /)\n--\n\n"
                      "Return a new FontOptions holding the options set on the context."),
        method_o("set_font_face", ostra_set_font_face,
                 "set_font_face($self, font_face, /)\n--\n\n"
                 "Set the FontFace for text; None restores the default font."),
        method_noargs("get_font_face", ostra_get_font_face,
                      "get_font_face($self, /)\n--\n\n"
                      "Return the current FontFace."),
        method_fast("set_scaled_font", ostra_set_scaled_font,
                    "set_scaled_font($self, scaled_font, /)\n--\n\n"
                    "Set the font face, font matrix and options from the ScaledFont."),
        method_noargs("get_scaled_font", ostra_get_scaled_font,
                      "get_scaled_font($self, /)\n--\n\n"
                      "Return the current ScaledFont."),
        method_noargs("font_extents", ostra_font_extents,
                      "font_extents($self, /)\n--\n\n"
                      "Return (ascent, descent, height, max_x_advance, max_y_advance)\n"
                      "of the current font in user space."),
        method_fast("text_extents", ostra_text_extents,
                    "text_extents($self, text, /)\n--\n\n"
                    "Return the TextExtents of text drawn with the current font."),
        method_fast("show_text", ostra_show_text,
                    "show_text($self, text, /)\n--\n\n"
                    "Draw text at the current point with the current font, and advance\n"
                    "the current point past it."),
        method_fast("text_path", ostra_text_path,
                    "text_path($self, text, /)\n--\n\n"
                    "Add the outlines of text at the current point to the current path."),
        method_fast("show_glyphs", ostra_show_glyphs,
                    "show_glyphs($self, glyphs, num_glyphs=-1, /)\n--\n\n"
                    "Draw glyphs with the current font.\n"
                    "\n"
                    "glyphs is a sequence of (index, x, y) items such as Glyph; num_glyphs,\n"
                    "deprecated, limits them to the first num_glyphs."),
        method_fast("glyph_path", ostra_glyph_path,
                    "glyph_path($self, glyphs, num_glyphs=-1, /)\n--\n\n"
                    "Add the outlines of glyphs to the current path.\n"
                    "\n"
                    "glyphs is a sequence of (index, x, y) items such as Glyph; num_glyphs,\n"
                    "deprecated, limits them to the first num_glyphs."),
        method_fast("glyph_extents", ostra_glyph_extents,
                    "glyph_extents($self, glyphs, num_glyphs=-1, /)\n--\n\n"
                    "Return the TextExtents of glyphs drawn with the current font.\n"
                    "\n"
                    "glyphs is a sequence of (index, x, y) items such as Glyph; num_glyphs,\n"
                    "deprecated, limits them to the first num_glyphs."),
        method_fast("show_text_glyphs", ostra_show_text_glyphs,
                    "show_text_glyphs($self, utf8, glyphs, clusters, cluster_flags, /)\n--\n\n"
                    "Draw glyphs like show_glyphs(), keeping the text they come from and\n"
                    "the clusters (TextCluster items) mapping bytes of it to glyphs."),
    };
    return methods;
}
