// cairo._IntEnum, the enumeration types and their members.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/types.hpp"
#include "values/enums.hpp"

#include <algorithm>
#include <span>
#include <string>

namespace {

// Makes cairo's enumerations available to Python as int subclasses whose members print by name.
// init_enums readies the common base, then walks the catalogue: the first time, each member is
// created by int_enum_create, stored on its type, and its name recorded in the type's "__map"
// under its value. int_enum_repr later goes from value to name through that map. Each member is
// also added to the module under a prefixed name. The types are static and outlive a module
// object, so a later import fetches the existing members instead of making new ones.
PyObject *int_enum_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    PyObject *value;
    // Exactly one positional argument is demanded here, because int's own constructor would accept
    // none: int() is 0, but Format() raises TypeError.
    if (!parse_tuple(args, "O", &value))
        return nullptr;
    // int's constructor does the conversion and allocates an object of the given type. Membership
    // is not checked, so Format(99) is a valid object without a name.
    return PyLong_Type.tp_new(type, args, kwargs);
}

// The member registry of an enumeration type: its own "__map", never a base's.
int own_map(PyTypeObject *type, PyObject **map)
{
    // PyType_GetDict returns a new reference, which Ref drops at the end of the function.
    Ref dict(PyType_GetDict(type));
    // The result is 1 with a new reference in *map, 0 with *map null when the type has no map, or
    // -1 with an exception set. Callers must therefore check for a negative result first and for
    // null second.
    return PyDict_GetItemStringRef(dict.get(), "__map", map);
}

// Members are never the interpreter's cached small ints, which int's own
// deallocator looks for first.
void int_enum_dealloc(PyObject *self)
{
    // tp_free is taken from the object's own type because _IntEnum may be subclassed, and a Python
    // subclass tracked by the garbage collector frees its memory differently.
    Py_TYPE(self)->tp_free(self);
}

// Looks the value up in its type's own map and joins type name and member name: Format(2) gives
// "cairo.Format.A8", the "cairo." coming from tp_name. Without a map or a matching entry it falls
// back to int's repr, so Format(99) gives "99".
PyObject *int_enum_repr(PyObject *self)
{
    PyObject *map_obj;
    if (own_map(Py_TYPE(self), &map_obj) < 0)
        return nullptr;
    Ref map(map_obj);
    // No map means that no member was ever registered on this very type, as for _IntEnum itself or
    // a Python subclass of it.
    if (!map)
        return PyLong_Type.tp_repr(self);
    PyObject *name_obj;
    // The map's keys are plain ints, yet self can be used for the lookup, since members keep int's
    // hash and equality.
    if (PyDict_GetItemRef(map.get(), self, &name_obj) < 0)
        return nullptr;
    Ref name(name_obj);
    if (!name)
        return PyLong_Type.tp_repr(self);
    return PyUnicode_FromFormat("%s.%S", Py_TYPE(self)->tp_name, name.get());
}

// The pickled form refers to int alone, so loading it needs no enumeration type but does not bring
// the type back. copy.copy takes the same path: a copy of Format.A8 is the plain int 2.
PyObject *int_enum_reduce(PyObject *self, PyObject *)
{
    // "N" hands over the new reference from PyNumber_Long. If that call failed, its null makes
    // Py_BuildValue fail too and the first exception stands.
    return Py_BuildValue("(O, (N))", reinterpret_cast<PyObject *>(&PyLong_Type),
                         PyNumber_Long(self));
}

PyMethodDef int_enum_methods[] = {
    method_noargs("__reduce__", int_enum_reduce,
                  "__reduce__($self, /)\n--\n\n"
                  "Return (int, (value,)): members pickle as plain ints."),
    method_table_end,
};

// The format is the object itself, so the method is called on a member:
// Format.A8.stride_for_width(10) gives 12, as cairo rounds each row up to a multiple of 4 bytes.
PyObject *format_stride_for_width(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    int width;
    if (!parse_args(args, nargs, "i:stride_for_width", &width))
        return nullptr;
    long long format = PyLong_AsLongLong(self);
    // -1 is also the genuine value of Format.INVALID, so only a pending exception tells a failed
    // conversion apart.
    if (format == -1 && PyErr_Occurred())
        return nullptr;
    // Format accepts ints of any size, and the cast below must not lose bits: 2**32 cut to 32 bits
    // would be 0, which is ARGB32. Values that fit but name no format, such as 99, go on to cairo.
    if (format < INT32_MIN || format > INT32_MAX) {
        PyErr_SetString(PyExc_ValueError, "format value out of range");
        return nullptr;
    }
    return PyLong_FromLong(
        cairo_format_stride_for_width(static_cast<cairo_format_t>(format), width));
}

