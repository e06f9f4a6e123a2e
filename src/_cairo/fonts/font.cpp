// cairo.FontFace, cairo.ToyFontFace and cairo.ScaledFont: typefaces, and a
// face at one size and transformation that measures and shapes text.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "fonts/fonts.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "values/enums.hpp"
#include "values/matrix.hpp"
#include "values/records.hpp"

namespace {

// An unchecked cast: the caller must already know obj is a FontFace or a subclass, as
// scaled_font_new does through the "O!" check in its parse.
OstraFontFace *as_face(PyObject *obj)
{
    return reinterpret_cast<OstraFontFace *>(obj);
}

// Fails every direct call of FontFace(). ToyFontFace puts its own function in tp_new, so this
// refusal does not reach it.
PyObject *font_face_new(PyTypeObject *, PyObject *, PyObject *)
{
    PyErr_SetString(PyExc_TypeError,
                    "The FontFace type cannot be instantiated directly, use Context.get_font_face()");
    return nullptr;
}

// The requested type is ignored: the wrapper's type is chosen from the cairo face in
// OstraFontFace_FromFontFace, which also takes over the new reference.
PyObject *toy_font_face_new(PyTypeObject *, PyObject *args, PyObject *)
{
    char *family = nullptr;
    int slant = 0, weight = 0;
    // "es" encodes family as UTF-8 into a newly allocated buffer and refuses text with an embedded
    // null character. Slant and weight may be left out and then stay 0, which is NORMAL for both.
    if (!parse_tuple(args, "es|ii:ToyFontFace.__new__", "utf-8", &family, &slant, &weight))
        return nullptr;
    // The buffer from "es" belongs to this function. Owning it here frees it on return, after
    // cairo has made the face from it.
    PyMemBuffer<char> owned(family);
    // The integers are cast without a range check. For a slant or weight it does not know, cairo
    // returns a face in an error status, which is why the wrapping function hands
    // cairo_font_face_status on with the face.
    return OstraFontFace_FromFontFace(cairo_toy_font_face_create(
        family, static_cast<cairo_font_slant_t>(slant), static_cast<cairo_font_weight_t>(weight)));
}

// The toy face's settings, read with the face held.
template <auto Get>
bool toy_get(OstraFontFace *self, Answer<Get> *value)
{
    // When the face cannot be held, the lambda does not run and *value stays unset, so callers
    // must test the result before reading it.
    return with_held(self->font_face, [value](cairo_font_face_t *face) { *value = Get(face); });
}

PyObject *toy_font_face_get_family(OstraFontFace *self, PyObject *)
{
    // The name lives as long as the face, which this wrapper keeps.
    const char *family;
    if (!toy_get<cairo_toy_font_face_get_family>(self, &family))
        return nullptr;
    return PyUnicode_FromString(family);
}

// One body serves get_slant and get_weight: Get picks the cairo getter and Type the Python enum
// its answer is turned into.
template <auto Get, PyTypeObject *Type>
PyObject *toy_get_enum(OstraFontFace *self, PyObject *)
{
    Answer<Get> value;
    if (!toy_get<Get>(self, &value))
        return nullptr;
    return int_enum_create(Type, value);
}

PyMethodDef toy_font_face_methods[] = {
    method_noargs("get_family", toy_font_face_get_family,
                  "get_family($self, /)\n--\n\n"
                  "Return the family name the face was made with."),
    method_noargs("get_slant", toy_get_enum<cairo_toy_font_face_get_slant, &OstraFontSlant_Type>,
                  "get_slant($self, /)\n--\n\n"
                  "Return the FontSlant of the face."),
    method_noargs("get_weight", toy_get_enum<cairo_toy_font_face_get_weight, &OstraFontWeight_Type>,
                  "get_weight($self, /)\n--\n\n"
                  "Return the FontWeight of the face."),
    method_table_end,
};

PyObject *scaled_font_new(PyTypeObject *, PyObject *args, PyObject *)
{
    // These are references borrowed from args, which keeps the objects alive for the whole call,
    // so none is released here.
    PyObject *face, *font_matrix, *ctm, *options;
    if (!parse_tuple(args, "O!O!O!O!:ScaledFont.__new__", &OstraFontFace_Type, &face,
                     &OstraMatrix_Type, &font_matrix, &OstraMatrix_Type, &ctm,
                     &OstraFontOptions_Type, &options))
        return nullptr;
    cairo_font_face_t *font_face = as_face(face)->font_face;
    cairo_font_options_t *font_options = reinterpret_cast<OstraFontOptions *>(options)->font_options;
    // Both matrices are copied into locals while the thread state is still owned, so the cairo
    // call below never reads the Python Matrix objects that other threads could change.
    cairo_matrix_t font = OstraMatrix_Read(font_matrix);
    cairo_matrix_t device = OstraMatrix_Read(ctm);
    // Asked before anything is held, so a refusal has nothing to let go of.
    if (user_font_refused_here(font_face))
        return nullptr;
    cairo_scaled_font_t *scaled_font;
    {
        // Face and options are taken together in one Held, and stay held while the thread state is
        // released and other Python threads may run. The block ends the hold before the result is
        // wrapped.
        Held held({font_face, font_options});
        if (!held)
            return nullptr;
        scaled_font = without_thread_state([&] {
            // Lives exactly as long as the create call: it is built once the thread state is
            // released and destroyed as the lambda returns.
            ScaledFontMaking making(font_face);
            return cairo_scaled_font_create(font_face, &font, &device, font_options);
        });
    }
    return OstraScaledFont_FromScaledFont(scaled_font);
}

// Inside a callback from cairo, scaled fonts are refused, but for those of
// fonts other than user fonts inside a user font's callback.
bool scaled_font_refused_here(OstraScaledFont *self)
{
    // Outside a callback the first test ends the check and nothing is refused. Inside one, the
    // general refusal of glyph work is asked first, then the one for this font's own face. That
    // face is only borrowed from the scaled font, so there is no reference to drop.
    return in_callback() &&
           (glyphs_refused_in_callback() ||
            user_font_refused_here(cairo_scaled_font_get_font_face(self->scaled_font)));
}

// Runs fn on the held scaled font, optionally with the thread state
// released; false with an exception set when the font cannot be held or
// its status after the call is not success.
template <bool Release, typename F>
bool scaled_font_call(OstraScaledFont *self, F &&fn)
{
    // The refusal comes before the hold, so a callback that may not use the font never tries to
    // hold it.
    if (scaled_font_refused_here(self))
        return false;
    cairo_status_t status;
    if (!with_held(self->scaled_font, [&](cairo_scaled_font_t *font) {
            // With Release true, fn runs without the thread state and must not touch Python
            // objects; the callers' lambdas use only C buffers and locals.
            without_thread_state_if(Release, [&] { fn(font); });
            // Read while the font is still held, since the cairo measuring calls return nothing
            // and report failure only through the font's status.
            status = cairo_scaled_font_status(font);
        }))
        return false;
    // raise_if_failed answers true when it has raised, hence the negation: true from this function
    // means the results can be used.
    return !raise_if_failed(status);
}

// Runs with the thread state kept, unlike the text and glyph measurements, which release it.
PyObject *scaled_font_extents(OstraScaledFont *self, PyObject *)
{
    cairo_font_extents_t e;
    if (!scaled_font_call<false>(self,
                                 [&e](cairo_scaled_font_t *font) { cairo_scaled_font_extents(font, &e); }))
        return nullptr;
    return Py_BuildValue("(ddddd)", e.ascent, e.descent, e.height, e.max_x_advance, e.max_y_advance);
}

PyObject *scaled_font_get_font_face(OstraScaledFont *self, PyObject *)
{
    cairo_font_face_t *face;
    if (!with_held(self->scaled_font, [&face](cairo_scaled_font_t *font) {
            // cairo returns the face without a reference of its own. One is added while the font
            // is held, and the wrapping function then takes it over.
            face = cairo_font_face_reference(cairo_scaled_font_get_font_face(font));
        }))
        return nullptr;
    return OstraFontFace_FromFontFace(face);
}

// Get fills a local matrix, so the Python Matrix is built after the hold has ended. Release is
// true for the ctm and the font matrix, false for the scale matrix. The font's status is not
// checked here, as it is in scaled_font_call.
template <void (*Get)(cairo_scaled_font_t *, cairo_matrix_t *), bool Release>
PyObject *scaled_font_get_matrix(OstraScaledFont *self, PyObject *)
{
    cairo_matrix_t matrix;
    if (!with_held(self->scaled_font, [&matrix](cairo_scaled_font_t *font) {
            without_thread_state_if(Release, [&] { Get(font, &matrix); });
        }))
        return nullptr;
    return OstraMatrix_FromMatrix(&matrix);
}

PyObject *scaled_font_get_font_options(OstraScaledFont *self, PyObject *)
{
    // The handle owns the new options until release() passes them to the wrapper, so a failed hold
    // frees them.
    FontOptionsHandle options(cairo_font_options_create());
    if (!with_held(self->scaled_font, [&options](cairo_scaled_font_t *font) {
            without_thread_state([&] { cairo_scaled_font_get_font_options(font, options.get()); });
        }))
        return nullptr;
    return OstraFontOptions_FromFontOptions(options.release());
}

PyObject *text_extents_record(const cairo_text_extents_t &e)
{
    // The tuple serves as the argument list of the call below, so TextExtents receives six
    // positional arguments in this order, not one tuple.
    Ref values(Py_BuildValue("(dddddd)", e.x_bearing, e.y_bearing, e.width, e.height,
                             e.x_advance, e.y_advance));
    if (!values)
        return nullptr;
    return PyObject_Call(reinterpret_cast<PyObject *>(&OstraTextExtents_Type), values.get(), nullptr);
}

PyObject *scaled_font_text_extents(OstraScaledFont *self, PyObject *const *args, Py_ssize_t nargs)
{
    char *text = nullptr;
    if (!parse_args(args, nargs, "es:ScaledFont.text_extents", "utf-8", &text))
        return nullptr;
    // Must outlive the cairo call, which reads text directly while the thread state is released.
    PyMemBuffer<char> owned(text);
    cairo_text_extents_t extents;
    if (!scaled_font_call<true>(self, [&](cairo_scaled_font_t *font) {
            cairo_scaled_font_text_extents(font, text, &extents);
        }))
        return nullptr;
    // The text is no longer needed, so it is freed before the Python objects are built.
    owned.reset();
    return text_extents_record(extents);
}

PyObject *scaled_font_glyph_extents(OstraScaledFont *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyMemBuffer<cairo_glyph_t> glyphs;
    int num_glyphs;
    // Fills a C array and its count from the Python sequence, so the measuring below needs no
    // Python objects and can run with the thread state released.
    if (!parse_glyphs_argument(args, nargs, "O|i:ScaledFont.glyph_extents",
                               "The num_glyphs parameter to ScaledFont.glyph_extents is deprecated",
                               &glyphs, &num_glyphs))
        return nullptr;
    cairo_text_extents_t extents;
    if (!scaled_font_call<true>(self, [&](cairo_scaled_font_t *font) {
            cairo_scaled_font_glyph_extents(font, glyphs.get(), num_glyphs, &extents);
        }))
        return nullptr;
    glyphs.reset();
    return text_extents_record(extents);
}

// A list of records of type, one from each item made into a value tuple.
template <typename T, typename F>
PyObject *record_list(PyTypeObject *type, const T *items, int count, F &&values)
{
    // The list starts with count empty slots. On an early return Ref drops it, and a list with
    // some slots still empty is freed correctly. A count of 0 gives an empty list.
    Ref list(PyList_New(count));
    if (!list)
        return nullptr;
    for (int i = 0; i < count; i++) {
        Ref args(values(items[i]));
        if (!args)
            return nullptr;
        PyObject *record = PyObject_Call(reinterpret_cast<PyObject *>(type), args.get(), nullptr);
        if (!record)
            return nullptr;
        // Hands the reference to record over to the list, so it is not released here.
        PyList_SET_ITEM(list.get(), i, record);
    }
    return list.release();
}

PyObject *scaled_font_text_to_glyphs(OstraScaledFont *self, PyObject *const *args, Py_ssize_t nargs)
{
    double x, y;
    char *text = nullptr;
    // Clusters are on unless the caller passes 0 or False.
    int with_clusters = 1;
    if (!parse_args(args, nargs, "ddes|i:ScaledFont.text_to_glyphs", &x, &y, "utf-8", &text,
                    &with_clusters))
        return nullptr;
    PyMemBuffer<char> owned(text);
    if (scaled_font_refused_here(self))
        return nullptr;
    // A null array tells cairo to allocate the glyphs itself; the same holds for the clusters.
    cairo_glyph_t *glyph_array = nullptr;
    cairo_text_cluster_t *cluster_array = nullptr;
    int num_glyphs = 0, num_clusters = 0;
    cairo_text_cluster_flags_t flags{};
    cairo_status_t status;
    // Does not go through scaled_font_call, because this cairo function returns its status
    // directly. That is why the refusal check is made separately above.
    if (!with_held(self->scaled_font, [&](cairo_scaled_font_t *font) {
            status = without_thread_state([&] {
                // The length -1 means text ends at its null character. Without clusters all three
                // cluster outputs are null, so cairo does not work them out.
                return cairo_scaled_font_text_to_glyphs(
                    font, x, y, text, -1, &glyph_array, &num_glyphs,
                    with_clusters ? &cluster_array : nullptr, with_clusters ? &num_clusters : nullptr,
                    with_clusters ? &flags : nullptr);
            });
        }))
        return nullptr;
    // Both arrays get owners before the status is looked at, so every return from here on frees
    // them.
    GlyphArray glyphs(glyph_array);
    ClusterArray clusters(cluster_array);
    owned.reset();
    if (raise_if_failed(status))
        return nullptr;
    Ref glyph_list(record_list(&OstraGlyph_Type, glyphs.get(), num_glyphs, [](const cairo_glyph_t &g) {
        return Py_BuildValue("(kdd)", g.index, g.x, g.y);
    }));
    glyphs.reset();
    // One return covers two cases: if building the list failed, release() gives null and the
    // exception stands; without clusters it gives the finished Glyph list alone.
    if (!glyph_list || !with_clusters)
        return glyph_list.release();
    Ref cluster_list(record_list(&OstraTextCluster_Type, clusters.get(), num_clusters,
                                 [](const cairo_text_cluster_t &c) {
                                     // Each cluster ties a run of UTF-8 bytes to a run of glyphs:
                                     // "é" encoded in two bytes and drawn as one glyph becomes (2,
                                     // 1).
                                     return Py_BuildValue("(ii)", c.num_bytes, c.num_glyphs);
                                 }));
    clusters.reset();
    if (!cluster_list)
        return nullptr;
    Ref flags_value(int_enum_create(&OstraTextClusterFlags_Type, flags));
    if (!flags_value)
        return nullptr;
    // "N" takes over each reference, which is why all three are released from their Ref instead of
    // being lent.
    return Py_BuildValue("(NNN)", glyph_list.release(), cluster_list.release(),
                         flags_value.release());
}

PyMethodDef scaled_font_methods[] = {
    method_noargs("extents", scaled_font_extents,
                  "extents($self, /)\n--\n\n"
                  "Return (ascent, descent, height, max_x_advance, max_y_advance)\n"
                  "in user space."),
    method_noargs("get_ctm", scaled_font_get_matrix<cairo_scaled_font_get_ctm, true>,
                  "get_ctm($self, /)\n--\n\n"
                  "Return the Matrix from user space to device space the font was made with."),
    method_noargs("get_font_face", scaled_font_get_font_face,
                  "get_font_face($self, /)\n--\n\n"
                  "Return the FontFace the font was made from."),
    method_noargs("get_font_matrix", scaled_font_get_matrix<cairo_scaled_font_get_font_matrix, true>,
                  "get_font_matrix($self, /)\n--\n\n"
                  "Return the Matrix from font space to user space the font was made with."),
    method_noargs("get_font_options", scaled_font_get_font_options,
                  "get_font_options($self, /)\n--\n\n"
                  "Return a new FontOptions with the options the font was made with."),
    method_noargs("get_scale_matrix",
                  scaled_font_get_matrix<cairo_scaled_font_get_scale_matrix, false>,
                  "get_scale_matrix($self, /)\n--\n\n"
                  "Return the Matrix from font space to device space: the font matrix\n"
                  "times the ctm."),
    method_fast("glyph_extents", scaled_font_glyph_extents,
                "glyph_extents($self, glyphs, num_glyphs=-1, /)\n--\n\n"
                "Return the TextExtents of glyphs in user space.\n"
                "\n"
                "glyphs is a sequence of (index, x, y) items such as Glyph; num_glyphs,\n"
                "deprecated, limits them to the first num_glyphs."),
    method_fast("text_extents", scaled_font_text_extents,
                "text_extents($self, text, /)\n--\n\n"
                "Return the TextExtents of text in user space."),
    method_fast("text_to_glyphs", scaled_font_text_to_glyphs,
                "text_to_glyphs($self, x, y, utf8, with_clusters=True, /)\n--\n\n"
                "Return the glyphs of utf8 placed from (x, y): with clusters a tuple\n"
                "(glyphs, clusters, cluster_flags) of Glyph and TextCluster lists and\n"
                "the TextClusterFlags, without them the Glyph list."),
    method_table_end,
};

} // namespace

