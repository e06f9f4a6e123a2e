// cairo.PDFSurface, cairo.PSSurface and cairo.SVGSurface: documents written
// to a file, a Python file object, or nowhere.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "surfaces/file_target.hpp"
#include "surfaces/surface.hpp"
#include "values/enums.hpp"

#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo-svg.h>

#include <climits>
#include <cstring>

namespace {

using Utf8 = PyMemBuffer<char>;

// Provides the three Python document surface types on top of cairo's PDF, PostScript and SVG
// backends. One DocumentKind constant per backend feeds a shared constructor template, which sorts
// the first argument into path, None or writer object and opens the surface to match. Instance
// methods parse their arguments first and then pass a lambda to document_call, which runs it on
// the held surface and turns the resulting status into None or an exception. The size setters and
// the SVG unit getter use with_held instead and look at no status. The listing and to-string
// functions are static and need no surface.
struct DocumentKind {
    // Takes the first argument as a plain object, so a wrong argument count or a non-numeric size
    // raises its own error before the target is examined.
    parsing::Format<PyObject **, double *, double *> probe_format;
    // Parsed with two different converters, one filling a char pointer and one a PyObject pointer.
    // One static argument list cannot describe both, so the uses wrap it in parsing::Interpreted.
    const char *target_format;
    const char *target_message;
    // A null filename is valid here: cairo then makes a surface that writes no file.
    cairo_surface_t *(*create)(const char *, double, double);
    cairo_surface_t *(*create_for_stream)(cairo_write_func_t, void *, double, double);
};

// The kinds are template arguments taken by reference, so they must be objects with static
// storage, not locals.
constexpr DocumentKind pdf_kind = {
    "Odd:PDFSurface.__new__", "O&dd:PDFSurface.__new__",
    "PDFSurface argument 1 must be None, or a filename (str), or a file object, or an object "
    "that has a \"write\" method (like BytesIO) taking bytes.",
    cairo_pdf_surface_create, cairo_pdf_surface_create_for_stream};

constexpr DocumentKind ps_kind = {
    "Odd:PSSurface.__new__", "O&dd:PSSurface.__new__",
    "PSSurface argument 1 must be None, or a filename (str), or a file object, or an object "
    "that has a \"write\" method (like BytesIO) taking bytes.",
    cairo_ps_surface_create, cairo_ps_surface_create_for_stream};

constexpr DocumentKind svg_kind = {
    "Odd:SVGSurface.__new__", "O&dd:SVGSurface.__new__",
    "SVGSurface argument 1 must be None, or a filename (str), or a file object, or an object "
    "that has a \"write\" method (like BytesIO) taking bytes.",
    cairo_svg_surface_create, cairo_svg_surface_create_for_stream};

// Parses the same tuple twice: once to see what the target is, then with the converter that suits
// it. For (None, 200, 100) the probe yields None, the path converter leaves a null path, and
// create receives (nullptr, 200, 100). For (BytesIO(), 200, 100) the path test fails and the
// writer branch is taken.
template <const DocumentKind &Kind>
PyObject *document_surface_new(PyTypeObject *, PyObject *args, PyObject *)
{
    PyObject *target;
    double width, height;
    if (!parse_tuple(args, Kind.probe_format, &target, &width, &height))
        return nullptr;
    // Ostra_is_fspath clears the error of a failed conversion, so falling through to the file
    // object branch starts with no exception set.
    if (target == Py_None || Ostra_is_fspath(target)) {
        FsPath path;
        if (!parse_tuple(args, parsing::Interpreted{Kind.target_format}, Ostra_fspath_none_converter, path.out(), &width,
                         &height))
            return nullptr;
        // Creating the surface may open the file, so other Python threads may run meanwhile. The
        // path is owned by FsPath and outlives the call.
        cairo_surface_t *surface =
            without_thread_state([&] { return Kind.create(path.get(), width, height); });
        return OstraSurface_FromSurface(surface, nullptr);
    }
    PyObject *file;
    // The converter tries the target by calling write(b"") on it, so user code runs here. It
    // stores the object without taking a reference; the argument tuple keeps it alive during this
    // function.
    if (!parse_tuple(args, parsing::Interpreted{Kind.target_format}, Ostra_writer_converter, &file, &width, &height)) {
        // Whatever the converter raised, such as the AttributeError for an int target, gives way
        // to a message listing the accepted targets.
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, Kind.target_message);
        return nullptr;
    }
    // cairo keeps the file pointer as its closure and hands it to write_to_file_object whenever it
    // has output. That callback enters a CallbackScope before touching Python, as the thread state
    // may be released when it runs.
    cairo_surface_t *surface = without_thread_state(
        [&] { return Kind.create_for_stream(write_to_file_object, file, width, height); });
    // cairo holds only a raw pointer to the file, so the object is attached to the surface as user
    // data, and drop_python_reference gives it up when cairo lets go of that data.
    return wrap_stream_surface(surface, file);
}