PyMethodDef format_methods[] = {
    method_fast("stride_for_width", format_stride_for_width,
                "stride_for_width($self, width, /)\n--\n\n"
                "Return the stride in bytes that cairo needs for rows of width pixels\n"
                "of this format, -1 if impossible."),
    method_table_end,
};

// Adds one member to a type that is already readied: ("A8", 2) on Format stores "A8" under 2 in
// "__map" and a new Format object under "A8" in the type's dictionary. Returns a new reference to
// the member, or null with an exception set. If two names had the same value, both would become
// attributes, but repr would show the one registered last.
PyObject *enum_type_register_constant(PyTypeObject *type, const char *name, long value)
{
    Ref dict(PyType_GetDict(type));
    PyObject *map_obj;
    if (PyDict_GetItemStringRef(dict.get(), "__map", &map_obj) < 0)
        return nullptr;
    Ref map(map_obj);
    // The first member of a type creates its map; the others find it here.
    if (!map) {
        map.reset(PyDict_New());
        if (!map || PyDict_SetItemString(dict.get(), "__map", map.get()) < 0)
            return nullptr;
    }
    // The key is a plain int rather than the member, so the map holds no reference to the objects
    // it names.
    Ref key(PyLong_FromLong(value));
    Ref text(PyUnicode_FromString(name));
    if (!key || !text || PyDict_SetItem(map.get(), key.get(), text.get()) < 0)
        return nullptr;
    Ref member(int_enum_create(type, value));
    // The entry goes straight into the dictionary, because setting an attribute on a static type
    // is refused.
    if (!member || PyDict_SetItemString(dict.get(), name, member.get()) < 0)
        return nullptr;
    // The dictionary was changed behind the type's back, so cached attribute lookups have to be
    // discarded.
    PyType_Modified(type);
    return member.release();
}

// PyType_Ready sets this flag on success. It doubles as the record that an enumeration was set up
// by an earlier import.
bool is_ready(const PyTypeObject *type)
{
    return type->tp_flags & Py_TPFLAGS_READY;
}

// Readies one enumeration type if needed and adds it to the module. The type takes its
// constructor, repr, str and deallocator from _IntEnum by inheritance, so that base must have its
// slots filled before the first call.
int init_enum_type(PyObject *module, const char *name, PyTypeObject *type, const char *doc)
{
    // Slots are written only before readying. Assigning tp_flags later would wipe the bits
    // PyType_Ready has set, the ready flag among them.
    if (!is_ready(type)) {
        type->tp_base = &OstraIntEnum_Type;
        // Py_TPFLAGS_BASETYPE is left out and is not inherited, so Python code cannot subclass an
        // enumeration type.
        type->tp_flags = Py_TPFLAGS_DEFAULT;
        type->tp_doc = doc;
    }
    if (PyType_Ready(type) < 0)
        return -1;
    // PyModule_AddObjectRef takes a reference of its own, so nothing is given away or released
    // here.
    return PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject *>(type));
}

// One member: the name it has on its type, without the module prefix, and its number in cairo's
// enumeration.
struct Member {
    const char *name;
    long value;
};

// One row of the catalogue, holding all that init_enums needs to set up a type and its constants.
struct Enumeration {
    // The name under which the type itself is added to the module.
    const char *attribute;
    PyTypeObject *type;
    // Put before each member name to form the module constant: "FORMAT_" and "A8" give FORMAT_A8.
    // It need not follow the type's name, as PathDataType uses "PATH_". Two rows must not yield
    // the same constant, since the later one would silently replace the earlier.
    const char *prefix;
    // A view, not a copy: the array behind it has to live as long as the catalogue, which the
    // static tables below do.
    std::span<const Member> members;
    // The first line, up to the "--" marker, is what Python shows as the signature; the text after
    // it becomes __doc__.
    const char *doc;
};

