"""Arguments parse exactly as the interpreter's own parser parses them.

Each method hands its format to a shared parser that converts exact float,
int and str arguments itself and leaves everything else to the interpreter.
For every format in use, a table of inputs goes through the method and
through the interpreter's PyArg_ParseTuple (called with ctypes) with the same
format; values, exception types and messages must agree.
"""

import ctypes
import math
import re
import tracemalloc

import pytest

import cairo

api = ctypes.pythonapi


class FloatLike:
    def __float__(self):
        return 2.5


class IndexLike:
    def __index__(self):
        return 4


class BadFloat:
    def __float__(self):
        raise RuntimeError("no float here")


class SubFloat(float):
    pass


class SubInt(int):
    pass


class SubIntOwnFloat(int):
    # The interpreter calls this for "d", never for "i".
    def __float__(self):
        return 0.5


class SubFloatOwnFloat(float):
    # Never called: the interpreter reads a float subclass's value directly.
    def __float__(self):
        raise RuntimeError("not called")


NUMBERS = [
    1.5, -0.0, math.inf, math.nan, 3, -7, True, False,
    2**31 - 1, 2**31, -2**31, -2**31 - 1, 2**63, 2**70, 10**400,
    FloatLike(), IndexLike(), BadFloat(), SubFloat(0.25), SubInt(9),
    SubIntOwnFloat(6), SubFloatOwnFloat(0.75), SubInt(2**40), cairo.Operator.ADD,
    "1", b"1", None, object(), 1 + 2j,
]

C_TYPES = {"d": ctypes.c_double, "i": ctypes.c_int}
UNITS = re.compile(r"O!|es|[diO]")
api.PyMem_Free.argtypes = [ctypes.c_void_p]


def interpreter_parse(fmt, args, kwargs=None, keywords=None, defaults=()):
    """What PyArg_ParseTuple(AndKeywords) gives for args with fmt."""
    outs = []
    varargs = []
    for unit in UNITS.findall(fmt.split(":")[0]):
        if unit == "es":
            varargs.append(ctypes.c_char_p(b"utf-8"))
            out = ctypes.c_void_p()
        elif unit.startswith("O"):
            out = ctypes.py_object()
            if unit == "O!":
                varargs.append(ctypes.py_object(cairo.Matrix))
        else:
            out = C_TYPES[unit](defaults[len(outs)] if defaults else 0)
        outs.append(out)
        varargs.append(ctypes.byref(out))
    if keywords is None:
        ok = api.PyArg_ParseTuple(ctypes.py_object(tuple(args)), fmt.encode(), *varargs)
    else:
        names = (ctypes.c_char_p * (len(keywords) + 1))(*[k.encode() for k in keywords], None)
        ok = api.PyArg_ParseTupleAndKeywords(
            ctypes.py_object(tuple(args)), ctypes.py_object(kwargs or {}),
            fmt.encode(), names, *varargs)
    assert ok
    return tuple(take(o) for o in outs)


def take(out):
    if not isinstance(out, ctypes.c_void_p):
        return out.value
    # An "es" buffer: ours to free.
    text = ctypes.string_at(out.value)
    api.PyMem_Free(out.value)
    return text


def outcome(fn):
    try:
        return ("ok", repr(fn()))
    except Exception as e:  # the comparison is the point
        return ("raised", type(e), str(e))


def scale(*args):
    m = cairo.Matrix()
    m.scale(*args)
    return (m.xx, m.yy)


def translate_point(*args):
    return cairo.Matrix().transform_point(*args)


def check_status(*args):
    try:
        cairo.Error._check_status(*args)
    except cairo.Error as e:
        return (int(e.status),)
    return (0,)


def multiply(*args):
    return tuple(cairo.Matrix(xx=2).multiply(*args))


def line_width(*args):
    ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 1, 1))
    ctx.set_line_width(*args)
    return ctx.get_line_width()


def source_rgb(*args):
    ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 1, 1))
    ctx.set_source_rgb(*args)
    return ctx.get_source().get_rgba()


def rectangle(*args):
    ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 1, 1))
    ctx.rectangle(*args)
    return [(kind, tuple(map(repr, points))) for kind, points in ctx.copy_path()]