// Runs fn on the held surface, with the thread state released when asked,
// then raises the surface's status.
template <bool Release, typename F>
PyObject *document_call(OstraSurface *self, F &&fn)
{
    // Set only inside the lambda. A false return from with_usable_surface leaves the function
    // before this is read.
    cairo_status_t status;
    if (!with_usable_surface(self->surface, [&](cairo_surface_t *surface) {
            without_thread_state_if(Release, [&] { fn(surface); });
            // Read while the surface is still held, so no other holder can come between the call
            // and its status.
            status = cairo_surface_status(surface);
        }))
        return nullptr;
    return none_or_raise(status);
}

// set_size tests no status: it works on a surface already in error.
template <void (*SetSize)(cairo_surface_t *, double, double)>
PyObject *document_set_size(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs,
                            parsing::Format<double *, double *> format)
{
    double width, height;
    if (!parse_args(args, nargs, format, &width, &height))
        return nullptr;
    // Unlike document_call, this lambda does not release the thread state around the cairo call.
    if (!with_held(self->surface,
                   [&](cairo_surface_t *surface) { SetSize(surface, width, height); }))
        return nullptr;
    Py_RETURN_NONE;
}

// One int handed to cairo as the family's enumeration.
template <typename E, void (*Set)(cairo_surface_t *, E), bool Release>
PyObject *document_set_int(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs,
                           parsing::Format<int *> format)
{
    int value;
    if (!parse_args(args, nargs, format, &value))
        return nullptr;
    // Release is true for the PDF and SVG setters and false for the PostScript one.
    return document_call<Release>(
        self, [value](cairo_surface_t *surface) { Set(surface, static_cast<E>(value)); });
}

// The versions or levels cairo supports; the array is cairo's.
template <typename E, void (*Get)(E const **, int *), PyTypeObject *Type>
PyObject *document_list(PyObject *, PyObject *)
{
    const E *values;
    int count;
    without_thread_state([&] { Get(&values, &count); });
    // The new list has null slots until the loop fills them. If creating a value fails, Ref drops
    // the partly filled list, which list deallocation copes with.
    Ref list(PyList_New(count));
    if (!list)
        return nullptr;
    for (int i = 0; i < count; i++) {
        PyObject *value = int_enum_create(Type, values[i]);
        if (!value)
            return nullptr;
        // Takes over the reference to value, so there is nothing to release afterwards.
        PyList_SET_ITEM(list.get(), i, value);
    }
    return list.release();
}

// Settings for one document_to_string instantiation, passed by reference as a template argument
// like DocumentKind.
struct ToString {
    parsing::Format<int *> format;
    const char *message;
    // Whether the thread state is released around the name lookup.
    bool release;
};

constexpr ToString pdf_version_name = {"i:PDFSurface.version_to_string", "invalid version", true};
constexpr ToString svg_version_name = {"i:SVGSurface.version_to_string", "invalid version", true};
constexpr ToString ps_level_name = {"i:PSSurface.level_to_string",
                                    "level_to_string: invalid level argument", false};

template <typename E, const char *(*Name)(E), const ToString &Kind>
PyObject *document_to_string(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    int value;
    if (!parse_args(args, nargs, Kind.format, &value))
        return nullptr;
    const char *name =
        without_thread_state_if(Kind.release, [value] { return Name(static_cast<E>(value)); });
    // cairo answers null for a value it does not know: version_to_string(99) ends here as
    // ValueError "invalid version".
    if (!name) {
        PyErr_SetString(PyExc_ValueError, Kind.message);
        return nullptr;
    }
    // The name is cairo's own constant string; Python gets a copy and nothing is freed.
    return PyUnicode_FromString(name);
}

// PDF

