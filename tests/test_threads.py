"""Objects shared between threads, and calls in orders that used to crash.

Each scenario runs in a fresh interpreter, so that a crash fails its test
only, and is bounded in time. Sharing an object may give results in any
order of the calls; the process must survive, and every result must be one
that some order could give.
"""

import math

import pytest

import cairo
from isolated import run_isolated
from native import loading_consumer

PRELUDE = """
import gc, io, random, re, sys, threading, time, warnings
import cairo

def start_together(*targets):
    barrier = threading.Barrier(len(targets))
    def run(target):
        barrier.wait()
        target()
    threads = [threading.Thread(target=run, args=(t,)) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
        assert not t.is_alive(), "a thread did not finish"

def long_path(ctx, segments=3000):
    r = random.Random(1)
    ctx.move_to(0, 0)
    for _ in range(segments):
        ctx.line_to(r.uniform(0, 300), r.uniform(0, 300))

def finished(surface):
    try:
        cairo.Context(surface)
    except cairo.Error as e:
        return e.status == cairo.Status.SURFACE_FINISHED
    return False
"""


def run(code):
    return run_isolated(PRELUDE + code, timeout=120).split()


# --- one surface life ----------------------------------------------------------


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


@pytest.mark.parametrize("make, borrowed", [
    ("base.create_similar_image(cairo.Format.ARGB32, 40, 40)", False),
    ("cairo.ImageSurface.create_for_data(buffer, cairo.Format.ARGB32, 40, 40)", True),
    ("cairo.ImageSurface(cairo.Format.ARGB32, 40, 40)", False),
], ids=["cairo-pixels", "python-buffer", "own-pixels"])
def test_sub_surface_keeps_its_parents_pixels_after_finish(make, borrowed):
    out = run(f"""
base = cairo.ImageSurface(cairo.Format.ARGB32, 1, 1)
buffer = bytearray(40 * 160)
parent = {make}
paint = cairo.Context(parent)
paint.set_source_rgb(0, 0, 1)
paint.paint()
del paint
sub = parent.create_for_rectangle(10, 10, 20, 20)
nested = sub.create_for_rectangle(5, 5, 10, 10)
parent.finish()
try:
    buffer.append(0)
    resizable = True
except BufferError:
    resizable = False
junk = [bytearray(40 * 160) for _ in range(50)]
target = cairo.ImageSurface(cairo.Format.ARGB32, 20, 20)
ctx = cairo.Context(target)
for source in (sub, nested):
    ctx.set_source_surface(source)
    ctx.paint()
    target.flush()
    print(bytes(target.get_data()[:4]).hex())
del ctx, source, sub, nested
gc.collect()
print(resizable, finished(parent))
""")
    blue = (0xFF0000FF).to_bytes(4, "little").hex()
    # A borrowed buffer stays locked while sub-surfaces read it.
    assert out == [blue, blue, str(not borrowed), "True"]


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


def test_threads_wrap_a_group_target_for_the_first_time():
    out = run("""
for _ in range(100):
    ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 16, 16))
    ctx.push_group()
    views = []
    def wrap():
        target = ctx.get_group_target()
        views.append(len(target.get_data()))
    start_together(*[wrap] * 8)
    assert views == [16 * 64] * 8, views
    ctx.pop_group()
print("ok")
""")
    assert out == ["ok"]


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


# --- shared objects ------------------------------------------------------------


def test_dashes_read_while_another_thread_sets_longer_ones():
    out = run("""
ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 1, 1))
bad = []
def setter():
    for k in range(1, 3000):
        n = k % 97 + 1
        ctx.set_dash([float(n)] * n)
def getter():
    for _ in range(3000):
        dashes, offset = ctx.get_dash()
        if dashes and any(d != len(dashes) for d in dashes):
            bad.append(dashes)
start_together(setter, getter, getter)
print("ok", len(bad))
""")
    assert out == ["ok", "0"]


