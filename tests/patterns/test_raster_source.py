"""Raster-source patterns: Python callables supplying pixels while cairo draws."""

import ctypes
import ctypes.util
import gc
import inspect
import io
import sys
import textwrap
import weakref

import pytest

import cairo
from allocation import assert_clean_failures, needs_failing_allocator
from isolated import run_isolated
from pixels import pixel

SIZE = 8
RED = 0xFFFF0000


def red_image(width=SIZE, height=SIZE):
    image = cairo.ImageSurface(cairo.Format.ARGB32, width, height)
    ctx = cairo.Context(image)
    ctx.set_source_rgb(1, 0, 0)
    ctx.paint()
    return image


def raster(acquire=None, release=None, content=cairo.Content.COLOR_ALPHA):
    pattern = cairo.RasterSourcePattern(content, SIZE, SIZE)
    if acquire or release:
        pattern.set_acquire(acquire, release)
    return pattern


def paint(pattern, target=None):
    target = target or cairo.ImageSurface(cairo.Format.ARGB32, SIZE, SIZE)
    ctx = cairo.Context(target)
    ctx.set_source(pattern)
    ctx.paint()
    return target


class Callable:
    """A callable whose life can be watched."""

    def __init__(self, result=None):
        self.result = result
        self.calls = []

    def __call__(self, *args):
        self.calls.append(args)
        return self.result


# ---------------------------------------------------------------------------
# Construction and the callables


def test_a_new_pattern_has_no_callables():
    pattern = cairo.RasterSourcePattern(cairo.Content.COLOR, 4, 5)
    assert type(pattern) is cairo.RasterSourcePattern
    assert pattern.get_acquire() == (None, None)


@pytest.mark.parametrize("args, error", [
    ((cairo.Content.COLOR, 1), TypeError),
    ((cairo.Content.COLOR, 1, "2"), TypeError),
    ((cairo.Content.COLOR, 1, 2**40), OverflowError),
])
def test_constructor_arguments_are_parsed(args, error):
    with pytest.raises(error):
        cairo.RasterSourcePattern(*args)


def test_constructor_ignores_keywords():
    assert cairo.RasterSourcePattern(cairo.Content.COLOR, 2, 3, width=9).get_acquire() == (None, None)


@pytest.mark.parametrize("args, status", [
    ((cairo.Content.COLOR, -1, 4), cairo.Status.INVALID_SIZE),
    # Beyond any image: the callbacks could not answer for it.
    ((cairo.Content.COLOR, 32768, 1), cairo.Status.INVALID_SIZE),
    ((cairo.Content.COLOR, 1, 32768), cairo.Status.INVALID_SIZE),
    ((0, 4, 4), cairo.Status.INVALID_CONTENT),
])
def test_constructor_raises_cairos_refusal(args, status):
    with pytest.raises(cairo.Error) as info:
        cairo.RasterSourcePattern(*args)
    assert info.value.status == status


@pytest.mark.parametrize("acquire, release", [
    (Callable(), None), (None, Callable()), (Callable(), Callable()), (None, None),
])
def test_set_acquire_is_read_back(acquire, release):
    pattern = raster()
    assert pattern.set_acquire(acquire, release) is None
    got = pattern.get_acquire()
    assert got[0] is acquire and got[1] is release


@pytest.mark.parametrize("args", [(1, None), (None, 1), (print, "not callable")])
def test_set_acquire_refuses_what_cannot_be_called(args):
    acquire, release = Callable(), Callable()
    pattern = raster(acquire, release)
    with pytest.raises(TypeError, match="^argument needs to be a callable or None$"):
        pattern.set_acquire(*args)
    assert pattern.get_acquire() == (acquire, release)


def test_replaced_and_removed_callables_are_let_go():
    f, g, h = Callable(), Callable(), Callable()
    counts = [sys.getrefcount(c) for c in (f, g, h)]
    pattern = raster(f, g)
    pattern.set_acquire(h, None)
    assert [sys.getrefcount(c) for c in (f, g)] == counts[:2]
    pattern.set_acquire(None, None)
    assert pattern.get_acquire() == (None, None)
    assert [sys.getrefcount(c) for c in (f, g, h)] == counts


