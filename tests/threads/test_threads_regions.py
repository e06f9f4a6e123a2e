"""Regions mutated, queried and combined from threads.

Each scenario runs in a fresh interpreter (see support/threads.py).
"""

from threads import run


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
