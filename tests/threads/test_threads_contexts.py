"""Contexts, their state, their paths and their targets, shared between threads.

Each scenario runs in a fresh interpreter (see support/threads.py).
"""

import pytest

from threads import run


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



# A device transform: its setter, the unchanged and the changed value, and
# the changed transform as a matrix.
@pytest.mark.parametrize(
    "setter, still, moved, transform",
    [
        ("set_device_offset", (0, 0), (8, 8), (1, 0, 0, 1, 8, 8)),
        ("set_device_scale", (1, 1), (2, 2), (2, 0, 0, 2, 0, 0)),
    ],
)
def test_device_transform_changed_while_other_threads_map_user_space(setter, still, moved,
                                                                     transform):
    out = run(f"""
image = cairo.ImageSurface(cairo.Format.A8, 16, 16)
device = cairo.Matrix(*{transform})
def either(x, y):
    return {{(x, y), device.transform_point(x, y)}}
ctx = cairo.Context(image)
bad = []
def change():
    for i in range(3000):
        image.{setter}(*({moved} if i % 2 else {still}))
    image.{setter}(*{still})
def map_and_fill():
    for _ in range(3000):
        ctx.identity_matrix()
        ctx.translate(4, 4)
        point = ctx.user_to_device(0, 0)
        if point not in either(4, 4):
            bad.append(point)
        ctx.rectangle(0, 0, 2, 2)
        ctx.fill()
def make_contexts():
    for _ in range(1000):
        point = cairo.Context(image).user_to_device(1, 1)
        if point not in either(1, 1):
            bad.append(point)
start_together(change, map_and_fill, make_contexts)
# Every square is drawn where one of the two transforms puts it.
def square(m):
    (x1, y1), (x2, y2) = m.transform_point(4, 4), m.transform_point(6, 6)
    return {{(x, y) for x in range(int(x1), int(x2)) for y in range(int(y1), int(y2))}}
data, stride = image.get_data(), image.get_stride()
inked = {{(x, y) for y in range(16) for x in range(16) if data[y * stride + x]}}
print("ok", bad[:3], bool(inked) and inked <= square(cairo.Matrix()) | square(device))
""")
    assert out == ["ok", "[]", "True"]


def test_a_short_fill_waits_for_its_target_while_another_thread_writes_it():
    # A short fill on an image keeps the interpreter's lock and takes no
    # lock that no thread has; one held by a thread whose write callback
    # is running is had, so the fill waits until the image is written.
    out = run("""
image = cairo.ImageSurface(cairo.Format.ARGB32, 64, 64)
ctx = cairo.Context(image)
writing = threading.Event()
events = []
class SlowFile:
    def write(self, data):
        # The empty write that checks the file comes before the image is held.
        if data and not writing.is_set():
            writing.set()
            time.sleep(0.3 * SLOWDOWN)
            events.append("written")
def write():
    image.write_to_png(SlowFile())
def fill():
    writing.wait()
    ctx.rectangle(1, 1, 2, 2)
    ctx.fill()
    events.append("filled")
start_together(write, fill)
print(*events)
""")
    assert out == ["written", "filled"]