def test_held_objects_are_referenced_before_another_thread_replaces_them():
    out = run("""
ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 8, 8))
pattern = cairo.SurfacePattern(cairo.ImageSurface(cairo.Format.ARGB32, 2, 2))
seen = set()
def replace():
    for i in range(3000):
        ctx.set_source(cairo.LinearGradient(0, 0, i, 1))
        ctx.push_group()
        ctx.pop_group_to_source()
def read():
    for _ in range(3000):
        seen.add(type(ctx.get_source()).__name__)
        seen.add(type(ctx.get_target()).__name__)
        seen.add(type(ctx.get_group_target()).__name__)
        seen.add(type(pattern.get_surface()).__name__)
start_together(replace, read, read)
print(seen <= {"ImageSurface", "LinearGradient", "SurfacePattern", "SolidPattern"})
""")
    assert out == ["True"]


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


def test_one_context_from_eight_threads():
    out = run("""
errors = set()
for round in range(6):
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 64, 64)
    ctx = cairo.Context(surface)
    def work(seed):
        r = random.Random(seed)
        for _ in range(400):
            try:
                op = r.randrange(10)
                if op == 0:
                    ctx.save(); ctx.rectangle(1, 1, 30, 30); ctx.clip(); ctx.restore()
                elif op == 1:
                    ctx.push_group(); ctx.paint(); ctx.pop_group_to_source()
                elif op == 2:
                    ctx.set_source(cairo.RadialGradient(5, 5, 1, 9, 9, 20))
                elif op == 3:
                    ctx.set_source_rgba(r.random(), 0, 1, 0.5)
                elif op == 4:
                    ctx.move_to(0, 0); ctx.line_to(60, 60); ctx.stroke()
                elif op == 5:
                    ctx.rectangle(0, 0, 10, 10); ctx.fill()
                elif op == 6:
                    ctx.copy_path(); ctx.get_current_point(); ctx.fill_extents()
                elif op == 7:
                    ctx.set_dash([1, 2]); ctx.get_dash(); ctx.set_line_width(2)
                elif op == 8:
                    ctx.get_source(); ctx.get_group_target().get_data()
                else:
                    ctx.translate(1, 1); ctx.identity_matrix(); ctx.copy_clip_rectangle_list()
            except cairo.Error as e:
                errors.add(int(e.status))
    start_together(*[lambda s=s: work(round * 8 + s) for s in range(8)])
# Unmatched restores and pops from interleaved threads put the context in
# error, and cairo then hands out its out-of-memory surface for its targets;
# a clip made under another thread's translation may not be rectangles.
print("ok", errors <= {int(cairo.Status.INVALID_RESTORE), int(cairo.Status.INVALID_POP_GROUP),
                      int(cairo.Status.NO_MEMORY), int(cairo.Status.CLIP_NOT_REPRESENTABLE)})
""")
    assert out == ["ok", "True"]


def test_one_path_iterator_shared():
    out = run("""
ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 1, 1))
for i in range(5000):
    ctx.line_to(i, i % 2)
it = iter(ctx.copy_path())
got = []
def drain():
    got.extend(x for _, (x, _y) in it)
start_together(*[drain] * 8)
print(sorted(got) == [float(i) for i in range(5000)])
""")
    assert out == ["True"]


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


def test_threads_drawing_text_with_shared_fonts():
    out = run("""
face = cairo.ToyFontFace("DejaVu Sans")
options = cairo.FontOptions()
options.set_antialias(cairo.Antialias.GRAY)
font = cairo.ScaledFont(face, cairo.Matrix(14, 0, 0, 14), cairo.Matrix(), options)

def draw(i):
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 160, 40)
    ctx = cairo.Context(surface)
    if i % 2:
        ctx.set_scaled_font(font)
    else:
        ctx.set_font_face(face)
        ctx.set_font_size(14)
        ctx.set_font_options(options)
    text = f"label {i % 3} naïve"
    ctx.move_to(4, 28)
    ctx.show_text(text)
    glyphs, clusters, flags = font.text_to_glyphs(4, 28, text, True)
    ctx.show_text_glyphs(text, glyphs, clusters, flags)
    surface.flush()
    return bytes(surface.get_data()), ctx.text_extents(text), font.text_extents(text)

alone = [draw(i) for i in range(8)]
together = [None] * 8
def work(i):
    for _ in range(20):
        together[i] = draw(i)
start_together(*[lambda i=i: work(i) for i in range(8)])
print(together == alone)
""")
    assert out == ["True"]