// The numbers in these tables are written out by hand, so the compiler does not compare them with
// cairo's headers.
const Member antialias_members[] = {
    {"DEFAULT", 0}, {"NONE", 1}, {"GRAY", 2}, {"SUBPIXEL", 3}, {"FAST", 4}, {"GOOD", 5}, {"BEST", 6},
};
// The values are bits: COLOR_ALPHA is COLOR and ALPHA together, 0x1000 | 0x2000 = 0x3000.
const Member content_members[] = {{"COLOR", 0x1000}, {"ALPHA", 0x2000}, {"COLOR_ALPHA", 0x3000}};
const Member extend_members[] = {{"NONE", 0}, {"REPEAT", 1}, {"REFLECT", 2}, {"PAD", 3}};
const Member fill_rule_members[] = {{"WINDING", 0}, {"EVEN_ODD", 1}};
// The same name can have another number in another type: FAST is 0 here, 4 in Antialias and 2 in
// Dither. As members compare as ints, Filter.FAST equals Antialias.DEFAULT.
const Member filter_members[] = {
    {"FAST", 0}, {"GOOD", 1}, {"BEST", 2}, {"NEAREST", 3}, {"BILINEAR", 4}, {"GAUSSIAN", 5},
};
const Member font_weight_members[] = {{"NORMAL", 0}, {"BOLD", 1}};
const Member font_slant_members[] = {{"NORMAL", 0}, {"ITALIC", 1}, {"OBLIQUE", 2}};
// INVALID is the one negative value in these tables. The numbers matter to
// format_stride_for_width, which casts them directly to cairo_format_t.
const Member format_members[] = {
    {"INVALID", -1}, {"ARGB32", 0}, {"RGB24", 1},  {"A8", 2},       {"A1", 3},
    {"RGB16_565", 4}, {"RGB30", 5}, {"RGB96F", 6}, {"RGBA128F", 7},
};
const Member hint_metrics_members[] = {{"DEFAULT", 0}, {"OFF", 1}, {"ON", 2}};
const Member hint_style_members[] = {
    {"DEFAULT", 0}, {"NONE", 1}, {"SLIGHT", 2}, {"MEDIUM", 3}, {"FULL", 4},
};
const Member line_cap_members[] = {{"BUTT", 0}, {"ROUND", 1}, {"SQUARE", 2}};
const Member line_join_members[] = {{"MITER", 0}, {"ROUND", 1}, {"BEVEL", 2}};
const Member operator_members[] = {
    {"CLEAR", 0},           {"SOURCE", 1},         {"OVER", 2},        {"IN", 3},
    {"OUT", 4},             {"ATOP", 5},           {"DEST", 6},        {"DEST_OVER", 7},
    {"DEST_IN", 8},         {"DEST_OUT", 9},       {"DEST_ATOP", 10},  {"XOR", 11},
    {"ADD", 12},            {"SATURATE", 13},      {"MULTIPLY", 14},   {"SCREEN", 15},
    {"OVERLAY", 16},        {"DARKEN", 17},        {"LIGHTEN", 18},    {"COLOR_DODGE", 19},
    {"COLOR_BURN", 20},     {"HARD_LIGHT", 21},    {"SOFT_LIGHT", 22}, {"DIFFERENCE", 23},
    {"EXCLUSION", 24},      {"HSL_HUE", 25},       {"HSL_SATURATION", 26},
    {"HSL_COLOR", 27},      {"HSL_LUMINOSITY", 28},
};
// LAST_STATUS is no outcome but cairo's end marker, one above the last real status, so its number
// moves when cairo gains a status.
const Member status_members[] = {
    {"SUCCESS", 0},
    {"NO_MEMORY", 1},
    {"INVALID_RESTORE", 2},
    {"INVALID_POP_GROUP", 3},
    {"NO_CURRENT_POINT", 4},
    {"INVALID_MATRIX", 5},
    {"INVALID_STATUS", 6},
    {"NULL_POINTER", 7},
    {"INVALID_STRING", 8},
    {"INVALID_PATH_DATA", 9},
    {"READ_ERROR", 10},
    {"WRITE_ERROR", 11},
    {"SURFACE_FINISHED", 12},
    {"SURFACE_TYPE_MISMATCH", 13},
    {"PATTERN_TYPE_MISMATCH", 14},
    {"INVALID_CONTENT", 15},
    {"INVALID_FORMAT", 16},
    {"INVALID_VISUAL", 17},
    {"FILE_NOT_FOUND", 18},
    {"INVALID_DASH", 19},
    {"INVALID_DSC_COMMENT", 20},
    {"INVALID_INDEX", 21},
    {"CLIP_NOT_REPRESENTABLE", 22},
    {"TEMP_FILE_ERROR", 23},
    {"INVALID_STRIDE", 24},
    {"FONT_TYPE_MISMATCH", 25},
    {"USER_FONT_IMMUTABLE", 26},
    {"USER_FONT_ERROR", 27},
    {"NEGATIVE_COUNT", 28},
    {"INVALID_CLUSTERS", 29},
    {"INVALID_SLANT", 30},
    {"INVALID_WEIGHT", 31},
    {"INVALID_SIZE", 32},
    {"USER_FONT_NOT_IMPLEMENTED", 33},
    {"DEVICE_TYPE_MISMATCH", 34},
    {"DEVICE_ERROR", 35},
    {"INVALID_MESH_CONSTRUCTION", 36},
    {"DEVICE_FINISHED", 37},
    {"JBIG2_GLOBAL_MISSING", 38},
    {"PNG_ERROR", 39},
    {"FREETYPE_ERROR", 40},
    {"WIN32_GDI_ERROR", 41},
    {"TAG_ERROR", 42},
    {"DWRITE_ERROR", 43},
    {"SVG_FONT_ERROR", 44},
    {"LAST_STATUS", 45},
};
const Member path_data_type_members[] = {
    {"MOVE_TO", 0}, {"LINE_TO", 1}, {"CURVE_TO", 2}, {"CLOSE_PATH", 3},
};
const Member region_overlap_members[] = {{"IN", 0}, {"OUT", 1}, {"PART", 2}};
const Member subpixel_order_members[] = {
    {"DEFAULT", 0}, {"RGB", 1}, {"BGR", 2}, {"VRGB", 3}, {"VBGR", 4},
};
// A flag set with a single bit. No flag at all is 0, which has no member, so TextClusterFlags(0)
// prints as 0.
const Member text_cluster_flags_members[] = {{"BACKWARD", 1}};
const Member surface_observer_mode_members[] = {{"NORMAL", 0}, {"RECORD_OPERATIONS", 1}};
// With the prefix "SVG_" these become SVG_VERSION_1_1 and SVG_VERSION_1_2, clear of the SVG_UNIT_
// constants that begin alike.
const Member svg_version_members[] = {{"VERSION_1_1", 0}, {"VERSION_1_2", 1}};
const Member svg_unit_members[] = {
    {"USER", 0}, {"EM", 1}, {"EX", 2}, {"PX", 3}, {"IN", 4},
    {"CM", 5},   {"MM", 6}, {"PT", 7}, {"PC", 8}, {"PERCENT", 9},
};
const Member pdf_version_members[] = {
    {"VERSION_1_4", 0}, {"VERSION_1_5", 1}, {"VERSION_1_6", 2}, {"VERSION_1_7", 3},
};
const Member pdf_metadata_members[] = {
    {"TITLE", 0},   {"AUTHOR", 1},      {"SUBJECT", 2},  {"KEYWORDS", 3},
    {"CREATOR", 4}, {"CREATE_DATE", 5}, {"MOD_DATE", 6},
};
// Single bits that can be combined: OPEN | BOLD is 3. The result of int's | is a plain int, not a
// PDFOutlineFlags.
const Member pdf_outline_flags_members[] = {{"OPEN", 1}, {"BOLD", 2}, {"ITALIC", 4}};
const Member ps_level_members[] = {{"LEVEL_2", 0}, {"LEVEL_3", 1}};
const Member script_mode_members[] = {{"ASCII", 0}, {"BINARY", 1}};
const Member color_mode_members[] = {{"DEFAULT", 0}, {"NO_COLOR", 1}, {"COLOR", 2}};
// DEFAULT is 1 here and NONE is 0, whereas in the other tables that have a DEFAULT it is 0.
const Member dither_members[] = {
    {"NONE", 0}, {"DEFAULT", 1}, {"FAST", 2}, {"GOOD", 3}, {"BEST", 4},
};

