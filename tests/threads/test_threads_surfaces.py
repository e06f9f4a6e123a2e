"""Image surfaces shared between threads: finished while others draw on them,
write them or view their pixels, lending their buffers, carrying mime data.

Each scenario runs in a fresh interpreter (see support/threads.py).
"""

from threads import run


def test_finish_waits_for_a_stroke_on_another_thread():
    out = run("""
parent = cairo.ImageSurface(cairo.Format.ARGB32, 1, 1)
outcomes = set()
for _ in range(5):
    image = parent.create_similar_image(cairo.Format.ARGB32, 300, 300)
    ctx = cairo.Context(image)
    ctx.set_line_width(3)
    long_path(ctx)
    started = threading.Event()
    def stroke():
        started.set()
        try:
            ctx.stroke()
            outcomes.add("stroked")
        except cairo.Error as e:
            assert e.status == cairo.Status.SURFACE_FINISHED
            outcomes.add("refused")
    def finish():
        started.wait()
        time.sleep(0.002)
        image.finish()
    start_together(stroke, finish)
    assert finished(image)
print("ok", outcomes <= {"stroked", "refused"})
""")
    assert out == ["ok", "True"]


def test_finish_waits_for_png_output_to_a_slow_file():
    out = run("""
import os

class Slow:
    def __init__(self):
        self.writing = threading.Event()
    def write(self, data):
        if data:
            self.writing.set()
        time.sleep(0.0002)

base = cairo.ImageSurface(cairo.Format.ARGB32, 1, 1)
for _ in range(5):
    image = base.create_similar_image(cairo.Format.RGB24, 400, 400)
    view = image.get_data()
    view[:] = os.urandom(len(view))
    del view
    image.mark_dirty()
    sink = Slow()
    def finish():
        sink.writing.wait()
        image.finish()
    start_together(lambda: image.write_to_png(sink), finish)
    assert finished(image)
print("ok")
""")
    assert out == ["ok"]


def test_several_threads_finish_one_image():
    out = run("""
base = cairo.ImageSurface(cairo.Format.ARGB32, 1, 1)
png = io.BytesIO()
base.create_similar_image(cairo.Format.ARGB32, 64, 64).write_to_png(png)
results = []
images = []
for round in range(600):
    if round % 2:
        images.append(base.create_similar_image(cairo.Format.ARGB32, 64, 64))
    else:
        png.seek(0)
        images.append(cairo.ImageSurface.create_from_png(png))
barrier = threading.Barrier(8)
def finish_all():
    for image in images:
        barrier.wait()
        results.append(image.finish())
start_together(*[finish_all] * 8)
print("ok", set(results), all(finished(image) for image in images))
""")
    assert out == ["ok", "{None}", "True"]


def test_finish_of_a_borrowed_buffer_races_views():
    # A view taken as finish lets the buffer go must still hold it.
    out = run("""
warnings.simplefilter("ignore", DeprecationWarning)
buffers = [bytearray(64 * 256) for _ in range(400)]
images = [cairo.ImageSurface.create_for_data(b, cairo.Format.ARGB32, 64, 64) for b in buffers]
views = []
barrier = threading.Barrier(3)
def take():
    for i, image in enumerate(images):
        barrier.wait()
        for _ in range(3):
            view = image.get_data()
            if len(view):
                views.append((i, view))
def finish():
    for image in images:
        barrier.wait()
        image.finish()
start_together(take, take, finish)
released = 0
for i, view in views:
    try:
        buffers[i].append(0)
        released += 1
    except BufferError:
        view[0] = 7
del view, views
for b in buffers:
    b.append(0)
print("ok", released)
""")
    assert out == ["ok", "0"]


