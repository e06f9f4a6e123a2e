"""Values: matrices, regions, rectangles, paths, enumerations, errors and
the argument parser's fallbacks, run many times on their success and
failure paths."""

import copy
import pickle

import pytest

import cairo
from leaks import check, raising


def test_matrices_made_combined_and_read():
    base = cairo.Matrix(2, 0, 0, 2, 1, 1)

    def matrices():
        made = cairo.Matrix.init_rotate(0.5)
        made.translate(1, 2)
        made.scale(2, 3)
        made = made.multiply(base) * base
        made.invert()
        made.transform_point(1, 2)
        made.transform_distance(1, 2)
        repr(made)
        made == base
        tuple(made)
    check(matrices, held=[base])


@pytest.mark.parametrize("call", [
    lambda: cairo.Matrix(0, 0, 0, 0).invert(),
    lambda: cairo.Matrix("a"),
    lambda: cairo.Matrix(xx=object()),
    lambda: cairo.Matrix().multiply("matrix"),
    lambda: cairo.Matrix() * 2,
    lambda: cairo.Matrix().transform_point(1),
])
def test_refused_matrix_calls_raise(call):
    check(raising(call, cairo.Error, TypeError), control="raises")


def test_regions_combined_and_read():
    rectangle = cairo.RectangleInt(1, 1, 4, 4)
    other = cairo.Region([cairo.RectangleInt(2, 2, 6, 6), cairo.RectangleInt(10, 10, 2, 2)])

    def regions():
        made = cairo.Region(rectangle)
        made.union(other)
        made.intersect(rectangle)
        made.subtract(cairo.RectangleInt(0, 0, 1, 1))
        made.xor(other)
        made.translate(1, 1)
        made.copy() == made
        [made.get_rectangle(i) for i in range(made.num_rectangles())]
        made.get_extents()
        made.contains_point(2, 2)
        made.contains_rectangle(rectangle)
        made.is_empty()
    check(regions, held=[rectangle, other])


@pytest.mark.parametrize("call", [
    lambda: cairo.Region("rectangles"),
    lambda: cairo.Region([cairo.RectangleInt(0, 0, 1, 1), "rectangle"]),
    lambda: cairo.Region().get_rectangle(3),
    lambda: cairo.Region().union("region"),
    lambda: cairo.RectangleInt(1, 2, 3, "4"),
    lambda: cairo.Region().translate(2 ** 40, 0),
])
def test_refused_region_calls_raise(call):
    check(raising(call, TypeError, ValueError, IndexError, OverflowError, cairo.Error),
          control="raises")


def test_value_records_made_and_read():
    def records():
        rectangle = cairo.Rectangle(1, 2, 3, 4)
        copy.copy(rectangle)
        extents = cairo.TextExtents(0, 1, 2, 3, 4, 5)
        extents.x_advance
        glyph = cairo.Glyph(1, 2.0, 3.0)
        repr(glyph)
        cairo.TextCluster(1, 1) == cairo.TextCluster(1, 1)
        pickle.loads(pickle.dumps(rectangle))
    check(records)


@pytest.mark.parametrize("call", [
    lambda: cairo.Glyph("index", 0, 0),
    lambda: cairo.Rectangle(1, 2, 3),
    lambda: cairo.TextCluster(1, 2, 3),
])
def test_refused_records_raise(call):
    check(raising(call, TypeError, ValueError), control="raises")


def test_paths_iterated():
    ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 4, 4))
    ctx.rectangle(0, 0, 2, 2)
    ctx.curve_to(1, 1, 2, 2, 3, 3)
    path = ctx.copy_path()

    def iterated():
        for kind, points in path:
            repr(kind)
        iterator = iter(path)
        next(iterator)
        str(path)
    check(iterated, held=[path])


def test_enumerations_made_shown_and_pickled():
    def enumerations():
        value = cairo.Format(1)
        repr(value)
        repr(cairo.Antialias(99))
        cairo.Format.ARGB32.stride_for_width(10)
        pickle.loads(pickle.dumps(cairo.Status.NO_MEMORY))
        cairo.Content("4096")
    check(enumerations)


@pytest.mark.parametrize("call", [
    lambda: cairo.Format("x"),
    lambda: cairo.Format(),
    lambda: cairo.Format(1, 2),
    lambda: cairo.Format(2 ** 40).stride_for_width(10),
    lambda: cairo.Format.ARGB32.stride_for_width("10"),
])
def test_refused_enumerations_raise(call):
    check(raising(call, TypeError, ValueError), control="raises")


@pytest.mark.parametrize("status, control", [
    (cairo.Status.INVALID_MATRIX, "raises"),
    (1000, "raises"),
    (cairo.Status.NO_MEMORY, "raises_new_class"),
    (cairo.Status.READ_ERROR, "raises_new_class"),
])
def test_errors_raised_for_each_kind_of_status(status, control):
    check(raising(lambda: cairo.Error._check_status(status), cairo.Error), control=control,
          rounds=500)


def test_errors_made_pickled_and_read():
    def errors():
        error = cairo.Error("message", cairo.Status.INVALID_SIZE)
        error.status = 5
        str(error)
        try:
            cairo.Error._check_status(cairo.Status.WRITE_ERROR)
        except cairo.Error as raised:
            pickle.loads(pickle.dumps(raised))
    check(errors, control="raises_new_class", rounds=500)


class Number:
    """A value whose conversions raise."""

    def __float__(self):
        raise ArithmeticError("no value")

    def __index__(self):
        raise ArithmeticError("no value")


class Path:
    def __fspath__(self):
        raise ArithmeticError("no path")


# What the fast path leaves to the interpreter's parser: int subclasses,
# objects converting themselves, text it cannot take, too many arguments.
@pytest.mark.parametrize("call", [
    lambda c, n: c.move_to(n, 0),
    lambda c, n: c.set_operator(n),
    lambda c, n: c.move_to(1, 2, 3),
    lambda c, n: c.select_font_face("a\0b"),
    lambda c, n: c.select_font_face(b"sans"),
    lambda c, n: c.tag_begin("\udc80", ""),
    lambda c, n: c.get_target().write_to_png(Path()),
    lambda c, n: cairo.ImageSurface(cairo.Format.ARGB32, n, 1),
    lambda c, n: cairo.Matrix(n),
])
def test_parser_fallbacks_that_fail_give_their_arguments_back(call):
    ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 4, 4))
    number = Number()
    check(raising(lambda: call(ctx, number), ArithmeticError, TypeError, ValueError, UnicodeError),
          held=[ctx, number], control="raises")


class Index(int):
    pass


def test_parser_fallbacks_that_succeed():
    ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 4, 4))
    three = Index(3)

    class Half:
        def __float__(self):
            return 0.5

    half = Half()

    def fallbacks():
        ctx.move_to(three, half)
        ctx.set_line_width(half)
        ctx.set_operator(three)
        ctx.select_font_face("sans", three and 0, 0)
    check(fallbacks, held=[ctx, three, half])
