import array
import gc
import mmap
import sys
import textwrap
import warnings

import numpy as np
import pytest

import cairo
from isolated import run_isolated
from threads import run

FINISHED_WARNING = "Calling get_data\\(\\) on a finished surface is deprecated"


def pixel_rows(surface):
    """The pixels of a 32-bit image as a height x width array."""
    surface.flush()
    words = np.frombuffer(surface.get_data(), dtype=np.uint32)
    rows = words.reshape(surface.get_height(), surface.get_stride() // 4)
    return rows[:, :surface.get_width()]


def get_data_quietly(surface):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return surface.get_data()


# --- constructor and getters --------------------------------------------

@pytest.mark.parametrize("fmt, width, stride", [
    (cairo.Format.ARGB32, 10, 40),
    (cairo.Format.RGB24, 3, 12),
    (cairo.Format.A8, 5, 8),
    (cairo.Format.A1, 33, 8),
    (cairo.Format.RGB16_565, 3, 8),
])
def test_constructor_and_getters(fmt, width, stride):
    surface = cairo.ImageSurface(fmt, width, 7)
    assert type(surface) is cairo.ImageSurface
    assert surface.get_format() == fmt
    assert type(surface.get_format()) is cairo.Format
    assert (surface.get_width(), surface.get_height()) == (width, 7)
    assert surface.get_stride() == stride
    data = surface.get_data()
    assert len(data) == 7 * stride
    assert not any(data)


@pytest.mark.parametrize("args, status", [
    ((99, 1, 1), cairo.Status.INVALID_FORMAT),
    ((cairo.Format.INVALID, 1, 1), cairo.Status.INVALID_FORMAT),
    ((cairo.Format.ARGB32, -1, 1), cairo.Status.INVALID_SIZE),
    ((cairo.Format.ARGB32, 1, -1), cairo.Status.INVALID_SIZE),
    ((cairo.Format.ARGB32, 32768, 1), cairo.Status.INVALID_SIZE),
    ((cairo.Format.A8, 1, 40000), cairo.Status.INVALID_SIZE),
])
def test_constructor_errors(args, status):
    with pytest.raises(cairo.Error) as info:
        cairo.ImageSurface(*args)
    assert info.value.status == status


def test_constructor_ignores_keywords_and_checks_arguments():
    assert cairo.ImageSurface(cairo.Format.A8, 2, 2, extra=1).get_width() == 2
    with pytest.raises(TypeError, match="ImageSurface.__new__"):
        cairo.ImageSurface(cairo.Format.A8, 2)


def test_empty_image():
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 0, 0)
    cairo.Context(surface).paint()
    assert len(surface.get_data()) == 0


@pytest.mark.parametrize("fmt, width, expected", [
    (cairo.Format.ARGB32, 10, 40),
    (cairo.Format.A1, 1, 4),
    (cairo.Format.RGB96F, 1, 12),
    (99, 10, -1),
    (cairo.Format.ARGB32, -1, -1),
])
def test_format_stride_for_width(fmt, width, expected):
    assert cairo.ImageSurface.format_stride_for_width(fmt, width) == expected


def test_format_stride_for_width_is_static():
    surface = cairo.ImageSurface(cairo.Format.A8, 1, 1)
    assert surface.format_stride_for_width(cairo.Format.A8, 5) == 8
    with pytest.raises(TypeError, match="format_stride_for_width"):
        cairo.ImageSurface.format_stride_for_width(cairo.Format.A8)


# --- pixels through get_data ------------------------------------------

def test_get_data_is_a_writable_view_of_the_pixels():
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 10, 10)
    data = surface.get_data()
    assert isinstance(data, memoryview)
    assert not data.readonly
    assert (data.nbytes, data.format, data.ndim) == (400, "B", 1)
    proxy = data.obj
    assert type(proxy).__name__ == "_BufferProxy"
    assert type(proxy).__module__ == "cairo"
    assert not hasattr(cairo, "_BufferProxy")
    with pytest.raises(TypeError):
        type(proxy)()


def test_drawn_pixels_are_native_endian_premultiplied():
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 10, 10)
    ctx = cairo.Context(surface)
    ctx.rectangle(2, 3, 4, 5)
    ctx.fill()
    expected = np.zeros((10, 10), dtype=np.uint32)
    expected[3:8, 2:6] = 0xFF000000
    np.testing.assert_array_equal(pixel_rows(surface), expected)


