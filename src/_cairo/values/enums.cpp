// cairo._IntEnum, the enumeration types and their members.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/types.hpp"
#include "values/enums.hpp"

#include <span>
#include <string>

namespace {

PyObject *int_enum_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    PyObject *value;
    if (!parse_tuple(args, "O", &value))
        return nullptr;
    return PyLong_Type.tp_new(type, args, kwargs);
}

// The member registry of an enumeration type: its own "__map", never a base's.
int own_map(PyTypeObject *type, PyObject **map)
{
    Ref dict(PyType_GetDict(type));
    return PyDict_GetItemStringRef(dict.get(), "__map", map);
}

PyObject *int_enum_repr(PyObject *self)
{
    PyObject *map_obj;
    if (own_map(Py_TYPE(self), &map_obj) < 0)
        return nullptr;
    Ref map(map_obj);
    if (!map)
        return PyLong_Type.tp_repr(self);
    PyObject *name_obj;
    if (PyDict_GetItemRef(map.get(), self, &name_obj) < 0)
        return nullptr;
    Ref name(name_obj);
    if (!name)
        return PyLong_Type.tp_repr(self);
    return PyUnicode_FromFormat("%s.%S", Py_TYPE(self)->tp_name, name.get());
}

PyObject *int_enum_reduce(PyObject *self, PyObject *)
{
    return Py_BuildValue("(O, (N))", reinterpret_cast<PyObject *>(&PyLong_Type),
                         PyNumber_Long(self));
}

PyMethodDef int_enum_methods[] = {
    method_noargs("__reduce__", int_enum_reduce),
    method_table_end,
};

PyObject *format_stride_for_width(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    int width;
    if (!parse_args(args, nargs, "i:stride_for_width", &width))
        return nullptr;
    long long format = PyLong_AsLongLong(self);
    if (format == -1 && PyErr_Occurred())
        return nullptr;
    if (format < INT32_MIN || format > INT32_MAX) {
        PyErr_SetString(PyExc_ValueError, "format value out of range");
        return nullptr;
    }
    return PyLong_FromLong(
        cairo_format_stride_for_width(static_cast<cairo_format_t>(format), width));
}

PyMethodDef format_methods[] = {
    method_fast("stride_for_width", format_stride_for_width),
    method_table_end,
};

PyObject *enum_type_register_constant(PyTypeObject *type, const char *name, long value)
{
    Ref dict(PyType_GetDict(type));
    PyObject *map_obj;
    if (PyDict_GetItemStringRef(dict.get(), "__map", &map_obj) < 0)
        return nullptr;
    Ref map(map_obj);
    if (!map) {
        map.reset(PyDict_New());
        if (!map || PyDict_SetItemString(dict.get(), "__map", map.get()) < 0)
            return nullptr;
    }
    Ref key(PyLong_FromLong(value));
    Ref text(PyUnicode_FromString(name));
    if (!key || !text || PyDict_SetItem(map.get(), key.get(), text.get()) < 0)
        return nullptr;
    Ref member(int_enum_create(type, value));
    if (!member || PyDict_SetItemString(dict.get(), name, member.get()) < 0)
        return nullptr;
    PyType_Modified(type);
    return member.release();
}

bool is_ready(const PyTypeObject *type)
{
    return type->tp_flags & Py_TPFLAGS_READY;
}

int init_enum_type(PyObject *module, const char *name, PyTypeObject *type)
{
    if (!is_ready(type)) {
        type->tp_base = &OstraIntEnum_Type;
        type->tp_flags = Py_TPFLAGS_DEFAULT;
    }
    if (PyType_Ready(type) < 0)
        return -1;
    return PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject *>(type));
}

struct Member {
    const char *name;
    long value;
};

struct Enumeration {
    const char *attribute;
    PyTypeObject *type;
    const char *prefix;
    std::span<const Member> members;
};

const Member antialias_members[] = {
    {"DEFAULT", 0}, {"NONE", 1}, {"GRAY", 2}, {"SUBPIXEL", 3}, {"FAST", 4}, {"GOOD", 5}, {"BEST", 6},
};
const Member content_members[] = {{"COLOR", 0x1000}, {"ALPHA", 0x2000}, {"COLOR_ALPHA", 0x3000}};
const Member extend_members[] = {{"NONE", 0}, {"REPEAT", 1}, {"REFLECT", 2}, {"PAD", 3}};
const Member fill_rule_members[] = {{"WINDING", 0}, {"EVEN_ODD", 1}};
const Member filter_members[] = {
    {"FAST", 0}, {"GOOD", 1}, {"BEST", 2}, {"NEAREST", 3}, {"BILINEAR", 4}, {"GAUSSIAN", 5},
};
const Member font_weight_members[] = {{"NORMAL", 0}, {"BOLD", 1}};
const Member font_slant_members[] = {{"NORMAL", 0}, {"ITALIC", 1}, {"OBLIQUE", 2}};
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
const Member text_cluster_flags_members[] = {{"BACKWARD", 1}};
const Member surface_observer_mode_members[] = {{"NORMAL", 0}, {"RECORD_OPERATIONS", 1}};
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
const Member pdf_outline_flags_members[] = {{"OPEN", 1}, {"BOLD", 2}, {"ITALIC", 4}};
const Member ps_level_members[] = {{"LEVEL_2", 0}, {"LEVEL_3", 1}};
const Member script_mode_members[] = {{"ASCII", 0}, {"BINARY", 1}};
const Member color_mode_members[] = {{"DEFAULT", 0}, {"NO_COLOR", 1}, {"COLOR", 2}};
const Member dither_members[] = {
    {"NONE", 0}, {"DEFAULT", 1}, {"FAST", 2}, {"GOOD", 3}, {"BEST", 4},
};