@pytest.mark.parametrize("extend", [cairo.Extend.REPEAT, cairo.Extend.REFLECT])
def test_repeating_extends_are_refused(extend):
    # cairo's document back-ends abort on them.
    pattern = raster()
    with pytest.raises(ValueError, match="cannot repeat or reflect"):
        pattern.set_extend(extend)
    assert pattern.get_extend() == cairo.Extend.NONE


def test_none_and_pad_extends_are_taken():
    pattern = raster()
    pattern.set_extend(cairo.Extend.PAD)
    assert pattern.get_extend() == cairo.Extend.PAD
    pattern.set_extend(cairo.Extend.NONE)
    assert pattern.get_extend() == cairo.Extend.NONE


# ---------------------------------------------------------------------------
# Drawing


def test_acquired_pixels_are_painted_and_released_after_use(capsys):
    image = red_image()
    acquire, release = Callable(image), Callable()
    target = cairo.ImageSurface(cairo.Format.ARGB32, 2 * SIZE, 2 * SIZE)
    paint(raster(acquire, release), target)
    assert pixel(target, 0, 0) == RED and pixel(target, SIZE - 1, SIZE - 1) == RED
    assert pixel(target, SIZE, SIZE) == 0
    [(handed, area)] = acquire.calls
    assert type(handed) is cairo.ImageSurface and handed == target
    assert area == cairo.RectangleInt(0, 0, SIZE, SIZE)
    # The release gets what acquire returned.
    [(released,)] = release.calls
    assert released == image
    assert capsys.readouterr().err == ""


def test_acquire_alone_is_enough(capsys):
    target = paint(raster(Callable(red_image())))
    assert pixel(target, 3, 3) == RED
    assert capsys.readouterr().err == ""


def test_one_image_serves_many_paints():
    image = red_image()
    pattern = raster(Callable(image))
    for _ in range(3):
        target = paint(pattern)
        assert pixel(target, 1, 1) == RED
    # The image stays the caller's to draw on.
    ctx = cairo.Context(image)
    ctx.set_source_rgb(0, 0, 1)
    ctx.paint()
    assert pixel(paint(pattern), 1, 1) == 0xFF0000FF


def finished_image():
    image = red_image()
    image.finish()
    return image


def sub_image():
    return red_image(2 * SIZE, 2 * SIZE).create_for_rectangle(0, 0, SIZE, SIZE)


def refusals(call):
    """Runs call, returning the type of the RuntimeError it raised, if any."""
    try:
        call()
    except RuntimeError as e:
        return [type(e)]
    return []


# What cairo would crash on is run in a fresh interpreter, with these helpers.
HELPERS = "\n".join(
    ["import gc, io, struct, sys", "import cairo", f"SIZE = {SIZE}", f"RED = {RED}"]
    + [inspect.getsource(f) for f in (pixel, red_image, raster, paint, Callable,
                                      finished_image, sub_image, refusals)])


def run_printing(code, *functions):
    """Runs code, after the helpers and functions, in a fresh interpreter: the
    words it prints, and its stderr."""
    out = run_isolated(HELPERS + "".join(inspect.getsource(f) for f in functions)
                       + "\nsys.stderr = io.StringIO()\n" + textwrap.dedent(code)
                       + "\nsys.__stdout__.write('\\n--stderr--\\n' + sys.stderr.getvalue())\n")
    words, _, err = out.partition("\n--stderr--\n")
    return words.split(), err


@pytest.mark.parametrize("result, message", [
    ("5", "TypeError: Return value of acquire callback needs to be of type Surface"),
    ("None", "TypeError: Return value of acquire callback needs to be of type Surface"),
    ("red_image(SIZE + 1, SIZE)",
     f"ValueError: Return value of acquire callback needs to be an image surface of the "
     f"pattern's size, {SIZE} x {SIZE}"),
    ("sub_image()", "needs to be an image surface of the pattern's size"),
    ("cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, (0, 0, SIZE, SIZE))",
     "needs to be an image surface of the pattern's size"),
    ("finished_image()", "cairo.Error: the target surface has been finished"),
    # The drawing's own target, which it holds.
    ("target", "RuntimeError"),
])
def test_unusable_results_are_printed_and_paint_nothing(result, message):
    out, err = run_printing(f"""
        release = Callable()
        target = paint(raster(lambda target, area: {result}, release))
        print(pixel(target, 1, 1), release.calls)
    """)
    # Only what acquire returned for use is released.
    assert out == ["0", "[]"]
    assert message in err


