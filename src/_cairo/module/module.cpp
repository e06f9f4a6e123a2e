// The module definition and its start-up sequence.
#include "core/python.hpp"
#include "context/context.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "devices/device.hpp"
#include "fonts/fonts.hpp"
#include "module/native_interface.hpp"
#include "patterns/pattern.hpp"
#include "surfaces/file_target.hpp"
#include "surfaces/surface.hpp"
#include "surfaces/surface_life.hpp"
#include "values/enums.hpp"
#include "values/matrix.hpp"
#include "values/path.hpp"
#include "values/records.hpp"
#include "values/region.hpp"

#include <initializer_list>

namespace {

// The module's types, readied by start-up in this order: a base before its
// kinds. The error and the enumerations are readied with their attributes.
PyTypeObject *const types[] = {
    &OstraContext_Type,
    &OstraFontFace_Type,
    &OstraToyFontFace_Type,
    &OstraUserFontFace_Type,
    &OstraFontOptions_Type,
    &OstraMatrix_Type,
    &OstraPath_Type,
    &OstraPathiter_Type,
    &OstraPattern_Type,
    &OstraSolidPattern_Type,
    &OstraSurfacePattern_Type,
    &OstraGradient_Type,
    &OstraLinearGradient_Type,
    &OstraRadialGradient_Type,
    &OstraMeshPattern_Type,
    &OstraRasterSourcePattern_Type,
    &OstraRectangleInt_Type,
    &OstraDevice_Type,
    &OstraGlyph_Type,
    &OstraRectangle_Type,
    &OstraTextCluster_Type,
    &OstraTextExtents_Type,
    &OstraSurface_Type,
    &OstraRegion_Type,
    &OstraScaledFont_Type,
    &OstraImageSurface_Type,
    &OstraMappedImageSurface_Type,
    &OstraRecordingSurface_Type,
    &OstraBufferProxy_Type,
    // The optional back-ends, each where cairo has it.
#if OSTRA_HAS_SCRIPT
    &OstraScriptDevice_Type,
    &OstraScriptSurface_Type,
#endif
#if OSTRA_HAS_PDF
    &OstraPDFSurface_Type,
#endif
#if OSTRA_HAS_PS
    &OstraPSSurface_Type,
#endif
#if OSTRA_HAS_SVG
    &OstraSVGSurface_Type,
#endif
#if OSTRA_HAS_XCB
    &OstraXCBSurface_Type,
#endif
#if OSTRA_HAS_XLIB
    &OstraXlibSurface_Type,
#endif
#if OSTRA_HAS_TEE
    &OstraTeeSurface_Type,
#endif
#if OSTRA_HAS_FREETYPE
    &OstraFTFontFace_Type,
#endif
};

// Module attributes added after the enumerations, in order.
struct Attribute {
    // Decides which of the fields below add_attribute reads: type for Type, value for Int, text
    // for Str and Interned. VersionInfo reads the name alone and takes its numbers from
    // module_version_info.
    enum Kind { Type, Int, Str, Interned, VersionInfo } kind;
    const char *name;
    // The defaults let an initialiser stop early: {Attribute::VersionInfo, "version_info"} leaves
    // type and text null and value 0. The initialisers are positional, so the order of these
    // fields must match the helpers below.
    PyTypeObject *type = nullptr;
    long value = 0;
    const char *text = nullptr;
};

Attribute type_attr(const char *name, PyTypeObject *type) { return {Attribute::Type, name, type}; }
// The nullptr fills the type field, which stands before value; a number put there instead would
// not reach the right field.
Attribute int_attr(const char *name, long value) { return {Attribute::Int, name, nullptr, value}; }
Attribute str_attr(const char *name, const char *text)
{
    return {Attribute::Str, name, nullptr, 0, text};
}
// Mime types are the interned strings that key mime data on surfaces.
Attribute mime_attr(const char *name, const char *text)
{
    // Differs from str_attr in the kind only, which makes add_attribute intern the text, so equal
    // strings interned elsewhere in the interpreter are the same object.
    return {Attribute::Interned, name, nullptr, 0, text};
}

// From the project version in meson.build, which the distribution also carries.
constexpr const char *module_version = OSTRA_VERSION;
// These are long because the "l" units given to Py_BuildValue read a C long from the variable
// arguments, where no conversion from int takes place.
constexpr long module_version_info[] = {OSTRA_VERSION_MAJOR, OSTRA_VERSION_MINOR,
                                        OSTRA_VERSION_MICRO};

// A type named here must also stand in types under the same condition, as adding an attribute does
// not ready it. The reverse need not hold: OstraPathiter_Type, OstraMappedImageSurface_Type and
// OstraBufferProxy_Type are readied without an entry in this list.
const Attribute attributes[] = {
    // The font faces beyond the toy one come before the module's own list.
#if OSTRA_HAS_FREETYPE
    type_attr("FTFontFace", &OstraFTFontFace_Type),
#endif
    type_attr("UserFontFace", &OstraUserFontFace_Type),
    str_attr("version", module_version),
    {Attribute::VersionInfo, "version_info"},
    type_attr("Context", &OstraContext_Type),
    type_attr("FontFace", &OstraFontFace_Type),
    type_attr("ToyFontFace", &OstraToyFontFace_Type),
    type_attr("FontOptions", &OstraFontOptions_Type),
    type_attr("Matrix", &OstraMatrix_Type),
    type_attr("Pattern", &OstraPattern_Type),
    type_attr("SolidPattern", &OstraSolidPattern_Type),
    type_attr("SurfacePattern", &OstraSurfacePattern_Type),
    type_attr("Gradient", &OstraGradient_Type),
    type_attr("LinearGradient", &OstraLinearGradient_Type),
    type_attr("RadialGradient", &OstraRadialGradient_Type),
    type_attr("MeshPattern", &OstraMeshPattern_Type),
    type_attr("RasterSourcePattern", &OstraRasterSourcePattern_Type),
    type_attr("RectangleInt", &OstraRectangleInt_Type),
    type_attr("Region", &OstraRegion_Type),
    type_attr("ScaledFont", &OstraScaledFont_Type),
    type_attr("Surface", &OstraSurface_Type),
    type_attr("Device", &OstraDevice_Type),
    type_attr("Glyph", &OstraGlyph_Type),
    type_attr("Rectangle", &OstraRectangle_Type),
    type_attr("TextCluster", &OstraTextCluster_Type),
    type_attr("TextExtents", &OstraTextExtents_Type),
    type_attr("Path", &OstraPath_Type),
#if OSTRA_HAS_SCRIPT
    type_attr("ScriptDevice", &OstraScriptDevice_Type),
    type_attr("ScriptSurface", &OstraScriptSurface_Type),
#endif
    type_attr("ImageSurface", &OstraImageSurface_Type),
#if OSTRA_HAS_PDF
    type_attr("PDFSurface", &OstraPDFSurface_Type),
    int_attr("PDF_OUTLINE_ROOT", 0),
#endif
    int_attr("COLOR_PALETTE_DEFAULT", 0),
#if OSTRA_HAS_PS
    type_attr("PSSurface", &OstraPSSurface_Type),
#endif
    type_attr("RecordingSurface", &OstraRecordingSurface_Type),
#if OSTRA_HAS_SVG
    type_attr("SVGSurface", &OstraSVGSurface_Type),
#endif
#if OSTRA_HAS_XCB
    type_attr("XCBSurface", &OstraXCBSurface_Type),
#endif
#if OSTRA_HAS_XLIB
    type_attr("XlibSurface", &OstraXlibSurface_Type),
#endif
#if OSTRA_HAS_TEE
    type_attr("TeeSurface", &OstraTeeSurface_Type),
#endif
    int_attr("HAS_ATSUI_FONT", 0),
    int_attr("HAS_FT_FONT", OSTRA_HAS_FREETYPE),
    int_attr("HAS_GLITZ_SURFACE", 0),
    int_attr("HAS_IMAGE_SURFACE", 1),
    int_attr("HAS_PDF_SURFACE", OSTRA_HAS_PDF),
    int_attr("HAS_PNG_FUNCTIONS", 1),
    int_attr("HAS_PS_SURFACE", OSTRA_HAS_PS),
    int_attr("HAS_RECORDING_SURFACE", 1),
    int_attr("HAS_SVG_SURFACE", OSTRA_HAS_SVG),
    int_attr("HAS_USER_FONT", 1),
    int_attr("HAS_QUARTZ_SURFACE", 0),
    int_attr("HAS_WIN32_FONT", 0),
    int_attr("HAS_WIN32_SURFACE", 0),
    int_attr("HAS_XCB_SURFACE", OSTRA_HAS_XCB),
    int_attr("HAS_XLIB_SURFACE", OSTRA_HAS_XLIB),
    int_attr("HAS_MIME_SURFACE", 1),
    int_attr("HAS_SCRIPT_SURFACE", OSTRA_HAS_SCRIPT),
    int_attr("HAS_TEE_SURFACE", OSTRA_HAS_TEE),
    int_attr("HAS_DWRITE_FONT", 0),
    // The cairo release this module was made for, not the one loaded.
    int_attr("CAIRO_VERSION", 11802),
    int_attr("CAIRO_VERSION_MAJOR", 1),
    int_attr("CAIRO_VERSION_MICRO", 2),
    int_attr("CAIRO_VERSION_MINOR", 18),
    str_attr("CAIRO_VERSION_STRING", "1.18.2"),
    mime_attr("MIME_TYPE_JP2", CAIRO_MIME_TYPE_JP2),
    mime_attr("MIME_TYPE_JPEG", CAIRO_MIME_TYPE_JPEG),
    mime_attr("MIME_TYPE_PNG", CAIRO_MIME_TYPE_PNG),
    mime_attr("MIME_TYPE_URI", CAIRO_MIME_TYPE_URI),
    mime_attr("MIME_TYPE_UNIQUE_ID", CAIRO_MIME_TYPE_UNIQUE_ID),
    mime_attr("MIME_TYPE_JBIG2", CAIRO_MIME_TYPE_JBIG2),
    mime_attr("MIME_TYPE_JBIG2_GLOBAL", CAIRO_MIME_TYPE_JBIG2_GLOBAL),
    mime_attr("MIME_TYPE_JBIG2_GLOBAL_ID", CAIRO_MIME_TYPE_JBIG2_GLOBAL_ID),
    mime_attr("MIME_TYPE_CCITT_FAX", CAIRO_MIME_TYPE_CCITT_FAX),
    mime_attr("MIME_TYPE_CCITT_FAX_PARAMS", CAIRO_MIME_TYPE_CCITT_FAX_PARAMS),
    mime_attr("MIME_TYPE_EPS", CAIRO_MIME_TYPE_EPS),
    mime_attr("MIME_TYPE_EPS_PARAMS", CAIRO_MIME_TYPE_EPS_PARAMS),
    str_attr("TAG_DEST", CAIRO_TAG_DEST),
    str_attr("TAG_LINK", CAIRO_TAG_LINK),
    str_attr("TAG_CONTENT", CAIRO_TAG_CONTENT),
    str_attr("TAG_CONTENT_REF", CAIRO_TAG_CONTENT_REF),
};

// Adds one table entry to the module, returning 0, or -1 with the exception left by the Python
// call that failed.
int add_attribute(PyObject *module, const Attribute &attr)
{
    switch (attr.kind) {
    case Attribute::Type:
        // Takes a reference of its own and steals none, which suits a static type object that this
        // code keeps using.
        return PyModule_AddObjectRef(module, attr.name, reinterpret_cast<PyObject *>(attr.type));
    case Attribute::Int:
        return PyModule_AddIntConstant(module, attr.name, attr.value);
    case Attribute::Str:
        return PyModule_AddStringConstant(module, attr.name, attr.text);
    case Attribute::Interned:
        // PyModule_Add steals the new reference, even when it fails, and turns a null value into
        // -1 with the pending exception kept. So the string, like the tuple below, is passed
        // straight on without a check or a release.
        return PyModule_Add(module, attr.name, PyUnicode_InternFromString(attr.text));
    case Attribute::VersionInfo:
        return PyModule_Add(module, attr.name,
                            Py_BuildValue("(lll)", module_version_info[0], module_version_info[1],
                                          module_version_info[2]));
    }
    // Every case above returns, so only a kind outside the enumeration gets here. The switch has
    // no default label, which lets a compiler warn when a new kind has no case.
    return -1;
}

// Fills a newly created module, called by the import machinery through the Py_mod_exec slot. The
// first step that fails ends it with -1, and the import then fails with that step's exception.
// Types come first, so that whatever follows can rely on them being ready.
int exec_cairo(PyObject *module)
{
    // PyType_Ready returns at once for a type that is ready already, so running this again for
    // another module object does no harm.
    for (PyTypeObject *type : types) {
        if (PyType_Ready(type) < 0)
            return -1;
    }
    // The braces make a list of function pointers, which is why all three must share one
    // signature; they run from left to right, before any entry of attributes is added.
    for (int (*init)(PyObject *) : {init_error, init_enums, init_write_guards}) {
        if (init(module) < 0)
            return -1;
    }
    for (const Attribute &attr : attributes) {
        if (add_attribute(module, attr) < 0)
            return -1;
    }
    // Comes last, with the types ready and the attributes in place; its result becomes the result
    // of the whole start-up.
    return add_native_interface(module);
}

// Asks the library loaded at run time, so the number can differ from the CAIRO_VERSION constant. A
// loaded 1.18.2 gives 10000 + 1800 + 2 = 11802. No cairo object is involved, so no lock is held.
PyObject *cairo_version_fn(PyObject *, PyObject *)
{
    return PyLong_FromLong(cairo_version());
}

PyObject *cairo_version_string_fn(PyObject *, PyObject *)
{
    // Copies the text into a new Python string; cairo keeps its own.
    return PyUnicode_FromString(cairo_version_string());
}

// CPython reads each docstring up to the "--" line and the blank one after it as the signature,
// and shows only the rest as __doc__. That layout, and the function's name at its start, must stay
// exact for the signature to be found.
PyMethodDef module_functions[] = {
    method_noargs("cairo_version", cairo_version_fn,
                  "cairo_version($module, /)\n--\n\n"
                  "Return the version of the cairo library in use as one number,\n"
                  "10000 * major + 100 * minor + micro."),
    method_noargs("cairo_version_string", cairo_version_string_fn,
                  "cairo_version_string($module, /)\n--\n\n"
                  "Return the version of the cairo library in use as \"major.minor.micro\"."),
    method_table_end,
};

// Py_MOD_GIL_NOT_USED tells a free-threaded interpreter not to switch its global lock back on at
// import, so calls may truly run in parallel and the lock table in holding/locks.hpp has to
// serialise them.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(exec_cairo)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

// The size of 0 means no per-module state: the types and tables here are static and shared by the
// whole process. The three null pointers at the end are the traverse, clear and free hooks, not
// needed without such state.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "cairo",
    "The native part of the cairo package.",
    0,
    module_functions,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

} // namespace