def test_contexts_on_one_target_made_saved_and_dropped_by_threads():
    # cairo links every state of a context into its target; making,
    # saving, restoring and dropping contexts of one target on several
    # threads changed that list at once, and later frees reached memory
    # that other images had taken over.
    out = run("""
shared = cairo.ImageSurface(cairo.Format.RGB24, 12, 7)
def work():
    mine = cairo.ImageSurface(cairo.Format.RGB24, 12, 7)
    kept = cairo.Context(shared)
    for _ in range(300):
        # Pixels cairo allocates itself, freed with the last context.
        ctx = cairo.Context(mine.create_similar_image(cairo.Format.ARGB32, 8, 8))
        other = cairo.Context(shared)
        other.save()
        kept.save()
        other.restore()
        kept.restore()
        del other
start_together(*[work] * 8)
ctx = cairo.Context(shared)
ctx.set_source_rgb(1, 0, 0)
ctx.paint()
print(bytes(shared.get_data()[:4]).hex())
""")
    assert out == ["0000ffff"]


# --- fonts shared between threads ------------------------------------------------


def test_one_face_scaled_font_and_options_measure_alike_from_eight_threads():
    out = run("""
face = cairo.ToyFontFace("sans", cairo.FontSlant.ITALIC)
options = cairo.FontOptions()
options.set_hint_metrics(cairo.HintMetrics.OFF)
font = cairo.ScaledFont(face, cairo.Matrix(14, 0, 0, 14, 0, 0), cairo.Matrix(), options)
texts = ["naïve café", "e\u0301t\u00e9", "WWW iii", "日本語", "x" * 300]

def measure():
    found = []
    for size in (9, 14, 31):
        other = cairo.ScaledFont(face, cairo.Matrix(size, 0, 0, size, 0, 0), cairo.Matrix(), options)
        found.append((other.extents(), other.get_font_options() == options))
    for text in texts:
        glyphs, clusters, flags = font.text_to_glyphs(1, 2, text)
        found.append((font.text_extents(text), glyphs, clusters, int(flags),
                      font.glyph_extents(glyphs), font.text_to_glyphs(0, 0, text, False)))
    found.append((font.extents(), font.get_font_face() == face, face.get_family(),
                  face.get_slant(), options.get_hint_metrics(), options.copy() == options,
                  options.hash(), font.get_scale_matrix()))
    return found

expected = measure()
results = []
def work():
    for _ in range(100):
        results.append(measure() == expected)
start_together(*[work] * 8)
print(len(results), all(results))
""")
    assert out == ["800", "True"]


def test_font_options_changed_while_others_read_merge_and_copy_them():
    out = run("""
shared = cairo.FontOptions()
face = cairo.ToyFontFace("sans")
done = []
def change(seed):
    r = random.Random(seed)
    for i in range(20000):
        op = r.randrange(6)
        if op == 0:
            shared.set_antialias(r.randrange(7))
        elif op == 1:
            shared.set_variations(r.choice([None, "wght=200", "w", "wdth=50, wght=1"]))
        elif op == 2:
            shared.set_custom_palette_color(r.randrange(4), 1, 0, 0, 1)
        elif op == 3:
            shared.set_color_palette(r.randrange(3))
        elif op == 4:
            shared.merge(shared.copy())
        else:
            shared.set_hint_style(r.randrange(5))
    done.append(1)
def read():
    mine = cairo.FontOptions()
    while len(done) < 2:
        mine.merge(shared)
        copy = shared.copy()
        copy == shared
        shared.equal(mine)
        shared.hash()
        shared.get_variations()
        shared.get_antialias()
        try:
            shared.get_custom_palette_color(1)
        except cairo.Error as e:
            assert e.status == cairo.Status.INVALID_INDEX
        font = cairo.ScaledFont(face, cairo.Matrix(10, 0, 0, 10, 0, 0), cairo.Matrix(), shared)
        font.text_extents("ab")
        font.get_font_options()
        mine.set_variations(None)
start_together(lambda: change(1), lambda: change(2), *[read] * 6)
print("ok", shared.copy() == shared)
""")
    assert out == ["ok", "True"]