// The catalogue, in the order the types and constants are added to the module.
const Enumeration catalogue[] = {
    {"Antialias", &OstraAntialias_Type, "ANTIALIAS_", antialias_members,
     "Antialias(value, /)\n--\n\n"
     "How shapes and glyphs are antialiased.\n\n"
     "Its members are also the module's ANTIALIAS_* constants."},
    {"Content", &OstraContent_Type, "CONTENT_", content_members,
     "Content(value, /)\n--\n\n"
     "What a surface holds: colour, alpha, or both.\n\n"
     "Its members are also the module's CONTENT_* constants."},
    {"Extend", &OstraExtend_Type, "EXTEND_", extend_members,
     "Extend(value, /)\n--\n\n"
     "How a pattern fills the area outside its own.\n\n"
     "Its members are also the module's EXTEND_* constants."},
    {"FillRule", &OstraFillRule_Type, "FILL_RULE_", fill_rule_members,
     "FillRule(value, /)\n--\n\n"
     "Which areas inside a path are filled.\n\n"
     "Its members are also the module's FILL_RULE_* constants."},
    {"Filter", &OstraFilter_Type, "FILTER_", filter_members,
     "Filter(value, /)\n--\n\n"
     "How a pattern's pixels are read when resized.\n\n"
     "Its members are also the module's FILTER_* constants."},
    {"FontWeight", &OstraFontWeight_Type, "FONT_WEIGHT_", font_weight_members,
     "FontWeight(value, /)\n--\n\n"
     "The weight of a toy font.\n\n"
     "Its members are also the module's FONT_WEIGHT_* constants."},
    {"FontSlant", &OstraFontSlant_Type, "FONT_SLANT_", font_slant_members,
     "FontSlant(value, /)\n--\n\n"
     "The slant of a toy font.\n\n"
     "Its members are also the module's FONT_SLANT_* constants."},
    {"Format", &OstraFormat_Type, "FORMAT_", format_members,
     "Format(value, /)\n--\n\n"
     "The layout of an image surface's pixels.\n\n"
     "Its members are also the module's FORMAT_* constants."},
    {"HintMetrics", &OstraHintMetrics_Type, "HINT_METRICS_", hint_metrics_members,
     "HintMetrics(value, /)\n--\n\n"
     "Whether font metrics are rounded to whole device units.\n\n"
     "Its members are also the module's HINT_METRICS_* constants."},
    {"HintStyle", &OstraHintStyle_Type, "HINT_STYLE_", hint_style_members,
     "HintStyle(value, /)\n--\n\n"
     "How strongly glyph outlines are fitted to the pixel grid.\n\n"
     "Its members are also the module's HINT_STYLE_* constants."},
    {"LineCap", &OstraLineCap_Type, "LINE_CAP_", line_cap_members,
     "LineCap(value, /)\n--\n\n"
     "How the ends of stroked lines are drawn.\n\n"
     "Its members are also the module's LINE_CAP_* constants."},
    {"LineJoin", &OstraLineJoin_Type, "LINE_JOIN_", line_join_members,
     "LineJoin(value, /)\n--\n\n"
     "How stroked segments are drawn where they meet.\n\n"
     "Its members are also the module's LINE_JOIN_* constants."},
    {"Operator", &OstraOperator_Type, "OPERATOR_", operator_members,
     "Operator(value, /)\n--\n\n"
     "How drawing is composited onto the target.\n\n"
     "Its members are also the module's OPERATOR_* constants."},
    {"Status", &OstraStatus_Type, "STATUS_", status_members,
     "Status(value, /)\n--\n\n"
     "The outcome cairo reports for an operation; carried by cairo.Error.\n\n"
     "Its members are also the module's STATUS_* constants."},
    {"PathDataType", &OstraPathDataType_Type, "PATH_", path_data_type_members,
     "PathDataType(value, /)\n--\n\n"
     "The kind of a path element.\n\n"
     "Its members are also the module's PATH_* constants."},
    {"RegionOverlap", &OstraRegionOverlap_Type, "REGION_OVERLAP_", region_overlap_members,
     "RegionOverlap(value, /)\n--\n\n"
     "How a rectangle lies against a region.\n\n"
     "Its members are also the module's REGION_OVERLAP_* constants."},
    {"SubpixelOrder", &OstraSubpixelOrder_Type, "SUBPIXEL_ORDER_", subpixel_order_members,
     "SubpixelOrder(value, /)\n--\n\n"
     "The order of a display's colour subpixels.\n\n"
     "Its members are also the module's SUBPIXEL_ORDER_* constants."},
    {"TextClusterFlags", &OstraTextClusterFlags_Type, "TEXT_CLUSTER_FLAG_", text_cluster_flags_members,
     "TextClusterFlags(value, /)\n--\n\n"
     "Flags of a text cluster mapping.\n\n"
     "Its members are also the module's TEXT_CLUSTER_FLAG_* constants."},
    {"SurfaceObserverMode", &OstraSurfaceObserverMode_Type, "SURFACE_OBSERVER_", surface_observer_mode_members,
     "SurfaceObserverMode(value, /)\n--\n\n"
     "What a surface observer records.\n\n"
     "Its members are also the module's SURFACE_OBSERVER_* constants."},
    {"SVGVersion", &OstraSVGVersion_Type, "SVG_", svg_version_members,
     "SVGVersion(value, /)\n--\n\n"
     "The SVG version an SVGSurface writes.\n\n"
     "Its members are also the module's SVG_* constants."},
    {"SVGUnit", &OstraSVGUnit_Type, "SVG_UNIT_", svg_unit_members,
     "SVGUnit(value, /)\n--\n\n"
     "The unit of an SVG document's width and height.\n\n"
     "Its members are also the module's SVG_UNIT_* constants."},
    {"PDFVersion", &OstraPDFVersion_Type, "PDF_", pdf_version_members,
     "PDFVersion(value, /)\n--\n\n"
     "The PDF version a PDFSurface writes.\n\n"
     "Its members are also the module's PDF_* constants."},
    {"PDFMetadata", &OstraPDFMetadata_Type, "PDF_METADATA_", pdf_metadata_members,
     "PDFMetadata(value, /)\n--\n\n"
     "The document-information entries of a PDF.\n\n"
     "Its members are also the module's PDF_METADATA_* constants."},
    {"PDFOutlineFlags", &OstraPDFOutlineFlags_Type, "PDF_OUTLINE_FLAG_", pdf_outline_flags_members,
     "PDFOutlineFlags(value, /)\n--\n\n"
     "How a PDF outline item is shown.\n\n"
     "Its members are also the module's PDF_OUTLINE_FLAG_* constants."},
    {"PSLevel", &OstraPSLevel_Type, "PS_", ps_level_members,
     "PSLevel(value, /)\n--\n\n"
     "The PostScript language level a PSSurface writes.\n\n"
     "Its members are also the module's PS_* constants."},
    {"ScriptMode", &OstraScriptMode_Type, "SCRIPT_MODE_", script_mode_members,
     "ScriptMode(value, /)\n--\n\n"
     "How a ScriptDevice writes its script.\n\n"
     "Its members are also the module's SCRIPT_MODE_* constants."},
    {"ColorMode", &OstraColorMode_Type, "COLOR_MODE_", color_mode_members,
     "ColorMode(value, /)\n--\n\n"
     "Whether colour fonts are drawn in colour.\n\n"
     "Its members are also the module's COLOR_MODE_* constants."},
    {"Dither", &OstraDither_Type, "DITHER_", dither_members,
     "Dither(value, /)\n--\n\n"
     "How gradients and images are dithered.\n\n"
     "Its members are also the module's DITHER_* constants."},
};

} // namespace

