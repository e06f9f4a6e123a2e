"""Enumeration types: members, legacy constants, reprs, pickling."""

import copy
import pickle
import subprocess
import sys

import pytest

import cairo
from cairo import _cairo

CATALOGUE = [
    ("Antialias", "ANTIALIAS_", ["DEFAULT", "NONE", "GRAY", "SUBPIXEL", "FAST", "GOOD", "BEST"]),
    ("Content", "CONTENT_", [("COLOR", 0x1000), ("ALPHA", 0x2000), ("COLOR_ALPHA", 0x3000)]),
    ("Extend", "EXTEND_", ["NONE", "REPEAT", "REFLECT", "PAD"]),
    ("FillRule", "FILL_RULE_", ["WINDING", "EVEN_ODD"]),
    ("Filter", "FILTER_", ["FAST", "GOOD", "BEST", "NEAREST", "BILINEAR", "GAUSSIAN"]),
    ("FontWeight", "FONT_WEIGHT_", ["NORMAL", "BOLD"]),
    ("FontSlant", "FONT_SLANT_", ["NORMAL", "ITALIC", "OBLIQUE"]),
    ("Format", "FORMAT_", [("INVALID", -1), ("ARGB32", 0), ("RGB24", 1), ("A8", 2), ("A1", 3),
                           ("RGB16_565", 4), ("RGB30", 5), ("RGB96F", 6), ("RGBA128F", 7)]),
    ("HintMetrics", "HINT_METRICS_", ["DEFAULT", "OFF", "ON"]),
    ("HintStyle", "HINT_STYLE_", ["DEFAULT", "NONE", "SLIGHT", "MEDIUM", "FULL"]),
    ("LineCap", "LINE_CAP_", ["BUTT", "ROUND", "SQUARE"]),
    ("LineJoin", "LINE_JOIN_", ["MITER", "ROUND", "BEVEL"]),
    ("Operator", "OPERATOR_", [
        "CLEAR", "SOURCE", "OVER", "IN", "OUT", "ATOP", "DEST", "DEST_OVER", "DEST_IN",
        "DEST_OUT", "DEST_ATOP", "XOR", "ADD", "SATURATE", "MULTIPLY", "SCREEN", "OVERLAY",
        "DARKEN", "LIGHTEN", "COLOR_DODGE", "COLOR_BURN", "HARD_LIGHT", "SOFT_LIGHT",
        "DIFFERENCE", "EXCLUSION", "HSL_HUE", "HSL_SATURATION", "HSL_COLOR", "HSL_LUMINOSITY"]),
    ("Status", "STATUS_", [
        "SUCCESS", "NO_MEMORY", "INVALID_RESTORE", "INVALID_POP_GROUP", "NO_CURRENT_POINT",
        "INVALID_MATRIX", "INVALID_STATUS", "NULL_POINTER", "INVALID_STRING",
        "INVALID_PATH_DATA", "READ_ERROR", "WRITE_ERROR", "SURFACE_FINISHED",
        "SURFACE_TYPE_MISMATCH", "PATTERN_TYPE_MISMATCH", "INVALID_CONTENT", "INVALID_FORMAT",
        "INVALID_VISUAL", "FILE_NOT_FOUND", "INVALID_DASH", "INVALID_DSC_COMMENT",
        "INVALID_INDEX", "CLIP_NOT_REPRESENTABLE", "TEMP_FILE_ERROR", "INVALID_STRIDE",
        "FONT_TYPE_MISMATCH", "USER_FONT_IMMUTABLE", "USER_FONT_ERROR", "NEGATIVE_COUNT",
        "INVALID_CLUSTERS", "INVALID_SLANT", "INVALID_WEIGHT", "INVALID_SIZE",
        "USER_FONT_NOT_IMPLEMENTED", "DEVICE_TYPE_MISMATCH", "DEVICE_ERROR",
        "INVALID_MESH_CONSTRUCTION", "DEVICE_FINISHED", "JBIG2_GLOBAL_MISSING", "PNG_ERROR",
        "FREETYPE_ERROR", "WIN32_GDI_ERROR", "TAG_ERROR", "DWRITE_ERROR", "SVG_FONT_ERROR",
        "LAST_STATUS"]),
    ("PathDataType", "PATH_", ["MOVE_TO", "LINE_TO", "CURVE_TO", "CLOSE_PATH"]),
    ("RegionOverlap", "REGION_OVERLAP_", ["IN", "OUT", "PART"]),
    ("SubpixelOrder", "SUBPIXEL_ORDER_", ["DEFAULT", "RGB", "BGR", "VRGB", "VBGR"]),
    ("TextClusterFlags", "TEXT_CLUSTER_FLAG_", [("BACKWARD", 1)]),
    ("SurfaceObserverMode", "SURFACE_OBSERVER_", ["NORMAL", "RECORD_OPERATIONS"]),
    ("SVGVersion", "SVG_", ["VERSION_1_1", "VERSION_1_2"]),
    ("SVGUnit", "SVG_UNIT_", ["USER", "EM", "EX", "PX", "IN", "CM", "MM", "PT", "PC", "PERCENT"]),
    ("PDFVersion", "PDF_", ["VERSION_1_4", "VERSION_1_5", "VERSION_1_6", "VERSION_1_7"]),
    ("PDFMetadata", "PDF_METADATA_", ["TITLE", "AUTHOR", "SUBJECT", "KEYWORDS", "CREATOR",
                                      "CREATE_DATE", "MOD_DATE"]),
    ("PDFOutlineFlags", "PDF_OUTLINE_FLAG_", [("OPEN", 1), ("BOLD", 2), ("ITALIC", 4)]),
    ("PSLevel", "PS_", ["LEVEL_2", "LEVEL_3"]),
    ("ScriptMode", "SCRIPT_MODE_", ["ASCII", "BINARY"]),
    ("ColorMode", "COLOR_MODE_", ["DEFAULT", "NO_COLOR", "COLOR"]),
    ("Dither", "DITHER_", ["NONE", "DEFAULT", "FAST", "GOOD", "BEST"]),
]