PyObject *pdf_surface_set_custom_metadata(OstraSurface *self, PyObject *const *args,
                                          Py_ssize_t nargs)
{
    const char *name, *value;
    // The z code lets value be None, which arrives as a null pointer. Both strings are borrowed
    // from the arguments, so neither has an owner here.
    if (!parse_args(args, nargs, "sz:PDFSurface.set_custom_metadata", &name, &value))
        return nullptr;
    return document_call<true>(self, [&](cairo_surface_t *surface) {
        cairo_pdf_surface_set_custom_metadata(surface, name, value);
    });
}

PyObject *pdf_surface_set_page_label(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    char *label;
    if (!parse_args(args, nargs, "es:PDFSurface.set_page_label", "utf-8", &label))
        return nullptr;
    // The es code allocates the encoded text and leaves it to the caller to free. Owning it
    // straight after the parse covers both the normal and the error return.
    Utf8 owned(label);
    return document_call<true>(
        self, [label](cairo_surface_t *surface) { cairo_pdf_surface_set_page_label(surface, label); });
}

PyObject *pdf_surface_set_metadata(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    int metadata;
    char *text;
    if (!parse_args(args, nargs, "ies:PDFSurface.set_metadata", &metadata, "utf-8", &text))
        return nullptr;
    // Must outlive document_call, because the lambda passes the raw text pointer to cairo.
    Utf8 owned(text);
    return document_call<true>(self, [&](cairo_surface_t *surface) {
        cairo_pdf_surface_set_metadata(surface, static_cast<cairo_pdf_metadata_t>(metadata), text);
    });
}

PyObject *pdf_surface_set_thumbnail_size(OstraSurface *self, PyObject *const *args,
                                         Py_ssize_t nargs)
{
    int width, height;
    if (!parse_args(args, nargs, "ii:PDFSurface.set_thumbnail_size", &width, &height))
        return nullptr;
    // Cairo indexes the thumbnail's pixels with an int when it writes them.
    if (width < 0 || height < 0 ||
        static_cast<long long>(width) * height * 4 > static_cast<long long>(INT_MAX)) {
        PyErr_Format(PyExc_ValueError, "invalid thumbnail size %dx%d", width, height);
        return nullptr;
    }
    return document_call<true>(self, [&](cairo_surface_t *surface) {
        cairo_pdf_surface_set_thumbnail_size(surface, width, height);
    });
}

// Whether link attributes name a destination: cairo aborts at finish on an
// outline whose named destination no tag defines, and cannot be asked
// beforehand which names are defined.
bool names_destination(const char *attributes)
{
    // Walks key=value pairs and skips each value whole, so text inside a value is not taken for a
    // key. "page=3 pos=[10 20]" yields the keys page and pos, giving false; "uri='a dest=b'"
    // yields only uri, also false; "dest='x'" gives true.
    const char *p = attributes;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p)
            return false;
        const char *key = p;
        while (*p && *p != '=' && *p != ' ' && *p != '\t')
            p++;
        size_t length = static_cast<size_t>(p - key);
        // The length test comes with the comparison so that a longer key such as "destination"
        // does not match. A bare dest without a value counts as well.
        if (length == 4 && std::strncmp(key, "dest", 4) == 0)
            return true;
        while (*p == ' ' || *p == '\t')
            p++;
        // A key with no value: p already stands at the next key or the end, so the scan simply
        // starts over.
        if (*p != '=')
            continue;
        p++;
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p == '\'') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // value. Testing p[1] keeps the scan from stepping past the terminating null.
            for (p++; *p && *p != '\''; p++)
                if (*p == '\\' && p[1])
                    p++;
            // An unclosed quote stops at the terminator, which must not be stepped over; the next
            // pass then sees the end and returns false.
            if (*p)
                p++;
        } else if (*p == '[') {
            // Arrays may contain blanks, so they are skipped to the bracket rather than to the
            // next space.
            while (*p && *p != ']')
                p++;
            if (*p)
                p++;
        } else {
            while (*p && *p != ' ' && *p != '\t')
                p++;
        }
    }
}

