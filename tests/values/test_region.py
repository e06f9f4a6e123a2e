"""cairo.RectangleInt and cairo.Region: values, set algebra, queries and messages."""

import pytest

import cairo
from cairo import RectangleInt, Region

INT_MIN, INT_MAX = -2**31, 2**31 - 1


def rectangles(region):
    return [region.get_rectangle(i) for i in range(region.num_rectangles())]


def boxes(region):
    return [(r.x, r.y, r.width, r.height) for r in rectangles(region)]


# --- RectangleInt ----------------------------------------------------------------


@pytest.mark.parametrize("args, kwargs, expected", [
    ((), {}, (0, 0, 0, 0)),
    ((1, 2, 3, 4), {}, (1, 2, 3, 4)),
    ((), {"width": 5}, (0, 0, 5, 0)),
    ((7,), {"height": -1, "y": 2}, (7, 2, 0, -1)),
    ((INT_MIN,) * 4, {}, (INT_MIN,) * 4),
])
def test_rectangle_int_construction(args, kwargs, expected):
    r = RectangleInt(*args, **kwargs)
    assert (r.x, r.y, r.width, r.height) == expected


@pytest.mark.parametrize("args, kwargs, error", [
    ((2**31,), {}, OverflowError),
    ((), {"height": INT_MIN - 1}, OverflowError),
    ((1.5,), {}, TypeError),
    (("1",), {}, TypeError),
    ((1, 2, 3, 4, 5), {}, TypeError),
    ((), {"depth": 1}, TypeError),
    ((1,), {"x": 2}, TypeError),
])
def test_rectangle_int_construction_refused(args, kwargs, error):
    with pytest.raises(error):
        RectangleInt(*args, **kwargs)


def test_rectangle_int_members_are_writable_32_bit_ints():
    r = RectangleInt()
    r.x, r.y, r.width, r.height = 1, -2, INT_MAX, INT_MIN
    assert (r.x, r.y, r.width, r.height) == (1, -2, INT_MAX, INT_MIN)
    with pytest.raises(TypeError):
        r.x = "1"
    assert RectangleInt.y.__doc__ == "Y coordinate of the the top side of the rectangle"
    assert RectangleInt.x.__doc__ == "X coordinate of the left side of the rectangle"


@pytest.mark.parametrize("rectangle, text", [
    (RectangleInt(1, 2, 3, 4), "cairo.RectangleInt(x=1, y=2, width=3, height=4)"),
    (RectangleInt(*(INT_MIN,) * 4), "cairo.RectangleInt(x=-2147483648, y=-2147483648, "
     "width=-2147483648, height=-2147483648)"),
])
def test_rectangle_int_repr(rectangle, text):
    assert repr(rectangle) == text


def test_rectangle_int_compares_by_value():
    a = RectangleInt(1, 2, 3, 4)
    assert a == RectangleInt(1, 2, 3, 4) and not a != RectangleInt(1, 2, 3, 4)
    assert RectangleInt() == RectangleInt(0, 0, 0, 0)
    for changed in ("x", "y", "width", "height"):
        b = RectangleInt(1, 2, 3, 4)
        setattr(b, changed, 9)
        assert a != b and not a == b
    assert a != (1, 2, 3, 4) and not a == 1


# --- both types ------------------------------------------------------------------------


@pytest.mark.parametrize("value", [RectangleInt(), Region()])
def test_values_are_unhashable(value):
    with pytest.raises(TypeError):
        hash(value)


@pytest.mark.parametrize("left, right", [
    (RectangleInt(), RectangleInt()), (RectangleInt(), 1), (1, RectangleInt()),
    (Region(), Region()), (Region(), 1), (1, Region()),
])
@pytest.mark.parametrize("op", ["<", "<=", ">", ">="])
def test_ordering_is_refused(left, right, op):
    with pytest.raises(TypeError, match="^Only support testing for == or !=$"):
        eval(f"left {op} right")