# Each observation applies the method's arithmetic to the parsed values, so
# -0.0, inf and nan compare exactly; the Context ones call the method again
# with the plain floats the interpreter parsed.
FASTCALL_FORMATS = [
    ("d:Context.set_line_width", line_width, line_width),
    ("ddd:Context.set_source_rgb", source_rgb, source_rgb),
    ("dddd:Context.rectangle", rectangle, rectangle),
    ("dd:Matrix.scale", scale, lambda sx, sy: (sx * 1.0 + 0.0 * 0.0, sy * 1.0 + 0.0 * 0.0)),
    ("dd:Matrix.transform_point", translate_point,
     lambda x, y: (1.0 * x + 0.0 * y + 0.0, 0.0 * x + 1.0 * y + 0.0)),
    ("i:Error._check_status", check_status, lambda status: (status,)),
]


def argument_lists(arity):
    for value in NUMBERS:
        yield [value] * arity
    yield []
    yield [1.0] * (arity + 1)


@pytest.mark.parametrize("fmt,method,observe", FASTCALL_FORMATS, ids=[f[0] for f in FASTCALL_FORMATS])
def test_numeric_units_match_the_interpreter(fmt, method, observe):
    arity = len(fmt.split(":")[0])
    for args in argument_lists(arity):
        expected = outcome(lambda: observe(*interpreter_parse(fmt, args)))
        assert outcome(lambda: method(*args)) == expected, args


def test_mixed_exact_and_converted_arguments():
    # The fast path may take the first argument and must still hand the
    # whole call to the interpreter for the second.
    for args in ([1.5, FloatLike()], [2, "x"], [SubFloat(1.0), 3.0], [7, 2**2000]):
        expected = outcome(lambda: interpreter_parse("dd:Matrix.scale", args))
        assert outcome(lambda: scale(*args)) == expected


@pytest.mark.parametrize("other", [cairo.Matrix(yy=3), 5, None, (1, 0, 0, 1, 0, 0)])
def test_object_of_type_unit(other):
    def observe(obj):
        return tuple(cairo.Matrix(xx=2) * obj)

    expected = outcome(lambda: observe(*interpreter_parse("O!:Matrix.multiply", [other])))
    assert outcome(lambda: multiply(other)) == expected


@pytest.mark.parametrize("args,kwargs", [
    ((), {}),
    ((2.0, 0, 0, 2), {}),
    ((FloatLike(), IndexLike()), {}),
    ((1, 2, 3, 4, 5, 6, 7), {}),
    (("a",), {}),
    ((), {"yy": 3}),
    ((), {"y0": 1.5, "xx": True}),
    ((1.0,), {"xx": 2.0}),
    ((), {"zz": 1.0}),
    ((), {"x0": "no"}),
])
def test_keyword_constructor_matches_the_interpreter(args, kwargs):
    keywords = ["xx", "yx", "xy", "yy", "x0", "y0"]
    expected = outcome(lambda: interpreter_parse(
        "|dddddd:Matrix.__init__", args, kwargs, keywords, defaults=(1, 0, 0, 1, 0, 0)))
    assert outcome(lambda: tuple(cairo.Matrix(*args, **kwargs))) == expected


@pytest.mark.parametrize("call", [
    lambda: cairo.Matrix().scale(1.0, 2.0, sx=1.0),
    lambda: cairo.Matrix().transform_point(x=1.0, y=2.0),
    lambda: cairo.Error._check_status(status=0),
])
def test_methods_take_no_keywords(call):
    with pytest.raises(TypeError, match="takes no keyword arguments"):
        call()


@pytest.mark.parametrize("value", [1, 1.9, "3", True, SubInt(2), IndexLike()])
def test_enumeration_constructor_converts_like_int(value):
    assert outcome(lambda: int(cairo.Antialias(value))) == outcome(lambda: int(value))


def test_enumeration_constructor_takes_one_argument():
    expected = outcome(lambda: interpreter_parse("O", []))
    assert outcome(lambda: cairo.Antialias()) == expected
    expected = outcome(lambda: interpreter_parse("O", [1, 2]))
    assert outcome(lambda: cairo.Antialias(1, 2)) == expected


class SubStr(str):
    pass


# Exact str goes through the fast path; everything else, and any str it cannot
# take as it is, must end as the interpreter's "es" ends.
STRINGS = [
    "", "Link", "\u00e9\U0001f600", "a\0b", "\0", "\ud800", "a\udcff",
    SubStr("P"), SubStr("a\0"), b"Link", bytearray(b"x"), None, 5,
]


def string_argument_lists(arity):
    for value in STRINGS:
        yield [value] * arity
        if arity == 2:
            yield [value, "fine"]
            yield ["fine", value]
    yield []
    yield ["x"] * (arity + 1)