# --- documents -----------------------------------------------------------------


@pytest.mark.parametrize("end", ["surface.finish()", "del ctx, surface"])
@pytest.mark.parametrize("kind", ["PDFSurface", "PSSurface", "SVGSurface"])
def test_documents_written_on_worker_threads(kind, end):
    out = run(f"""
import pypdf
outputs = [io.BytesIO() for _ in range(6)]
def write(out, pages):
    surface = cairo.{kind}(out, 200, 200)
    ctx = cairo.Context(surface)
    for page in range(pages):
        ctx.set_line_width(2)
        long_path(ctx, 500)
        ctx.stroke()
        ctx.show_page()
    {end}
start_together(*[lambda out=out, n=n: write(out, n + 1) for n, out in enumerate(outputs)])
if "{kind}" == "PDFSurface":
    print("ok", [len(pypdf.PdfReader(out).pages) for out in outputs])
elif "{kind}" == "PSSurface":
    print("ok", [out.getvalue().count(b"%%Page: ") for out in outputs])
else:
    print("ok", [out.getvalue().rstrip().endswith(b"</svg>") for out in outputs])
""")
    expected = {
        "PDFSurface": "[1, 2, 3, 4, 5, 6]",
        "PSSurface": "[1, 2, 3, 4, 5, 6]",
        "SVGSurface": "[True, True, True, True, True, True]",
    }[kind]
    assert " ".join(out) == "ok " + expected


def test_document_drawn_on_from_threads_while_another_finishes_it():
    out = run("""
import pypdf
outcomes = set()
for _ in range(5):
    out = io.BytesIO()
    surface = cairo.PDFSurface(out, 300, 300)
    drawn = threading.Event()
    def draw():
        ctx = cairo.Context(surface)
        for _ in range(20):
            try:
                long_path(ctx, 200)
                ctx.stroke()
                surface.set_page_label("page")
                surface.add_outline(0, "entry", "page=1", 0)
                outcomes.add("drawn")
            except cairo.Error as e:
                assert e.status == cairo.Status.SURFACE_FINISHED, e
                outcomes.add("refused")
            drawn.set()
    def finish():
        drawn.wait()
        surface.finish()
    start_together(draw, draw, draw, finish)
    assert finished(surface)
    assert len(pypdf.PdfReader(io.BytesIO(out.getvalue())).pages) == 1
print("ok", outcomes <= {"drawn", "refused"})
""")
    assert out == ["ok", "True"]
def test_one_region_mutated_while_others_query_and_combine_it():
    out = run("""
R = cairo.RectangleInt
shared = cairo.Region(R(0, 0, 50, 50))
other = cairo.Region([R(10, 10, 30, 30), R(60, 0, 20, 90)])
done = []
def box(r):
    x, y = r.randrange(100), r.randrange(100)
    return R(x, y, r.randint(1, 100 - x), r.randint(1, 100 - y))
def mutate(seed, own_other):
    # Only the thread that owns other translates and combines with it, so
    # every rectangle stays within 20 of the square boxes are drawn from.
    r = random.Random(seed)
    for _ in range(20000):
        op = r.randrange(7 if own_other else 4)
        if op == 0:
            shared.union(box(r))
        elif op == 1:
            shared.subtract(box(r))
        elif op == 2:
            shared.xor(box(r))
        elif op == 3:
            shared.xor(shared)
            shared.union(box(r))
        elif op == 4:
            shared.intersect(other)
            shared.union(other)
        elif op == 5:
            # Either order of the two regions; neither may deadlock.
            other.union(shared) if r.random() < 0.5 else shared.union(other)
            other.intersect(R(0, 0, 100, 100))
        else:
            dx, dy = r.randint(-10, 10), r.randint(-10, 10)
            shared.translate(dx, dy)
            shared.translate(-dx, -dy)
    done.append(1)
bad = []
def query():
    mine = cairo.Region()
    while len(done) < 2:
        n = shared.num_rectangles()
        for i in (0, n // 2, n - 1, n + 1, -1):
            try:
                rect = shared.get_rectangle(i)
            except ValueError as e:
                if str(e) not in ("index is to big for the region",
                                  "index must be a positive number"):
                    bad.append(str(e))
                continue
            if not (-20 <= rect.x and rect.x + rect.width <= 120 and rect.width > 0
                    and -20 <= rect.y and rect.y + rect.height <= 120 and rect.height > 0):
                bad.append(repr(rect))
        shared.contains_point(5, 5)
        shared.contains_rectangle(R(0, 0, 10, 10))
        shared.get_extents()
        shared.is_empty()
        copy = shared.copy()
        shared == copy
        shared.equal(other)
        mine.union(shared)
        mine.xor(other)
        mine.intersect(R(-20, -20, 140, 140))
start_together(lambda: mutate(1, True), lambda: mutate(2, False), *[query] * 6)
e = shared.get_extents()
print("ok", bad, shared == shared.copy(), -10 <= e.x and e.x + e.width <= 110)
""")
    assert out == ["ok", "[]", "True", "True"]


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


