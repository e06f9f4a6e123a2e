import array
import gc
import io
import sys

import pytest

import cairo
from allocation import assert_clean_failures, needs_failing_allocator
from isolated import run_isolated

# SOI, an APP0 segment, a baseline frame header of a 1x1 grey image, EOI.
JPEG = (b"\xff\xd8" b"\xff\xe0\x00\x04ab"
        b"\xff\xc0\x00\x0b\x08\x00\x01\x00\x01\x01\x01\x11\x00" b"\xff\xd9")


def fresh(kind, content=b"encoded data"):
    """A data object no other code holds a reference to."""
    made = {
        "bytes": lambda: bytes(bytearray(content)),
        "bytearray": lambda: bytearray(content),
        "memoryview": lambda: memoryview(bytearray(content)),
        "read-only memoryview": lambda: memoryview(bytes(bytearray(content))),
        "array": lambda: array.array("B", content),
    }
    return made[kind]()


KINDS = ["bytes", "bytearray", "memoryview", "read-only memoryview", "array"]
MIME_TYPES = [cairo.MIME_TYPE_PNG, cairo.MIME_TYPE_URI, cairo.MIME_TYPE_UNIQUE_ID,
              cairo.MIME_TYPE_JBIG2, "application/x-made-up"]


def pdf_surface():
    try:
        return cairo.PDFSurface(io.BytesIO(), 10, 10)
    except TypeError:
        pytest.skip("PDF surfaces cannot be made yet")


# --- the object that was set ----------------------------------------------------


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("mime_type", MIME_TYPES)
def test_get_returns_the_object_that_was_set(surface, kind, mime_type):
    data = fresh(kind)
    assert surface.set_mime_data(mime_type, data) is None
    assert surface.get_mime_data(mime_type) is data
    assert surface.get_mime_data(mime_type) is data


def test_types_are_kept_apart(surface):
    png, uri = fresh("bytes", b"png"), fresh("bytes", b"uri")
    surface.set_mime_data(cairo.MIME_TYPE_PNG, png)
    surface.set_mime_data(cairo.MIME_TYPE_URI, uri)
    assert surface.get_mime_data(cairo.MIME_TYPE_PNG) is png
    assert surface.get_mime_data(cairo.MIME_TYPE_URI) is uri
    assert surface.get_mime_data(cairo.MIME_TYPE_JP2) is None


@pytest.mark.parametrize("first, second", [
    ("bytes", "bytearray"), ("bytearray", "bytes"), ("memoryview", "memoryview"),
] + [(kind, None) for kind in KINDS])
def test_setting_again_or_none_replaces_and_releases_the_first(surface, first, second):
    old = fresh(first, b"old")
    new = None if second is None else fresh(second, b"new data")
    before = sys.getrefcount(old)
    surface.set_mime_data(cairo.MIME_TYPE_PNG, old)
    surface.set_mime_data(cairo.MIME_TYPE_PNG, new)
    assert surface.get_mime_data(cairo.MIME_TYPE_PNG) is new
    assert sys.getrefcount(old) == before


def test_setting_the_same_object_again_keeps_it(surface):
    data = fresh("bytearray")
    before = sys.getrefcount(data)
    for _ in range(3):
        surface.set_mime_data(cairo.MIME_TYPE_PNG, data)
    assert surface.get_mime_data(cairo.MIME_TYPE_PNG) is data
    surface.set_mime_data(cairo.MIME_TYPE_PNG, None)
    assert sys.getrefcount(data) == before


def test_the_mime_type_constants_are_the_interned_keys():
    assert cairo.MIME_TYPE_PNG is sys.intern("image/png")
    assert cairo.MIME_TYPE_JPEG is sys.intern("".join(["image/", "jpeg"]))


class Text(str):
    pass


@pytest.mark.parametrize("spell", [lambda t: "".join(t.partition("/")), Text],
                         ids=["built-anew", "str-subclass"])
def test_a_type_spelled_anew_finds_the_same_data(surface, spell):
    data = fresh("bytes")
    surface.set_mime_data(spell(cairo.MIME_TYPE_PNG), data)
    assert surface.get_mime_data(cairo.MIME_TYPE_PNG) is data
    assert surface.get_mime_data(spell(cairo.MIME_TYPE_PNG)) is data


# --- removing and releasing -------------------------------------------------------


def test_removing_a_type_never_set_is_fine(surface):
    assert surface.set_mime_data(cairo.MIME_TYPE_PNG, None) is None
    assert surface.get_mime_data(cairo.MIME_TYPE_PNG) is None


