import gc
import subprocess
import sys
import textwrap

import pytest

import cairo

from allocation import assert_clean_failures, needs_failing_allocator
from pixels import pixel_bytes
from sanitizers import caps_address_space

T = cairo.PathDataType


@pytest.fixture
def ctx():
    return cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 64, 64))


def test_empty_path(ctx):
    path = ctx.copy_path()
    assert str(path) == ""
    assert list(path) == []


def test_lines_text_and_elements(ctx):
    ctx.move_to(1, 2)
    ctx.line_to(3, 4)
    path = ctx.copy_path()
    assert str(path) == "move_to 1.000000 2.000000\nline_to 3.000000 4.000000"
    elements = list(path)
    assert elements == [(T.MOVE_TO, (1.0, 2.0)), (T.LINE_TO, (3.0, 4.0))]
    assert type(elements[0][0]) is T
    assert repr(elements[0][0]) == "cairo.PathDataType.MOVE_TO"


def test_elements_are_left_to_reference_counting(ctx):
    # Tracked, a million kept elements make every collection walk them.
    ctx.move_to(1, 2)
    ctx.curve_to(1, 2, 3, 4, 5, 6)
    ctx.close_path()
    for element in ctx.copy_path():
        assert not gc.is_tracked(element) and not gc.is_tracked(element[1])


def test_close_path_is_followed_by_a_move_to(ctx):
    ctx.move_to(1, 2)
    ctx.line_to(3, 4)
    ctx.close_path()
    path = ctx.copy_path()
    assert list(path)[2:] == [(T.CLOSE_PATH, ()), (T.MOVE_TO, (1.0, 2.0))]
    assert str(path).splitlines()[2:] == ["close path", "move_to 1.000000 2.000000"]


def test_curve_with_long_numbers(ctx):
    ctx.move_to(0, 0)
    ctx.curve_to(1000.5, 2000, 3000, 4000, 1234567.25, -6000)
    path = ctx.copy_path()
    line = str(path).splitlines()[1]
    assert line == (
        "curve_to 1000.500000 2000.000000 3000.000000 4000.000000 "
        "1234567.250000 -6000.000000"
    )
    assert list(path)[1] == (T.CURVE_TO, (1000.5, 2000.0, 3000.0, 4000.0, 1234567.25, -6000.0))


def test_copy_path_flat_has_no_curves(ctx):
    ctx.move_to(0, 0)
    ctx.curve_to(10, 0, 10, 10, 0, 10)
    kinds = {kind for kind, _ in ctx.copy_path_flat()}
    assert kinds == {T.MOVE_TO, T.LINE_TO}


def test_iterator_is_self_iterating_and_stays_ended(ctx):
    ctx.move_to(1, 2)
    path = ctx.copy_path()
    it = iter(path)
    assert iter(it) is it
    assert next(it) == (T.MOVE_TO, (1.0, 2.0))
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)


def test_iterators_are_independent(ctx):
    ctx.rectangle(0, 0, 5, 5)
    path = ctx.copy_path()
    first, second = iter(path), iter(path)
    next(first)
    assert list(second) == list(path)
    assert len(list(first)) == len(list(path)) - 1


def test_elements_let_go_or_kept_keep_their_values(ctx):
    # An element its loop has let go may be filled again with the next one;
    # one still held never is, and none needs the path.
    ctx.move_to(1, 2)
    ctx.line_to(3, 4)
    ctx.curve_to(5, 6, 7, 8, 9, 10)
    ctx.close_path()
    ctx.line_to(11, 12)
    path = ctx.copy_path()
    expected = [(T.MOVE_TO, (1.0, 2.0)), (T.LINE_TO, (3.0, 4.0)),
                (T.CURVE_TO, (5.0, 6.0, 7.0, 8.0, 9.0, 10.0)), (T.CLOSE_PATH, ()),
                (T.MOVE_TO, (1.0, 2.0)), (T.LINE_TO, (11.0, 12.0))]
    unpacked = [(kind, points) for kind, points in path]
    it = iter(path)
    next(it)
    second, third = next(it), next(it)
    del it, path
    gc.collect()
    assert unpacked == expected
    assert (second, third) == (expected[1], expected[2])
    assert all(type(kind) is T for kind, _ in [second, third, *unpacked])


def test_iterator_keeps_the_path_alive(ctx):
    ctx.move_to(1, 2)
    it = iter(ctx.copy_path())
    assert list(it) == [(T.MOVE_TO, (1.0, 2.0))]


