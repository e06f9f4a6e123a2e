"""Mapped images and recording surfaces shared between threads.

Each scenario runs in a fresh interpreter (see support/threads.py).
"""

import pytest

from threads import run


def test_one_mapped_image_unmapped_while_others_use_it():
    out = run("""
outcomes = set()
for _ in range(200):
    parent = cairo.ImageSurface(cairo.Format.ARGB32, 64, 64)
    mapped = parent.map_to_image(cairo.RectangleInt(8, 8, 32, 32))
    def unmap():
        try:
            parent.unmap_image(mapped)
            outcomes.add("unmapped")
        except BufferError:
            outcomes.add("in use")
        except RuntimeError as e:
            assert str(e) == "MappedImageSurface was already unmapped"
    def use():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            view = mapped.get_data()
            # Once unmapped the image has no pixels: the view is empty and read-only.
            if len(view):
                view[:len(view) // 2] = bytes(len(view) // 2)
            del view
        assert mapped.get_width() in (0, 32)
        try:
            ctx = cairo.Context(mapped)
            ctx.paint()
        except cairo.Error as e:
            assert e.status == cairo.Status.SURFACE_FINISHED
    start_together(unmap, unmap, use, use, use)
    try:
        parent.unmap_image(mapped)
    except RuntimeError:
        pass
    assert mapped.get_width() == 0
print("ok", outcomes <= {"unmapped", "in use"}, "unmapped" in outcomes)
""")
    assert out == ["ok", "True", "True"]


def test_one_recording_drawn_on_while_others_replay_it():
    # Each drawer fills its own row of cells left to right; a replay sees
    # some prefix of every row, since the recording keeps each thread's order.
    out = run("""
import struct
recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
ROWS, CELLS = 3, 30
bad = []
def drawer(row):
    def draw():
        ctx = cairo.Context(recording)
        ctx.set_source_rgb(1, 0, 0)
        for cell in range(CELLS):
            ctx.rectangle(cell * 4, row * 4, 4, 4)
            ctx.fill()
            x0, y0, w, h = recording.ink_extents()
            if w < (cell + 1) * 4:
                bad.append(("ink", row, cell, w))
    return draw
def seen(image):
    image.flush()
    data, stride = image.get_data(), image.get_stride()
    rows = []
    for row in range(ROWS):
        cells = [struct.unpack_from("=I", data, (row * 4 + 2) * stride + (cell * 4 + 2) * 4)[0]
                 for cell in range(CELLS)]
        if set(cells) - {0, 0xFFFF0000}:
            bad.append(("colour", cells))
        drawn = cells.count(0xFFFF0000)
        if cells[:drawn] != [0xFFFF0000] * drawn:
            bad.append(("order", row, cells))
        rows.append(drawn)
    return rows
def replay():
    for _ in range(40):
        image = cairo.ImageSurface(cairo.Format.ARGB32, CELLS * 4, ROWS * 4)
        ctx = cairo.Context(image)
        ctx.set_source_surface(recording)
        ctx.paint()
        seen(image)
        if recording.get_extents() is not None:
            bad.append("bounded")
start_together(*[drawer(row) for row in range(ROWS)], replay, replay)
final = cairo.ImageSurface(cairo.Format.ARGB32, CELLS * 4, ROWS * 4)
ctx = cairo.Context(final)
ctx.set_source_surface(recording)
ctx.paint()
print("ok", bad, seen(final), recording.ink_extents())
""")
    assert out == ["ok", "[]", "[30,", "30,", "30]", "(0.0,", "0.0,", "120.0,", "12.0)"]


def test_one_recording_drawn_on_while_others_write_it_as_script():
    # The script is written from the recording as it was when the call began.
    out = run("""
recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
def draw(count):
    ctx = cairo.Context(recording)
    for i in range(count):
        ctx.rectangle(i % 50, i % 30, 3, 3)
        ctx.fill()
draw(5000)
fills = []
def replay():
    for _ in range(10):
        fills.append(script_of(recording).count(b"fill"))
for _ in range(3):
    start_together(lambda: draw(5000), lambda: draw(5000), replay)
print(len(fills), all(5000 <= n <= 5000 + 10000 * 3 for n in fills), fills == sorted(fills))
""")
    assert out == ["30", "True", "True"]


