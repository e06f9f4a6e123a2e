"""Write callbacks that come back to objects another thread holds.

Each scenario runs in a fresh interpreter (see support/threads.py).
"""

import pytest

from threads import run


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


# What the callbacks below do: paint the image own, or note why they could not.
PAINT_OWN = """
outcome = []
def paint_own():
    try:
        c = cairo.Context(own)
        c.set_source_rgb(1, 0, 0)
        c.paint()
        outcome.append("painted")
    except RuntimeError as e:
        outcome.append(str(e))
"""


def test_a_callback_drawing_on_its_own_image_waits_out_a_shared_lock():
    # Locks are picked by address, so the image the callback makes may share
    # one with an unrelated surface another thread holds briefly, and come
    # before a lock the drawing holds. That is no cycle: the callback gets
    # the lock once the other thread lets go, and the image is painted.
    out = run(PAINT_OWN + """
pattern, target, ctx = raster_drawing()
held = max(lock_index(o) for o in (pattern, target, ctx))
other = image_where(lambda index: index < held)
own = image_where(lambda index: index == lock_index(other))
writing, trying = threading.Event(), threading.Event()
def acquire(target, extents):
    writing.wait(10)
    trying.set()
    paint_own()
    return own
pattern.set_acquire(acquire, None)
class BriefStream:
    def write(self, data):
        # The empty probe comes before the image is held.
        if data and not writing.is_set():
            writing.set()
            trying.wait(10)
            time.sleep(0.005)
start_together(lambda: other.write_to_png(BriefStream()), ctx.paint)
print(*outcome, bytes(target.get_data()[:4]).hex(), held > 0)
""")
    assert out == ["painted", "0000ffff", "True"]


def test_a_callback_gets_a_shared_lock_of_a_thread_waiting_for_the_drawing():
    # Another thread waits for the pattern this drawing holds; the image the
    # callback makes shares a lock with that thread's target. A thread that
    # waits holds nothing, so the callback gets it and no cycle forms.
    out = run(PAINT_OWN + """
pattern, target, ctx = raster_drawing()
waiting_target = image_where(lambda index: index < lock_index(pattern))
own = image_where(lambda index: index == lock_index(waiting_target))
waiting = cairo.Context(waiting_target)
waiting.set_source(pattern)
in_callback = threading.Event()
def acquire(target, extents):
    if not in_callback.is_set():
        in_callback.set()
        # Time for the other thread to wait for the pattern.
        time.sleep(0.2)
        paint_own()
    return own
pattern.set_acquire(acquire, None)
def wait_for_pattern():
    in_callback.wait(10)
    waiting.paint()
start_together(ctx.paint, wait_for_pattern)
print(*outcome, bytes(target.get_data()[:4]).hex(), bytes(waiting_target.get_data()[:4]).hex())
""")
    assert out == ["painted", "0000ffff", "0000ffff"]


@pytest.mark.parametrize("writes", [
    "cairo.PDFSurface(out, 10, 10).finish()",
    "cairo.ImageSurface(cairo.Format.ARGB32, 2, 2).write_to_png(out)",
    "cairo.ScriptSurface(cairo.ScriptDevice(out), cairo.Content.COLOR_ALPHA, 2, 2).finish()",
])
def test_a_file_object_stays_open_to_other_threads_while_its_write_runs(writes):
    # Writes are serialised without locking the file object itself: its
    # write may wait for another thread that changes it, and an attribute
    # store in write does not nest a lock on the object it runs under.
    out = run("""
class WaitsForChange:
    def __init__(self):
        self.seen = None
        self.writing = threading.Event()
    def write(self, data):
        if data and not self.writing.is_set():
            self.writing.set()
            deadline = time.monotonic() + 10
            while self.changed is None and time.monotonic() < deadline:
                pass
            self.seen = self.changed
        return len(data)
out = WaitsForChange()
out.changed = None
def change():
    out.writing.wait(10)
    out.changed = "changed"
start_together(lambda: """ + writes + """, change)
print(out.seen)
""")
    assert out == ["changed"]
