import copy
import pickle

import pytest

import cairo

from allocation import assert_clean_failures, needs_failing_allocator

# (type, positional values, field names, the values as stored)
RECORDS = [
    (cairo.Glyph, (1, 2, 3), ("index", "x", "y"), (1, 2.0, 3.0)),
    (cairo.Rectangle, (0, 0, 10, 20), ("x", "y", "width", "height"), (0.0, 0.0, 10.0, 20.0)),
    (cairo.TextCluster, (3, 1), ("num_bytes", "num_glyphs"), (3, 1)),
    (
        cairo.TextExtents,
        (1, 2, 3, 4, 5, 6),
        ("x_bearing", "y_bearing", "width", "height", "x_advance", "y_advance"),
        (1.0, 2.0, 3.0, 4.0, 5.0, 6.0),
    ),
]

record_params = pytest.mark.parametrize(
    "kind, args, names, stored", RECORDS, ids=[r[0].__name__ for r in RECORDS]
)


@record_params
def test_record_is_a_tuple_of_its_fields(kind, args, names, stored):
    record = kind(*args)
    assert isinstance(record, tuple)
    assert record == stored
    assert tuple(record) == stored
    assert [type(v) for v in record] == [type(v) for v in stored]
    assert len(record) == len(names)
    assert hash(record) == hash(stored)
    assert record[1:] == stored[1:]
    assert stored[0] in record
    assert [getattr(record, n) for n in names] == list(stored)


@record_params
def test_record_keywords_and_repr(kind, args, names, stored):
    record = kind(**dict(zip(names, args)))
    assert record == stored
    fields = ", ".join(f"{n}={v!r}" for n, v in zip(names, stored))
    assert repr(record) == f"cairo.{kind.__name__}({fields})"
    assert str(record) == repr(record)


@record_params
def test_record_fields_are_read_only(kind, args, names, stored):
    record = kind(*args)
    for name in names:
        with pytest.raises(AttributeError):
            setattr(record, name, 0)
    with pytest.raises(TypeError):
        record[0] = 0


@record_params
@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_record_pickles_as_itself(kind, args, names, stored, protocol):
    record = kind(*args)
    again = pickle.loads(pickle.dumps(record, protocol))
    assert type(again) is kind
    assert again == record


@record_params
def test_record_copies(kind, args, names, stored):
    record = kind(*args)
    assert type(copy.copy(record)) is kind
    assert copy.deepcopy(record) == record


@record_params
def test_record_cannot_be_subclassed(kind, args, names, stored):
    with pytest.raises(TypeError):
        type("Sub", (kind,), {})


@record_params
def test_record_needs_every_field(kind, args, names, stored):
    with pytest.raises(TypeError, match=rf"{kind.__name__}\.__new__"):
        kind(*args[:-1])
    with pytest.raises(TypeError):
        kind(*args, 0)


class IndexOnly:
    """Converts to an int only through __index__."""

    def __index__(self):
        return 3


@pytest.mark.parametrize(
    "args, error",
    [
        ((IndexOnly(), 0, 0), TypeError),
        ((-1, 0, 0), OverflowError),
        ((2**64, 0, 0), OverflowError),
        ((1.5, 0, 0), TypeError),
        (("1", 0, 0), TypeError),
        ((1, "a", 0), TypeError),
    ],
)
def test_glyph_refuses_bad_fields(args, error):
    with pytest.raises(error):
        cairo.Glyph(*args)


def test_glyph_index_covers_the_unsigned_64_bit_range():
    assert cairo.Glyph(2**64 - 1, 0, 0).index == 2**64 - 1


@pytest.mark.parametrize("index", [True, type("Int", (int,), {})(7)])
def test_glyph_stores_the_index_as_a_plain_int(index):
    glyph = cairo.Glyph(index, 0, 0)
    assert type(glyph.index) is int
    assert glyph.index == int(index)


@pytest.mark.parametrize(
    "args, error",
    [((2**31, 1), OverflowError), ((1, -(2**31) - 1), OverflowError), ((1.0, 1), TypeError)],
)
def test_text_cluster_refuses_bad_fields(args, error):
    with pytest.raises(error):
        cairo.TextCluster(*args)


def test_records_order_like_tuples():
    assert cairo.Rectangle(0, 0, 1, 1) < cairo.Rectangle(0, 0, 1, 2)
    assert sorted([cairo.Glyph(2, 0, 0), cairo.Glyph(1, 5, 5)])[0].index == 1
    assert {cairo.TextCluster(1, 1): "a"}[(1, 1)] == "a"


@needs_failing_allocator
def test_constructors_fail_cleanly_when_memory_runs_out():
    assert_clean_failures(
        "",
        "cairo.Glyph(1, 2.5, 3)",
        "cairo.Glyph(index=2**63, x=0, y=1)",
        "cairo.Rectangle(1, 2, 3, 4)",
        "cairo.TextCluster(1, 2)",
        "cairo.TextExtents(1, 2, 3, 4, 5, 6)",
        "repr(cairo.TextExtents(1, 2, 3, 4, 5, 6))",
    )