def image_context():
    return cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 1, 1))


@pytest.mark.parametrize("fmt,method", [
    ("eses:Context.tag_begin", "tag_begin"),
    ("es:Context.tag_end", "tag_end"),
])
def test_encoded_string_units_match_the_interpreter(fmt, method):
    call = getattr(image_context(), method)
    for args in string_argument_lists(fmt.count("es")):
        expected = outcome(lambda: interpreter_parse(fmt, args) and None)
        assert outcome(lambda: call(*args)) == expected, args


@pytest.mark.parametrize("second", ["fine", SubStr("sub"), "a\0b", "\ud800", 5])
def test_encoded_strings_are_freed_on_every_path(second):
    # The first argument is copied before the second decides whether the
    # fast path or the interpreter finishes the call.
    ctx = image_context()
    first = "x" * 4096

    def call():
        try:
            ctx.tag_begin(first, second)
        except (TypeError, ValueError, UnicodeEncodeError):
            pass

    call()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(1000):
            call()
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert grown < 1_000_000


# Every shape of format the module parses with, through one method of that
# shape: the fast path decides by the units alone (and the type an "O!"
# names), so each shape is compared with the interpreter's parser on a
# table of arguments, one position at a time, and on wrong counts. Each
# entry: the format, the types of its "O!" units, a maker of a fresh bound
# method, and arguments it accepts (or what makes them, where they need an
# optional back-end).
def pdf():
    import io
    return cairo.PDFSurface(io.BytesIO(), 10, 10)


def script_device():
    import io
    return cairo.ScriptDevice(io.BytesIO())


def image(size=4):
    return cairo.ImageSurface(cairo.Format.ARGB32, size, size)


def toy_scaled_font():
    return cairo.ScaledFont(cairo.ToyFontFace("DejaVu Sans"), cairo.Matrix(), cairo.Matrix(),
                            cairo.FontOptions())


def dejavu_file():
    import subprocess
    return subprocess.run(["fc-match", "--format=%{file}", "DejaVu Sans"], check=True,
                          capture_output=True, text=True).stdout