// The int record is variable-sized: the enumeration types leave their sizes
// at 0 so that readying inherits int's layout.
PyTypeObject OstraIntEnum_Type = blank_type("cairo._IntEnum");
// Only the names are set at this point. init_enum_type supplies base, flags and docstring at the
// first import, and the catalogue above already holds the addresses of these objects.
PyTypeObject OstraAntialias_Type = blank_type("cairo.Antialias");
PyTypeObject OstraContent_Type = blank_type("cairo.Content");
PyTypeObject OstraExtend_Type = blank_type("cairo.Extend");
PyTypeObject OstraFillRule_Type = blank_type("cairo.FillRule");
PyTypeObject OstraFilter_Type = blank_type("cairo.Filter");
PyTypeObject OstraFontWeight_Type = blank_type("cairo.FontWeight");
PyTypeObject OstraFontSlant_Type = blank_type("cairo.FontSlant");
// The one enumeration with a method of its own; init_enums attaches format_methods before it is
// readied.
PyTypeObject OstraFormat_Type = blank_type("cairo.Format");
PyTypeObject OstraHintMetrics_Type = blank_type("cairo.HintMetrics");
PyTypeObject OstraHintStyle_Type = blank_type("cairo.HintStyle");
PyTypeObject OstraLineCap_Type = blank_type("cairo.LineCap");
PyTypeObject OstraLineJoin_Type = blank_type("cairo.LineJoin");
PyTypeObject OstraOperator_Type = blank_type("cairo.Operator");
PyTypeObject OstraStatus_Type = blank_type("cairo.Status");
PyTypeObject OstraPathDataType_Type = blank_type("cairo.PathDataType");
PyTypeObject OstraRegionOverlap_Type = blank_type("cairo.RegionOverlap");
PyTypeObject OstraSubpixelOrder_Type = blank_type("cairo.SubpixelOrder");
PyTypeObject OstraTextClusterFlags_Type = blank_type("cairo.TextClusterFlags");
PyTypeObject OstraSurfaceObserverMode_Type = blank_type("cairo.SurfaceObserverMode");
PyTypeObject OstraSVGVersion_Type = blank_type("cairo.SVGVersion");
PyTypeObject OstraSVGUnit_Type = blank_type("cairo.SVGUnit");
PyTypeObject OstraPDFVersion_Type = blank_type("cairo.PDFVersion");
PyTypeObject OstraPDFMetadata_Type = blank_type("cairo.PDFMetadata");
PyTypeObject OstraPDFOutlineFlags_Type = blank_type("cairo.PDFOutlineFlags");
PyTypeObject OstraPSLevel_Type = blank_type("cairo.PSLevel");
PyTypeObject OstraScriptMode_Type = blank_type("cairo.ScriptMode");
PyTypeObject OstraColorMode_Type = blank_type("cairo.ColorMode");
PyTypeObject OstraDither_Type = blank_type("cairo.Dither");