PyTypeObject OstraFontFace_Type = [] {
    PyTypeObject t = static_type<OstraFontFace>("cairo.FontFace");
    t.tp_doc = "The base of typefaces, independent of size and transformation; made\n"
               "only as a subclass or by Context.get_font_face().";
    t.tp_dealloc = handle_dealloc<&OstraFontFace::font_face, cairo_font_face_destroy>;
    // Hash and comparison are both built on the font_face pointer and must keep to the same key,
    // or equal wrappers could land in different places in a dict.
    t.tp_hash = handle_hash<&OstraFontFace::font_face>;
    t.tp_richcompare = handle_richcompare<&OstraFontFace::font_face>;
    t.tp_new = font_face_new;
    return t;
}();

PyTypeObject OstraToyFontFace_Type = [] {
    PyTypeObject t = static_type<OstraFontFace>("cairo.ToyFontFace");
    t.tp_doc = "ToyFontFace(family, slant=0, weight=0, /)\n--\n\n"
               "A simple font face chosen by family name, FontSlant and FontWeight;\n"
               "0 is NORMAL for both.";
    // The base supplies the dealloc, hash and comparison not set here. It also lets a ToyFontFace
    // pass the "O!" check for FontFace in scaled_font_new.
    t.tp_base = &OstraFontFace_Type;
    t.tp_methods = toy_font_face_methods;
    t.tp_new = toy_font_face_new;
    return t;
}();