// The catalogue, in the order the types and constants are added to the module.
const Enumeration catalogue[] = {
    {"Antialias", &OstraAntialias_Type, "ANTIALIAS_", antialias_members},
    {"Content", &OstraContent_Type, "CONTENT_", content_members},
    {"Extend", &OstraExtend_Type, "EXTEND_", extend_members},
    {"FillRule", &OstraFillRule_Type, "FILL_RULE_", fill_rule_members},
    {"Filter", &OstraFilter_Type, "FILTER_", filter_members},
    {"FontWeight", &OstraFontWeight_Type, "FONT_WEIGHT_", font_weight_members},
    {"FontSlant", &OstraFontSlant_Type, "FONT_SLANT_", font_slant_members},
    {"Format", &OstraFormat_Type, "FORMAT_", format_members},
    {"HintMetrics", &OstraHintMetrics_Type, "HINT_METRICS_", hint_metrics_members},
    {"HintStyle", &OstraHintStyle_Type, "HINT_STYLE_", hint_style_members},
    {"LineCap", &OstraLineCap_Type, "LINE_CAP_", line_cap_members},
    {"LineJoin", &OstraLineJoin_Type, "LINE_JOIN_", line_join_members},
    {"Operator", &OstraOperator_Type, "OPERATOR_", operator_members},
    {"Status", &OstraStatus_Type, "STATUS_", status_members},
    {"PathDataType", &OstraPathDataType_Type, "PATH_", path_data_type_members},
    {"RegionOverlap", &OstraRegionOverlap_Type, "REGION_OVERLAP_", region_overlap_members},
    {"SubpixelOrder", &OstraSubpixelOrder_Type, "SUBPIXEL_ORDER_", subpixel_order_members},
    {"TextClusterFlags", &OstraTextClusterFlags_Type, "TEXT_CLUSTER_FLAG_",
     text_cluster_flags_members},
    {"SurfaceObserverMode", &OstraSurfaceObserverMode_Type, "SURFACE_OBSERVER_",
     surface_observer_mode_members},
    {"SVGVersion", &OstraSVGVersion_Type, "SVG_", svg_version_members},
    {"SVGUnit", &OstraSVGUnit_Type, "SVG_UNIT_", svg_unit_members},
    {"PDFVersion", &OstraPDFVersion_Type, "PDF_", pdf_version_members},
    {"PDFMetadata", &OstraPDFMetadata_Type, "PDF_METADATA_", pdf_metadata_members},
    {"PDFOutlineFlags", &OstraPDFOutlineFlags_Type, "PDF_OUTLINE_FLAG_",
     pdf_outline_flags_members},
    {"PSLevel", &OstraPSLevel_Type, "PS_", ps_level_members},
    {"ScriptMode", &OstraScriptMode_Type, "SCRIPT_MODE_", script_mode_members},
    {"ColorMode", &OstraColorMode_Type, "COLOR_MODE_", color_mode_members},
    {"Dither", &OstraDither_Type, "DITHER_", dither_members},
};

} // namespace

// The int record is variable-sized: the enumeration types leave their sizes
// at 0 so that readying inherits int's layout.
PyTypeObject OstraIntEnum_Type = blank_type("cairo._IntEnum");
PyTypeObject OstraAntialias_Type = blank_type("cairo.Antialias");
PyTypeObject OstraContent_Type = blank_type("cairo.Content");
PyTypeObject OstraExtend_Type = blank_type("cairo.Extend");
PyTypeObject OstraFillRule_Type = blank_type("cairo.FillRule");
PyTypeObject OstraFilter_Type = blank_type("cairo.Filter");
PyTypeObject OstraFontWeight_Type = blank_type("cairo.FontWeight");
PyTypeObject OstraFontSlant_Type = blank_type("cairo.FontSlant");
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

PyObject *int_enum_create(PyTypeObject *type, long long value)
{
    Ref number(PyLong_FromLongLong(value));
    if (!number)
        return nullptr;
    Ref args(PyTuple_Pack(1, number.get()));
    if (!args)
        return nullptr;
    return PyLong_Type.tp_new(type, args.get(), nullptr);
}

// Start-up runs again when the module is imported again; the types stay
// readied for the process and keep the members registered the first time.
int init_enums(PyObject *module)
{
    if (!is_ready(&OstraIntEnum_Type)) {
        OstraIntEnum_Type.tp_base = &PyLong_Type;
        OstraIntEnum_Type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
        OstraIntEnum_Type.tp_repr = int_enum_repr;
        OstraIntEnum_Type.tp_str = PyLong_Type.tp_repr;
        OstraIntEnum_Type.tp_new = int_enum_new;
        OstraIntEnum_Type.tp_methods = int_enum_methods;
    }
    if (PyType_Ready(&OstraIntEnum_Type) < 0)
        return -1;
    OstraFormat_Type.tp_methods = format_methods;
    for (const Enumeration &entry : catalogue) {
        bool registered = is_ready(entry.type);
        if (init_enum_type(module, entry.attribute, entry.type) < 0)
            return -1;
        for (const Member &m : entry.members) {
            PyObject *member =
                registered ? PyObject_GetAttrString(reinterpret_cast<PyObject *>(entry.type), m.name)
                           : enum_type_register_constant(entry.type, m.name, m.value);
            if (!member)
                return -1;
            std::string constant = std::string(entry.prefix) + m.name;
            if (PyModule_Add(module, constant.c_str(), member) < 0)
                return -1;
        }
    }
    return 0;
}