namespace {

// A record of the enumeration type for the given number of digits, its size
// and sign not yet set. The enumeration types are static, neither collected
// nor given their own allocator, so this is what their inherited tp_alloc
// would make, without its zeroing.
PyLongObject *allocate_value(PyTypeObject *type, Py_ssize_t digits)
{
    // The digits follow the fixed part directly. On a usual 64-bit build that is 24 + 1 * 4 = 28
    // bytes for one digit.
    void *memory = PyObject_Malloc(static_cast<size_t>(type->tp_basicsize + digits * type->tp_itemsize));
    // PyObject_Malloc sets no exception when it fails, so MemoryError is raised here.
    if (!memory) {
        PyErr_NoMemory();
        return nullptr;
    }
    // PyObject_Init fills in only the type and the reference count. The caller must write tag and
    // digits before the object reaches any other code.
    return reinterpret_cast<PyLongObject *>(PyObject_Init(static_cast<PyObject *>(memory), type));
}

// Packs sign and digit count into one word: the low bits hold 0 for positive, 1 for zero and 2 for
// negative, the count sits above them. With three low bits, one positive digit gives 1 << 3 = 8,
// zero gives 1, and one negative digit gives 2 | 8 = 10.
uintptr_t long_tag(uintptr_t sign, Py_ssize_t significant)
{
    return sign | static_cast<uintptr_t>(significant) << _PyLong_NON_SIZE_BITS;
}

} // namespace