# --- callbacks that come back --------------------------------------------------


def test_a_write_callback_using_its_own_surface_is_refused():
    out = run("""
image = cairo.ImageSurface(cairo.Format.ARGB32, 64, 64)
other = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
messages = set()
class Meddler:
    def write(self, data):
        try:
            image.flush()
        except RuntimeError as e:
            messages.add(str(e))
        # Objects this thread does not hold are fine.
        cairo.Context(other).paint()
image.write_to_png(Meddler())
other.flush()
print(len(messages), bytes(other.get_data()[:4]).hex())
""")
    assert out == ["1", "000000ff"]


def test_callbacks_never_deadlock_with_another_thread():
    # One thread writes A while its callback draws on B; the other paints A
    # onto B. Each holds one and may want the other: no thread waits out of
    # order, so both finish, a callback at worst being refused.
    out = run("""
a = cairo.ImageSurface(cairo.Format.ARGB32, 128, 128)
b = cairo.ImageSurface(cairo.Format.ARGB32, 128, 128)
refused = []
class DrawsOnB:
    def write(self, data):
        try:
            cairo.Context(b).paint()
        except RuntimeError:
            refused.append(1)
def write_a():
    for _ in range(20):
        a.write_to_png(DrawsOnB())
def paint_a_on_b():
    ctx = cairo.Context(b)
    ctx.set_source_surface(a)
    for _ in range(200):
        ctx.paint()
start_together(write_a, paint_a_on_b)
print("ok")
""")
    assert out == ["ok"]


# --- input faults --------------------------------------------------------------


@pytest.mark.parametrize("mark", ["mark_dirty()", "mark_dirty_rectangle(0, 0, 2, 2)"])
def test_mark_dirty_on_an_image_read_from_png(tmp_path, mark):
    source = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
    cairo.Context(source).paint()
    source.write_to_png(str(tmp_path / "a.png"))
    image = cairo.ImageSurface.create_from_png(str(tmp_path / "a.png"))
    image.get_data()[:4] = b"\x00\x00\xff\xff"
    assert eval("image." + mark) is None
    target = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
    ctx = cairo.Context(target)
    ctx.set_source_surface(image)
    ctx.paint()
    target.flush()
    assert bytes(target.get_data()[:4]) == b"\x00\x00\xff\xff"


@pytest.mark.parametrize("rectangle", [
    (-1, 0, 5, 5), (0, -3, 5, 5), (8, 0, 5, 5), (0, 0, 11, 10), (0, 0, 10, 11),
    (0, 0, 10, 100), (math.nan, 0, 1, 1), (0, 0, math.inf, 1), (11, 11, 0, 0),
])
def test_sub_surface_reaching_outside_its_image_is_refused(rectangle):
    parent = cairo.ImageSurface(cairo.Format.ARGB32, 10, 10)
    with pytest.raises(cairo.Error) as info:
        parent.create_for_rectangle(*rectangle)
    assert info.value.status == cairo.Status.INVALID_SIZE


