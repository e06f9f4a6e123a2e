"""Values shared between threads: a matrix changed while others read it.

Each scenario runs in a fresh interpreter (see support/threads.py).
"""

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


def test_a_matrix_changed_while_others_hand_it_to_cairo():
    # The same changes as above; each reader hands the matrix to cairo and
    # reads back what cairo keeps, which must be a matrix that existed.
    out = run("""
m = cairo.Matrix()
face = cairo.ToyFontFace("sans")
options = cairo.FontOptions()
pattern = cairo.SolidPattern(0, 0, 0)
def change():
    for i in range(5000):
        m.translate(1, 1)
        m.scale(2, 2)
        m.scale(0.5, 0.5)
torn = []
def read():
    ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 4, 4))
    for _ in range(3000):
        ctx.set_matrix(m)
        ctx.set_font_matrix(m)
        pattern.set_matrix(m)
        kept = [ctx.get_matrix(), ctx.get_font_matrix(), pattern.get_matrix(),
                cairo.ScaledFont(face, m, m, options).get_ctm()]
        torn.extend(k for k in kept if k.x0 != k.y0 or k.xx != k.yy)
start_together(change, read, read)
print(len(torn))
""")
    assert out == ["0"]
