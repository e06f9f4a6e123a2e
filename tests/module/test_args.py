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