PyObject *pdf_surface_add_outline(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    int parent_id, flags;
    char *name, *link_attribs;
    if (!parse_args(args, nargs, "iesesi:PDFSurface.add_outline", &parent_id, "utf-8", &name,
                    "utf-8", &link_attribs, &flags))
        return nullptr;
    // Both encoded buffers get owners before the first return that follows, so refusing the
    // attributes frees them too.
    Utf8 owned_name(name);
    Utf8 owned_link_attribs(link_attribs);
    // Checked before the surface is touched, so a refused outline leaves the document unchanged.
    if (names_destination(link_attribs)) {
        PyErr_SetString(PyExc_ValueError,
                        "outline links to named destinations are not supported; use page and pos");
        return nullptr;
    }
    // Zero is cairo's root outline, not the id of an added entry, so it can stand for "nothing
    // added".
    int id = 0;
    // document_call returns None on success, which is only a signal here; the id comes back
    // through the captured reference. A failing status is raised first, ahead of the check for an
    // unknown parent.
    Ref done(document_call<true>(self, [&](cairo_surface_t *surface) {
        id = cairo_pdf_surface_add_outline(surface, parent_id, name, link_attribs,
                                           static_cast<cairo_pdf_outline_flags_t>(flags));
    }));
    if (!done)
        return nullptr;
    // Cairo adds nothing and reports success for a parent it does not know.
    if (id == 0) {
        PyErr_Format(PyExc_ValueError, "invalid parent_id %d", parent_id);
        return nullptr;
    }
    return PyLong_FromLong(id);
}

PyObject *pdf_surface_set_size(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    return document_set_size<cairo_pdf_surface_set_size>(self, args, nargs,
                                                         "dd:PDFSurface.set_size");
}

PyObject *pdf_surface_restrict_to_version(OstraSurface *self, PyObject *const *args,
                                          Py_ssize_t nargs)
{
    return document_set_int<cairo_pdf_version_t, cairo_pdf_surface_restrict_to_version, true>(
        self, args, nargs, "i:PDFSurface.restrict_to_version");
}

// METH_STATIC entries can be called on the type itself, without a document.
PyMethodDef pdf_surface_methods[] = {
    method_fast("add_outline", pdf_surface_add_outline),
    method_noargs("get_versions",
                  document_list<cairo_pdf_version_t, cairo_pdf_get_versions, &OstraPDFVersion_Type>,
                  METH_STATIC),
    method_fast("restrict_to_version", pdf_surface_restrict_to_version),
    method_fast("set_custom_metadata", pdf_surface_set_custom_metadata),
    method_fast("set_metadata", pdf_surface_set_metadata),
    method_fast("set_page_label", pdf_surface_set_page_label),
    method_fast("set_size", pdf_surface_set_size),
    method_fast("set_thumbnail_size", pdf_surface_set_thumbnail_size),
    method_fast("version_to_string",
                document_to_string<cairo_pdf_version_t, cairo_pdf_version_to_string,
                                   pdf_version_name>,
                METH_STATIC),
    method_table_end,
};

// PostScript

template <void (*Fn)(cairo_surface_t *)>
PyObject *ps_surface_dsc_begin(OstraSurface *self, PyObject *)
{
    // Fn already has the signature document_call expects, so it is passed without a lambda.
    return document_call<false>(self, Fn);
}

PyObject *ps_surface_dsc_comment(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    const char *comment;
    if (!parse_args(args, nargs, "s:PSSurface.dsc_comment", &comment))
        return nullptr;
    // cairo reports a comment it rejects, such as one not starting with '%', through the surface's
    // status, and document_call raises it.
    return document_call<false>(
        self, [comment](cairo_surface_t *surface) { cairo_ps_surface_dsc_comment(surface, comment); });
}

PyObject *ps_surface_get_eps(OstraSurface *self, PyObject *)
{
    cairo_bool_t eps = false;
    // eps is filled through the capture and is meaningful only once done is known to be non-null.
    Ref done(document_call<false>(
        self, [&eps](cairo_surface_t *surface) { eps = cairo_ps_surface_get_eps(surface); }));
    if (!done)
        return nullptr;
    return PyBool_FromLong(eps);
}

PyObject *ps_surface_set_eps(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *eps;
    // O! admits only True and False; an int such as 1 raises TypeError.
    if (!parse_args(args, nargs, "O!:PSSurface.set_eps", &PyBool_Type, &eps))
        return nullptr;
    // There are just two bool objects, so comparing addresses is enough.
    bool value = eps == Py_True;
    return document_call<false>(
        self, [value](cairo_surface_t *surface) { cairo_ps_surface_set_eps(surface, value); });
}