def test_a_recording_holding_an_image_written_as_script_while_others_draw_it():
    # The script replay and the drawings read the image through the snapshot
    # the recording keeps of it, and each adds its own to that snapshot.
    out = run("""
image = cairo.ImageSurface(cairo.Format.ARGB32, 8, 8)
cairo.Context(image).paint()
recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, cairo.Rectangle(0, 0, 8, 8))
ctx = cairo.Context(recording)
ctx.set_source_surface(image)
ctx.paint()
alphas = set()
def draw():
    out = cairo.ImageSurface(cairo.Format.ARGB32, 8, 8)
    for _ in range(300):
        c = cairo.Context(out)
        c.set_source_surface(recording)
        c.paint()
    out.flush()
    alphas.add(out.get_data()[3])
sizes = set()
def write():
    for _ in range(100):
        sizes.add(len(script_of(recording)) > 0)
start_together(draw, draw, write, write)
print(sorted(alphas), sorted(sizes))
""")
    assert out == ["[255]", "[True]"]


def test_a_recording_drawn_on_through_sub_surfaces_while_others_draw_on_it():
    # Drawing on a sub-surface adds commands to the recording it is part of.
    out = run("""
recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, cairo.Rectangle(0, 0, 64, 64))
def draw(surface):
    ctx = cairo.Context(surface)
    for i in range(400):
        ctx.rectangle(i % 16, 0, 1, 1)
        ctx.fill()
def through_part(n):
    return lambda: draw(recording.create_for_rectangle(n * 16, 0, 16, 16))
def replay():
    for _ in range(40):
        recording.ink_extents()
start_together(lambda: draw(recording), *[through_part(n) for n in range(4)], replay)
image = cairo.ImageSurface(cairo.Format.ARGB32, 64, 64)
ctx = cairo.Context(image)
ctx.set_source_surface(recording)
ctx.paint()
print(recording.ink_extents(), image.get_data()[3], image.get_data()[48 * 4 + 3])
""")
    assert out == ["(0.0,", "0.0,", "64.0,", "1.0)", "255", "255"]


def test_one_recording_drawn_into_recordings_and_documents_that_threads_replay():
    # cairo keeps one snapshot of the shared recording for every recording
    # and document that draws it; replaying those writes into the snapshot.
    out = run("""
shared = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
c = cairo.Context(shared)
c.set_source_rgb(1, 0, 0)
c.arc(20, 20, 14, 0, 6.3)
c.fill()
del c
def replayed(v):
    own = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
    c = cairo.Context(own)
    c.set_source_surface(shared, 2 * v, v)
    c.paint_with_alpha(0.5)
    del c
    image = cairo.ImageSurface(cairo.Format.ARGB32, 64, 48)
    c = cairo.Context(image)
    c.set_source_surface(own, -v, 0)
    c.paint()
    document = cairo.PDFSurface(None, 64, 48)
    c = cairo.Context(document)
    c.set_source_surface(own)
    c.paint()
    c.show_page()
    document.finish()
    image.flush()
    return bytes(image.get_data())
expected = [replayed(v) for v in range(4)]
wrong = []
def replay():
    for i in range(150):
        if replayed(i % 4) != expected[i % 4]:
            wrong.append(i)
start_together(*[replay] * 8)
print(len(wrong))
""")
    assert out == ["0"]


# What a thread draws a source into, then replays onto an image (read back)
# or finishes.
@pytest.mark.parametrize(
    "target, end",
    [
        ("cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)", "replay"),
        ("cairo.PDFSurface(io.BytesIO(), 16, 16)", "drawn_on.finish()"),
        ("cairo.SVGSurface(io.BytesIO(), 16, 16)", "drawn_on.finish()"),
    ],
)
def test_sources_drawn_on_while_threads_replay_what_they_were_drawn_into(target, end):
    # Until a source changes, cairo's snapshot of it in a recording or
    # document is the source itself: replays then read it.
    out = run(f"""
image = cairo.ImageSurface(cairo.Format.ARGB32, 16, 16)
recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
colours = [(1, 0, 0), (0, 0, 1)]
def change():
    painter = cairo.Context(image)
    for i in range(600):
        painter.set_source_rgb(*colours[i % 2])
        painter.paint()
        ctx = cairo.Context(recording)
        ctx.set_source_rgb(*colours[i % 2])
        ctx.paint()
wrong = []
def draw_and_end():
    for i in range(150):
        drawn_on = {target}
        c = cairo.Context(drawn_on)
        c.set_source_surface(image if i % 2 else recording)
        c.paint()
        if "{end}" != "replay":
            {end}
            continue
        out = cairo.ImageSurface(cairo.Format.ARGB32, 16, 16)
        o = cairo.Context(out)
        o.set_source_surface(drawn_on)
        o.paint()
        out.flush()
        # One colour over all: the source as it was at some moment.
        pixels = {{bytes(out.get_data()[k:k + 4]) for k in range(0, 16 * 16 * 4, 4)}}
        if len(pixels) != 1:
            wrong.append(pixels)
start_together(change, draw_and_end, draw_and_end)
print("ok", wrong[:2])
""")
    assert out == ["ok", "[]"]