ANY_OBJECTS = [None, 1, "x", object(), [], cairo.Matrix()]
GLYPHS = [cairo.Glyph(1, 1.0, 2.0)]
SHAPES = [
    (":FontOptions.__new__", (), lambda: cairo.FontOptions, []),
    ("O:Region.union", (), lambda: cairo.Region().union, [cairo.RectangleInt(0, 0, 2, 2)]),
    ("O!:Matrix.multiply", (cairo.Matrix,), lambda: cairo.Matrix(xx=2).multiply, [cairo.Matrix()]),
    ("O!O!:ScriptSurface.create_for_target", (cairo.ScriptDevice, cairo.Surface),
     lambda: cairo.ScriptSurface.create_for_target, lambda: [script_device(), image()]),
    ("O!O!O!O!:ScaledFont.__new__",
     (cairo.FontFace, cairo.Matrix, cairo.Matrix, cairo.FontOptions), lambda: cairo.ScaledFont,
     [cairo.ToyFontFace("DejaVu Sans"), cairo.Matrix(), cairo.Matrix(), cairo.FontOptions()]),
    ("O!idd:ScriptSurface.__new__", (cairo.ScriptDevice,), lambda: cairo.ScriptSurface,
     lambda: [script_device(), cairo.Content.COLOR_ALPHA, 4.0, 4.0]),
    ("O!|dd:Context.set_source_surface", (cairo.Surface,),
     lambda: cairo.Context(image()).set_source_surface, [image(), 1.0, 2.0]),
    ("OO:RasterSourcePattern.set_acquire", (),
     lambda: cairo.RasterSourcePattern(cairo.Content.COLOR_ALPHA, 4, 4).set_acquire,
     [lambda target, area: image(), None]),
    ("Odd:Glyph.__new__", (), lambda: cairo.Glyph, [3, 1.0, 2.0]),
    ("Oiii|i:ImageSurface.create_for_data", (), lambda: cairo.ImageSurface.create_for_data,
     [bytearray(64), cairo.Format.ARGB32, 4, 4, 16]),
    ("O|d:Context.set_dash", (), lambda: cairo.Context(image()).set_dash, [[2.0, 1.0], 0.5]),
    ("O|i:Context.glyph_extents", (), lambda: cairo.Context(image()).glyph_extents, [GLYPHS, 1]),
    ("O|ll:FTFontFace.__new__", (), lambda: cairo.FTFontFace, lambda: [dejavu_file(), 0, 0]),
    ("d:Context.set_line_width", (), lambda: cairo.Context(image()).set_line_width, [2.0]),
    ("dd:Context.move_to", (), lambda: cairo.Context(image()).move_to, [1.0, 2.0]),
    ("dd:Context.line_to", (), lambda: cairo.Context(image()).line_to, [1.0, 2.0]),
    ("ddd:Context.set_source_rgb", (), lambda: cairo.Context(image()).set_source_rgb,
     [0.1, 0.2, 0.3]),
    ("dddd:Context.rectangle", (), lambda: cairo.Context(image()).rectangle, [1.0, 2.0, 3.0, 4.0]),
    ("ddddd:Context.arc", (), lambda: cairo.Context(image()).arc, [1.0, 2.0, 3.0, 0.0, 1.0]),
    ("dddddd:Context.curve_to", (), lambda: cairo.Context(image()).curve_to,
     [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]),
    ("ddd|d:SolidPattern.__new__", (), lambda: cairo.SolidPattern, [0.1, 0.2, 0.3, 0.4]),
    ("ddes|i:ScaledFont.text_to_glyphs", (), lambda: toy_scaled_font().text_to_glyphs,
     [1.0, 2.0, "ab", 0]),
    ("es:Context.tag_end", (), lambda: cairo.Context(image()).tag_end, ["Link"]),
    ("esOOi:Context.show_text_glyphs", (), lambda: cairo.Context(image()).show_text_glyphs,
     ["a", GLYPHS, [cairo.TextCluster(1, 1)], 0]),
    ("eses:Context.tag_begin", (), lambda: cairo.Context(image()).tag_begin, ["Link", "uri='x'"]),
    ("es|ii:ToyFontFace.__new__", (), lambda: cairo.ToyFontFace,
     ["DejaVu Sans", cairo.FontSlant.ITALIC, cairo.FontWeight.BOLD]),
    ("i:Context.set_operator", (), lambda: cairo.Context(image()).set_operator,
     [cairo.Operator.ADD]),
    ("iO:RecordingSurface.__new__", (), lambda: cairo.RecordingSurface,
     [cairo.Content.COLOR, cairo.Rectangle(0, 0, 4, 4)]),
    ("ies:PDFSurface.set_metadata", (), lambda: pdf().set_metadata,
     [cairo.PDFMetadata.TITLE, "t"]),
    ("iesesi:PDFSurface.add_outline", (), lambda: pdf().add_outline, [0, "o", "page=1", 0]),
    ("ii:Region.contains_point", (), lambda: cairo.Region(cairo.RectangleInt(0, 0, 4, 4))
     .contains_point, [1, 2]),
    ("iii:ImageSurface.__new__", (), lambda: cairo.ImageSurface, [cairo.Format.ARGB32, 4, 4]),
    ("iiii:Surface.mark_dirty_rectangle", (), lambda: image().mark_dirty_rectangle, [0, 0, 2, 2]),
    ("s:Surface.supports_mime_type", (), lambda: image().supports_mime_type, ["image/png"]),
    ("sO:Surface.set_mime_data", (), lambda: image().set_mime_data, ["image/png", b"x"]),
    ("sz:PDFSurface.set_custom_metadata", (), lambda: pdf().set_custom_metadata, ["k", "v"]),
    ("|dddddd:Matrix.__init__", (), lambda: cairo.Matrix, [1.0, 0.0, 0.0, 1.0, 0.0, 0.0]),
    ("|i:Context.set_antialias", (), lambda: cairo.Context(image()).set_antialias,
     [cairo.Antialias.GRAY]),
    ("|iiii:RectangleInt.__new__", (), lambda: cairo.RectangleInt, [1, 2, 3, 4]),
]

# Units the interpreter alone converts (the fast path takes no format with
# one), and formats whose method answers the parser's refusal itself.
INTERPRETED_UNITS = re.compile(r"O&|[IUpk]")
OWN_REFUSALS = {"|O!:Region.__new__", "|O:Region.__new__"}
SHAPE_UNITS = re.compile(r"O!|es|[dilszO|]")


def units_of(fmt):
    return SHAPE_UNITS.findall(fmt.split(":")[0])