def test_release_must_return_none(capsys):
    image = red_image()
    release = Callable(0)
    target = paint(raster(Callable(image), release))
    assert pixel(target, 1, 1) == RED
    assert len(release.calls) == 1
    assert ("TypeError: Return value of release callback needs to be None"
            in capsys.readouterr().err)


@pytest.mark.parametrize("failing", ["acquire", "release"])
def test_exceptions_of_the_callables_are_printed_and_cleared(capsys, failing):
    def fail(*args):
        raise KeyError("from the callable")

    callables = {"acquire": Callable(red_image()), "release": Callable()}
    callables[failing] = fail
    paint(raster(callables["acquire"], callables["release"]))
    err = capsys.readouterr().err
    assert "KeyError: 'from the callable'" in err and "Traceback" in err
    assert sys.exc_info() == (None, None, None)


@pytest.mark.parametrize("content, expected", [
    (cairo.Content.COLOR, 0xFF000000),
    (cairo.Content.ALPHA, 0),
    (cairo.Content.COLOR_ALPHA, 0),
])
def test_a_pattern_without_acquire_paints_a_cleared_image(content, expected):
    target = red_image()
    ctx = cairo.Context(target)
    ctx.set_operator(cairo.Operator.SOURCE)
    ctx.set_source(raster(content=content))
    ctx.paint()
    assert pixel(target, 2, 2) == expected


def test_releasing_the_returned_image_does_not_reach_cairo():
    # A recording reads what it acquired after releasing it: cairo reads its
    # own copy, so even finishing the image on release is safe.
    out, err = run_printing("""
        pattern = raster(Callable(red_image()), lambda surface: surface.finish())
        recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
        paint(pattern, recording)
        print(pixel(paint(cairo.SurfacePattern(recording)), 1, 1))
    """)
    assert out == [str(RED)] and err == ""


# ---------------------------------------------------------------------------
# Calls back into the drawing


@pytest.mark.parametrize("meddle", [
    "handed.finish()",
    "ctx.paint()",
    "ctx.get_source().set_acquire(None, None)",
])
def test_calls_on_what_the_drawing_holds_are_refused(meddle):
    out, err = run_printing(f"""
        target = cairo.ImageSurface(cairo.Format.ARGB32, SIZE, SIZE)
        ctx = cairo.Context(target)
        raised = []
        def acquire(handed, area):
            raised.extend(refusals(lambda: {meddle}))
            return red_image()
        ctx.set_source(raster(acquire))
        ctx.paint()
        print(raised == [RuntimeError], pixel(target, 1, 1) == RED,
              ctx.get_source().get_acquire() == (acquire, None))
    """)
    assert out == ["True", "True", "True"] and err == ""


# ---------------------------------------------------------------------------
# Lifetimes


def test_callables_live_as_long_as_cairo_uses_the_pattern():
    acquire, release = Callable(red_image()), Callable()
    watched = weakref.ref(acquire), weakref.ref(release)
    target = cairo.ImageSurface(cairo.Format.ARGB32, SIZE, SIZE)
    ctx = cairo.Context(target)
    ctx.set_source(raster(acquire, release))
    del acquire, release
    gc.collect()
    ctx.paint()
    assert pixel(target, 1, 1) == RED and watched[0]() is not None
    ctx.set_source_rgb(0, 0, 0)
    gc.collect()
    assert watched[0]() is None and watched[1]() is None


@pytest.mark.parametrize("target, end", [
    ("cairo.ImageSurface(cairo.Format.ARGB32, SIZE, SIZE)", "pass"),
    ("cairo.PDFSurface(io.BytesIO(), SIZE, SIZE)", "target.finish()"),
    ("cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)",
     "paint(cairo.SurfacePattern(target))"),
])
def test_callbacks_dropping_the_last_references_of_their_pattern_and_callables(target, end):
    # Only cairo's references keep the pattern and the callables while
    # cairo calls them.
    out, err = run_printing(f"""
        kept = {{}}
        def acquire(handed, area):
            kept.clear()
            gc.collect()
            return red_image()
        def release(surface):
            kept.clear()
            gc.collect()
        kept["pattern"] = raster(acquire, release)
        kept["callables"] = acquire, release
        del acquire, release
        target = {target}
        ctx = cairo.Context(target)
        ctx.set_source(kept["pattern"])
        ctx.paint()
        del ctx
        {end}
        gc.collect()
        print(kept == {{}})
    """)
    assert out == ["True"] and err == ""


