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

constexpr DocumentKind svg_kind = {
    "Odd:SVGSurface.__new__", "O&dd:SVGSurface.__new__",
    "SVGSurface argument 1 must be None, or a filename (str), or a file object, or an object "
    "that has a \"write\" method (like BytesIO) taking bytes.",
    cairo_svg_surface_create, cairo_svg_surface_create_for_stream};

constexpr ToString svg_version_name = {"i:SVGSurface.version_to_string", "invalid version", true};

PyObject *svg_surface_get_document_unit(OstraSurface *self, PyObject *)
{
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

} // namespace

PyTypeObject OstraSVGSurface_Type = document_type<svg_kind>("cairo.SVGSurface", svg_surface_methods);