@pytest.mark.parametrize("cls", [RectangleInt, Region])
def test_types_are_final(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


# --- Region construction ---------------------------------------------------------------


@pytest.mark.parametrize("make", [
    lambda: Region(),
    lambda: Region([]),
    lambda: Region(()),
    lambda: Region(iter([])),
])
def test_empty_regions(make):
    region = make()
    assert region.is_empty() and region.num_rectangles() == 0
    assert region.get_extents() == RectangleInt(0, 0, 0, 0)
    assert region == Region() and region.equal(Region())


@pytest.mark.parametrize("make", [
    lambda rs: Region(rs[0]),
    lambda rs: Region(rs),
    lambda rs: Region(tuple(rs)),
    lambda rs: Region(r for r in rs),
])
def test_region_from_rectangles(make):
    region = make([RectangleInt(0, 0, 10, 10)])
    assert not region.is_empty()
    assert rectangles(region) == [RectangleInt(0, 0, 10, 10)]


def test_region_from_overlapping_rectangles_is_their_union():
    region = Region([RectangleInt(0, 0, 10, 10), RectangleInt(5, 0, 10, 10),
                     RectangleInt(0, 20, 4, 1)])
    assert boxes(region) == [(0, 0, 15, 10), (0, 20, 4, 1)]
    assert region.get_extents() == RectangleInt(0, 0, 15, 21)


def test_region_copies_its_rectangles():
    r = RectangleInt(0, 0, 10, 10)
    region = Region(r)
    r.width = 1
    assert region.get_extents() == RectangleInt(0, 0, 10, 10)
    assert region.get_rectangle(0) is not region.get_rectangle(0)


ARGUMENT_MESSAGE = "^argument must be a RectangleInt or a sequence of RectangleInt\\.$"


@pytest.mark.parametrize("args, message", [
    ((5,), ARGUMENT_MESSAGE),
    ((None,), ARGUMENT_MESSAGE),
    ((RectangleInt(), RectangleInt()), ARGUMENT_MESSAGE),
    ((Region(),), ARGUMENT_MESSAGE),
    (([5],), "^Must be RectangleInt$"),
    (([RectangleInt(), (0, 0, 1, 1)],), "^Must be RectangleInt$"),
    (("ab",), "^Must be RectangleInt$"),
])
def test_region_construction_refused(args, message):
    with pytest.raises(TypeError, match=message):
        Region(*args)


def test_region_construction_passes_on_errors_of_the_iterable():
    def broken():
        yield RectangleInt()
        raise KeyError("gone")

    with pytest.raises(KeyError):
        Region(broken())


def test_region_ignores_keywords():
    assert Region(RectangleInt(0, 0, 1, 1), unknown=1).num_rectangles() == 1


# --- queries -------------------------------------------------------------------------------


@pytest.fixture
def two_boxes():
    return Region([RectangleInt(0, 0, 10, 10), RectangleInt(20, 20, 5, 5)])


@pytest.mark.parametrize("index, message", [
    (-1, "^index must be a positive number$"),
    (INT_MIN, "^index must be a positive number$"),
    (2, "^index is to big for the region$"),
    (INT_MAX, "^index is to big for the region$"),
])
def test_get_rectangle_checks_the_index(two_boxes, index, message):
    with pytest.raises(ValueError, match=message):
        two_boxes.get_rectangle(index)


def test_get_rectangle_of_an_empty_region():
    with pytest.raises(ValueError, match="^index is to big for the region$"):
        Region().get_rectangle(0)


@pytest.mark.parametrize("point, inside", [
    ((0, 0), True), ((9, 9), True), ((10, 9), False), ((-1, 0), False), ((24, 24), True),
    ((15, 15), False), ((INT_MAX, INT_MIN), False),
])
def test_contains_point(two_boxes, point, inside):
    assert two_boxes.contains_point(*point) is inside


@pytest.mark.parametrize("rectangle, overlap", [
    (RectangleInt(1, 1, 5, 5), cairo.RegionOverlap.IN),
    (RectangleInt(11, 0, 5, 5), cairo.RegionOverlap.OUT),
    (RectangleInt(5, 5, 20, 20), cairo.RegionOverlap.PART),
])
def test_contains_rectangle(two_boxes, rectangle, overlap):
    result = two_boxes.contains_rectangle(rectangle)
    assert type(result) is cairo.RegionOverlap and result == overlap


@pytest.mark.parametrize("method, args", [
    ("contains_rectangle", ((0, 0, 1, 1),)),
    ("contains_rectangle", (Region(),)),
    ("equal", (RectangleInt(),)),
    ("equal", ()),
    ("contains_point", (1.5, 0)),
    ("contains_point", (0,)),
    ("translate", (2**31, 0)),
    ("get_rectangle", ("0",)),
])
def test_query_arguments_refused(two_boxes, method, args):
    with pytest.raises((TypeError, OverflowError)):
        getattr(two_boxes, method)(*args)


def test_equality(two_boxes):
    same = Region([RectangleInt(20, 20, 5, 5), RectangleInt(0, 0, 10, 10)])
    assert two_boxes == same and two_boxes.equal(same) and not two_boxes != same
    assert two_boxes != Region() and not two_boxes.equal(Region())
    assert two_boxes == two_boxes and two_boxes.equal(two_boxes)
    assert (two_boxes == 1) is False and (two_boxes != RectangleInt()) is True


def test_copy_is_independent(two_boxes):
    copy = two_boxes.copy()
    assert type(copy) is Region and copy == two_boxes
    copy.translate(1, 0)
    assert copy != two_boxes
    assert boxes(two_boxes) == [(0, 0, 10, 10), (20, 20, 5, 5)]


def test_translate(two_boxes):
    assert two_boxes.translate(-3, 4) is None
    assert boxes(two_boxes) == [(-3, 4, 10, 10), (17, 24, 5, 5)]


# --- set algebra ------------------------------------------------------------------------------

A = (0, 0, 10, 10)
B = (5, 5, 10, 10)


@pytest.mark.parametrize("method, expected", [
    ("union", [(0, 0, 10, 5), (0, 5, 15, 5), (5, 10, 10, 5)]),
    ("intersect", [(5, 5, 5, 5)]),
    ("subtract", [(0, 0, 10, 5), (0, 5, 5, 5)]),
    ("xor", [(0, 0, 10, 5), (0, 5, 5, 5), (10, 5, 5, 5), (5, 10, 10, 5)]),
])
@pytest.mark.parametrize("as_region", [True, False])
def test_set_operations(method, expected, as_region):
    region = Region(RectangleInt(*A))
    other = Region(RectangleInt(*B)) if as_region else RectangleInt(*B)
    assert getattr(region, method)(other) is None
    assert boxes(region) == expected
    # The argument is left as it was.
    if as_region:
        assert boxes(other) == [B]
    else:
        assert (other.x, other.y, other.width, other.height) == B


@pytest.mark.parametrize("method, expected", [
    ("union", [A]), ("intersect", [A]), ("subtract", []), ("xor", []),
])
def test_set_operations_with_itself(method, expected):
    region = Region(RectangleInt(*A))
    getattr(region, method)(region)
    assert boxes(region) == expected


@pytest.mark.parametrize("method", ["union", "intersect", "subtract", "xor"])
@pytest.mark.parametrize("arg", ["abc", None, (0, 0, 1, 1), 5])
def test_set_operations_refuse_other_arguments(method, arg):
    region = Region(RectangleInt(*A))
    with pytest.raises(TypeError, match="^argument must be a Region or a RectangleInt\\.$"):
        getattr(region, method)(arg)
    assert boxes(region) == [A]


@pytest.mark.parametrize("method, name", [
    ("union", "Region.union"), ("intersect", "Region.intersect"),
    ("subtract", "Region.subtract"), ("xor", "Region.xorg"),
])
def test_set_operations_name_themselves_in_parser_errors(method, name):
    with pytest.raises(TypeError, match=name):
        getattr(Region(), method)()


def test_regions_reaching_the_ends_of_the_int_range():
    region = Region(RectangleInt(INT_MIN, INT_MIN, INT_MAX, INT_MAX))
    region.union(RectangleInt(INT_MAX - 1, INT_MAX - 1, 1, 1))
    assert boxes(region) == [(INT_MIN, INT_MIN, INT_MAX, INT_MAX),
                             (INT_MAX - 1, INT_MAX - 1, 1, 1)]
    assert region.contains_point(INT_MAX - 1, INT_MAX - 1)
    assert not region.contains_point(-1, -1) and region.contains_point(-2, -2)