// What int's constructor makes for a subtype, without its argument tuple, its
// parsing and its intermediate plain int: a new object of the type holding the
// value's digits, least significant first, in the layout longintrepr.h gives.
PyObject *int_enum_create(PyTypeObject *type, long long value)
{
    // Every value cairo defines but Format.INVALID is one non-negative digit;
    // zero stores one too, which the compact paths read.
    if (value >= 0 && value <= PyLong_MASK) {
        PyLongObject *member = allocate_value(type, 1);
        if (member) {
            // Zero has its own sign code and a digit count of 0, although room for one digit was
            // allocated. So 2 gets the tag 8 and the digit 2, and 0 gets the tag 1 and the digit
            // 0.
            member->long_value.lv_tag = value ? long_tag(0, 1) : long_tag(1, 0);
            member->long_value.ob_digit[0] = static_cast<digit>(value);
        }
        return reinterpret_cast<PyObject *>(member);
    }
    // The subtraction is done unsigned because negating the smallest long long would overflow;
    // this way it yields 2**63.
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    // Room for 64 bits, rounded up to whole digits: (64 + 29) / 30 = 3 with 30-bit digits, (64 +
    // 14) / 15 = 5 with 15-bit ones.
    digit digits[(64 + PyLong_SHIFT - 1) / PyLong_SHIFT];
    Py_ssize_t stored = 0;
    // Splits the magnitude from the lowest digit up. With 30-bit digits, 2**30 gives the digits 0
    // and 1, while -1 gives the single digit 1. Zero took the branch above, so the last digit
    // stored is never 0, as int requires.
    do {
        digits[stored++] = static_cast<digit>(magnitude & PyLong_MASK);
        magnitude >>= PyLong_SHIFT;
    } while (magnitude);
    // Allocated only now, when the number of digits is known; on failure the null is returned with
    // MemoryError set.
    PyLongObject *member = allocate_value(type, stored);
    if (member) {
        member->long_value.lv_tag = long_tag(value < 0 ? 2 : 0, stored);
        std::copy_n(digits, stored, member->long_value.ob_digit);
    }
    return reinterpret_cast<PyObject *>(member);
}

