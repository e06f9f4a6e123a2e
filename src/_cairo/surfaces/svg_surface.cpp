// cairo.SVGSurface: SVG documents.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "surfaces/document_surface.hpp"
#include "surfaces/surface.hpp"
#include "values/enums.hpp"

#include <cairo-svg.h>

namespace {

// Builds the Python type for SVG surfaces on the templates shared by document surfaces. svg_kind
// supplies the argument formats, the type error text and the two cairo constructors, one for a
// filename and one for a stream, and document_type turns it and the method table into the type at
// the end. Calls on a surface's document reach cairo with that surface held, while the notebook
// display method uses the hold only to fetch the attached file object and then works on that
// object alone.
constexpr DocumentKind svg_kind = {
    "Odd:SVGSurface.__new__", "O&dd:SVGSurface.__new__",
    "SVGSurface argument 1 must be None, or a filename (str), or a file object, or an object "
    "that has a \"write\" method (like BytesIO) taking bytes.",
    cairo_svg_surface_create, cairo_svg_surface_create_for_stream};

constexpr ToString svg_version_name = {"i:SVGSurface.version_to_string", "invalid version", true};

PyObject *svg_surface_get_document_unit(OstraSurface *self, PyObject *)
{
    Answer<cairo_svg_surface_get_document_unit> unit;
    // Only the cairo call runs inside the hold. The unit is filled there and read after with_held
    // has succeeded; the Python enum is made from it afterwards.
    if (!with_held(self->surface, [&unit](cairo_surface_t *surface) {
            unit = cairo_svg_surface_get_document_unit(surface);
        }))
        return nullptr;
    return int_enum_create(&OstraSVGUnit_Type, unit);
}

PyObject *svg_surface_set_document_unit(OstraSurface *self, PyObject *const *args,
                                        Py_ssize_t nargs)
{
    // The unit and version setters share one helper and differ only in the enum type, the cairo
    // setter and the format, whose text after the colon names the method in argument errors.
    return document_set_int<cairo_svg_unit_t, cairo_svg_surface_set_document_unit, true>(
        self, args, nargs, "i:SVGSurface.set_document_unit");
}

PyObject *svg_surface_restrict_to_version(OstraSurface *self, PyObject *const *args,
                                          Py_ssize_t nargs)
{
    return document_set_int<cairo_svg_version_t, cairo_svg_surface_restrict_to_version, true>(
        self, args, nargs, "i:SVGSurface.restrict_to_version");
}

// What IPython shows for an SVG surface written to a file object with
// getvalue (like BytesIO): the text it holds, which cairo writes whole when
// the surface is finished; None while it holds nothing, and for a surface
// written to a filename or nowhere.
PyObject *svg_surface_repr_svg(OstraSurface *self, PyObject *)
{
    // An owned reference taken during the hold, so the file object outlives the hold even if the
    // surface lets go of it before getvalue returns.
    Ref file;
    if (!with_held(self->surface, [&](cairo_surface_t *surface) {
            file = Ref::borrow(static_cast<PyObject *>(
                cairo_surface_get_user_data(surface, &surface_base_object_key)));
        }))
        return nullptr;
    if (!file)
        Py_RETURN_NONE;
    PyObject *found;
    // A missing attribute is no error here: the call returns 0 and sets found to null, which leads
    // to None below. Another exception raised by the lookup gives -1 and is passed on.
    if (PyObject_GetOptionalAttrString(file.get(), "getvalue", &found) < 0)
        return nullptr;
    Ref getvalue(found);
    if (!getvalue)
        Py_RETURN_NONE;
    // Runs arbitrary Python code, so it comes after the hold: getvalue may itself use this
    // surface.
    Ref written(PyObject_CallNoArgs(getvalue.get()));
    if (!written)
        return nullptr;
    // Must precede PyBytes_GET_SIZE, which does not check the type; a getvalue returning str ends
    // here.
    if (!PyBytes_Check(written.get())) {
        PyErr_SetString(PyExc_TypeError, "'getvalue' does not return bytes");
        return nullptr;
    }
    // A BytesIO nothing was written to returns b"", size 0, and gives None; one holding the 6
    // bytes <svg/> gives a str of 6 characters.
    if (PyBytes_GET_SIZE(written.get()) == 0)
        Py_RETURN_NONE;
    // Bytes that are not valid UTF-8 raise UnicodeDecodeError instead of being replaced.
    return PyUnicode_FromEncodedObject(written.get(), "utf-8", "strict");
}

// The METH_STATIC entries get no surface and need none. New entries go before method_table_end,
// where Python stops reading.
PyMethodDef svg_surface_methods[] = {
    method_noargs("get_document_unit", svg_surface_get_document_unit,
                  "get_document_unit($self, /)\n--\n\n"
                  "Return the SVGUnit of the document's width and height."),
    method_noargs("get_versions",
                  document_list<cairo_svg_version_t, cairo_svg_get_versions, &OstraSVGVersion_Type>,
                  "get_versions()\n--\n\n"
                  "Return the list of SVGVersion values cairo can write.",
                  METH_STATIC),
    method_fast("restrict_to_version", svg_surface_restrict_to_version,
                "restrict_to_version($self, version, /)\n--\n\n"
                "Write a file of the given SVGVersion only."),
    method_fast("set_document_unit", svg_surface_set_document_unit,
                "set_document_unit($self, unit, /)\n--\n\n"
                "Set the SVGUnit of the document's width and height."),
    method_fast("version_to_string",
                document_to_string<cairo_svg_version_t, cairo_svg_version_to_string,
                                   svg_version_name>,
                "version_to_string(version, /)\n--\n\n"
                "Return the name of the SVGVersion version.\n"
                "\n"
                "Raise ValueError for an unknown version.",
                METH_STATIC),
    method_noargs("_repr_svg_", svg_surface_repr_svg,
                  "_repr_svg_($self, /)\n--\n\n"
                  "Return the SVG text written to a file object with getvalue() once the\n"
                  "surface is finished, for IPython; else None."),
    method_table_end,
};

} // namespace

PyTypeObject OstraSVGSurface_Type = document_type<svg_kind>(
    "cairo.SVGSurface",
    "SVGSurface(filename, width_in_points, height_in_points, /)\n--\n\n"
    "An SVG document written to filename (a path, an object with a write()\n"
    "method taking bytes, or None for none) of the given size.",
    svg_surface_methods);