PyTypeObject OstraScaledFont_Type = [] {
    PyTypeObject t = static_type<OstraScaledFont>("cairo.ScaledFont");
    t.tp_doc = "ScaledFont(font_face, font_matrix, ctm, options, /)\n--\n\n"
               "The FontFace font_face at the size and transformation of the Matrix\n"
               "objects font_matrix and ctm, rendered with the FontOptions options.";
    t.tp_dealloc = handle_dealloc<&OstraScaledFont::scaled_font, cairo_scaled_font_destroy>;
    t.tp_hash = handle_hash<&OstraScaledFont::scaled_font>;
    t.tp_richcompare = handle_richcompare<&OstraScaledFont::scaled_font>;
    t.tp_methods = scaled_font_methods;
    t.tp_new = scaled_font_new;
    return t;
}();

// Takes over the caller's reference to font_face and picks the Python type from the kind of cairo
// face, so a face read back from a scaled font gets the same type as one made directly.
PyObject *OstraFontFace_FromFontFace(cairo_font_face_t *font_face)
{
    return wrap_handle<&OstraFontFace::font_face, cairo_font_face_destroy>(
        font_face, cairo_font_face_status, [](cairo_font_face_t *face) {
            switch (cairo_font_face_get_type(face)) {
            case CAIRO_FONT_TYPE_TOY:
                return &OstraToyFontFace_Type;
#if OSTRA_HAS_FREETYPE
            // Present only in builds with FreeType; in others such a face falls to the default and
            // becomes a plain FontFace.
            case CAIRO_FONT_TYPE_FT:
                return &OstraFTFontFace_Type;
#endif
            case CAIRO_FONT_TYPE_USER:
                // A user face that user_font_made_here does not recognise is still wrapped, but as
                // a plain FontFace.
                return user_font_made_here(face) ? &OstraUserFontFace_Type : &OstraFontFace_Type;
            default:
                return &OstraFontFace_Type;
            }
        });
}

// Takes over the caller's reference, as its font face counterpart does, but with one fixed type,
// since ScaledFont has no variants by font kind.
PyObject *OstraScaledFont_FromScaledFont(cairo_scaled_font_t *scaled_font)
{
    return wrap_handle<&OstraScaledFont::scaled_font, cairo_scaled_font_destroy>(
        scaled_font, cairo_scaled_font_status, fixed_type<&OstraScaledFont_Type>);
}