def test_partial_coverage_is_premultiplied_black():
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 4, 1)
    ctx = cairo.Context(surface)
    ctx.rectangle(0, 0, 1.5, 1)
    ctx.fill()
    first, second = pixel_rows(surface)[0, :2]
    assert first == 0xFF000000
    alpha = second >> 24
    assert 0x70 < alpha < 0x90
    # Black premultiplied by any alpha has zero colour channels.
    assert second & 0xFFFFFF == 0


def test_a8_pixels():
    surface = cairo.ImageSurface(cairo.Format.A8, 5, 2)
    ctx = cairo.Context(surface)
    ctx.rectangle(1, 0, 2, 1)
    ctx.fill()
    surface.flush()
    data = surface.get_data()
    stride = surface.get_stride()
    assert bytes(data[:5]) == b"\x00\xff\xff\x00\x00"
    assert not any(data[stride:])


def test_view_outlives_the_surface_variable():
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 10, 10)
    cairo.Context(surface).paint()
    surface.flush()
    data = surface.get_data()
    del surface
    gc.collect()
    assert data[3] == 0xFF
    data[3] = 7
    assert data[3] == 7


@pytest.mark.parametrize("make", [
    lambda: cairo.ImageSurface(cairo.Format.ARGB32, 4, 4),
    lambda: cairo.ImageSurface.create_for_data(bytearray(64), cairo.Format.ARGB32, 4, 4),
    lambda: cairo.ImageSurface(cairo.Format.ARGB32, 4, 4).create_similar(
        cairo.Content.COLOR_ALPHA, 4, 4),
], ids=["allocated", "for_data", "similar"])
def test_get_data_after_finish_warns_and_is_empty(make):
    surface = make()
    surface.finish()
    with pytest.warns(DeprecationWarning, match=FINISHED_WARNING):
        data = surface.get_data()
    assert len(data) == 0
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning, match=FINISHED_WARNING):
            surface.get_data()


def test_get_data_after_with_block_is_empty():
    buffer = bytearray(64)
    with cairo.ImageSurface.create_for_data(buffer, cairo.Format.ARGB32, 4, 4) as surface:
        pass
    assert len(get_data_quietly(surface)) == 0


def test_image_of_a_sub_surface_has_no_data():
    sub = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4).create_for_rectangle(0, 0, 2, 2)
    assert sub.get_format() == cairo.Format.INVALID
    assert (sub.get_width(), sub.get_height(), sub.get_stride()) == (0, 0, 0)
    data = sub.get_data()
    assert len(data) == 0 and data.readonly


# --- create_for_data ----------------------------------------------------

def anonymous_map(size):
    return mmap.mmap(-1, size)


@pytest.mark.parametrize("make", [
    lambda: bytearray(100),
    lambda: array.array("B", bytes(100)),
    lambda: array.array("I", [0] * 25),
    lambda: np.zeros(100, dtype=np.uint8),
    lambda: np.zeros((5, 5), dtype=np.uint32),
    lambda: anonymous_map(100),
    lambda: memoryview(bytearray(100)),
], ids=["bytearray", "array-B", "array-I", "numpy-u8", "numpy-u32", "mmap", "memoryview"])
def test_create_for_data_draws_into_the_buffer(make):
    buffer = make()
    surface = cairo.ImageSurface.create_for_data(buffer, cairo.Format.ARGB32, 5, 5)
    assert type(surface) is cairo.ImageSurface
    assert surface.get_stride() == 20
    ctx = cairo.Context(surface)
    ctx.rectangle(1, 1, 1, 1)
    ctx.fill()
    surface.flush()
    words = np.frombuffer(memoryview(buffer).cast("B"), dtype=np.uint32).reshape(5, 5)
    expected = np.zeros((5, 5), dtype=np.uint32)
    expected[1, 1] = 0xFF000000
    np.testing.assert_array_equal(words, expected)
    # get_data is a view of the same memory.
    surface.get_data()[0:4] = (0x11223344).to_bytes(4, sys.byteorder)
    assert words[0, 0] == 0x11223344


def test_create_for_data_with_stride():
    buffer = bytearray(3 * 32)
    surface = cairo.ImageSurface.create_for_data(buffer, cairo.Format.A8, 10, 3, 32)
    assert surface.get_stride() == 32
    assert len(surface.get_data()) == 96


INVALID_STRIDE = cairo.Status.INVALID_STRIDE