PyObject *ps_surface_set_size(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    return document_set_size<cairo_ps_surface_set_size>(self, args, nargs, "dd:PSSurface.set_size");
}

PyObject *ps_surface_restrict_to_level(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    return document_set_int<cairo_ps_level_t, cairo_ps_surface_restrict_to_level, false>(
        self, args, nargs, "i:PSSurface.restrict_to_level");
}

// Named once because the table offers the same function as level_to_string and ps_level_to_string.
constexpr auto ps_level_to_string =
    document_to_string<cairo_ps_level_t, cairo_ps_level_to_string, ps_level_name>;

PyMethodDef ps_surface_methods[] = {
    method_noargs("dsc_begin_page_setup", ps_surface_dsc_begin<cairo_ps_surface_dsc_begin_page_setup>),
    method_noargs("dsc_begin_setup", ps_surface_dsc_begin<cairo_ps_surface_dsc_begin_setup>),
    method_fast("dsc_comment", ps_surface_dsc_comment),
    method_noargs("get_eps", ps_surface_get_eps),
    method_noargs("get_levels",
                  document_list<cairo_ps_level_t, cairo_ps_get_levels, &OstraPSLevel_Type>,
                  METH_STATIC),
    method_fast("level_to_string", ps_level_to_string, METH_STATIC),
    method_fast("ps_level_to_string", ps_level_to_string, METH_STATIC),
    method_fast("restrict_to_level", ps_surface_restrict_to_level),
    method_fast("set_eps", ps_surface_set_eps),
    method_fast("set_size", ps_surface_set_size),
    method_table_end,
};

// SVG

PyObject *svg_surface_get_document_unit(OstraSurface *self, PyObject *)
{
    // Assigned only if with_held runs the lambda; otherwise the function returns before using it.
    cairo_svg_unit_t unit;
    if (!with_held(self->surface, [&unit](cairo_surface_t *surface) {
            unit = cairo_svg_surface_get_document_unit(surface);
        }))
        return nullptr;
    return int_enum_create(&OstraSVGUnit_Type, unit);
}

PyObject *svg_surface_set_document_unit(OstraSurface *self, PyObject *const *args,
                                        Py_ssize_t nargs)
{
    return document_set_int<cairo_svg_unit_t, cairo_svg_surface_set_document_unit, true>(
        self, args, nargs, "i:SVGSurface.set_document_unit");
}

PyObject *svg_surface_restrict_to_version(OstraSurface *self, PyObject *const *args,
                                          Py_ssize_t nargs)
{
    return document_set_int<cairo_svg_version_t, cairo_svg_surface_restrict_to_version, true>(
        self, args, nargs, "i:SVGSurface.restrict_to_version");
}

PyMethodDef svg_surface_methods[] = {
    method_noargs("get_document_unit", svg_surface_get_document_unit),
    method_noargs("get_versions",
                  document_list<cairo_svg_version_t, cairo_svg_get_versions, &OstraSVGVersion_Type>,
                  METH_STATIC),
    method_fast("restrict_to_version", svg_surface_restrict_to_version),
    method_fast("set_document_unit", svg_surface_set_document_unit),
    method_fast("version_to_string",
                document_to_string<cairo_svg_version_t, cairo_svg_version_to_string,
                                   svg_version_name>,
                METH_STATIC),
    method_table_end,
};

// The kinds differ only in their names, constructors and methods.
template <const DocumentKind &Kind>
PyTypeObject document_type(const char *name, PyMethodDef *methods)
{
    // Starts from a copy of the common surface type and fills the slots that differ. They have to
    // be in place before Python readies the type, since PyType_Ready builds the type's dictionary
    // from them.
    PyTypeObject t = surface_kind_type(name);
    t.tp_methods = methods;
    t.tp_new = document_surface_new<Kind>;
    return t;
}

} // namespace

// Defined outside the unnamed namespace to give the type objects external linkage.
PyTypeObject OstraPDFSurface_Type = document_type<pdf_kind>("cairo.PDFSurface", pdf_surface_methods);
PyTypeObject OstraPSSurface_Type = document_type<ps_kind>("cairo.PSSurface", ps_surface_methods);
PyTypeObject OstraSVGSurface_Type = document_type<svg_kind>("cairo.SVGSurface", svg_surface_methods);