def test_an_attached_bytearray_cannot_be_resized_until_removed(surface):
    data = fresh("bytearray")
    surface.set_mime_data(cairo.MIME_TYPE_PNG, data)
    with pytest.raises(BufferError):
        data.extend(b"more")
    surface.set_mime_data(cairo.MIME_TYPE_PNG, None)
    data.extend(b"more")


@pytest.mark.parametrize("holder", [
    lambda s: None,
    lambda s: cairo.Context(s),
    lambda s: cairo.SurfacePattern(s),
    lambda s: s.create_for_rectangle(0, 0, 2, 2),
], ids=["wrapper", "context", "pattern", "sub-surface"])
def test_references_come_back_once_the_surface_is_gone(holder):
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
    data = [fresh(kind) for kind in KINDS]
    before = [sys.getrefcount(d) for d in data]
    for i, mime_type in enumerate(MIME_TYPES):
        surface.set_mime_data(mime_type, data[i])
    kept = holder(surface)
    del surface
    gc.collect()
    if kept is not None:
        assert [sys.getrefcount(d) for d in data] != before
        del kept
        gc.collect()
    assert [sys.getrefcount(d) for d in data] == before
    data[1].extend(b"resizable again")


@pytest.mark.parametrize("let_go", [
    lambda s: s.finish(),
    lambda s: s.flush(),
    lambda s: s.mark_dirty(),
    lambda s: s.mark_dirty_rectangle(0, 0, 2, 2),
    lambda s: cairo.Context(s).paint(),
], ids=["finish", "flush", "mark_dirty", "mark_dirty_rectangle", "paint"])
def test_cairo_lets_the_data_go_when_the_pixels_may_change(let_go):
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
    data = fresh("bytearray")
    before = sys.getrefcount(data)
    surface.set_mime_data(cairo.MIME_TYPE_PNG, data)
    assert let_go(surface) is None
    data.extend(b"resizable once cairo lets go")
    assert surface.get_mime_data(cairo.MIME_TYPE_PNG) is None
    assert sys.getrefcount(data) == before


# --- refusals ---------------------------------------------------------------------


@pytest.mark.parametrize("data, message", [
    (1, "a bytes-like object is required, not 'int'"),
    ("text", "a bytes-like object is required, not 'str'"),
    ([1, 2], "a bytes-like object is required, not 'list'"),
    (object(), "a bytes-like object is required, not 'object'"),
])
def test_data_without_a_buffer_is_refused(surface, data, message):
    before = sys.getrefcount(data)
    with pytest.raises(TypeError) as info:
        surface.set_mime_data(cairo.MIME_TYPE_PNG, data)
    assert str(info.value) == message
    assert sys.getrefcount(data) == before
    assert surface.get_mime_data(cairo.MIME_TYPE_PNG) is None


@pytest.mark.parametrize("call, message", [
    (lambda s: s.set_mime_data(1, b""), "Surface.set_mime_data() argument 1 must be str, not int"),
    (lambda s: s.set_mime_data("a"), "Surface.set_mime_data() takes exactly 2 arguments (1 given)"),
    (lambda s: s.get_mime_data(b"image/png"),
     "Surface.get_mime_data() argument 1 must be str, not bytes"),
    (lambda s: s.get_mime_data(), "Surface.get_mime_data() takes exactly 1 argument (0 given)"),
    (lambda s: s.supports_mime_type(None),
     "Surface.supports_mime_type() argument 1 must be str, not None"),
])
def test_argument_errors(surface, call, message):
    with pytest.raises(TypeError) as info:
        call(surface)
    assert str(info.value) == message


def test_set_mime_data_on_a_finished_surface_is_refused(surface):
    data = fresh("bytearray")
    before = sys.getrefcount(data)
    surface.finish()
    for value in (data, None):
        with pytest.raises(cairo.Error) as info:
            surface.set_mime_data(cairo.MIME_TYPE_PNG, value)
        assert info.value.status == cairo.Status.SURFACE_FINISHED
    assert sys.getrefcount(data) == before
    data.extend(b"never attached")
    assert surface.get_mime_data(cairo.MIME_TYPE_PNG) is None
    # cairo leaves the surface in that error state, which flush reports.
    with pytest.raises(cairo.Error) as info:
        surface.flush()
    assert info.value.status == cairo.Status.SURFACE_FINISHED


def test_a_finish_waiting_for_a_view_refuses_mime_data():
    base = cairo.ImageSurface(cairo.Format.ARGB32, 1, 1)
    image = base.create_similar_image(cairo.Format.ARGB32, 4, 4)
    data = fresh("bytes")
    before = sys.getrefcount(data)
    view = image.get_data()
    image.finish()
    with pytest.raises(cairo.Error) as info:
        image.set_mime_data(cairo.MIME_TYPE_PNG, data)
    assert info.value.status == cairo.Status.SURFACE_FINISHED
    assert image.supports_mime_type(cairo.MIME_TYPE_PNG) is False
    assert image.get_mime_data(cairo.MIME_TYPE_PNG) is None
    assert sys.getrefcount(data) == before
    del view