def members(entries):
    return [e if isinstance(e, tuple) else (e, i) for i, e in enumerate(entries)]


def test_catalogue_order_in_the_module():
    expected = []
    for attr, prefix, entries in CATALOGUE:
        expected.append(attr)
        expected += [prefix + name for name, _ in members(entries)]
    names = [n for n in vars(_cairo) if not n.startswith("__")]
    start = names.index("Antialias")
    assert names[start:start + len(expected)] == expected
    assert len(expected) == 28 + 178


@pytest.mark.parametrize("attr,prefix,entries", CATALOGUE, ids=[c[0] for c in CATALOGUE])
def test_members_and_legacy_constants(attr, prefix, entries):
    enum = getattr(cairo, attr)
    assert enum.__name__ == attr and enum.__module__ == "cairo"
    assert enum.__base__ is cairo.Antialias.__base__
    mapping = getattr(enum, "__map")
    assert mapping == {value: name for name, value in members(entries)}
    for name, value in members(entries):
        member = getattr(enum, name)
        assert getattr(cairo, prefix + name) is member
        assert type(member) is enum and member == value and hash(member) == hash(value)
        assert repr(member) == f"cairo.{attr}.{name}"
        assert str(member) == str(value)


def test_importing_again_keeps_the_members():
    # The enumeration types are readied once for the process; a second start-up
    # must neither replace their members nor touch the readied types.
    code = """
import sys
import cairo
first = cairo
for name in [n for n in sys.modules if n == "cairo" or n.startswith("cairo.")]:
    del sys.modules[name]
import cairo
for module in (first, cairo):
    assert module.FORMAT_ARGB32 is cairo.Format.ARGB32, module
    assert module.STATUS_LAST_STATUS is cairo.Status.LAST_STATUS, module
assert cairo.Format.__base__.__base__ is int
assert getattr(cairo.Content, "__map")[4096] == "COLOR"
print(repr(cairo.Antialias(1)), cairo.Format.RGB24.stride_for_width(3))
"""
    result = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "cairo.Antialias.NONE 12\n"


def test_no_constants_named_after_the_full_type():
    assert not [n for n in dir(cairo) if n.startswith(("PATH_DATA_TYPE_", "TEXT_CLUSTER_FLAGS_"))]


def test_values_made_at_run_time():
    value = cairo.Antialias(1)
    assert value == cairo.Antialias.NONE and value is not cairo.Antialias.NONE
    assert repr(value) == "cairo.Antialias.NONE"
    assert repr(cairo.Antialias(99)) == "99" and str(cairo.Antialias(99)) == "99"
    assert repr(cairo.Format(-1)) == "cairo.Format.INVALID"
    assert repr(cairo.Antialias("3")) == "cairo.Antialias.SUBPIXEL"
    assert cairo.Antialias("11", base=2) == 3
    assert cairo.Antialias(2.9) == 2


# Either side of each size of the int record: zero, one digit, two digits, and
# negative numbers of one and two digits.
@pytest.mark.parametrize("number", [0, 1, 6, 2**30 - 1, 2**30, 2**31 - 1, -1, -(2**30), -(2**31)])
def test_values_handed_back_keep_any_number(number):
    # cairo keeps a value outside the members that it was given.
    options = cairo.FontOptions()
    options.set_antialias(number)
    value = options.get_antialias()
    assert type(value) is cairo.Antialias
    assert value == number and hash(value) == hash(number) and str(value) == str(number)
    assert (value + 0, -value, value.bit_length(), value < 2**40) == (
        number, -number, number.bit_length(), True)
    assert (value == cairo.Antialias.NONE) == (number == 1)


@pytest.mark.parametrize("args", [(), (1, 2)])
def test_constructor_arity(args):
    with pytest.raises(TypeError):
        cairo.Antialias(*args)


@pytest.mark.parametrize("copier", [
    lambda v: pickle.loads(pickle.dumps(v)),
    copy.copy,
    copy.deepcopy,
])
def test_copies_are_plain_ints(copier):
    result = copier(cairo.Format.RGB24)
    assert result == 1 and type(result) is int


def test_base_type_rules():
    base = cairo.Antialias.__base__
    assert base.__name__ == "_IntEnum" and base.__base__ is int
    assert not hasattr(cairo, "_IntEnum")

    class Mine(base):
        pass

    assert repr(Mine(5)) == "5"
    with pytest.raises(TypeError):
        type("Sub", (cairo.Antialias,), {})


@pytest.mark.parametrize("fmt,width,stride", [
    (cairo.Format.ARGB32, 10, 40),
    (cairo.Format.A8, 5, 8),
    (cairo.Format.A1, 33, 8),
    (cairo.Format.INVALID, 10, -1),
    (cairo.Format(99), 10, -1),
    (cairo.Format.ARGB32, 2**30, -1),
])
def test_stride_for_width(fmt, width, stride):
    result = fmt.stride_for_width(width)
    assert result == stride and type(result) is int


def test_stride_for_width_errors():
    with pytest.raises(ValueError, match="^format value out of range$"):
        cairo.Format(2**40).stride_for_width(10)
    with pytest.raises(TypeError):
        cairo.Format.ARGB32.stride_for_width("10")
    with pytest.raises(TypeError, match="stride_for_width"):
        cairo.Format.ARGB32.stride_for_width()