# The constructors that take keywords, parsed as PyArg_ParseTupleAndKeywords does.
KEYWORDS = {
    "Odd:Glyph.__new__": ["index", "x", "y"],
    "O|ll:FTFontFace.__new__": ["file", "index", "load_flags"],
    "|dddddd:Matrix.__init__": ["xx", "yx", "xy", "yy", "x0", "y0"],
    "|iiii:RectangleInt.__new__": ["x", "y", "width", "height"],
}


def interpreter_values(fmt, args, types):
    """The values PyArg_ParseTuple gives for args with fmt, as the Python
    values the method takes: text back as str, objects as they are."""
    outs, varargs = [], []
    remaining_types = iter(types)
    for unit in units_of(fmt):
        if unit == "|":
            continue
        if unit == "es":
            varargs.append(ctypes.c_char_p(b"utf-8"))
            out = ctypes.c_void_p()
        elif unit in ("s", "z"):
            out = ctypes.c_char_p()
        elif unit.startswith("O"):
            out = ctypes.py_object()
            if unit == "O!":
                varargs.append(ctypes.py_object(next(remaining_types)))
        else:
            out = {"d": ctypes.c_double, "i": ctypes.c_int, "l": ctypes.c_long}[unit]()
        outs.append(out)
        varargs.append(ctypes.byref(out))
    if fmt in KEYWORDS:
        names = (ctypes.c_char_p * (len(KEYWORDS[fmt]) + 1))(*[k.encode() for k in KEYWORDS[fmt]])
        assert api.PyArg_ParseTupleAndKeywords(ctypes.py_object(tuple(args)), ctypes.py_object({}),
                                               fmt.encode(), names, *varargs)
    else:
        assert api.PyArg_ParseTuple(ctypes.py_object(tuple(args)), fmt.encode(), *varargs)
    values = []
    for unit, out in zip([u for u in units_of(fmt) if u != "|"], outs[:len(args)]):
        if unit == "es":
            values.append(take(out).decode())
        elif unit in ("s", "z"):
            values.append(None if out.value is None else out.value.decode())
        else:
            values.append(out.value)
    return values


def comparable(fn):
    result = outcome(fn)
    return tuple(re.sub(r" at 0x[0-9a-f]+", "", str(part)) for part in result)


def shape_pool(unit):
    if unit in ("d", "i", "l"):
        return NUMBERS
    if unit in ("s", "z", "es"):
        return STRINGS
    return ANY_OBJECTS


def shape_argument_lists(fmt, valid):
    units = [u for u in units_of(fmt) if u != "|"]
    for position, unit in enumerate(units[:len(valid)]):
        for value in shape_pool(unit):
            yield valid[:position] + [value] + valid[position + 1:]
    for count in range(len(valid)):
        yield valid[:count]
    yield valid + [1.0]


# num_glyphs is deprecated, and warns on both paths alike.
@pytest.mark.filterwarnings("ignore:The num_glyphs parameter:DeprecationWarning")
@pytest.mark.parametrize("fmt,types,make,valid", SHAPES, ids=[s[0] for s in SHAPES])
def test_every_shape_of_format_parses_as_the_interpreter_does(fmt, types, make, valid):
    needed = {"ScriptDevice": "HAS_SCRIPT_SURFACE", "ScriptSurface": "HAS_SCRIPT_SURFACE",
              "PDFSurface": "HAS_PDF_SURFACE", "FTFontFace": "HAS_FT_FONT"}
    method = fmt.split(":")[1].split(".")[0]
    if method in needed and not getattr(cairo, needed[method]):
        pytest.skip(f"built without {method}")
    if callable(valid):
        valid = valid()
    assert outcome(lambda: make()(*valid))[0] == "ok"
    for args in shape_argument_lists(fmt, valid):
        expected = comparable(lambda: make()(*interpreter_values(fmt, args, types)))
        assert comparable(lambda: make()(*args)) == expected, args


def test_every_format_in_the_sources_has_its_shape_compared():
    from pathlib import Path
    sources = Path(__file__).resolve().parents[2] / "src" / "_cairo"
    if not sources.is_dir():
        pytest.skip("the module's sources are not beside the tests")
    literal = re.compile(r'"([A-Za-z!&|]*:[A-Za-z_][A-Za-z_.]*)"')
    formats = {f for path in sources.rglob("*.cpp") for f in literal.findall(path.read_text())}
    compared = {"".join(units_of(fmt)) for fmt, *_ in SHAPES}
    missing = sorted(f for f in formats - OWN_REFUSALS
                     if not INTERPRETED_UNITS.search(f.split(":")[0])
                     and "".join(units_of(f)) not in compared)
    assert not missing