@pytest.mark.parametrize("args, error, match", [
    ((bytearray(100), cairo.Format.ARGB32, 5, 5), None, None),
    ((bytearray(99), cairo.Format.ARGB32, 5, 5), TypeError, "^buffer is not long enough$"),
    ((bytearray(100), cairo.Format.ARGB32, -1, -1), ValueError, "^width cannot be negative$"),
    ((bytearray(100), cairo.Format.ARGB32, 5, -1), ValueError, "^height cannot be negative$"),
    ((bytearray(100), 99, 5, 5), ValueError, "^format is invalid or the width too large$"),
    ((bytearray(100), cairo.Format.ARGB32, 1 << 29, 0), ValueError,
     "^format is invalid or the width too large$"),
    ((bytes(100), cairo.Format.ARGB32, 5, 5), BufferError, None),
    ((memoryview(bytearray(100)).toreadonly(), cairo.Format.ARGB32, 5, 5), BufferError, None),
    ((np.zeros((10, 10), dtype=np.uint32)[:, ::2], cairo.Format.ARGB32, 5, 10),
     ValueError, "contiguous"),
    ((bytearray(100), cairo.Format.ARGB32, 5, 5, 8), cairo.Error, INVALID_STRIDE),
    ((bytearray(100), cairo.Format.ARGB32, 5, 4, 22), cairo.Error, INVALID_STRIDE),
    ((bytearray(100), 99, 5, 5, 20), cairo.Error, cairo.Status.INVALID_FORMAT),
    ((bytearray(100), cairo.Format.ARGB32, 40000, 0, 160000), cairo.Error,
     cairo.Status.INVALID_SIZE),
    ((bytearray(100), cairo.Format.ARGB32, 5, 5, "x"), TypeError, None),
    ((bytearray(100), cairo.Format.ARGB32, 5), TypeError, "ImageSurface.create_for_data"),
])
def test_create_for_data_errors_leave_nothing_acquired(args, error, match):
    data = args[0]
    before = sys.getrefcount(data)
    if error is None:
        surface = cairo.ImageSurface.create_for_data(*args)
        assert sys.getrefcount(data) == before + 1
        del surface
    elif error is cairo.Error:
        with pytest.raises(cairo.Error) as info:
            cairo.ImageSurface.create_for_data(*args)
        assert info.value.status == match
    else:
        with pytest.raises(error, match=match):
            cairo.ImageSurface.create_for_data(*args)
    assert sys.getrefcount(data) == before
    if isinstance(data, bytearray):
        data.append(0)  # no export left behind


def test_buffer_is_held_until_finish():
    buffer = bytearray(100)
    surface = cairo.ImageSurface.create_for_data(buffer, cairo.Format.ARGB32, 5, 5)
    with pytest.raises(BufferError):
        buffer.append(0)
    surface.finish()
    buffer.append(0)


def test_buffer_is_held_after_with_block_until_release():
    buffer = bytearray(100)
    before = sys.getrefcount(buffer)
    with cairo.ImageSurface.create_for_data(buffer, cairo.Format.ARGB32, 5, 5) as surface:
        pass
    with pytest.raises(BufferError):
        buffer.append(0)
    del surface
    assert sys.getrefcount(buffer) == before
    buffer.append(0)


def test_buffer_follows_the_cairo_surface_not_the_wrapper():
    buffer = bytearray(100)
    before = sys.getrefcount(buffer)
    surface = cairo.ImageSurface.create_for_data(buffer, cairo.Format.ARGB32, 5, 5)
    ctx = cairo.Context(surface)
    del surface
    assert sys.getrefcount(buffer) == before + 1
    ctx.paint()
    assert buffer[3] == 0xFF
    del ctx
    assert sys.getrefcount(buffer) == before


def test_view_keeps_the_buffer_locked_after_finish():
    buffer = bytearray(100)
    surface = cairo.ImageSurface.create_for_data(buffer, cairo.Format.ARGB32, 5, 5)
    data = surface.get_data()
    surface.finish()
    with pytest.raises(BufferError):
        buffer.append(0)
    data[0] = 9
    assert buffer[0] == 9
    del data
    buffer.append(0)


# --- views never reach released memory --------------------------------

REUSE = """
import gc
import cairo

def churn():
    # Freed pixel memory would be handed out again here.
    keep = [cairo.ImageSurface(cairo.Format.ARGB32, W, H) for _ in range(20)]
    keep += [bytearray(W * H * 4) for _ in range(20)]
    return keep

def check(data, others):
    data[:] = b"\\x5a" * len(data)
    gc.collect()
    assert data.tobytes() == b"\\x5a" * len(data)
    for other in others:
        if isinstance(other, cairo.ImageSurface):
            other = other.get_data()
        other = memoryview(other)
        assert other.tobytes() == bytes(len(other)), "a write through a view landed elsewhere"
"""


