"""cairo.Matrix: construction, arithmetic, sequence and comparison."""

import math

import pytest

import cairo


def test_construction():
    assert tuple(cairo.Matrix()) == (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)
    m = cairo.Matrix(yy=3)
    assert (m.xx, m.yy) == (1.0, 3.0)
    assert tuple(cairo.Matrix(1, 2, 3, 4, 5, 6)) == (1, 2, 3, 4, 5, 6)
    assert tuple(cairo.Matrix(2, y0=7)) == (2, 0, 0, 1, 0, 7)
    with pytest.raises(TypeError):
        cairo.Matrix(zz=1)
    with pytest.raises(TypeError):
        cairo.Matrix(1, xx=2)


def test_repr():
    assert repr(cairo.Matrix()) == "cairo.Matrix(1, 0, 0, 1, 0, 0)"
    assert str(cairo.Matrix(0.5, 1e20, -3, 1 / 3, 10, 20)) == \
        "cairo.Matrix(0.5, 1e+20, -3, 0.333333, 10, 20)"


def test_transforms():
    m = cairo.Matrix(2, 0, 0, 2, 10, 20)
    assert m.transform_point(1, 1) == (12.0, 22.0)
    assert m.transform_distance(1, 1) == (2.0, 2.0)
    assert tuple(m) == (2, 0, 0, 2, 10, 20)


def test_products_apply_left_first():
    t = cairo.Matrix(x0=10)
    s = cairo.Matrix(2, 0, 0, 2)
    assert (t * s).transform_point(0, 0) == (20.0, 0.0)
    assert (s * t).transform_point(0, 0) == (10.0, 0.0)
    assert t.multiply(s) == t * s
    before = tuple(t)
    product = t
    product *= s
    assert tuple(t) == before and product == t * s


@pytest.mark.parametrize("a,b", [(cairo.Matrix(), 5), (5, cairo.Matrix()), (cairo.Matrix(), None)])
def test_multiply_only_matrices(a, b):
    with pytest.raises(TypeError, match="^matrix can only multiply another matrix$"):
        a * b


def test_in_place_methods():
    m = cairo.Matrix()
    m.translate(3, 4)
    m.scale(2, 5)
    assert tuple(m) == (2, 0, 0, 5, 3, 4)
    m.rotate(math.pi)
    assert m.transform_point(1, 0) == pytest.approx((1.0, 4.0))
    r = cairo.Matrix.init_rotate(0)
    assert r == cairo.Matrix() and type(r) is cairo.Matrix
    q = cairo.Matrix.init_rotate(math.pi / 2)
    assert q.transform_point(1, 0) == pytest.approx((0.0, 1.0))


def test_invert():
    m = cairo.Matrix(2, 0, 0, 4, 6, 8)
    m.invert()
    assert tuple(m) == (0.5, 0, 0, 0.25, -3, -2)
    with pytest.raises(cairo.Error) as info:
        cairo.Matrix(0, 0, 0, 0, 0, 0).invert()
    assert info.value.status == cairo.Status.INVALID_MATRIX
    assert str(info.value) == "invalid matrix (not invertible)"


def test_members_are_writable_floats():
    m = cairo.Matrix()
    m.x0 = 5
    assert m.x0 == 5.0 and type(m.x0) is float
    with pytest.raises(TypeError):
        m.x0 = "no"
    with pytest.raises(TypeError):
        del m.xx
    assert "translation" in type(m).x0.__doc__


def test_sequence():
    m = cairo.Matrix(1, 2, 3, 4, 5, 6)
    assert m[5] == 6.0
    xx, yx, xy, yy, x0, y0 = m
    assert (xx, y0) == (1.0, 6.0)
    for index in (6, -1, 100):
        with pytest.raises(IndexError, match="^Matrix index out of range$"):
            m[index]
    with pytest.raises(TypeError):
        len(m)


def test_comparison():
    assert cairo.Matrix() == cairo.Matrix()
    assert cairo.Matrix() != cairo.Matrix(xx=2)
    assert (cairo.Matrix() == 5) is False
    assert cairo.Matrix(x0=0.0) == cairo.Matrix(x0=-0.0)
    nan = cairo.Matrix(x0=math.nan)
    assert nan != nan and not (nan == nan)
    for other in (cairo.Matrix(), 5):
        with pytest.raises(TypeError, match=r"^Only support testing for == or !=$"):
            cairo.Matrix() < other
    with pytest.raises(TypeError):
        hash(cairo.Matrix())


def test_argument_errors_name_the_method():
    with pytest.raises(TypeError, match=r"Matrix\.scale\(\) takes exactly 2 arguments \(1 given\)"):
        cairo.Matrix().scale(1)
    with pytest.raises(TypeError, match="Matrix.multiply"):
        cairo.Matrix().multiply(5)