@needs_failing_allocator
def test_mime_calls_fail_cleanly_when_memory_runs_out():
    setup = """
        surface = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
        data = bytearray(b"encoded" * 20)
        surface.set_mime_data("image/x-kept", data)
    """
    assert_clean_failures(
        setup,
        "surface.set_mime_data(''.join(['image/', 'x-fresh']), data)",
        "surface.set_mime_data(cairo.MIME_TYPE_PNG, data)",
        "surface.get_mime_data(''.join(['image/', 'x-kept']))",
        "surface.set_mime_data('image/x-kept', bytes(data))",
        "surface.set_mime_data(cairo.MIME_TYPE_PNG, None)",
    )


# --- supported types --------------------------------------------------------------


@pytest.mark.parametrize("mime_type", [cairo.MIME_TYPE_JPEG, cairo.MIME_TYPE_PNG,
                                       cairo.MIME_TYPE_URI, "application/x-made-up"])
def test_an_image_surface_embeds_no_mime_type(surface, mime_type):
    assert surface.supports_mime_type(mime_type) is False
    # Any type can still be attached, for surfaces that paint it elsewhere.
    surface.set_mime_data(mime_type, fresh("bytes", JPEG))
    assert surface.supports_mime_type(mime_type) is False


@pytest.mark.parametrize("mime_type, supported", [
    (cairo.MIME_TYPE_JPEG, True), (cairo.MIME_TYPE_JP2, True), (cairo.MIME_TYPE_UNIQUE_ID, True),
    ("application/x-made-up", False),
])
def test_a_pdf_surface_embeds_its_types(mime_type, supported):
    assert pdf_surface().supports_mime_type(mime_type) is supported


def test_a_finished_surface_supports_nothing(surface):
    surface.finish()
    assert surface.supports_mime_type(cairo.MIME_TYPE_PNG) is False


# --- JPEG data cairo would read past ----------------------------------------------


FRAME = b"\xff\xc0\x00\x0b\x08\x00\x01\x00\x01"


@pytest.mark.parametrize("data", [
    JPEG,
    b"\xff\xd8" + FRAME + b"\x01",
    b"\xff\xd8\xff\xff" + FRAME + b"\x03",
    b"\xff\xd8\xff\xd0\xff\x01" + FRAME.replace(b"\xc0", b"\xc2") + b"\x01",
    b"\xff\xd8\xff\xc4\x00\x02" + FRAME.replace(b"\xc0", b"\xcf") + b"\x04",
], ids=["complete", "frame-ends-the-data", "fill-bytes", "progressive", "after-a-table"])
def test_jpeg_data_with_a_frame_header_is_attached(surface, data):
    data = fresh("bytes", data)
    surface.set_mime_data(cairo.MIME_TYPE_JPEG, data)
    assert surface.get_mime_data(cairo.MIME_TYPE_JPEG) is data


@pytest.mark.parametrize("data", [
    b"",
    b"\xff",
    b"\xff\xd8\xff\xd9",
    b"\x00\xff\xd8" + FRAME + b"\x01",
    b"\xff\xd8" + FRAME,
    b"\xff\xd8" + FRAME[:5],
    b"\xff\xd8\xff\xe0\x7f\xff" + FRAME + b"\x01",
    b"\xff\xd8\xff\xe0\x00",
    b"\xff\xd8\xff\xc4\x00\x02",
], ids=["empty", "one-byte", "no-frame", "not-a-marker", "frame-one-byte-short",
        "frame-cut", "segment-past-the-end", "length-cut", "tables-only"])
def test_jpeg_data_without_a_frame_header_is_refused(surface, data):
    data = fresh("bytearray", data)
    before = sys.getrefcount(data)
    with pytest.raises(ValueError, match="^JPEG mime data has no start-of-frame header$"):
        surface.set_mime_data(cairo.MIME_TYPE_JPEG, data)
    assert sys.getrefcount(data) == before
    assert surface.get_mime_data(cairo.MIME_TYPE_JPEG) is None
    # Only JPEG data is read.
    surface.set_mime_data(cairo.MIME_TYPE_PNG, data)