@pytest.mark.parametrize("size", [(10, 10), (1000, 1000)], ids=["small", "large"])
@pytest.mark.parametrize("scenario", [
    # Allocated pixels: finish, then drop the surface.
    """
    surface = cairo.ImageSurface(cairo.Format.ARGB32, W, H)
    data = surface.get_data()
    surface.finish()
    del surface
    """,
    # Allocated pixels: drop the surface without finishing.
    """
    surface = cairo.ImageSurface(cairo.Format.ARGB32, W, H)
    data = surface.get_data()
    del surface
    """,
    # Python buffer: finish releases the surface's hold; the owner goes too.
    """
    surface = cairo.ImageSurface.create_for_data(bytearray(W * H * 4),
                                                 cairo.Format.ARGB32, W, H)
    data = surface.get_data()
    surface.finish()
    del surface
    """,
    # Pixels cairo allocated: finishing waits for the view.
    """
    parent = cairo.ImageSurface(cairo.Format.ARGB32, 1, 1)
    surface = parent.create_similar(cairo.Content.COLOR_ALPHA, W, H)
    data = surface.get_data()
    surface.finish()
    del surface, parent
    """,
    # A slice and a numpy array taken from the view outlive it.
    """
    import numpy
    surface = cairo.ImageSurface(cairo.Format.ARGB32, W, H)
    data = numpy.frombuffer(surface.get_data()[4:], dtype=numpy.uint8)
    surface.finish()
    del surface
    data = memoryview(data)
    """,
], ids=["finish-del", "del", "for-data-finish", "similar-finish", "numpy-slice"])
def test_views_stay_valid(scenario, size):
    width, height = size
    code = f"W, H = {width}, {height}\n" + REUSE + textwrap.dedent(scenario) + """
gc.collect()
check(data, churn())
print("ok", len(data))
"""
    out = run_isolated(code)
    assert out.split()[0] == "ok"


def test_deferred_finish_happens_with_the_last_view():
    out = run_isolated("""
        import cairo, gc, warnings
        warnings.simplefilter("ignore", DeprecationWarning)
        parent = cairo.ImageSurface(cairo.Format.ARGB32, 1, 1)
        surface = parent.create_similar(cairo.Content.COLOR_ALPHA, 100, 100)
        first, second = surface.get_data(), surface.get_data()
        surface.finish()
        print(len(surface.get_data()))
        del first
        gc.collect()
        second[0] = 1
        print(second[0])
        del second
        gc.collect()
        try:
            cairo.Context(surface)
        except cairo.Error as e:
            print(e.status == cairo.Status.SURFACE_FINISHED)
    """)
    assert out.split() == ["0", "1", "True"]


def test_last_views_go_on_another_thread_and_at_shutdown():
    # Finishing left to the last view runs wherever and whenever that goes.
    out = run_isolated("""
        import threading
        import cairo
        parent = cairo.ImageSurface(cairo.Format.ARGB32, 1, 1)

        def viewed_and_finished():
            surfaces = [parent.create_similar(cairo.Content.COLOR_ALPHA, 50, 50),
                        cairo.ImageSurface(cairo.Format.ARGB32, 50, 50),
                        cairo.ImageSurface.create_for_data(bytearray(50 * 200),
                                                           cairo.Format.ARGB32, 50, 50)]
            views = [s.get_data() for s in surfaces]
            for s in surfaces:
                s.finish()
            return views

        elsewhere = viewed_and_finished()
        thread = threading.Thread(target=elsewhere.clear)
        thread.start()
        thread.join()
        at_exit = viewed_and_finished()
        print("ok")
    """)
    assert out.split() == ["ok"]


def test_no_view_after_finish_while_the_last_view_goes_on_another_thread():
    # The last view finishing the surface races with get_data: no new view
    # may slip in between, into pixels about to be freed.
    out = run_isolated("""
        import threading, warnings
        import cairo
        warnings.simplefilter("ignore", DeprecationWarning)
        parent = cairo.ImageSurface(cairo.Format.ARGB32, 1, 1)
        late = 0
        for _ in range(200):
            surface = parent.create_similar(cairo.Content.COLOR_ALPHA, 300, 300)
            held = [surface.get_data()]
            surface.finish()
            start = threading.Barrier(2)

            def take():
                global late
                start.wait()
                for _ in range(200):
                    late += len(surface.get_data()) > 0

            taker = threading.Thread(target=take)
            taker.start()
            start.wait()
            held.clear()
            taker.join()
        print(late)
    """)
    assert out.split() == ["0"]


