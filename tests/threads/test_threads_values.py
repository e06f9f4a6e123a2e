"""Values shared between threads: a matrix changed while others read it.

Each scenario runs in a fresh interpreter (see support/threads.py).
"""

import pytest

from threads import run


def test_one_matrix_changed_while_others_read_it():
    # Every change keeps x0 == y0 and xx == yy, so a read that saw one half
    # of a change shows as a matrix that never existed.
    out = run("""
m = cairo.Matrix()
def change():
    for i in range(20000):
        m.translate(1, 1)
        m.scale(2, 2)
        m.scale(0.5, 0.5)
        if i % 100 == 0:
            m.invert()
            m.invert()
torn = []
def read():
    identity = cairo.Matrix()
    for _ in range(20000):
        x, y = m.transform_point(0, 0)
        p = m * identity
        q = identity.multiply(m)
        dx, dy = m.transform_distance(1, 1)
        if x != y or p.x0 != p.y0 or p.xx != p.yy or q.x0 != q.y0 or dx != dy:
            torn.append((x, y, p, q, dx, dy))
start_together(change, change, read, read)
print(len(torn), m.x0 == m.y0, m.xx == m.yy)
""")
    assert out == ["0", "True", "True"]


# Each reads the shared matrix m as an argument and gives back what it read
# (ctx is a context on a 1x1 image, at the identity, and pattern a solid one),
# with how many times each reader does it: every scaled font is a new one,
# as the matrix keeps moving, and costs a font's loading.
ARGUMENT_READS = {
    "Context.set_matrix": ("ctx.set_matrix(m); got = ctx.get_matrix()", 5000),
    "Context.transform": ("ctx.identity_matrix(); ctx.transform(m); got = ctx.get_matrix()", 5000),
    "Context.set_font_matrix": ("ctx.set_font_matrix(m); got = ctx.get_font_matrix()", 5000),
    "Pattern.set_matrix": ("pattern.set_matrix(m); got = pattern.get_matrix()", 5000),
    "ScaledFont": ("got = cairo.ScaledFont(face, m, cairo.Matrix(), options).get_font_matrix()",
                   1000),
}


@pytest.mark.parametrize("read, times", ARGUMENT_READS.values(), ids=ARGUMENT_READS.keys())
def test_a_matrix_argument_is_read_whole_while_another_thread_changes_it(read, times):
    out = run(f"""
m = cairo.Matrix()
stop = threading.Event()
def change():
    while not stop.is_set():
        m.translate(1, 1)
        m.scale(2, 2)
        m.scale(0.5, 0.5)
torn = []
def read():
    ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 1, 1))
    pattern = cairo.SolidPattern(0, 0, 0)
    face = cairo.ToyFontFace("sans")
    options = cairo.FontOptions()
    for _ in range({times}):
        {read}
        if got.x0 != got.y0 or got.xx != got.yy:
            torn.append(got)
def readers():
    start_together(read, read)
    stop.set()
start_together(change, change, readers)
print(len(torn))
""")
    assert out == ["0"]
