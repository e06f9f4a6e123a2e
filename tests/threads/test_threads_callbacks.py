"""Write callbacks that come back to objects another thread holds.

Each scenario runs in a fresh interpreter (see support/threads.py).
"""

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