# The pixels stay for the views, but the surface counts as finished at once,
# as it will be once the last view goes.
@pytest.mark.parametrize("use", [
    "cairo.Context(surface).paint()",
    "cairo.Context(parent).set_source_surface(surface)",
    "surface.mark_dirty()",
    # The last view goes while cairo encodes the pixels.
    """
    class Sink:
        calls = 0
        def write(self, chunk):
            global data
            Sink.calls += 1
            if Sink.calls == 3:
                data = None
    surface.write_to_png(Sink())
    """,
], ids=["draw-on", "draw-from", "mark_dirty", "png-drops-last-view"])
def test_surface_finished_while_viewed_is_refused(use):
    out = run_isolated("""
        import cairo
        parent = cairo.ImageSurface(cairo.Format.ARGB32, 1, 1)
        surface = parent.create_similar(cairo.Content.COLOR_ALPHA, 1000, 1000)
        data = surface.get_data()
        print(surface.finish())
        try:
    """ + textwrap.indent(textwrap.dedent(use), " " * 12) + """
        except cairo.Error as e:
            print(e.status == cairo.Status.SURFACE_FINISHED)
        print(surface.finish())
    """)
    assert out.split() == ["None", "True", "None"]


def test_a_finish_waiting_for_views_reports_surface_finished():
    out = run("""
warnings.simplefilter("ignore", DeprecationWarning)
base = cairo.ImageSurface(cairo.Format.ARGB32, 1, 1)
image = base.create_similar_image(cairo.Format.ARGB32, 10, 10)
ctx = cairo.Context(image)
view = image.get_data()
print(image.finish())

def statuses():
    found = []
    for call in (lambda: cairo.Context(image), image.mark_dirty, image.show_page,
                 lambda: image.create_for_rectangle(0, 0, 1, 1),
                 lambda: image.write_to_png(io.BytesIO()), ctx.paint):
        try:
            call()
            found.append("none")
        except cairo.Error as e:
            found.append(int(e.status))
    return found

waiting = statuses()
del view
gc.collect()
print(waiting == statuses(), set(waiting) == {int(cairo.Status.SURFACE_FINISHED)},
      len(image.get_data()), image.finish())
""")
    assert out == ["None", "True", "True", "0", "None"]


def test_buffer_owner_dropped_while_view_lives():
    out = run_isolated("""
        import cairo, gc, sys
        buffer = bytearray(400)
        surface = cairo.ImageSurface.create_for_data(buffer, cairo.Format.ARGB32, 10, 10)
        data = surface.get_data()
        before = sys.getrefcount(buffer)
        surface.finish()
        del surface
        gc.collect()
        # The view still holds the buffer.
        print(sys.getrefcount(buffer) == before)
        data[:4] = b"abcd"
        print(bytes(buffer[:4]).decode())
        del buffer
        gc.collect()
        junk = [bytearray(400) for _ in range(50)]
        data[4:8] = b"efgh"
        print(data[:8].tobytes().decode(), any(any(j) for j in junk))
    """)
    assert out.split() == ["True", "abcd", "abcdefgh", "False"]


def test_views_from_many_threads():
    out = run_isolated("""
        import threading
        import cairo
        parent = cairo.ImageSurface(cairo.Format.ARGB32, 1, 1)
        shared = [parent.create_similar(cairo.Content.COLOR_ALPHA, 64, 64),
                  cairo.ImageSurface(cairo.Format.ARGB32, 64, 64),
                  cairo.ImageSurface.create_for_data(bytearray(64 * 256),
                                                     cairo.Format.ARGB32, 64, 64)]
        start = threading.Barrier(8)
        held = []

        def work(index):
            start.wait()
            for i in range(2000):
                view = shared[i % 3].get_data()
                view[index] = 1
            held.append([s.get_data() for s in shared])

        threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for s in shared:
            s.finish()
        for views in held:
            for view in views:
                view[:] = b"\\x01" * len(view)
        del view, views
        held.clear()
        finished = 0
        for s in shared:
            try:
                cairo.Context(s)
            except cairo.Error as e:
                finished += e.status == cairo.Status.SURFACE_FINISHED
        print(finished)
    """)
    assert out.split() == ["3"]