def test_append_path_reproduces_the_path(ctx):
    ctx.move_to(1, 2)
    ctx.curve_to(3, 4, 5, 6, 7, 8)
    ctx.close_path()
    path = ctx.copy_path()
    other = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 8, 8))
    assert other.append_path(path) is None
    assert str(other.copy_path()) == str(path)


def test_appended_path_fills_the_same_pixels(ctx):
    ctx.arc(32, 32, 20, 0, 3)
    ctx.curve_to(0, 0, 64, 0, 40, 60)
    ctx.close_path()
    path = ctx.copy_path()
    ctx.fill()
    other = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 64, 64))
    other.append_path(path)
    other.fill()
    assert any(pixel_bytes(ctx.get_target()))
    assert pixel_bytes(other.get_target()) == pixel_bytes(ctx.get_target())


def test_append_path_needs_a_path(ctx):
    with pytest.raises(TypeError, match=r"Context\.append_path"):
        ctx.append_path([(T.MOVE_TO, (0.0, 0.0))])


def test_path_cannot_be_made_from_python():
    message = r"The Path type cannot be instantiated, use Context.copy_path\(\)"
    with pytest.raises(TypeError, match=message):
        cairo.Path()
    with pytest.raises(TypeError, match=message):
        cairo.Path(1, x=2)
    with pytest.raises(TypeError):
        type("Sub", (cairo.Path,), {})


def test_pathiter_cannot_be_made_from_python(ctx):
    with pytest.raises(TypeError):
        type(iter(ctx.copy_path()))()


def test_path_without_cairo_path_reads_as_empty(ctx):
    # Only the allocator ran: there is no cairo path behind it.
    path = cairo.Path.__new__(cairo.Path)
    assert str(path) == ""
    assert list(path) == []
    with pytest.raises(cairo.Error) as info:
        ctx.append_path(path)
    assert info.value.status == cairo.Status.NULL_POINTER


def test_path_identity(ctx):
    ctx.move_to(1, 2)
    a, b = ctx.copy_path(), ctx.copy_path()
    assert a == a
    assert a != b
    assert {a: 1, b: 2}[a] == 1
    assert (a < b) != (b < a)
    assert a != str(a)


def test_path_of_a_context_in_error():
    ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 8, 8))
    with pytest.raises(cairo.Error):
        ctx.restore()
    with pytest.raises(cairo.Error, match="without matching Context.save"):
        ctx.copy_path()


# Each thread keeps the elements it gets, or unpacks each and lets it go, so
# that the iterator may fill it again.
@pytest.mark.parametrize("drained", ["out.extend(it)",
                                     "out.extend((kind, points) for kind, points in it)"])
def test_threads_sharing_one_iterator_get_each_element_once(drained):
    code = textwrap.dedent(
        """
        import threading
        import cairo

        ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 8, 8))
        for i in range(20000):
            ctx.move_to(i, 0)
            ctx.line_to(i, 1)
        path = ctx.copy_path()
        expected = list(path)
        for _ in range(5):
            it = iter(path)
            seen = [[] for _ in range(8)]
            barrier = threading.Barrier(8)

            def drain(out):
                barrier.wait()
                DRAINED

            threads = [threading.Thread(target=drain, args=(s,)) for s in seen]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            got = sorted(e for s in seen for e in s)
            assert got == sorted(expected), (len(got), len(expected))
        """
    ).replace("DRAINED", drained)
    result = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


@caps_address_space
def test_text_form_out_of_memory_is_a_memory_error():
    # The text is built outside the interpreter's allocator; running out of
    # memory there must still end as MemoryError, not abort the process.
    code = textwrap.dedent(
        """
        import resource
        import cairo

        ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 8, 8))
        ctx.move_to(0, 0)
        for i in range(400000):
            ctx.line_to(i, 123456.125 * (i % 2))
        path = ctx.copy_path()
        ctx.new_path()
        with open("/proc/self/status") as status:
            size = next(int(l.split()[1]) for l in status if l.startswith("VmSize:"))
        limit = size * 1024 + 4 * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            str(path)
        except MemoryError:
            print("MemoryError")
        """
    )
    result = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["MemoryError"]


@needs_failing_allocator
def test_text_form_and_iteration_fail_cleanly_when_memory_runs_out():
    setup = """
        ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 8, 8))
        ctx.move_to(1, 2)
        ctx.curve_to(1, 2, 3, 4, 5, 6)
        ctx.close_path()
        path = ctx.copy_path()
    """
    assert_clean_failures(setup, "list(path)", "str(path)", "ctx.copy_path()")