// Start-up runs again when the module is imported again; the types stay
// readied for the process and keep the members registered the first time.
int init_enums(PyObject *module)
{
    if (!is_ready(&OstraIntEnum_Type)) {
        OstraIntEnum_Type.tp_base = &PyLong_Type;
        OstraIntEnum_Type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
        OstraIntEnum_Type.tp_doc = "The base of the enumeration types: ints whose repr names them.";
        OstraIntEnum_Type.tp_dealloc = int_enum_dealloc;
        OstraIntEnum_Type.tp_repr = int_enum_repr;
        // Without this, str() would fall back to the type's repr and give the name. With it,
        // str(Format.A8) is "2" while repr(Format.A8) is "cairo.Format.A8". Hash and comparison
        // are left unset and so come from int, on which the lookup in "__map" depends.
        OstraIntEnum_Type.tp_str = PyLong_Type.tp_repr;
        OstraIntEnum_Type.tp_new = int_enum_new;
        OstraIntEnum_Type.tp_methods = int_enum_methods;
    }
    // Returns at once for a type already readied, so a repeated import passes through here
    // harmlessly.
    if (PyType_Ready(&OstraIntEnum_Type) < 0)
        return -1;
    // Has to precede the loop, since PyType_Ready turns the method table into attributes. A later
    // import merely stores the same pointer again.
    OstraFormat_Type.tp_methods = format_methods;
    for (const Enumeration &entry : catalogue) {
        // Asked before init_enum_type, which readies the type: afterwards the answer would be true
        // on the first import too, and no member would be created.
        bool registered = is_ready(entry.type);
        if (init_enum_type(module, entry.attribute, entry.type, entry.doc) < 0)
            return -1;
        for (const Member &m : entry.members) {
            // Either branch yields a new reference. Fetching the registered member keeps one
            // object for both spellings, so cairo.FORMAT_A8 is cairo.Format.A8 after a repeated
            // import as well.
            PyObject *member =
                registered ? PyObject_GetAttrString(reinterpret_cast<PyObject *>(entry.type), m.name)
                           : enum_type_register_constant(entry.type, m.name, m.value);
            if (!member)
                return -1;
            std::string constant = std::string(entry.prefix) + m.name;
            // PyModule_Add takes over the reference even when it fails, so member must not be
            // released on either path.
            if (PyModule_Add(module, constant.c_str(), member) < 0)
                return -1;
        }
    }
    return 0;
}