def test_sub_surfaces_inside_their_parent_draw_where_they_did():
    parent = cairo.ImageSurface(cairo.Format.ARGB32, 10, 10)
    whole = parent.create_for_rectangle(0, 0, 10, 10)
    corner = parent.create_for_rectangle(6, 6, 4, 4)
    inner = corner.create_for_rectangle(2, 2, 2, 2)
    empty = parent.create_for_rectangle(10, 10, 0, 0)
    cairo.Context(inner).paint()
    cairo.Context(empty).paint()
    parent.flush()
    # The alpha byte of each pixel.
    rows = [parent.get_data()[y * 40 + 3:(y + 1) * 40:4].tolist() for y in range(10)]
    assert [row.index(255) if 255 in row else None for row in rows] == [None] * 8 + [8, 8]
    assert whole.get_content() == cairo.Content.COLOR_ALPHA
    # Nested rectangles are bounded by the sub-surface they are made of.
    with pytest.raises(cairo.Error):
        corner.create_for_rectangle(2, 2, 3, 2)
    # Device offsets move the rectangle as cairo moves it.
    parent.set_device_offset(-5, -5)
    parent.create_for_rectangle(5, 5, 5, 5)
    with pytest.raises(cairo.Error):
        parent.create_for_rectangle(0, 0, 5, 5)


@pytest.mark.parametrize("scale", [
    (math.inf, 1), (1, -math.inf), (math.nan, 1), (1, math.nan), (5e-324, 1), (1, 1e-310),
    (0, 1),
])
def test_device_scales_cairo_cannot_paint_with_are_refused(scale):
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
    with pytest.raises(cairo.Error) as info:
        surface.set_device_scale(*scale)
    assert info.value.status == cairo.Status.INVALID_MATRIX
    assert surface.get_device_scale() == (1.0, 1.0)
    target = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 4, 4))
    target.set_source_surface(surface)
    target.paint()


# --- devices, script and tee surfaces ---------------------------------------------


def test_one_script_device_written_by_several_threads_script_surfaces():
    out = run("""
buffer = io.BytesIO()
device = cairo.ScriptDevice(buffer)
shared = cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 50, 50)
def writer(n):
    def work():
        own = cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 50, 50)
        for surface in (own, shared):
            ctx = cairo.Context(surface)
            for i in range(40):
                ctx.rectangle(i, n, 3, 3)
                ctx.fill()
        device.write_comment(f"thread {n}")
        device.flush()
        device.set_mode(cairo.ScriptMode.ASCII)
    return work
start_together(*[writer(n) for n in range(6)])
del shared
device.finish()
text = buffer.getvalue().decode()
# cairo may start a comment after an unfinished line.
comments = [int(n) for n in re.findall(r"% thread (\\d+)\\n", text)]
print(text.count(" rectangle"), sorted(comments) == list(range(6)))
""")
    assert out == ["480", "True"]


def test_one_tee_drawn_on_while_others_change_its_replicas_and_draw_on_one():
    out = run("""
size = 40
def image():
    return cairo.ImageSurface(cairo.Format.ARGB32, size, size)
primary, fixed = image(), image()
tee = cairo.TeeSurface(primary)
tee.add(fixed)
script = cairo.ScriptSurface(cairo.ScriptDevice(io.BytesIO()), cairo.Content.COLOR_ALPHA, size, size)
tee.add(script)
def draw_on_tee():
    ctx = cairo.Context(tee)
    for _ in range(60):
        long_path(ctx, 200)
        ctx.stroke()
def change_replicas():
    spares = [image(), cairo.TeeSurface(image()), image()]
    for _ in range(60):
        for spare in spares:
            tee.add(spare)
        tee.index(1).flush()
        for spare in spares:
            tee.remove(spare)
def draw_on_replica():
    ctx = cairo.Context(fixed)
    for _ in range(60):
        ctx.paint_with_alpha(0.1)
def use_tee_as_source():
    ctx = cairo.Context(image())
    for _ in range(60):
        ctx.set_source_surface(tee)
        ctx.paint()
start_together(draw_on_tee, draw_on_tee, change_replicas, draw_on_replica, use_tee_as_source)
ctx = cairo.Context(tee)
ctx.set_source_rgb(0, 1, 0)
ctx.paint()
print(bytes(primary.get_data()) == bytes(fixed.get_data()), tee.index(2) == script)
""")
    assert out == ["True", "True"]