// Compares by address alone, so two pointers are equal only when they are the same. With x at
// 0x1000 and y at 0x2000, <, <= and != give True, the others False. The order says nothing about
// contents and can differ from run to run.
PyObject *Ostra_richcompare(void *x, void *y, int op)
{
    // Compared as integers, since C++ leaves the order of pointers to unrelated objects
    // unspecified.
    auto a = reinterpret_cast<uintptr_t>(x);
    auto b = reinterpret_cast<uintptr_t>(y);
    bool result;
    switch (op) {
    case Py_LT: result = a < b; break;
    case Py_LE: result = a <= b; break;
    case Py_EQ: result = a == b; break;
    case Py_NE: result = a != b; break;
    case Py_GT: result = a > b; break;
    case Py_GE: result = a >= b; break;
    // The macro returns from the function, so result is set whenever the line after the switch is
    // reached.
    default: Py_RETURN_NOTIMPLEMENTED;
    }
    return PyBool_FromLong(result);
}

// The import system looks this symbol up by name, PyInit_ followed by the module's own name
// _cairo, so the two must change together.
PyMODINIT_FUNC PyInit__cairo()
{
    // Returns the definition, not a finished module: the interpreter creates the module from it
    // and then runs the slots, where exec_cairo does the work.
    return PyModuleDef_Init(&module_def);
}