def test_a_pdf_embeds_the_jpeg_data():
    target = io.BytesIO()
    try:
        pdf = cairo.PDFSurface(target, 10, 10)
    except TypeError:
        pytest.skip("PDF surfaces cannot be made yet")
    image = cairo.ImageSurface(cairo.Format.RGB24, 1, 1)
    image.set_mime_data(cairo.MIME_TYPE_JPEG, JPEG)
    ctx = cairo.Context(pdf)
    ctx.set_source_surface(image)
    ctx.paint()
    pdf.finish()
    assert JPEG in target.getvalue()


@pytest.mark.parametrize("kind", ["bytearray", "memoryview", "read-only view of a bytearray",
                                  "array"])
def test_jpeg_data_rewritten_after_its_check_is_not_what_cairo_reads(kind):
    # A segment length pointing far past the end, written into the checked
    # data in place, would send cairo's walk over the frame header out of
    # the buffer.
    store = bytearray(JPEG)
    data = {"bytearray": lambda: store, "memoryview": lambda: memoryview(store),
            "read-only view of a bytearray": lambda: memoryview(store).toreadonly(),
            "array": lambda: array.array("B", JPEG)}[kind]()
    image = cairo.ImageSurface(cairo.Format.RGB24, 1, 1)
    image.set_mime_data(cairo.MIME_TYPE_JPEG, data)
    rewritten = memoryview(data if kind == "array" else store).cast("B")
    rewritten[4:6] = b"\x7f\xff"
    rewritten[6:8] = b"\x00\x00"
    del rewritten
    assert image.get_mime_data(cairo.MIME_TYPE_JPEG) is data
    target = io.BytesIO()
    pdf = cairo.PDFSurface(target, 10, 10)
    ctx = cairo.Context(pdf)
    ctx.set_source_surface(image)
    ctx.paint()
    pdf.finish()
    assert JPEG in target.getvalue()


# --- cairo's own detaching --------------------------------------------------------


def test_data_attached_again_after_cairo_let_it_go(surface):
    data = fresh("bytes")
    before = sys.getrefcount(data)
    surface.set_mime_data(cairo.MIME_TYPE_PNG, data)
    surface.flush()
    surface.set_mime_data(cairo.MIME_TYPE_PNG, data)
    assert surface.get_mime_data(cairo.MIME_TYPE_PNG) is data
    surface.set_mime_data(cairo.MIME_TYPE_PNG, None)
    assert sys.getrefcount(data) == before


def test_data_of_a_png_file_is_a_copy(tmp_path):
    source = cairo.ImageSurface(cairo.Format.ARGB32, 2, 2)
    source.write_to_png(str(tmp_path / "a.png"))
    image = cairo.ImageSurface.create_from_png(str(tmp_path / "a.png"))
    found = image.get_mime_data(cairo.MIME_TYPE_PNG)
    assert type(found) is bytes
    assert found == (tmp_path / "a.png").read_bytes()


def test_data_shared_with_a_recording_outlives_its_surface():
    # The recording's snapshot of the image shares its mime data, and lets
    # it go only after the image is gone.
    out = run_isolated("""
import gc, sys
import cairo
data = bytearray(b"encoded" * 10)
before = sys.getrefcount(data)
recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
image = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
image.set_mime_data(cairo.MIME_TYPE_PNG, data)
ctx = cairo.Context(recording)
ctx.set_source_surface(image)
ctx.paint()
del ctx
cairo.Context(image).paint()
assert image.get_mime_data(cairo.MIME_TYPE_PNG) is None
del image
gc.collect()
del recording
gc.collect()
data.extend(b"free")
print(sys.getrefcount(data) == before)
""")
    assert out.split() == ["True"]


# --- the last reference on another thread -----------------------------------------


@pytest.mark.parametrize("drop", [
    "del holder[:]",
    "ctx = cairo.Context(holder.pop()); ctx.paint(); del ctx",
    "holder.pop().finish(); del holder[:]",
], ids=["wrapper", "context-after-drawing", "finished"])
def test_data_is_released_when_another_thread_drops_the_surface(drop):
    out = run_isolated(f"""
import sys, threading
import cairo

for _ in range(50):
    data = bytearray(b"encoded" * 10)
    before = sys.getrefcount(data)
    holder = [cairo.ImageSurface(cairo.Format.ARGB32, 30, 30)]
    holder[0].set_mime_data(cairo.MIME_TYPE_PNG, data)
    holder[0].set_mime_data(cairo.MIME_TYPE_UNIQUE_ID, memoryview(data))
    def drop():
        {drop}
    t = threading.Thread(target=drop)
    t.start()
    t.join(60)
    assert not t.is_alive()
    assert sys.getrefcount(data) == before, (sys.getrefcount(data), before)
    data.extend(b"free")
print("ok")
""")
    assert out.split() == ["ok"]
