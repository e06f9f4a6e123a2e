// cairo.PDFSurface: PDF documents, their metadata, page labels and outline.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "surfaces/document_surface.hpp"
#include "surfaces/surface.hpp"
#include "values/enums.hpp"

#include <cairo-pdf.h>

#include <climits>
#include <cstring>

namespace {

using Utf8 = PyMemBuffer<char>;

// Builds the Python type for cairo's PDF surface on the shared document templates. A method parses
// its arguments first, then hands the cairo call to document_call, or to a document_set_* helper,
// and returns null with a Python exception set when either step fails. Input that cairo would
// abort on or silently ignore is turned into a ValueError here. The descriptor below and the
// method table both feed document_type at the end, which makes the type object.
constexpr DocumentKind pdf_kind = {
    "Odd:PDFSurface.__new__", "O&dd:PDFSurface.__new__",
    "PDFSurface argument 1 must be None, or a filename (str), or a file object, or an object "
    "that has a \"write\" method (like BytesIO) taking bytes.",
    cairo_pdf_surface_create, cairo_pdf_surface_create_for_stream};

// Passed to document_to_string as a template argument, so it has to be a compile-time constant.
// The text after the colon in the format is the function name shown in argument errors.
constexpr ToString pdf_version_name = {"i:PDFSurface.version_to_string", "invalid version", true};

PyObject *pdf_surface_set_custom_metadata(OstraSurface *self, PyObject *const *args,
                                          Py_ssize_t nargs)
{
    // Both point into the str arguments, which the caller keeps alive for the call, so nothing is
    // freed here. The z unit lets value be None, which arrives as a null pointer; name must be a
    // str.
    const char *name, *value;
    if (!parse_args(args, nargs, "sz:PDFSurface.set_custom_metadata", &name, &value))
        return nullptr;
    return document_call<true>(self, [&](cairo_surface_t *surface) {
        cairo_pdf_surface_set_custom_metadata(surface, name, value);
    });
}

PyObject *pdf_surface_set_page_label(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    // The es unit allocates a new encoded buffer, unlike s, which borrows. The pointer has no
    // value until parsing succeeds, so it is given an owner only after the check.
    char *label;
    if (!parse_args(args, nargs, "es:PDFSurface.set_page_label", "utf-8", &label))
        return nullptr;
    // Frees the buffer on leaving the function, which is after document_call has returned, so the
    // lambda's copy of the pointer stays valid while cairo reads it.
    Utf8 owned(label);
    return document_call<true>(
        self, [label](cairo_surface_t *surface) { cairo_pdf_surface_set_page_label(surface, label); });
}

PyObject *pdf_surface_set_metadata(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    int metadata;
    // Only this argument is allocated by the parser; the number before it needs no owner.
    char *text;
    if (!parse_args(args, nargs, "ies:PDFSurface.set_metadata", &metadata, "utf-8", &text))
        return nullptr;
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
    // A zero width or height passes the check above and reaches cairo unchanged, since that is how
    // thumbnails are turned off.
    return document_call<true>(self, [&](cairo_surface_t *surface) {
        cairo_pdf_surface_set_thumbnail_size(surface, width, height);
    });
}

// Whether link attributes name a destination: cairo aborts at finish on an
// outline whose named destination no tag defines, and cannot be asked
// beforehand which names are defined.
bool names_destination(const char *attributes)
{
    // Scans name=value pairs and looks only at the names. With "page=2 pos=[10 20]" it sees page,
    // skips 2, sees pos, skips the bracketed list and returns false; with "uri='a dest=b'" the
    // quoted text is skipped whole, so its dest does not count.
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
        // The length is compared first so that longer names starting with dest do not match. A
        // bare dest without a value counts too, because the equals sign is looked for only
        // afterwards.
        if (length == 4 && std::strncmp(key, "dest", 4) == 0)
            return true;
        while (*p == ' ' || *p == '\t')
            p++;
        // A name with no value: p already stands on the next name or on the end, and the loop goes
        // on from there. Each round moves p forward, because an empty name is possible only in
        // front of an equals sign, which is stepped over below.
        if (*p != '=')
            continue;
        p++;
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p == '\'') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // value. The test of p[1] keeps a backslash at the very end from carrying p past the
            // terminator.
            for (p++; *p && *p != '\''; p++)
                if (*p == '\\' && p[1])
                    p++;
            // An unclosed quote leaves p on the terminator, which must not be stepped over, or the
            // next round would read beyond the string.
            if (*p)
                p++;
        } else if (*p == '[') {
            // Spaces separate the numbers inside brackets, so the value runs to the closing
            // bracket and not to the first blank.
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
    // Two separate buffers came from the parser, and each needs its own owner so that every return
    // below frees both.
    Utf8 owned_name(name);
    Utf8 owned_link_attribs(link_attribs);
    // Refused before document_call, so the document is left without a trace of the item.
    if (names_destination(link_attribs)) {
        PyErr_SetString(PyExc_ValueError,
                        "outline links to named destinations are not supported; use page and pos");
        return nullptr;
    }
    // Written by the lambda through its reference capture, as document_call's own result only
    // tells success from failure.
    int id = 0;
    Ref done(document_call<true>(self, [&](cairo_surface_t *surface) {
        id = cairo_pdf_surface_add_outline(surface, parent_id, name, link_attribs,
                                           static_cast<cairo_pdf_outline_flags_t>(flags));
    }));
    // Tested before id: a failed call can leave id at 0 with an exception already set, which the
    // parent_id error would otherwise replace.
    if (!done)
        return nullptr;
    // Cairo adds nothing and reports success for a parent it does not know.
    if (id == 0) {
        PyErr_Format(PyExc_ValueError, "invalid parent_id %d", parent_id);
        return nullptr;
    }
    // A later call can pass this id as parent_id to nest an item under this one.
    return PyLong_FromLong(id);
}