def draw_into(kind, pattern):
    """Paints with pattern on a target of kind, then lets everything go."""
    if kind == "image":
        paint(pattern)
    elif kind == "recording":
        recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
        paint(pattern, recording)
        del pattern
        paint(cairo.SurfacePattern(recording))
    else:
        document = getattr(cairo, kind)(io.BytesIO(), SIZE, SIZE)
        paint(pattern, document)
        del pattern
        document.finish()


@pytest.mark.parametrize("release", ["Callable()", "None"])
@pytest.mark.parametrize("kind", ["image", "recording", "PDFSurface", "PSSurface", "SVGSurface"])
def test_reference_counts_return_once_the_pattern_is_gone(kind, release):
    # Documents and recordings keep copies of the pattern that call back
    # after the pattern itself is gone; the callables keep what they are
    # handed.
    out, err = run_printing(f"""
        image = red_image()
        acquire, release = Callable(image), {release}
        counts = [sys.getrefcount(c) for c in (acquire, release, image)]
        draw_into({kind!r}, raster(acquire, release))
        gc.collect()
        print(len(acquire.calls) > 0, release is None or len(release.calls) == len(acquire.calls))
        del acquire.calls[:]
        if release:
            del release.calls[:]
        gc.collect()
        print([sys.getrefcount(c) for c in (acquire, release, image)] == counts)
    """, draw_into)
    assert out == ["True", "True", "True"] and err == ""


FOREIGN_DATA = ctypes.c_int(7)


def test_a_pattern_made_by_other_native_code_takes_no_callables(consumer):
    # cairo tells nobody its size, which every acquire must answer with.
    pattern = consumer.make("raster_source_pattern")
    with pytest.raises(RuntimeError, match="^a raster-source pattern made outside the module "
                                           "cannot take Python callbacks$"):
        pattern.set_acquire(Callable(), None)
    assert pattern.get_acquire() == (None, None)


def test_callbacks_set_by_other_native_code_are_not_replaced():
    lib = ctypes.CDLL(ctypes.util.find_library("cairo") or "libcairo.so.2")
    lib.cairo_raster_source_pattern_get_callback_data.restype = ctypes.c_void_p
    lib.cairo_raster_source_pattern_get_callback_data.argtypes = [ctypes.c_void_p]
    lib.cairo_raster_source_pattern_get_finish.restype = ctypes.c_void_p
    lib.cairo_raster_source_pattern_get_finish.argtypes = [ctypes.c_void_p]
    for name in ("callback_data", "finish"):
        getattr(lib, f"cairo_raster_source_pattern_set_{name}").argtypes = [ctypes.c_void_p] * 2
    acquire = Callable()
    pattern = raster(acquire)
    handle = hash(pattern)  # the cairo pattern's address
    ours = (lib.cairo_raster_source_pattern_get_callback_data(handle),
            lib.cairo_raster_source_pattern_get_finish(handle))
    lib.cairo_raster_source_pattern_set_callback_data(handle, ctypes.addressof(FOREIGN_DATA))
    lib.cairo_raster_source_pattern_set_finish(handle, None)
    try:
        with pytest.raises(RuntimeError, match="^Callback is set, but not through Ostra. "
                                               r"Replacing not supported\.$"):
            pattern.set_acquire(None, None)
        assert pattern.get_acquire() == (None, None)
    finally:
        lib.cairo_raster_source_pattern_set_callback_data(handle, ours[0])
        lib.cairo_raster_source_pattern_set_finish(handle, ours[1])
    assert pattern.get_acquire() == (acquire, None)


# ---------------------------------------------------------------------------
# Documents and recordings, where cairo would abort or read freed memory


