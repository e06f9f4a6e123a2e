"""Solid colours, gradients, meshes and raster sources changed or called back
while threads paint with them.

Each scenario runs in a fresh interpreter (see support/threads.py).
"""

from threads import run


def test_solid_colour_restyled_while_threads_stroke_with_it():
    # Each thread strokes its own row on one recording or on its own image;
    # the filter and extent changed meanwhile do not change a solid colour.
    out = run("""
import struct
colour = cairo.SolidPattern(0, 0, 1)
shared = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, cairo.Rectangle(0, 0, 64, 64))
stroking = [None] * 6
def restyle():
    while stroking:
        for extend, kind in ((cairo.Extend.PAD, cairo.Filter.FAST), (cairo.Extend.NONE, cairo.Filter.BEST)):
            colour.set_extend(extend)
            colour.set_filter(kind)
def stroke(surface, row):
    ctx = cairo.Context(surface)
    ctx.set_source(colour)
    for i in range(3000):
        ctx.move_to(i % 64, row * 8 + 4)
        ctx.rel_line_to(1, 0)
        ctx.stroke()
    stroking.pop()
def rows_drawn(surface):
    image = cairo.ImageSurface(cairo.Format.ARGB32, 64, 64)
    ctx = cairo.Context(image)
    ctx.set_source_surface(surface)
    ctx.paint()
    image.flush()
    data, stride = image.get_data(), image.get_stride()
    return sum(all(struct.unpack_from("=I", data, (row * 8 + 4) * stride + x * 4)[0] == 0xFF0000FF
                   for x in range(64)) for row in range(8))
images = [cairo.ImageSurface(cairo.Format.ARGB32, 64, 64) for _ in range(2)]
start_together(restyle, *[lambda row=row: stroke(shared, row) for row in range(4)],
               *[lambda image=image: stroke(image, 0) for image in images])
print(rows_drawn(shared), [rows_drawn(image) for image in images])
""")
    assert out == ["4", "[1,", "1]"]


def test_gradient_gains_stops_while_threads_paint_with_it():
    out = run("""
gradient = cairo.LinearGradient(0, 0, 256, 0)
gradient.add_color_stop_rgb(0, 1, 0, 0)
growing = [2, 2]
def grow(side):
    for i in range(2000):
        gradient.add_color_stop_rgba(i / 2000, side, i / 2000, 1, 1)
    growing.pop()
def paint():
    ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 256, 64))
    ctx.set_source(gradient)
    while growing:
        ctx.paint()
start_together(lambda: grow(0), lambda: grow(1), *[paint] * 7)
print(len(gradient.get_color_stops_rgba()))
""")
    assert out == ["4001"]


def test_mesh_gains_patches_while_threads_paint_with_it():
    # Two builders may interleave their patches, which cairo reports as a
    # misuse that sticks; nothing else may go wrong.
    out = run("""
mesh = cairo.MeshPattern()
building = [2, 2]
statuses = set()
def build(offset):
    try:
        for i in range(300):
            mesh.begin_patch()
            mesh.move_to(offset + i % 8, 0)
            mesh.line_to(offset + i % 8 + 8, 0)
            mesh.line_to(offset + i % 8 + 8, 8)
            for corner in range(4):
                mesh.set_corner_color_rgba(corner, 0, 1, 0, 1)
            mesh.end_patch()
    except cairo.Error as e:
        statuses.add(e.status)
    building.pop()
def paint():
    while building:
        ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 32, 16))
        try:
            ctx.set_source(mesh)
            ctx.paint()
            if mesh.get_patch_count() > 600:
                statuses.add("too many patches")
        except cairo.Error as e:
            statuses.add(e.status)
start_together(lambda: build(0), lambda: build(16), *[paint] * 6)
print(statuses <= {cairo.Status.INVALID_MESH_CONSTRUCTION})
try:
    print(mesh.get_patch_count() <= 600)
except cairo.Error as e:
    print(e.status == cairo.Status.INVALID_MESH_CONSTRUCTION)
""")
    assert out == ["True", "True"]


def test_one_raster_source_called_back_from_threads_painting_with_it():
    # Painters share the pattern, replayers copies of it inside recordings,
    # which call back unserialised by the pattern; one thread keeps
    # replacing the callables. Every paint shows the cached image.
    out = run("""
SIZE = 16
cached = cairo.ImageSurface(cairo.Format.ARGB32, SIZE, SIZE)
c = cairo.Context(cached)
c.set_source_rgb(1, 0, 0)
c.paint()
del c
threads_seen = set()
# Instances, whose reference counts the free-threaded interpreter keeps
# exactly (module-level functions are counted lazily).
class Acquire:
    def __call__(self, target, area):
        threads_seen.add(threading.get_ident())
        return cached
class Release:
    def __call__(self, surface):
        if surface != cached:
            bad.append("released another surface")
acquire, release = Acquire(), Release()
counts = sys.getrefcount(acquire), sys.getrefcount(release), sys.getrefcount(cached)
pattern = cairo.RasterSourcePattern(cairo.Content.COLOR_ALPHA, SIZE, SIZE)
pattern.set_acquire(acquire, release)
recordings = []
for _ in range(3):
    recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
    ctx = cairo.Context(recording)
    ctx.set_source(pattern)
    ctx.paint()
    recordings.append(recording)
del ctx, recording
bad = []
RED = bytes(cached.get_data()[:4])
def check(target):
    target.flush()
    if bytes(target.get_data()[:4]) != RED:
        bad.append(bytes(target.get_data()[:4]))
def painter():
    target = cairo.ImageSurface(cairo.Format.ARGB32, SIZE, SIZE)
    ctx = cairo.Context(target)
    for _ in range(1000):
        ctx.set_source(pattern)
        ctx.paint()
        check(target)
def replayer(recording):
    def run():
        for _ in range(1000):
            target = cairo.ImageSurface(cairo.Format.ARGB32, SIZE, SIZE)
            ctx = cairo.Context(target)
            ctx.set_source_surface(recording)
            ctx.paint()
            check(target)
    return run
def replacer():
    for i in range(2000):
        pattern.set_acquire(acquire, release if i % 2 else None)
        if pattern.get_acquire()[0] is not acquire:
            bad.append("lost acquire")
start_together(*[painter] * 4, *[replayer(r) for r in recordings], replacer)
print(bad == [] or bad[:3], len(threads_seen) > 1)
del pattern, recordings, painter, replayer, replacer
gc.collect()
print((sys.getrefcount(acquire), sys.getrefcount(release), sys.getrefcount(cached)) == counts)
""")
    assert out == ["True", "True", "True"]


def test_a_raster_source_returning_an_image_another_thread_holds():
    # The callback may only try for an image whose lock comes before one the
    # drawing holds (hashes are addresses, which pick the locks): it raises
    # once cairo returns, instead of succeeding with cleared pixels.
    out = run("""
pattern, target, ctx = raster_drawing()
held = max(lock_index(o) for o in (pattern, target, ctx))
image = image_where(lambda index: index < held)
pattern.set_acquire(lambda target, extents: image, None)
writing, written = threading.Event(), threading.Event()
class SlowStream:
    def write(self, data):
        # The empty probe comes before the image is held.
        if data:
            writing.set()
            written.wait(10)
outcome = []
def paint():
    writing.wait(30)
    try:
        ctx.paint()
        outcome.append("painted")
    except RuntimeError as e:
        outcome.append("another thread" in str(e))
    written.set()
start_together(lambda: image.write_to_png(SlowStream()), paint)
# Once the image is free, the same drawing delivers it.
ctx.paint()
print(*outcome, held > 0)
""")
    assert out == ["True", "True"]
