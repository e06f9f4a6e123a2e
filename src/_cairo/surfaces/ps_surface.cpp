// cairo.PSSurface: PostScript and EPS documents and their DSC comments.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "surfaces/document_surface.hpp"
#include "surfaces/surface.hpp"
#include "values/enums.hpp"

#include <cairo-ps.h>

namespace {

// Builds the Python type for cairo's PostScript surface on the same shared document templates as
// the PDF one. Each method that works on a surface parses what it is given and passes one cairo
// call to document_call or to a document_set_* helper; a null result means a Python exception is
// set and goes straight back to the caller. The DSC methods depend on call order, because a
// comment goes to whichever section was begun last. The static level functions need no surface.
constexpr DocumentKind ps_kind = {
    "Odd:PSSurface.__new__", "O&dd:PSSurface.__new__",
    "PSSurface argument 1 must be None, or a filename (str), or a file object, or an object "
    "that has a \"write\" method (like BytesIO) taking bytes.",
    cairo_ps_surface_create, cairo_ps_surface_create_for_stream};

// A compile-time constant because document_to_string takes it as a template argument. It pairs the
// parse format with the message for a level cairo has no name for.
constexpr ToString ps_level_name = {"i:PSSurface.level_to_string",
                                    "level_to_string: invalid level argument", false};

// A Python method pointer has no room for extra data, so the cairo function is a template argument
// and each one used gets an instantiation of its own. The unnamed parameter is there because the
// no-argument calling convention still passes one, always null.
template <void (*Fn)(cairo_surface_t *)>
PyObject *ps_surface_dsc_begin(OstraSurface *self, PyObject *)
{
    return document_call<false>(self, Fn);
}

PyObject *ps_surface_dsc_comment(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    // Borrowed from the str argument, which outlives the call, so there is no buffer to own. The s
    // unit turns down None and strings with embedded null characters.
    const char *comment;
    if (!parse_args(args, nargs, "s:PSSurface.dsc_comment", &comment))
        return nullptr;
    return document_call<false>(
        self, [comment](cairo_surface_t *surface) { cairo_ps_surface_dsc_comment(surface, comment); });
}

PyObject *ps_surface_get_eps(OstraSurface *self, PyObject *)
{
    // Filled in by the lambda, since document_call's result carries only success or failure; the
    // starting value keeps it defined if the lambda does not run.
    cairo_bool_t eps = false;
    Ref done(document_call<false>(
        self, [&eps](cairo_surface_t *surface) { eps = cairo_ps_surface_get_eps(surface); }));
    // Without this check a failed call would return False with an exception still set, which
    // Python reports as a SystemError.
    if (!done)
        return nullptr;
    return PyBool_FromLong(eps);
}

PyObject *ps_surface_set_eps(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    // A borrowed reference, so it is not released here.
    PyObject *eps;
    if (!parse_args(args, nargs, "O!:PSSurface.set_eps", &PyBool_Type, &eps))
        return nullptr;
    // The O! unit admits only bool objects, and bool cannot be subclassed, so the argument is
    // either True or False and comparing identity is enough. Passing 1 or 0 raises TypeError
    // instead of being converted.
    bool value = eps == Py_True;
    return document_call<false>(
        self, [value](cairo_surface_t *surface) { cairo_ps_surface_set_eps(surface, value); });
}

PyObject *ps_surface_set_size(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    // The two doubles are width then height, in points: a US Letter page, 8.5 by 11 inches, is 612
    // by 792.
    return document_set_size<cairo_ps_surface_set_size>(self, args, nargs, "dd:PSSurface.set_size");
}

PyObject *ps_surface_restrict_to_level(OstraSurface *self, PyObject *const *args, Py_ssize_t nargs)
{
    // The level arrives as a plain int and the enumeration to convert it to is the first template
    // argument, so one helper serves both PDF versions and PS levels.
    return document_set_int<cairo_ps_level_t, cairo_ps_surface_restrict_to_level, false>(
        self, args, nargs, "i:PSSurface.restrict_to_level");
}

// Named once because two table entries share it, which keeps level_to_string and
// ps_level_to_string from drifting apart.
constexpr auto ps_level_to_string =
    document_to_string<cairo_ps_level_t, cairo_ps_level_to_string, ps_level_name>;

// The type refers to this table, so it must live as long as the type does. The helper chosen for
// an entry has to match its function's parameters: method_fast for those taking an argument array
// and a count, method_noargs for those taking nothing.
PyMethodDef ps_surface_methods[] = {
    method_noargs("dsc_begin_page_setup", ps_surface_dsc_begin<cairo_ps_surface_dsc_begin_page_setup>,
                  "dsc_begin_page_setup($self, /)\n--\n\n"
                  "Direct later dsc_comment() calls to the page setup of the current page."),
    method_noargs("dsc_begin_setup", ps_surface_dsc_begin<cairo_ps_surface_dsc_begin_setup>,
                  "dsc_begin_setup($self, /)\n--\n\n"
                  "Direct later dsc_comment() calls to the document's setup section."),
    method_fast("dsc_comment", ps_surface_dsc_comment,
                "dsc_comment($self, comment, /)\n--\n\n"
                "Emit the DSC comment comment, such as \"%%Title: ...\"."),
    method_noargs("get_eps", ps_surface_get_eps,
                  "get_eps($self, /)\n--\n\n"
                  "Return whether the surface writes Encapsulated PostScript."),
    method_noargs("get_levels",
                  document_list<cairo_ps_level_t, cairo_ps_get_levels, &OstraPSLevel_Type>,
                  "get_levels()\n--\n\n"
                  "Return the list of PSLevel values cairo can write.",
                  METH_STATIC),
    method_fast("level_to_string", ps_level_to_string,
                "level_to_string(level, /)\n--\n\n"
                "Return the name of the PSLevel level.\n"
                "\n"
                "Raise ValueError for an unknown level.",
                METH_STATIC),
    method_fast("ps_level_to_string", ps_level_to_string,
                "ps_level_to_string(level, /)\n--\n\n"
                "Return the name of the PSLevel level; the same as level_to_string().\n"
                "\n"
                "Raise ValueError for an unknown level.",
                METH_STATIC),
    method_fast("restrict_to_level", ps_surface_restrict_to_level,
                "restrict_to_level($self, level, /)\n--\n\n"
                "Write PostScript of the given PSLevel only."),
    method_fast("set_eps", ps_surface_set_eps,
                "set_eps($self, eps, /)\n--\n\n"
                "With True, write Encapsulated PostScript; the argument must be a bool."),
    method_fast("set_size", ps_surface_set_size,
                "set_size($self, width_in_points, height_in_points, /)\n--\n\n"
                "Set the size of the current and later pages (1 point = 1/72 inch),\n"
                "before anything is drawn on the current one."),
    method_table_end,
};

} // namespace

// ps_kind is given as a template argument, so the constructor formats and the two cairo create
// functions, for a file name and for a stream, are bound to this type at compile time.
PyTypeObject OstraPSSurface_Type = document_type<ps_kind>(
    "cairo.PSSurface",
    "PSSurface(filename, width_in_points, height_in_points, /)\n--\n\n"
    "A PostScript document written to filename (a path, an object with a\n"
    "write() method taking bytes, or None for none) with pages of the given size.",
    ps_surface_methods);