DOCUMENT_CODE = f"SIZE = {SIZE}\n" + inspect.getsource(red_image) + """
import io, sys, gc
import cairo
err = io.StringIO()
sys.stderr = err
def fail(target, area):
    raise KeyError("failed")
cached = red_image()
ACQUIRE = {
    "none": None,
    "failing": fail,
    "wrong size": lambda target, area: red_image(SIZE + 3, SIZE - 1),
    "sub-surface": lambda target, area: red_image(2 * SIZE, 2 * SIZE).create_for_rectangle(1, 1, SIZE, SIZE),
    "finished": lambda target, area: (lambda image: (image.finish(), image)[1])(red_image()),
    "fresh": lambda target, area: red_image(),
    "cached": lambda target, area: cached,
}
def release(surface):
    surface.finish()
for kind in KINDS:
    for case, acquire in ACQUIRE.items():
        pattern = cairo.RasterSourcePattern(cairo.Content.COLOR_ALPHA, SIZE, SIZE)
        pattern.set_acquire(acquire, release if acquire else None)
        out = io.BytesIO()
        if kind == "RecordingSurface":
            target = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
        elif kind == "ScriptSurface":
            target = cairo.ScriptSurface(cairo.ScriptDevice(out), cairo.Content.COLOR_ALPHA,
                                         4 * SIZE, 4 * SIZE)
        else:
            target = getattr(cairo, kind)(out, 4 * SIZE, 4 * SIZE)
        ctx = cairo.Context(target)
        ctx.set_source(pattern)
        ctx.paint()
        ctx.translate(SIZE, SIZE)
        ctx.mask(pattern)
        ctx.set_source(pattern)
        ctx.rectangle(0, 0, SIZE, SIZE)
        ctx.fill()
        ctx.show_page()
        ctx.paint()
        del ctx, pattern
        gc.collect()
        if kind == "RecordingSurface":
            image = cairo.ImageSurface(cairo.Format.ARGB32, 4 * SIZE, 4 * SIZE)
            painter = cairo.Context(image)
            painter.set_source_surface(target)
            painter.paint()
            target.finish()
        else:
            target.finish()
            assert out.getvalue(), (kind, case)
sys.stderr = sys.__stderr__
text = err.getvalue()
print(text.count("KeyError: 'failed'"), text.count("pattern's size"),
      text.count("has been finished"))
"""


@pytest.mark.parametrize("kind", ["PDFSurface", "PSSurface", "SVGSurface", "ScriptSurface",
                                  "RecordingSurface"])
def test_every_acquire_outcome_is_safe_in_documents_and_recordings(kind):
    counts = run_isolated(f"KINDS = [{kind!r}]\n" + DOCUMENT_CODE).split()
    # Each of the failing cases printed at least once, for every acquire made.
    assert all(int(count) > 0 for count in counts), counts


def test_documents_finished_by_their_last_reference_call_back_safely():
    out = run_isolated("""
        import gc, io
        import cairo
        image = cairo.ImageSurface(cairo.Format.ARGB32, 8, 8)
        seen = []
        for kind in ("PDFSurface", "PSSurface", "SVGSurface"):
            pattern = cairo.RasterSourcePattern(cairo.Content.COLOR_ALPHA, 8, 8)
            pattern.set_acquire(lambda target, area: seen.append(target) or image, None)
            document = getattr(cairo, kind)(io.BytesIO(), 8, 8)
            ctx = cairo.Context(document)
            ctx.set_source(pattern)
            ctx.paint()
            del ctx, document, pattern
            gc.collect()
        print(len(seen) > 0, all(t is None or isinstance(t, cairo.Surface) for t in seen))
    """)
    assert out.split() == ["True", "True"]


@needs_failing_allocator
def test_failing_allocations_leave_no_leak():
    setup = """
        image = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
        pattern = cairo.RasterSourcePattern(cairo.Content.COLOR_ALPHA, 4, 4)
        def acquire(target, area):
            return image
        def release(surface):
            pass
        ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 4, 4))
        ctx.set_source(pattern)
        import sys
        sys.excepthook = lambda *exc: None
    """
    assert_clean_failures(
        setup,
        "cairo.RasterSourcePattern(cairo.Content.COLOR, 4, 4)",
        "pattern.set_acquire(acquire, release)",
        "pattern.get_acquire()",
        "ctx.paint()",
    )