def test_a_device_acquired_by_one_thread_while_another_draws_through_it():
    # The first thread acquires the device, then draws on a script surface
    # of it; meanwhile the second draws on that surface (cairo waits for the
    # device inside the drawing). Both end.
    out = run("""
device = cairo.ScriptDevice(io.BytesIO())
image = cairo.ImageSurface(cairo.Format.ARGB32, 30, 30)
surfaces = [cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 30, 30),
            cairo.ScriptSurface.create_for_target(device, image)]
tee = cairo.TeeSurface(cairo.ImageSurface(cairo.Format.ARGB32, 30, 30))
tee.add(surfaces[0])
done = []
def acquirer():
    for _ in range(30):
        device.acquire()
        time.sleep(0.001)
        for surface in surfaces + [tee]:
            cairo.Context(surface).paint()
        device.release()
    done.append("acquirer")
def drawer(surface):
    def work():
        ctx = cairo.Context(surface)
        for _ in range(100):
            ctx.paint()
        surface.flush()
        done.append("drawer")
    return work
def finisher():
    for _ in range(30):
        s = cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 5, 5)
        cairo.Context(s).paint()
        s.show_page()
        s.finish()
    done.append("finisher")
start_together(acquirer, drawer(surfaces[0]), drawer(surfaces[1]), drawer(tee), finisher)
device.finish()
print(sorted(done))
""")
    assert out == ["['acquirer',", "'drawer',", "'drawer',", "'drawer',", "'finisher']"]


def test_a_callback_meeting_a_device_acquired_elsewhere_is_refused():
    out = run("""
held = cairo.ScriptDevice(io.BytesIO())
held_surface = cairo.ScriptSurface(held, cairo.Content.COLOR_ALPHA, 10, 10)
acquired, finished = threading.Event(), threading.Event()
refused = []
class Meddler:
    # Meddles only with writes from inside drawings, which hold objects.
    active = False
    def write(self, data):
        if not self.active:
            return
        for call in (held.acquire, lambda: cairo.Context(held_surface).paint(), held.flush):
            try:
                call()
            except RuntimeError as e:
                refused.append("another thread" in str(e))
def holder():
    held.acquire()
    acquired.set()
    finished.wait(30)
    held.release()
def writer():
    acquired.wait(30)
    meddler = Meddler()
    device = cairo.ScriptDevice(meddler)
    meddler.active = True
    ctx = cairo.Context(cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 10, 10))
    ctx.paint()
    device.flush()
    # Unheld, as when the surface goes, the write could wait its turn and
    # acquire the device for good.
    meddler.active = False
    finished.set()
start_together(holder, writer)
cairo.Context(held_surface).paint()
held.finish()
print(len(refused) >= 3, all(refused))
""")
    assert out == ["True", "True"]


def test_x_surfaces_drawn_on_resized_and_queried_from_threads(consumer_path, x_display):
    out = run(f"""
{loading_consumer(consumer_path)}consumer.x_open({x_display!r})
surfaces = {{kind: consumer.x_surface(kind, 32, 32) for kind in ("xcb", "xlib")}}
shared = {{kind: cairo.Context(s) for kind, s in surfaces.items()}}
for ctx in shared.values():
    ctx.set_source_rgb(0, 0, 0)
    ctx.paint()
    ctx.set_source_rgb(1, 0, 0)

def band(kind, row, own):
    def work():
        ctx = cairo.Context(surfaces[kind]) if own else shared[kind]
        if own:
            ctx.set_source_rgb(1, 0, 0)
        for _ in range(40):
            ctx.rectangle(0, row * 4, 32, 4)
            ctx.fill()
    return work

def resize():
    for _ in range(300):
        surfaces["xcb"].set_size(32, 32)

def query():
    for _ in range(300):
        s = surfaces["xlib"]
        assert (s.get_width(), s.get_height(), s.get_depth()) == (32, 32, 24)

workers = [band(kind, row, own) for kind in surfaces for row, own in
           ((0, True), (1, True), (2, False), (3, False))]
start_together(*workers, resize, query)
for kind, s in surfaces.items():
    rows = consumer.x_read(s, 32, 32).get_data().cast("I")
    print(kind, all((rows[y * 32 + x] & 0xFFFFFF) == (0xFF0000 if y < 16 else 0)
                    for y in range(32) for x in range(32)))
consumer.x_close()
""")
    assert out == ["xcb", "True", "xlib", "True"]