def test_threads_lend_one_buffer_to_many_images():
    # The buffer's export count must stay exact: a lost count would let the
    # bytearray be resized under a live image.
    out = run("""
buffer = bytearray(16 * 64)
keep = cairo.ImageSurface.create_for_data(buffer, cairo.Format.ARGB32, 16, 16)
def lend():
    for _ in range(300):
        image = cairo.ImageSurface.create_for_data(buffer, cairo.Format.ARGB32, 16, 16)
        view = image.get_data()
        image.finish()
        del view, image
start_together(*[lend] * 8)
try:
    buffer.append(0)
    print("resized under a live image")
except BufferError:
    keep.finish()
    buffer.append(0)
    print("ok")
""")
    assert out == ["ok"]


def test_surface_finished_while_others_draw_view_write_and_wrap_it():
    out = run("""
warnings.simplefilter("ignore", DeprecationWarning)
base = cairo.ImageSurface(cairo.Format.ARGB32, 1, 1)
for _ in range(20):
    image = base.create_similar_image(cairo.Format.ARGB32, 128, 128)
    ctx = cairo.Context(image)
    def draw():
        for _ in range(30):
            try:
                ctx.rectangle(0, 0, 100, 100)
                ctx.fill()
            except cairo.Error:
                pass
    def view():
        for _ in range(30):
            data = image.get_data()
            if len(data):
                data[0] = 1
    def write():
        for _ in range(3):
            try:
                image.write_to_png(io.BytesIO())
            except cairo.Error:
                pass
    def wrap():
        for _ in range(30):
            try:
                target = ctx.get_target()
                target.get_data()
                cairo.Context(target).paint()
            except cairo.Error:
                pass
    start_together(draw, view, write, wrap, image.finish)
    gc.collect()
    assert finished(image)
print("ok")
""")
    assert out == ["ok"]


def test_mime_data_set_got_and_replaced_while_others_draw_from_the_surface():
    out = run("""
shared = cairo.ImageSurface(cairo.Format.ARGB32, 32, 32)
cairo.Context(shared).paint()
attached = [bytearray(b"%d" % i * 50) for i in range(8)] + [memoryview(b"view" * 9)]
before = [sys.getrefcount(d) for d in attached]
strays = []
def replace(seed):
    r = random.Random(seed)
    for _ in range(2000):
        kind = r.choice([cairo.MIME_TYPE_PNG, cairo.MIME_TYPE_URI])
        shared.set_mime_data(kind, r.choice(attached + [None]))
def get():
    for _ in range(2000):
        for kind in (cairo.MIME_TYPE_PNG, cairo.MIME_TYPE_URI):
            found = shared.get_mime_data(kind)
            if found is not None and not any(found is d for d in attached):
                strays.append(found)
def draw():
    target = cairo.ImageSurface(cairo.Format.ARGB32, 32, 32)
    ctx = cairo.Context(target)
    for _ in range(300):
        ctx.set_source_surface(shared)
        ctx.paint()
        assert shared.supports_mime_type(cairo.MIME_TYPE_PNG) is False
start_together(lambda: replace(1), lambda: replace(2), get, get, draw, draw)
del shared
gc.collect()
print(len(strays), [sys.getrefcount(d) for d in attached] == before)
# No export count was lost: every bytearray can be resized again.
for d in attached[:-1]:
    d.extend(b"!")
print("resized")
""")
    assert out == ["0", "True", "resized"]


def test_replicas_added_and_removed_while_others_draw_on_the_tee_replicas():
    # Whether the tee counts as finished is read from every replica.
    out = run("""
images = [cairo.ImageSurface(cairo.Format.ARGB32, 4, 4) for _ in range(3)]
tee = cairo.TeeSurface(images[0])
tee.add(images[1])
def change():
    for _ in range(2000):
        tee.add(images[2])
        tee.remove(images[2])
def draw(image):
    def run():
        for _ in range(2000):
            ctx = cairo.Context(image)
            ctx.paint()
            image.mark_dirty()
    return run
start_together(change, change, draw(images[1]), draw(images[2]))
ctx = cairo.Context(tee)
ctx.set_source_rgb(0, 0, 1)
ctx.paint()
images[1].flush()
print(images[1].get_data()[0], images[1].get_data()[3])
""")
    assert out == ["255", "255"]
