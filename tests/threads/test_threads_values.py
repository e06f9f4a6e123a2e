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