PyObject *pdf_surface_set_size(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    // The cairo setter is a template argument, so the parsing of the two doubles is shared with
    // the PS surface and only the format, with its name for errors, differs.
    return document_set_size<cairo_pdf_surface_set_size>(self, args, nargs,
                                                         "dd:PDFSurface.set_size");
}

PyObject *pdf_surface_restrict_to_version(OstraSurface *self, PyObject *const *args,
                                          Py_ssize_t nargs)
{
    return document_set_int<cairo_pdf_version_t, cairo_pdf_surface_restrict_to_version, true>(
        self, args, nargs, "i:PDFSurface.restrict_to_version");
}

// The type refers to this table, so it needs static storage and the closing sentinel. In each
// docstring the part before the "--" line is the signature Python shows for inspection. Entries
// with METH_STATIC take no surface and so have no $self.
PyMethodDef pdf_surface_methods[] = {
    method_fast("add_outline", pdf_surface_add_outline,
                "add_outline($self, parent_id, utf8, link_attribs, flags, /)\n--\n\n"
                "Add an outline item titled utf8 under the item parent_id (0 for the\n"
                "root), linking as link_attribs says, with PDFOutlineFlags flags;\n"
                "return the new item's id."),
    method_noargs("get_versions",
                  document_list<cairo_pdf_version_t, cairo_pdf_get_versions, &OstraPDFVersion_Type>,
                  "get_versions()\n--\n\n"
                  "Return the list of PDFVersion values cairo can write.",
                  METH_STATIC),
    method_fast("restrict_to_version", pdf_surface_restrict_to_version,
                "restrict_to_version($self, version, /)\n--\n\n"
                "Write a file of the given PDFVersion only."),
    method_fast("set_custom_metadata", pdf_surface_set_custom_metadata,
                "set_custom_metadata($self, name, value, /)\n--\n\n"
                "Set the custom document-information entry name to value; None or an\n"
                "empty value removes it."),
    method_fast("set_metadata", pdf_surface_set_metadata,
                "set_metadata($self, metadata, utf8, /)\n--\n\n"
                "Set the document-information entry of the PDFMetadata kind metadata\n"
                "to utf8."),
    method_fast("set_page_label", pdf_surface_set_page_label,
                "set_page_label($self, utf8, /)\n--\n\n"
                "Set the label of the current page."),
    method_fast("set_size", pdf_surface_set_size,
                "set_size($self, width_in_points, height_in_points, /)\n--\n\n"
                "Set the size of the current and later pages (1 point = 1/72 inch),\n"
                "before anything is drawn on the current one."),
    method_fast("set_thumbnail_size", pdf_surface_set_thumbnail_size,
                "set_thumbnail_size($self, width, height, /)\n--\n\n"
                "Set the size of the thumbnails of the current and later pages;\n"
                "0 turns them off."),
    method_fast("version_to_string",
                document_to_string<cairo_pdf_version_t, cairo_pdf_version_to_string,
                                   pdf_version_name>,
                "version_to_string(version, /)\n--\n\n"
                "Return the name of the PDFVersion version.\n"
                "\n"
                "Raise ValueError for an unknown version.",
                METH_STATIC),
    method_table_end,
};

} // namespace

// Outside the unnamed namespace, so that other sources can refer to the type object.
PyTypeObject OstraPDFSurface_Type = document_type<pdf_kind>(
    "cairo.PDFSurface",
    "PDFSurface(filename, width_in_points, height_in_points, /)\n--\n\n"
    "A PDF document written to filename (a path, an object with a write()\n"
    "method taking bytes, or None for none) with pages of the given size.",
    pdf_surface_methods);
