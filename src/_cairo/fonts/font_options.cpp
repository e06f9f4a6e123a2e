// cairo.FontOptions: how glyphs are rendered and measured, a mutable value.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "fonts/fonts.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "surfaces/surface.hpp"
#include "values/enums.hpp"

#include <cstring>
#include <span>

namespace {

// Wraps a native cairo_font_options_t in a mutable Python object and adds the method that hands
// out a surface's options. Methods hold the native handle through with_held or a Held guard while
// they call cairo, and turn a failure into a Python exception. Most getters go through get_enum
// and the one-value setters through set_value, which ends in options_call. A handle that is
// created, copied or filled from a surface becomes a Python object through
// OstraFontOptions_FromFontOptions, which takes ownership. The equal method and the comparison
// operators share options_equal.
OstraFontOptions *as_options(PyObject *obj)
{
    return reinterpret_cast<OstraFontOptions *>(obj);
}

// The cast behind this is unchecked, so obj must already be known to be a FontOptions: callers
// pass self, or an argument that "O!" or PyObject_TypeCheck has accepted. The handle returned
// still belongs to obj.
cairo_font_options_t *handle_of(PyObject *obj)
{
    return as_options(obj)->font_options;
}

PyObject *font_options_new(PyTypeObject *, PyObject *args, PyObject *)
{
    // Nothing stands before the colon in the format, so no positional argument is accepted; the
    // text after it names the function in error messages.
    if (!parse_tuple(args, ":FontOptions.__new__"))
        return nullptr;
    // On lack of memory cairo returns an error object instead of null. No check is needed here
    // because the wrapping function receives cairo_font_options_status along with the handle.
    return OstraFontOptions_FromFontOptions(cairo_font_options_create());
}

// Runs fn on the held options, then raises the status they record.
template <typename F>
PyObject *options_call(OstraFontOptions *self, F &&fn)
{
    // Left unset on purpose: it is read only after with_held has reported success, which means the
    // lambda has run.
    cairo_status_t status;
    if (!with_held(self->font_options, [&](cairo_font_options_t *options) {
            fn(options);
            // cairo's setters return void, so the status has to be asked of the object. Asking
            // within the same hold ties the answer to what fn just did.
            status = cairo_font_options_status(options);
        }))
        return nullptr;
    return none_or_raise(status);
}

// Getters of an enumerated setting.
template <auto Get, PyTypeObject *Type>
PyObject *get_enum(OstraFontOptions *self, PyObject *)
{
    Answer<Get> value;
    // Only the plain value leaves the hold; the Python enum member is made from it afterwards.
    if (!with_held(self->font_options, [&value](cairo_font_options_t *o) { value = Get(o); }))
        return nullptr;
    return int_enum_create(Type, value);
}

// Setters of one integer value; cairo judges its range.
template <typename Value, typename Arg>
PyObject *set_value(OstraFontOptions *self, PyObject *const *args, Py_ssize_t nargs,
                    parsing::format_of<Value *> format, void (*set)(cairo_font_options_t *, Arg))
{
    // Zero is also the default argument: with a "|i" format and no argument given, parsing leaves
    // value untouched, so set_antialias() passes 0, which is Antialias.DEFAULT.
    Value value = 0;
    if (!parse_args(args, nargs, format, &value))
        return nullptr;
    // Arg is deduced from the setter's own parameter, so an int becomes the matching cairo enum
    // here. The cast checks nothing.
    return options_call(self, [&](cairo_font_options_t *o) { set(o, static_cast<Arg>(value)); });
}

PyObject *font_options_get_antialias(OstraFontOptions *self, PyObject *args)
{
    // The cairo getter and the enum type are independent template arguments. The compiler does not
    // notice a mismatched pair, so keep them in step when adding a getter.
    return get_enum<cairo_font_options_get_antialias, &OstraAntialias_Type>(self, args);
}

PyObject *font_options_get_hint_metrics(OstraFontOptions *self, PyObject *args)
{
    return get_enum<cairo_font_options_get_hint_metrics, &OstraHintMetrics_Type>(self, args);
}

PyObject *font_options_get_hint_style(OstraFontOptions *self, PyObject *args)
{
    return get_enum<cairo_font_options_get_hint_style, &OstraHintStyle_Type>(self, args);
}

PyObject *font_options_get_subpixel_order(OstraFontOptions *self, PyObject *args)
{
    return get_enum<cairo_font_options_get_subpixel_order, &OstraSubpixelOrder_Type>(self, args);
}

PyObject *font_options_get_color_mode(OstraFontOptions *self, PyObject *args)
{
    return get_enum<cairo_font_options_get_color_mode, &OstraColorMode_Type>(self, args);
}

// The palette is a plain index with no Python enum, so this repeats the pattern of get_enum but
// answers with an int.
PyObject *font_options_get_color_palette(OstraFontOptions *self, PyObject *)
{
    unsigned int index;
    if (!with_held(self->font_options,
                   [&index](cairo_font_options_t *o) { index = cairo_font_options_get_color_palette(o); }))
        return nullptr;
    return PyLong_FromUnsignedLong(index);
}

PyObject *font_options_set_antialias(OstraFontOptions *self, PyObject *const *args, Py_ssize_t nargs)
{
    return set_value<int>(self, args, nargs, "|i:FontOptions.set_antialias",
                          cairo_font_options_set_antialias);
}

PyObject *font_options_set_hint_metrics(OstraFontOptions *self, PyObject *const *args,
                                        Py_ssize_t nargs)
{
    return set_value<int>(self, args, nargs, "|i:FontOptions.set_hint_metrics",
                          cairo_font_options_set_hint_metrics);
}

PyObject *font_options_set_hint_style(OstraFontOptions *self, PyObject *const *args,
                                      Py_ssize_t nargs)
{
    return set_value<int>(self, args, nargs, "|i:FontOptions.set_hint_style",
                          cairo_font_options_set_hint_style);
}

PyObject *font_options_set_subpixel_order(OstraFontOptions *self, PyObject *const *args,
                                          Py_ssize_t nargs)
{
    return set_value<int>(self, args, nargs, "|i:FontOptions.set_subpixel_order",
                          cairo_font_options_set_subpixel_order);
}

PyObject *font_options_set_color_mode(OstraFontOptions *self, PyObject *const *args,
                                      Py_ssize_t nargs)
{
    // Without the "|" of the setters above, the argument is required, in line with the signature
    // in the method table, which shows no default.
    return set_value<int>(self, args, nargs, "i:FontOptions.set_color_mode",
                          cairo_font_options_set_color_mode);
}

PyObject *font_options_set_color_palette(OstraFontOptions *self, PyObject *const *args,
                                         Py_ssize_t nargs)
{
    // "I" stores through an unsigned int pointer, so Value must be unsigned int here and not the
    // int of the other setters.
    return set_value<unsigned int>(self, args, nargs, "I:FontOptions.set_color_palette",
                                   cairo_font_options_set_color_palette);
}

PyObject *font_options_get_custom_palette_color(OstraFontOptions *self, PyObject *const *args,
                                                Py_ssize_t nargs)
{
    unsigned int index;
    if (!parse_args(args, nargs, "I:FontOptions.get_custom_palette_color", &index))
        return nullptr;
    // These stay unset if cairo finds no custom colour at index, so they may be read only once the
    // status has been checked.
    double red, green, blue, alpha;
    cairo_status_t status;
    if (!with_held(self->font_options, [&](cairo_font_options_t *o) {
            // This cairo getter returns its status directly and yields four values, so
            // options_call, which drops fn's result and answers None, does not fit.
            status = cairo_font_options_get_custom_palette_color(o, index, &red, &green, &blue, &alpha);
        }))
        return nullptr;
    if (raise_if_failed(status))
        return nullptr;
    return Py_BuildValue("(dddd)", red, green, blue, alpha);
}

PyObject *font_options_set_custom_palette_color(OstraFontOptions *self, PyObject *const *args,
                                                Py_ssize_t nargs)
{
    unsigned int index;
    double red, green, blue, alpha;
    if (!parse_args(args, nargs, "Idddd:FontOptions.set_custom_palette_color", &index, &red,
                    &green, &blue, &alpha))
        return nullptr;
    // Capturing the locals by reference is fine because the lambda runs before options_call
    // returns.
    return options_call(self, [&](cairo_font_options_t *o) {
        cairo_font_options_set_custom_palette_color(o, index, red, green, blue, alpha);
    });
}

PyObject *font_options_get_variations(OstraFontOptions *self, PyObject *)
{
    // cairo's string lives only as long as the options stay unchanged.
    Held held(self->font_options);
    // The guard is a local and not a with_held call, so the hold lasts until the function returns,
    // past the point where the string is copied.
    if (!held)
        return nullptr;
    cairo_font_options_t *options = self->font_options;
    const char *variations =
        without_thread_state([options] { return cairo_font_options_get_variations(options); });
    // Null means that no variations are set, and it must be caught before PyUnicode_FromString,
    // which needs a real string.
    if (!variations)
        Py_RETURN_NONE;
    // The Python string is built before held is destroyed, so no other holder can change the
    // options while the characters are being read.
    return PyUnicode_FromString(variations);
}

bool is_cairo_space(char c)
{
    // The range runs from 9 to 13: tab, newline, vertical tab, form feed and carriage return.
    // Unlike isspace, this does not depend on the locale and takes negative char values.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// cairo's FreeType code reads four characters of the last setting even when
// fewer are left; a trailing comma ends such a setting safely and means the
// same.
bool last_setting_too_short(const char *variations)
{
    const char *last = std::strrchr(variations, ',');
    // For "wght=700,ab" this points at "ab"; without a comma the whole string is the last setting.
    last = last ? last + 1 : variations;
    // cairo reads nothing of an empty last setting.
    if (*last == '\0')
        return false;
    // The loop stops at the terminator at the latest, since '\0' is not a space.
    while (is_cairo_space(*last))
        last++;
    // "ab" has 2 characters left and counts as too short, while "wght=700" has 8 and does not. A
    // last setting made only of spaces has 0 left and is too short as well.
    return std::strlen(last) < 4;
}

// Parses the argument twice: first as any object, to recognise None, then as a str encoded to
// UTF-8. A short last setting gets a comma appended before cairo sees the string.
PyObject *font_options_set_variations(OstraFontOptions *self, PyObject *const *args,
                                      Py_ssize_t nargs)
{
    PyObject *variations;
    if (!parse_args(args, nargs, "O:FontOptions.set_variations", &variations))
        return nullptr;
    // Stays null when None was passed, and that null is what tells cairo to unset the variations.
    PyMemBuffer<char> text;
    if (variations != Py_None) {
        char *parsed = nullptr;
        if (!parse_args(args, nargs, "es:FontOptions.set_variations", "utf-8", &parsed))
            return nullptr;
        // The "es" format allocates the buffer and leaves freeing it to the caller, so it gets an
        // owner before anything else can return.
        text.reset(parsed);
        if (last_setting_too_short(parsed)) {
            size_t length = std::strlen(parsed);
            // Two extra bytes hold the comma and the terminator: "wght=700,ab" has 11 characters
            // and needs 13 bytes to become "wght=700,ab,".
            PyMemBuffer<char> ended(static_cast<char *>(PyMem_Malloc(length + 2)));
            if (!ended)
                return PyErr_NoMemory();
            std::memcpy(ended.get(), parsed, length);
            // Copying 2 bytes of the literal brings its terminating zero along with the comma.
            std::memcpy(ended.get() + length, ",", 2);
            // This frees the buffer parsed points to, so parsed must not be used from here on.
            text = std::move(ended);
        }
    }
    return options_call(self, [&](cairo_font_options_t *o) {
        // text outlives this call, so the pointer is valid throughout. The lambda runs without a
        // thread state and must not touch Python objects.
        without_thread_state([&] { cairo_font_options_set_variations(o, text.get()); });
    });
}

PyObject *font_options_copy(OstraFontOptions *self, PyObject *)
{
    cairo_font_options_t *copy;
    if (!with_held(self->font_options, [&copy](cairo_font_options_t *o) {
            copy = without_thread_state([o] { return cairo_font_options_copy(o); });
        }))
        return nullptr;
    // The wrapping function owns copy from here in every outcome, so there is nothing to destroy
    // if it fails.
    return OstraFontOptions_FromFontOptions(copy);
}

// Offered as a method because hash() on the object is refused: the number changes whenever a
// setter changes the settings.
PyObject *font_options_hash(OstraFontOptions *self, PyObject *)
{
    unsigned long hash;
    if (!with_held(self->font_options, [&hash](cairo_font_options_t *o) {
            hash = without_thread_state([o] { return cairo_font_options_hash(o); });
        }))
        return nullptr;
    return PyLong_FromUnsignedLong(hash);
}

// cairo_font_options_equal on two held option sets; -1 with an exception set.
int options_equal(cairo_font_options_t *a, cairo_font_options_t *b)
{
    // One guard takes both handles together. Two guards taken in argument order could let a == b
    // on one thread and b == a on another wait for each other.
    Held held({a, b});
    if (!held)
        return -1;
    // cairo's truth value is reduced to 1 or 0, which keeps -1 free to mean failure.
    return without_thread_state([a, b] { return cairo_font_options_equal(a, b); }) ? 1 : 0;
}

PyObject *font_options_equal(OstraFontOptions *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *other;
    // "O!" rejects anything but a FontOptions, which the unchecked cast in handle_of relies on.
    if (!parse_args(args, nargs, "O!:FontOptions.equal", &OstraFontOptions_Type, &other))
        return nullptr;
    int equal = options_equal(self->font_options, handle_of(other));
    if (equal < 0)
        return nullptr;
    return PyBool_FromLong(equal);
}

// Changes self and only reads other. It needs both handles held at once, so it uses Held directly
// and not options_call, which holds one.
PyObject *font_options_merge(OstraFontOptions *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *other;
    if (!parse_args(args, nargs, "O!:FontOptions.merge", &OstraFontOptions_Type, &other))
        return nullptr;
    cairo_font_options_t *a = self->font_options;
    cairo_font_options_t *b = handle_of(other);
    Held held({a, b});
    if (!held)
        return nullptr;
    without_thread_state([a, b] { cairo_font_options_merge(a, b); });
    Py_RETURN_NONE;
}

PyObject *font_options_richcompare(PyObject *self, PyObject *other, int op)
{
    // Python may pass any object as other. NotImplemented lets it try the other operand; if that
    // declines too, == and != fall back to identity and ordering such as < raises TypeError.
    if (!PyObject_TypeCheck(other, &OstraFontOptions_Type) || (op != Py_EQ && op != Py_NE))
        Py_RETURN_NOTIMPLEMENTED;
    int equal = options_equal(handle_of(self), handle_of(other));
    // A failure must leave here: -1 counts as true, so == would otherwise answer True with an
    // exception pending.
    if (equal < 0)
        return nullptr;
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// Each entry's macro must match its function's signature: method_noargs for (self, unused),
// method_fast for (self, args, nargs). The docstring text before "--" is what Python shows as the
// signature, so a default such as antialias=0 has to agree with the "|" in the setter's format.
PyMethodDef font_options_methods[] = {
    method_noargs("copy", font_options_copy,
                  "copy($self, /)\n--\n\n"
                  "Return a new FontOptions with the same settings."),
    method_fast("equal", font_options_equal,
                "equal($self, other, /)\n--\n\n"
                "Return whether the FontOptions other has the same settings (as ==)."),
    method_noargs("get_antialias", font_options_get_antialias,
                  "get_antialias($self, /)\n--\n\n"
                  "Return the Antialias mode of glyphs."),
    method_noargs("get_color_mode", font_options_get_color_mode,
                  "get_color_mode($self, /)\n--\n\n"
                  "Return the ColorMode of colour fonts."),
    method_noargs("get_color_palette", font_options_get_color_palette,
                  "get_color_palette($self, /)\n--\n\n"
                  "Return the index of the colour palette of colour fonts."),
    method_fast("get_custom_palette_color", font_options_get_custom_palette_color,
                "get_custom_palette_color($self, index, /)\n--\n\n"
                "Return (red, green, blue, alpha), the custom colour at index of the\n"
                "palette.\n"
                "\n"
                "Raise cairo.Error if no custom colour is set there."),
    method_noargs("get_hint_metrics", font_options_get_hint_metrics,
                  "get_hint_metrics($self, /)\n--\n\n"
                  "Return the HintMetrics setting."),
    method_noargs("get_hint_style", font_options_get_hint_style,
                  "get_hint_style($self, /)\n--\n\n"
                  "Return the HintStyle setting."),
    method_noargs("get_subpixel_order", font_options_get_subpixel_order,
                  "get_subpixel_order($self, /)\n--\n\n"
                  "Return the SubpixelOrder setting."),
    method_noargs("get_variations", font_options_get_variations,
                  "get_variations($self, /)\n--\n\n"
                  "Return the font variations string, or None if unset."),
    method_noargs("hash", font_options_hash,
                  "hash($self, /)\n--\n\n"
                  "Return a number that is the same for options with equal settings."),
    method_fast("merge", font_options_merge,
                "merge($self, other, /)\n--\n\n"
                "Take every setting of the FontOptions other that is not a default."),
    method_fast("set_antialias", font_options_set_antialias,
                "set_antialias($self, antialias=0, /)\n--\n\n"
                "Set the Antialias mode of glyphs; 0 is Antialias.DEFAULT."),
    method_fast("set_color_mode", font_options_set_color_mode,
                "set_color_mode($self, color_mode, /)\n--\n\n"
                "Set the ColorMode of colour fonts."),
    method_fast("set_color_palette", font_options_set_color_palette,
                "set_color_palette($self, palette_index, /)\n--\n\n"
                "Set the index of the colour palette of colour fonts."),
    method_fast("set_custom_palette_color", font_options_set_custom_palette_color,
                "set_custom_palette_color($self, index, red, green, blue, alpha, /)\n--\n\n"
                "Override the colour at index of the palette."),
    method_fast("set_hint_metrics", font_options_set_hint_metrics,
                "set_hint_metrics($self, hint_metrics=0, /)\n--\n\n"
                "Set the HintMetrics: whether glyph metrics are rounded to whole\n"
                "device units; 0 is HintMetrics.DEFAULT."),
    method_fast("set_hint_style", font_options_set_hint_style,
                "set_hint_style($self, hint_style=0, /)\n--\n\n"
                "Set the HintStyle of glyph outlines; 0 is HintStyle.DEFAULT."),
    method_fast("set_subpixel_order", font_options_set_subpixel_order,
                "set_subpixel_order($self, subpixel_order=0, /)\n--\n\n"
                "Set the SubpixelOrder of subpixel antialiasing; 0 is\n"
                "SubpixelOrder.DEFAULT."),
    method_fast("set_variations", font_options_set_variations,
                "set_variations($self, variations, /)\n--\n\n"
                "Set the font variations as a string such as \"wght=700\"; None unsets\n"
                "them."),
    method_table_end,
};

} // namespace

// The lambda is called on the spot, so the type's slots are filled during static initialisation.
PyTypeObject OstraFontOptions_Type = [] {
    PyTypeObject t = static_type<OstraFontOptions>("cairo.FontOptions");
    t.tp_doc = "FontOptions()\n--\n\n"
               "How fonts are rendered: antialiasing, hinting, subpixel order, colour\n"
               "and variations; new options hold the defaults.";
    t.tp_dealloc = handle_dealloc<&OstraFontOptions::font_options, cairo_font_options_destroy>;
    // The type compares by value and its value can change, so a hash used by a dict or set could
    // go stale. hash(options) therefore raises TypeError.
    t.tp_hash = PyObject_HashNotImplemented;
    t.tp_richcompare = font_options_richcompare;
    t.tp_methods = font_options_methods;
    t.tp_new = font_options_new;
    return t;
}();

// Takes ownership of font_options in every outcome, so callers must not use or destroy the handle
// afterwards. The destroy function matches the one in tp_dealloc.
PyObject *OstraFontOptions_FromFontOptions(cairo_font_options_t *font_options)
{
    return wrap_handle<&OstraFontOptions::font_options, cairo_font_options_destroy>(
        font_options, cairo_font_options_status, fixed_type<&OstraFontOptions_Type>);
}

namespace {

// cairo asks a sub-surface's parent for its options: refused when the parent
// is finished, as the drawing calls are.
PyObject *surface_get_font_options(OstraSurface *self, PyObject *)
{
    // The owner destroys the options if the surface turns out to be unusable and the function
    // returns early.
    FontOptionsHandle options(cairo_font_options_create());
    if (!with_usable_surface(self->surface, [&options](cairo_surface_t *surface) {
            cairo_surface_get_font_options(surface, options.get());
        }))
        return nullptr;
    // release() gives up ownership just as the wrapping function takes it; passing get() instead
    // would destroy the handle twice.
    return OstraFontOptions_FromFontOptions(options.release());
}

} // namespace

std::span<const PyMethodDef> surface_font_options_methods()
{
    // Static storage keeps the array alive after the return, as the span only points at it. The
    // span carries its own length, so there is no method_table_end entry here.
    static const PyMethodDef methods[] = {
        method_noargs("get_font_options", surface_get_font_options,
                      "get_font_options($self, /)\n--\n\n"
                      "Return a new FontOptions with the surface's default font settings."),
    };
    return methods;
}
