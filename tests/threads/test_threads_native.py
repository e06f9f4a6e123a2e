"""Objects of the C consumer of the native interface table, X surfaces among
them, shared between threads.

Each scenario runs in a fresh interpreter (see support/threads.py).
"""

from native import loading_consumer
from threads import run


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