def test_threads_hand_objects_over_through_the_native_table(consumer_path):
    out = run(f"""
{loading_consumer(consumer_path)}target = consumer.make("image_surface")
results = []

def work():
    seen = set()
    for _ in range(100):
        ctx, kept = consumer.handoff("context", "healthy", target)
        ctx.paint()
        error, lost = consumer.handoff("surface", "pending")
        seen.add((type(ctx).__name__, kept, type(error).__name__, lost))
        cairo.Context(target).paint()
    results.append(seen)

start_together(*[work] * 8)
print(len(results), all(s == {{("Context", 1, "RuntimeError", 0)}} for s in results))
""")
    assert out == ["8", "True"]


def test_a_callback_dropping_a_script_surface_of_a_device_acquired_elsewhere():
    # The drop cannot wait for the device inside the callback, where this
    # thread holds what the acquiring thread waits for: it is made later.
    out = run("""
first_buffer = io.BytesIO()
first = cairo.ScriptDevice(first_buffer)
doomed = []
ready, acquired, dropped = threading.Event(), threading.Event(), threading.Event()
class Dropper:
    active = False
    def write(self, data):
        if self.active and doomed:
            doomed.clear()
            dropped.set()
dropper = Dropper()
second = cairo.ScriptDevice(dropper)
shared = cairo.ScriptSurface(second, cairo.Content.COLOR_ALPHA, 10, 10)
def acquirer():
    ready.wait(30)
    first.acquire()
    acquired.set()
    dropped.wait(30)
    cairo.Context(shared).paint()
    first.release()
def drawer():
    # Made on this thread, so that the last reference goes here.
    doomed.append(cairo.ScriptSurface(first, cairo.Content.COLOR_ALPHA, 10, 10))
    cairo.Context(doomed[0]).paint()
    ready.set()
    acquired.wait(30)
    dropper.active = True
    cairo.Context(shared).paint()
    dropper.active = False
start_together(acquirer, drawer)
cairo.Context(cairo.ScriptSurface(first, cairo.Content.COLOR_ALPHA, 5, 5)).paint()
first.finish()
second.finish()
print("ok", dropped.is_set(), first_buffer.getvalue().count(b"paint"))
""")
    assert out == ["ok", "True", "2"]


def test_a_script_device_and_surface_finished_while_others_draw_through_them():
    out = run("""
allowed = {"drawn", cairo.Status.SURFACE_FINISHED, cairo.Status.DEVICE_FINISHED}
seen = set()
for _ in range(10):
    device = cairo.ScriptDevice(io.BytesIO())
    image = cairo.ImageSurface(cairo.Format.ARGB32, 20, 20)
    surfaces = [cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 20, 20),
                cairo.ScriptSurface.create_for_target(device, image)]
    tee = cairo.TeeSurface(image)
    tee.add(surfaces[0])
    outcomes = set()
    def attempt(call):
        try:
            call()
            outcomes.add("drawn")
        except cairo.Error as e:
            outcomes.add(e.status)
    def drawer(surface):
        def work():
            for i in range(50):
                attempt(lambda: cairo.Context(surface).rectangle(i % 20, 0, 3, 3) or None)
                attempt(lambda: cairo.Context(surface).paint())
        return work
    def finisher():
        surfaces[0].finish()
        device.finish()
    def replayer():
        recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
        cairo.Context(recording).paint()
        for _ in range(10):
            attempt(lambda: device.from_recording_surface(recording))
    def reader():
        ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 20, 20))
        for _ in range(50):
            for source in (surfaces[1], tee):
                ctx.set_source_surface(source)
                attempt(ctx.paint)
    start_together(drawer(surfaces[0]), drawer(surfaces[1]), drawer(tee), finisher, replayer,
                   reader)
    seen |= outcomes
print(seen <= allowed, "drawn" in seen)
""")
    assert out == ["True", "True"]
