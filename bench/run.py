"""Benchmarks of the module.

    .venv/bin/python bench/run.py [section ...]
    .venv/bin/python bench/run.py --against DIR

Sections: micro (nanoseconds per call, against math.copysign(1.5, 2.5) timed
in alternation with it), scene (a drawing through the module against the same
drawing in C), colours (short strokes and rectangles, each in its own colour, against
the same in C, then eight of them on eight threads against one thread drawing
the eight), threads (scaling of the scene over threads), png (PNG
output to a file object against a file name), path (copying and iterating a
path against a C loop), path-growth (list(ctx.copy_path()) per element at 10^3 and
10^6 elements, beside the same shape built by the interpreter), getters
(ctx.get_operator() against ctx.get_line_width(), timed and in instructions),
labels (10,000 short labels against the same labels
drawn in C, and over threads), mime (setting and getting 64 KiB of mime data
against the same calls in C), documents (a 50-page PDF through the module to
a BytesIO against the same PDF in C to memory, and PDFs over threads), regions
(10,000 rectangle unions and 100,000 point tests against the same in C),
recording (100,000 operations recorded, then replayed at scale 2, against the
same in C), mesh (a 1,024-patch mesh built and painted on 1024x1024 against
the same in C), raster (painting a 64x64 raster-source pattern whose acquire
returns a cached image, against painting a surface pattern of that image, in
alternation), fonts (the labels in an FTFontFace against the same labels in C
with cairo_ft_font_face_create_for_ft_face, and the cost of one render
callback of a user font).
Without arguments every section runs.

--against DIR times the per-call cases of COMPARED with the installed module
and with the one in DIR (a folder holding another build's cairo package, as
put on PYTHONPATH), in turn in fresh processes, and prints for each case the
median of installed / DIR, each figure taken relative to its own baseline.
"""

import json
import statistics

import io
import math
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import timeit
from pathlib import Path

import cairo

ROOT = Path(__file__).resolve().parent.parent
BASELINE = ("math.copysign(1.5, 2.5)", "", "copysign(1.5, 2.5)")

# (name, setup, statement[, calls per statement]): the setup runs once per
# case.
MICRO = [
    ("Matrix()", "", "Matrix()"),
    ("Matrix.transform_point(1.0, 2.0)", "m = Matrix()", "m.transform_point(1.0, 2.0)"),
    ("Matrix.multiply", "m = Matrix(); n = Matrix(2, 0, 0, 2)", "m.multiply(n)"),
    ("m * m", "m = Matrix(2, 0, 0, 2)", "m * m"),
    ("ctx.move_to(1.0, 2.0)", "ctx = Context(ImageSurface(FORMAT_ARGB32, 8, 8))",
     "ctx.move_to(1.0, 2.0)"),
    # Paths that only grow make the allocator part of the figure: these cases
    # clear the path now and then, the clearing costing a tenth of a call.
    ("ctx.line_to(1.0, 2.0)", "ctx = Context(ImageSurface(FORMAT_ARGB32, 8, 8))",
     "ctx.line_to(1.0, 2.0); ctx.line_to(1.0, 2.0); ctx.line_to(1.0, 2.0); "
     "ctx.line_to(1.0, 2.0); ctx.line_to(1.0, 2.0); ctx.line_to(1.0, 2.0); "
     "ctx.line_to(1.0, 2.0); ctx.line_to(1.0, 2.0); ctx.line_to(1.0, 2.0); "
     "ctx.line_to(1.0, 2.0); ctx.new_path()", 10),
    ("ctx.rectangle(1.0, 2.0, 3.0, 4.0)", "ctx = Context(ImageSurface(FORMAT_ARGB32, 8, 8))",
     "ctx.rectangle(1.0, 2.0, 3.0, 4.0); ctx.rectangle(1.0, 2.0, 3.0, 4.0); "
     "ctx.rectangle(1.0, 2.0, 3.0, 4.0); ctx.rectangle(1.0, 2.0, 3.0, 4.0); "
     "ctx.rectangle(1.0, 2.0, 3.0, 4.0); ctx.rectangle(1.0, 2.0, 3.0, 4.0); "
     "ctx.rectangle(1.0, 2.0, 3.0, 4.0); ctx.rectangle(1.0, 2.0, 3.0, 4.0); "
     "ctx.rectangle(1.0, 2.0, 3.0, 4.0); ctx.rectangle(1.0, 2.0, 3.0, 4.0); "
     "ctx.new_path()", 10),
    ("ctx.save(); ctx.restore()", "ctx = Context(ImageSurface(FORMAT_ARGB32, 8, 8))",
     "ctx.save(); ctx.restore()"),
    ("ctx.new_path()", "ctx = Context(ImageSurface(FORMAT_ARGB32, 8, 8))", "ctx.new_path()"),
    ("ctx.set_source_rgb(0.1, 0.2, 0.3)", "ctx = Context(ImageSurface(FORMAT_ARGB32, 8, 8))",
     "ctx.set_source_rgb(0.1, 0.2, 0.3)"),
    ("ctx.set_line_width(2.0)", "ctx = Context(ImageSurface(FORMAT_ARGB32, 8, 8))",
     "ctx.set_line_width(2.0)"),
    ("ctx.get_matrix()", "ctx = Context(ImageSurface(FORMAT_ARGB32, 8, 8))", "ctx.get_matrix()"),
    ("ctx.set_matrix(m)", "ctx = Context(ImageSurface(FORMAT_ARGB32, 8, 8)); m = Matrix(2, 0, 0, 2)",
     "ctx.set_matrix(m)"),
    ("pattern.set_matrix(m)", "pattern = SolidPattern(0, 0, 0); m = Matrix(2, 0, 0, 2)",
     "pattern.set_matrix(m)"),
    ("m.x0", "m = Matrix(2, 0, 0, 2)", "m.x0"),
    ("m.x0 = 1.0", "m = Matrix(2, 0, 0, 2)", "m.x0 = 1.0"),
    ("ctx.user_to_device(1.0, 2.0)", "ctx = Context(ImageSurface(FORMAT_ARGB32, 8, 8))",
     "ctx.user_to_device(1.0, 2.0)"),
    ("ctx.set_dash([4.0, 2.0])", "ctx = Context(ImageSurface(FORMAT_ARGB32, 8, 8))",
     "ctx.set_dash([4.0, 2.0])"),
    ("Glyph(1, 2.0, 3.0)", "", "Glyph(1, 2.0, 3.0)"),
    # Enumeration members and numpy scalars against the plain values.
    ("ctx.set_operator(Operator.ADD)",
     "ctx = Context(ImageSurface(FORMAT_ARGB32, 8, 8)); op = Operator.ADD", "ctx.set_operator(op)"),
    ("ctx.set_operator(12)", "ctx = Context(ImageSurface(FORMAT_ARGB32, 8, 8)); op = 12",
     "ctx.set_operator(op)"),
    ("ctx.move_to(np.float64(1), np.float64(2))",
     "import numpy; ctx = Context(ImageSurface(FORMAT_ARGB32, 8, 8)); "
     "x, y = numpy.float64(1), numpy.float64(2)", "ctx.move_to(x, y)"),
    ("ctx.move_to(1.0, 2.0) bound", "ctx = Context(ImageSurface(FORMAT_ARGB32, 8, 8)); "
     "x, y = 1.0, 2.0", "ctx.move_to(x, y)"),
    ("ctx.show_text('Hello')", "ctx = Context(ImageSurface(FORMAT_ARGB32, 64, 16)); "
     "ctx.select_font_face('DejaVu Sans'); ctx.move_to(0, 12); ctx.show_text('Hello')",
     "ctx.move_to(0, 12); ctx.show_text('Hello')"),
    ("ctx.text_extents('Hello')", "ctx = Context(ImageSurface(FORMAT_ARGB32, 8, 8)); "
     "ctx.select_font_face('DejaVu Sans')", "ctx.text_extents('Hello')"),
    ("font.text_to_glyphs(0, 0, 'Hello world', False)",
     "ctx = Context(ImageSurface(FORMAT_ARGB32, 8, 8)); ctx.select_font_face('DejaVu Sans'); "
     "font = ctx.get_scaled_font()", "font.text_to_glyphs(0, 0, 'Hello world', False)"),
    ("FontOptions()", "", "FontOptions()"),
    # What numpy scalars cost the interpreter itself, in any call.
    ("copysign(np.float64(1), np.float64(2))",
     "import numpy; x, y = numpy.float64(1), numpy.float64(2)", "copysign(x, y)"),
]

COMPARED = ["ctx.move_to(1.0, 2.0)", "ctx.set_source_rgb(0.1, 0.2, 0.3)", "m * m",
            "Matrix.transform_point(1.0, 2.0)", "ctx.set_matrix(m)", "pattern.set_matrix(m)",
            "m.x0", "m.x0 = 1.0", "ctx.text_extents('Hello')",
            "font.text_to_glyphs(0, 0, 'Hello world', False)",
            "ctx.set_operator(Operator.ADD)", "ctx.set_operator(12)",
            "ctx.move_to(np.float64(1), np.float64(2))", "ctx.move_to(1.0, 2.0) bound"]


def timer(setup, stmt, namespace=None):
    namespace = {"copysign": math.copysign, "cairo": cairo, **vars(cairo), **(namespace or {})}
    return timeit.Timer(stmt, setup, globals=namespace)


def alternating_ns(cases, rounds=25, namespace=None):
    """Best nanoseconds per run of each (setup, statement), timed in
    alternation in short rounds, so that the machine's drifts of speed hit
    all alike."""
    timers = [timer(setup, stmt, namespace) for setup, stmt in cases]
    numbers = [max(1, t.autorange()[0] // 10) for t in timers]
    best = [math.inf] * len(timers)
    for _ in range(rounds):
        for i, (t, number) in enumerate(zip(timers, numbers)):
            best[i] = min(best[i], t.timeit(number) / number)
    return [b * 1e9 for b in best]


def per_call_ns(setup, stmt, rounds=25):
    """Best nanoseconds per run of stmt and of the baseline, in alternation."""
    return tuple(alternating_ns([(setup, stmt), BASELINE[1:]], rounds))


def micro():
    print(f"{'case':<40}{'ns/call':>10}{'baseline':>10}{'ratio':>8}")
    for name, setup, stmt, *calls in MICRO:
        try:
            ns, base = per_call_ns(setup, stmt)
        except (AttributeError, NameError):
            print(f"{name:<40}{'(not built)':>18}")
            continue
        ns /= calls[0] if calls else 1
        print(f"{name:<40}{ns:>10.1f}{base:>10.1f}{ns / base:>8.2f}")


def micro_ratios():
    """The COMPARED cases relative to the baseline, as JSON on stdout."""
    ratios = {}
    for name, setup, stmt, *calls in MICRO:
        if name in COMPARED:
            ns, base = per_call_ns(setup, stmt, rounds=10)
            ratios[name] = ns / (calls[0] if calls else 1) / base
    print(json.dumps(ratios))


def against(other, pairs=5):
    def ratios(pythonpath):
        env = dict(os.environ)
        if pythonpath:
            env["PYTHONPATH"] = pythonpath
        out = subprocess.run([sys.executable, __file__, "micro-ratios"], env=env,
                             check=True, capture_output=True, text=True).stdout
        return json.loads(out)

    samples = {name: [] for name in COMPARED}
    for _ in range(pairs):
        this, that = ratios(None), ratios(str(Path(other).resolve()))
        for name in COMPARED:
            samples[name].append(this[name] / that[name])
    print(f"{'case':<44}{'installed/other':>16}{'min':>7}{'max':>7}")
    for name, values in samples.items():
        print(f"{name:<44}{statistics.median(values):>16.3f}{min(values):>7.3f}"
              f"{max(values):>7.3f}")


def c_program(name, packages=("cairo",)):
    """Builds bench/NAME.c against the cairo the module uses (and packages)."""
    env = dict(os.environ)
    settings = ROOT / ".ostra-env"
    if "PKG_CONFIG_PATH" not in env and settings.exists():
        for line in settings.read_text().splitlines():
            if line.startswith("export PKG_CONFIG_PATH="):
                env["PKG_CONFIG_PATH"] = shlex.split(line.split("=", 1)[1])[0]
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", *packages], env=env, check=True,
                           capture_output=True, text=True).stdout.split()
    libdir = subprocess.run(["pkg-config", "--variable=libdir", "cairo"], env=env, check=True,
                            capture_output=True, text=True).stdout.strip()
    out = ROOT / "build" / "bench" / name
    out.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["cc", "-O2", "-pthread", str(ROOT / "bench" / f"{name}.c"), "-o", str(out),
                    *flags, f"-Wl,-rpath,{libdir}"], check=True)
    return out


def run_c(name, *args, packages=("cairo",)):
    return float(subprocess.run([str(c_program(name, packages)), *map(str, args)], check=True,
                                capture_output=True, text=True).stdout)


SEGMENTS, RECTANGLES, SIZE = 100_000, 10_000, 1024


def coordinates(count, size):
    """The first count values of the coordinate stream of bench/stream.h."""
    state = 12345
    values = []
    for _ in range(count):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        values.append(((state >> 8) % (size * 16)) / 16.0)
    return values


def side_by_side(program, rounds, draw, data):
    """Best seconds of the C program and of draw(data), one after the other."""
    c_time = run_c(program, rounds)
    return c_time, min(draw(data) for _ in range(rounds))


def scene_data(segment_count=SEGMENTS, rectangle_count=RECTANGLES, size=SIZE):
    values = coordinates(4 * (segment_count + rectangle_count), size)
    segments = [tuple(values[4 * i:4 * i + 4]) for i in range(segment_count)]
    rest = values[4 * segment_count:]
    rectangles = [(rest[4 * i], rest[4 * i + 1], rest[4 * i + 2] / 8.0, rest[4 * i + 3] / 8.0)
                  for i in range(rectangle_count)]
    return segments, rectangles


def paint_scene(ctx, data):
    """The strokes and fills of the scene, as bench/scene.h paints them."""
    segments, rectangles = data
    ctx.set_source_rgb(0.2, 0.4, 0.8)
    ctx.set_line_width(1.5)
    move_to, line_to, stroke = ctx.move_to, ctx.line_to, ctx.stroke
    for x1, y1, x2, y2 in segments:
        move_to(x1, y1)
        line_to(x2, y2)
        stroke()
    ctx.set_source_rgba(0.9, 0.3, 0.1, 0.5)
    rectangle, fill = ctx.rectangle, ctx.fill
    for x, y, w, h in rectangles:
        rectangle(x, y, w, h)
        fill()


def draw_scene(data):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, SIZE, SIZE)
    ctx = cairo.Context(surface)
    start = time.perf_counter()
    paint_scene(ctx, data)
    surface.flush()
    return time.perf_counter() - start


def scene():
    data = scene_data()
    c_time, py_time = side_by_side("scene", 3, draw_scene, data)
    print(f"scene: C {c_time * 1e3:.1f} ms, module {py_time * 1e3:.1f} ms, "
          f"ratio {py_time / c_time:.2f}")


def parallel_seconds(draw, data, k):
    """Best time of k draws of data on k threads at once."""
    def timed():
        workers = [threading.Thread(target=draw, args=(data,)) for _ in range(k)]
        start = time.perf_counter()
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        return time.perf_counter() - start

    return min(timed() for _ in range(2))


def threads():
    data = scene_data()
    k = min(4, os.cpu_count() or 1)
    single = min(draw_scene(data) for _ in range(2))
    parallel = parallel_seconds(draw_scene, data, k)
    speedup = k * single / parallel
    lock = "enabled" if getattr(sys, "_is_gil_enabled", lambda: True)() else "disabled"
    print(f"threads: {k} scenes on {k} threads in {parallel * 1e3:.0f} ms, one in "
          f"{single * 1e3:.0f} ms: speedup {speedup:.2f} (of {k}; global lock {lock})")


COLOUR_SEGMENTS, COLOUR_RECTANGLES = 20_000, 2_000


def colour_scene_data():
    """The scene of bench/colours.c: short segments and rectangles, each with
    its own colour."""
    count = COLOUR_SEGMENTS + COLOUR_RECTANGLES
    segments, rectangles = short_segments(scene_data(COLOUR_SEGMENTS, COLOUR_RECTANGLES))
    values = [v / SIZE for v in coordinates(7 * count, SIZE)[4 * count:]]
    colours = [tuple(values[3 * i:3 * i + 3]) for i in range(count)]
    return (list(zip(segments, colours[:COLOUR_SEGMENTS])),
            list(zip(rectangles, colours[COLOUR_SEGMENTS:])))


def draw_colour_scene(data):
    segments, rectangles = data
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, SIZE, SIZE)
    ctx = cairo.Context(surface)
    start = time.perf_counter()
    ctx.set_line_width(1.5)
    set_source_rgb, move_to, line_to, stroke = (ctx.set_source_rgb, ctx.move_to, ctx.line_to,
                                                ctx.stroke)
    for (x1, y1, x2, y2), (r, g, b) in segments:
        set_source_rgb(r, g, b)
        move_to(x1, y1)
        line_to(x2, y2)
        stroke()
    set_source_rgba, rectangle, fill = ctx.set_source_rgba, ctx.rectangle, ctx.fill
    for (x, y, w, h), (r, g, b) in rectangles:
        set_source_rgba(r, g, b, 0.5)
        rectangle(x, y, w, h)
        fill()
    surface.flush()
    return time.perf_counter() - start


def colours():
    """The short strokes and rectangles, each with its own colour, against C;
    then eight of them on eight threads against one thread drawing all eight."""
    data = colour_scene_data()
    c_time, py_time = side_by_side("colours", 10, draw_colour_scene, data)
    print(f"short strokes and rectangles in their own colours: C {c_time * 1e3:.1f} ms, module "
          f"{py_time * 1e3:.1f} ms, ratio {py_time / c_time:.2f}")
    k = 8

    def one_thread():
        start = time.perf_counter()
        for _ in range(k):
            draw_colour_scene(data)
        return time.perf_counter() - start

    serial = min(one_thread() for _ in range(3))
    parallel = min(parallel_seconds(draw_colour_scene, data, k) for _ in range(2))
    lock = "enabled" if getattr(sys, "_is_gil_enabled", lambda: True)() else "disabled"
    print(f"short strokes over threads (global lock {lock}): {k} scenes on {k} threads "
          f"{parallel * 1e3:.0f} ms, on one thread {serial * 1e3:.0f} ms, ratio "
          f"{parallel / serial:.2f}")


def png():
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, 2048, 2048)
    ctx = cairo.Context(surface)
    ctx.set_source_rgb(0.3, 0.6, 0.9)
    ctx.paint()
    with tempfile.TemporaryDirectory() as tmp:
        name = os.path.join(tmp, "out.png")

        def to_file():
            start = time.perf_counter()
            surface.write_to_png(name)
            return time.perf_counter() - start

        def to_stream():
            start = time.perf_counter()
            surface.write_to_png(io.BytesIO())
            return time.perf_counter() - start

        file_time = min(to_file() for _ in range(5))
        stream_time = min(to_stream() for _ in range(5))
    print(f"png 2048x2048: file name {file_time * 1e3:.1f} ms, BytesIO {stream_time * 1e3:.1f} ms, "
          f"ratio {stream_time / file_time:.2f}")


PATH_ELEMENTS = 100_000


def path_of(count):
    ctx = cairo.Context(cairo.ImageSurface(cairo.FORMAT_ARGB32, 64, 64))
    for i in range(count // 2):
        ctx.move_to(i % 64, i % 32)
        ctx.line_to(i % 17, i % 29)
    return ctx


def sum_elements(elements):
    """Reads every value of the elements, as bench/path_walk.c does."""
    total = 0.0
    for kind, points in elements:
        total += kind
        for value in points:
            total += value
    return total


# Walks the path of bench/path_walk.c rounds times under callgrind: straight
# from copy_path, or over the same elements built beforehand.
PATH_CALLGRIND_SCRIPT = """
import sys
sys.path.insert(0, sys.argv[1])
import run
ctx = run.path_of(run.PATH_ELEMENTS)
built = list(ctx.copy_path())
for _ in range(int(sys.argv[3])):
    run.sum_elements(ctx.copy_path() if sys.argv[2] == "module" else built)
"""


def path_instructions():
    """Instructions per element of the C walk, of the module's and of the walk
    over elements already built, each from the counts of 3 rounds and 1."""
    def per_element(command):
        counts = [callgrind_total([*command, str(rounds)]) for rounds in (1, 3)]
        return (counts[1] - counts[0]) / (2 * PATH_ELEMENTS)

    script = [sys.executable, "-c", PATH_CALLGRIND_SCRIPT, str(ROOT / "bench")]
    return (per_element([str(c_program("path_walk"))]), per_element([*script, "module"]),
            per_element([*script, "built"]))


def path():
    ctx = path_of(PATH_ELEMENTS)
    built = list(ctx.copy_path())

    def visit():
        start = time.perf_counter()
        for _ in ctx.copy_path():
            pass
        return time.perf_counter() - start

    def walk(elements):
        start = time.perf_counter()
        sum_elements(elements())
        return time.perf_counter() - start

    c_time = run_c("path_walk", 5)
    visit_time = min(visit() for _ in range(5))
    walk_time = min(walk(ctx.copy_path) for _ in range(5))
    built_time = min(walk(lambda: built) for _ in range(5))
    print(f"path of {PATH_ELEMENTS} elements: C copy and walk {c_time * 1e3:.2f} ms; module copy "
          f"and iterate {visit_time * 1e3:.2f} ms (ratio {visit_time / c_time:.2f}), copy, "
          f"iterate and sum every value {walk_time * 1e3:.2f} ms (ratio "
          f"{walk_time / c_time:.2f}); the same sum over the elements already built, the "
          f"interpreter's loop alone, {built_time * 1e3:.2f} ms (ratio {built_time / c_time:.2f})")
    if shutil.which("valgrind"):
        c_ir, module_ir, built_ir = path_instructions()
        print(f"instructions per element (callgrind): C {c_ir:.0f}, module {module_ir:.0f} "
              f"(ratio {module_ir / c_ir:.2f}), over the built elements {built_ir:.0f} "
              f"(ratio {built_ir / c_ir:.2f})")


def best_per_element_ns(build, count, rounds):
    """Best nanoseconds per element of build(), and the page faults of that round."""
    import resource
    best = (math.inf, 0)
    for _ in range(rounds):
        faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        start = time.perf_counter()
        elements = build()
        elapsed = time.perf_counter() - start
        faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
        del elements
        best = min(best, (elapsed / count * 1e9, faults))
    return best


def path_growth():
    """list(ctx.copy_path()) per element at 10^3 and 10^6 elements, beside a list
    of the same shape built by the interpreter: what grows in both is memory
    the system hands out, not the module."""
    print(f"{'elements':>10}{'module ns':>11}{'faults':>8}{'interpreter ns':>16}{'faults':>8}")
    for count, rounds in ((1_000, 500), (1_000_000, 5)):
        ctx = path_of(count)
        module = best_per_element_ns(lambda: list(ctx.copy_path()), count, rounds)
        shape = [(int(kind), points) for kind, points in ctx.copy_path()]
        interpreter = best_per_element_ns(
            lambda: [(kind, (x + 0.0, y + 0.0)) for kind, (x, y) in shape], count, rounds)
        print(f"{count:>10}{module[0]:>11.1f}{module[1]:>8}{interpreter[0]:>16.1f}"
              f"{interpreter[1]:>8}")


LABELS = 10_000


def label_positions():
    values = coordinates(2 * LABELS, SIZE)
    return [(values[2 * i], values[2 * i + 1], f"label {i % 100}") for i in range(LABELS)]


def draw_labels(positions):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, SIZE, SIZE)
    ctx = cairo.Context(surface)
    start = time.perf_counter()
    ctx.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(11)
    ctx.set_source_rgb(0.1, 0.1, 0.3)
    move_to, show_text = ctx.move_to, ctx.show_text
    for x, y, text in positions:
        move_to(x, y)
        show_text(text)
    surface.flush()
    return time.perf_counter() - start


def labels():
    positions = label_positions()
    c_time, py_time = side_by_side("labels", 10, draw_labels, positions)
    print(f"labels: C {c_time * 1e3:.1f} ms, module {py_time * 1e3:.1f} ms, "
          f"ratio {py_time / c_time:.2f}")
    # The same pictures on k threads at once, through the module and in C:
    # cairo's own font and glyph caches are shared by all threads.
    k = min(4, os.cpu_count() or 1)
    parallel = parallel_seconds(draw_labels, positions, k)
    c_parallel = run_c("labels", 3, k)
    print(f"labels over threads: {k} pictures on {k} threads, module {parallel * 1e3:.0f} ms "
          f"(speedup {k * py_time / parallel:.2f} of {k}), C {c_parallel * 1e3:.0f} ms "
          f"(speedup {k * c_time / c_parallel:.2f} of {k})")


def draw_labels_ft(face, positions):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, SIZE, SIZE)
    ctx = cairo.Context(surface)
    start = time.perf_counter()
    ctx.set_font_face(face)
    ctx.set_font_size(11)
    ctx.set_source_rgb(0.1, 0.1, 0.3)
    move_to, show_text = ctx.move_to, ctx.show_text
    for x, y, text in positions:
        move_to(x, y)
        show_text(text)
    surface.flush()
    return time.perf_counter() - start


USER_GLYPHS = 2000


def user_glyph_ns():
    """What one render callback of a user font adds, in ns: measuring glyphs a
    fresh scaled font has not made yet, less measuring them again."""
    face = cairo.UserFontFace()

    def render(scaled_font, glyph, ctx):
        ctx.rectangle(0.1, -0.5, 0.3, 0.5)
        ctx.fill()

    face.set_render_glyph_func(render)
    glyphs = [cairo.Glyph(i, 0, 0) for i in range(USER_GLYPHS)]
    costs = []
    for size in range(5):
        font = cairo.ScaledFont(face, cairo.Matrix(xx=10 + size, yy=10 + size), cairo.Matrix(),
                                cairo.FontOptions())
        start = time.perf_counter()
        for glyph in glyphs:
            font.glyph_extents([glyph])
        first = time.perf_counter() - start
        start = time.perf_counter()
        for glyph in glyphs:
            font.glyph_extents([glyph])
        costs.append((first - (time.perf_counter() - start)) / USER_GLYPHS * 1e9)
    return min(costs)


def fonts():
    """FTFontFace labels against the same labels in C, and a user font's callback cost."""
    dejavu = subprocess.run(["fc-match", "--format=%{file}", "DejaVu Sans"], check=True,
                            capture_output=True, text=True).stdout
    positions = label_positions()
    face = cairo.FTFontFace(dejavu)
    c_time = run_c("labels_ft", dejavu, 10, packages=("cairo", "cairo-ft", "freetype2"))
    py_time = min(draw_labels_ft(face, positions) for _ in range(10))
    print(f"labels in an FTFontFace: C {c_time * 1e3:.1f} ms, module {py_time * 1e3:.1f} ms, "
          f"ratio {py_time / c_time:.2f}")
    print(f"user font: {user_glyph_ns():.0f} ns per render callback")


MIME_ROUNDS, MIME_BYTES = 100_000, 65536


def mime():
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, 16, 16)
    blocks = [bytes([1]) * MIME_BYTES, bytes([2]) * MIME_BYTES]
    png = cairo.MIME_TYPE_PNG

    def attach():
        set_mime_data, get_mime_data = surface.set_mime_data, surface.get_mime_data
        start = time.perf_counter()
        for i in range(MIME_ROUNDS):
            set_mime_data(png, blocks[i & 1])
            get_mime_data(png)
        return time.perf_counter() - start

    c_time = run_c("mime_data", 5)
    py_time = min(attach() for _ in range(5))
    print(f"mime data: {MIME_ROUNDS} set and get of {MIME_BYTES} bytes, C {c_time * 1e3:.1f} ms, "
          f"module {py_time * 1e3:.1f} ms, ratio {py_time / c_time:.2f}")


PAGES, PATHS, PAGE_SIZE = 50, 1000, 600


def document_points():
    values = coordinates(6 * PATHS, PAGE_SIZE)
    return [tuple(values[6 * i:6 * i + 6]) for i in range(PATHS)]


def write_document(points):
    start = time.perf_counter()
    surface = cairo.PDFSurface(io.BytesIO(), PAGE_SIZE, PAGE_SIZE)
    ctx = cairo.Context(surface)
    ctx.set_line_width(0.5)
    move_to, line_to, close_path = ctx.move_to, ctx.line_to, ctx.close_path
    set_source_rgba, set_source_rgb = ctx.set_source_rgba, ctx.set_source_rgb
    fill_preserve, stroke = ctx.fill_preserve, ctx.stroke
    for _ in range(PAGES):
        for x1, y1, x2, y2, x3, y3 in points:
            move_to(x1, y1)
            line_to(x2, y2)
            line_to(x3, y3)
            close_path()
            set_source_rgba(0.2, 0.5, 0.8, 0.5)
            fill_preserve()
            set_source_rgb(0.1, 0.1, 0.1)
            stroke()
        ctx.show_page()
    del ctx
    surface.finish()
    return time.perf_counter() - start


def documents():
    points = document_points()
    c_time, py_time = side_by_side("document", 3, write_document, points)
    print(f"documents: {PAGES}-page PDF of {PATHS} paths a page, C to memory "
          f"{c_time * 1e3:.0f} ms, module to BytesIO {py_time * 1e3:.0f} ms, ratio "
          f"{py_time / c_time:.2f} (goal at most 1.15)")
    k = min(4, os.cpu_count() or 1)
    parallel = parallel_seconds(write_document, points, k)
    print(f"documents over threads: {k} PDFs on {k} threads in {parallel * 1e3:.0f} ms, one in "
          f"{py_time * 1e3:.0f} ms: speedup {k * py_time / parallel:.2f} (of {k})")


REGION_RECTANGLES, REGION_POINTS = 10_000, 100_000


def region_data():
    # The same rectangles and points as bench/region.c.
    coordinate = iter(coordinates(4 * REGION_RECTANGLES + 2 * REGION_POINTS, SIZE)).__next__
    rectangles = [cairo.RectangleInt(int(coordinate()), int(coordinate()),
                                     int(coordinate() / 8.0) + 1, int(coordinate() / 8.0) + 1)
                  for _ in range(REGION_RECTANGLES)]
    points = [(int(coordinate()), int(coordinate())) for _ in range(REGION_POINTS)]
    return rectangles, points


def region_times(data):
    """Seconds of the unions and of the point tests, as in bench/region.c."""
    rectangles, points = data
    region = cairo.Region()
    start = time.perf_counter()
    union = region.union
    for rectangle in rectangles:
        union(rectangle)
    middle = time.perf_counter()
    contains_point = region.contains_point
    for x, y in points:
        contains_point(x, y)
    return middle - start, time.perf_counter() - middle


def two_phases(program, phases, measure, data, rounds=5):
    """Best seconds of each phase of the C program, then of measure(data)'s phases."""
    c_times = [run_c(program, rounds, phase) for phase in phases]
    times = [measure(data) for _ in range(rounds)]
    return c_times, [min(t[i] for t in times) for i in range(len(phases))]


def regions():
    (c_union, c_contains), (py_union, py_contains) = two_phases(
        "region", ("union", "contains"), region_times, region_data())
    print(f"regions: union of {REGION_RECTANGLES} rectangles C {c_union * 1e3:.2f} ms, module "
          f"{py_union * 1e3:.2f} ms, ratio {py_union / c_union:.2f}; contains_point on "
          f"{REGION_POINTS} points C {c_contains * 1e3:.2f} ms, module "
          f"{py_contains * 1e3:.2f} ms, ratio {py_contains / c_contains:.2f}")
    twin = twin_module()
    statements = ("region.contains_point(9, 9)", "twin.contains_point(9, 9)",
                  "twin.contains_point_locked(9, 9)")
    ns = alternating_ns([(REGION_TWIN_SETUP, stmt) for stmt in statements],
                        namespace={"_twin": twin})
    print(f"contains_point against its twin, ns per call: module {ns[0]:.1f}, twin {ns[1]:.1f}, "
          f"locked twin {ns[2]:.1f}, module/twin {ns[0] / ns[1]:.3f}")
    if shutil.which("valgrind"):
        ir = [callgrind_per_call(twin, stmt, setup=REGION_TWIN_SETUP) for stmt in statements]
        print(f"instructions per call (callgrind, loop included): module {ir[0]:.0f}, twin "
              f"{ir[1]:.0f}, locked twin {ir[2]:.0f}, module/twin {ir[0] / ir[1]:.3f}")


REC_SEGMENTS, REC_RECTANGLES, REC_SIZE = 90_000, 10_000, 512


def record_scene(data):
    """Seconds of recording the scene as bench/recording.c records it, and the recording."""
    start = time.perf_counter()
    recording = cairo.RecordingSurface(cairo.CONTENT_COLOR_ALPHA, None)
    ctx = cairo.Context(recording)
    paint_scene(ctx, data)
    del ctx
    return time.perf_counter() - start, recording


def recording_times(data):
    """Seconds of recording the scene and of replaying it at scale 2, as in bench/recording.c."""
    recorded, recording = record_scene(data)
    image = cairo.ImageSurface(cairo.FORMAT_ARGB32, 2 * REC_SIZE, 2 * REC_SIZE)
    ctx = cairo.Context(image)
    replay_start = time.perf_counter()
    ctx.scale(2, 2)
    ctx.set_source_surface(recording, 0, 0)
    ctx.paint()
    image.flush()
    return recorded, time.perf_counter() - replay_start


def short_segments(data):
    """The scene with its segments cut to a sixteenth, as bench/recording.c cuts them."""
    segments, rectangles = data
    return [(x1, y1, x1 + (x2 - x1) / 16, y1 + (y2 - y1) / 16)
            for x1, y1, x2, y2 in segments], rectangles


# The collector is off: a recording allocates nothing for it, and its runs
# over the data would vary with the heap.
REC_SCRIPT = """
import gc, runpy, sys
gc.disable()
bench = runpy.run_path(sys.argv[1])
data = bench["short_segments"](bench["scene_data"](*bench["REC_SCENE"]))
for _ in range(int(sys.argv[2])):
    bench["record_scene"](data)
"""
REC_SCENE = (REC_SEGMENTS, REC_RECTANGLES, REC_SIZE)


def recording(pairs=5):
    data = short_segments(scene_data(*REC_SCENE))
    operations = REC_SEGMENTS + REC_RECTANGLES
    # Recording alone, the C program and the module in turn.
    c_times, py_times = [], []
    for _ in range(pairs):
        c_times.append(run_c("recording", 3, "record-only"))
        py_times.append(min(record_scene(data)[0] for _ in range(3)))
    c_record, py_record = min(c_times), min(py_times)
    print(f"recording: {REC_SEGMENTS} strokes and {REC_RECTANGLES} fills recorded, C "
          f"{c_record * 1e3:.1f} ms, module {py_record * 1e3:.1f} ms, ratio "
          f"{py_record / c_record:.2f} (goal at most 2; best of {pairs} turns)")
    c_replay = run_c("recording", 3, "replay")
    py_replay = min(recording_times(data)[1] for _ in range(3))
    print(f"replayed at scale 2: C {c_replay * 1e3:.1f} ms, module {py_replay * 1e3:.1f} ms, "
          f"ratio {py_replay / c_replay:.2f}")
    if not shutil.which("valgrind"):
        print("(valgrind not found: no instruction counts)")
        return
    # One recording more, over the program's other work.
    program = str(c_program("recording"))
    c_ir, py_ir = (
        (callgrind_total(command(2)) - callgrind_total(command(1))) / operations
        for command in (lambda rounds: [program, str(rounds), "record-only"],
                        lambda rounds: [sys.executable, "-P", "-c", REC_SCRIPT, __file__, str(rounds)]))
    print(f"instructions per operation recorded (callgrind): C {c_ir:.0f}, module {py_ir:.0f}, "
          f"ratio {py_ir / c_ir:.2f}")


MESH_GRID, MESH_SIZE = 32, 1024


def mesh_colours():
    values = coordinates(MESH_GRID * MESH_GRID * 12, MESH_SIZE)
    return [v / MESH_SIZE for v in values]


def draw_mesh(colours):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, MESH_SIZE, MESH_SIZE)
    ctx = cairo.Context(surface)
    side = MESH_SIZE / MESH_GRID
    start = time.perf_counter()
    mesh = cairo.MeshPattern()
    begin, end = mesh.begin_patch, mesh.end_patch
    move_to, line_to, colour = mesh.move_to, mesh.line_to, mesh.set_corner_color_rgb
    c = iter(colours)
    for row in range(MESH_GRID):
        for col in range(MESH_GRID):
            x, y = col * side, row * side
            begin()
            move_to(x, y)
            line_to(x + side, y)
            line_to(x + side, y + side)
            line_to(x, y + side)
            for corner in range(4):
                colour(corner, next(c), next(c), next(c))
            end()
    ctx.set_source(mesh)
    ctx.paint()
    surface.flush()
    return time.perf_counter() - start


def meshes():
    c_time, py_time = side_by_side("mesh", 5, draw_mesh, mesh_colours())
    print(f"mesh: {MESH_GRID * MESH_GRID} patches built and painted, C {c_time * 1e3:.2f} ms, "
          f"module {py_time * 1e3:.2f} ms, ratio {py_time / c_time:.2f}")


RASTER_SIZE, RASTER_PAINTS = 64, 2000


def raster():
    image = cairo.ImageSurface(cairo.FORMAT_ARGB32, RASTER_SIZE, RASTER_SIZE)
    ctx = cairo.Context(image)
    ctx.set_source_rgba(0.2, 0.5, 0.8, 0.7)
    ctx.paint()
    source = cairo.RasterSourcePattern(cairo.CONTENT_COLOR_ALPHA, RASTER_SIZE, RASTER_SIZE)
    source.set_acquire(lambda target, area: image, None)
    sources = {"raster": source, "surface": cairo.SurfacePattern(image)}
    target = cairo.ImageSurface(cairo.FORMAT_ARGB32, RASTER_SIZE, RASTER_SIZE)
    ctx = cairo.Context(target)

    def paints(pattern):
        paint, set_source = ctx.paint, ctx.set_source
        start = time.perf_counter()
        for _ in range(RASTER_PAINTS):
            set_source(pattern)
            paint()
        return time.perf_counter() - start

    best = {name: math.inf for name in sources}
    for _ in range(15):
        for name, pattern in sources.items():
            best[name] = min(best[name], paints(pattern))
    per_paint = {name: seconds / RASTER_PAINTS * 1e9 for name, seconds in best.items()}
    print(f"raster: {RASTER_SIZE}x{RASTER_SIZE} paints, raster source {per_paint['raster']:.0f} ns, "
          f"surface pattern {per_paint['surface']:.0f} ns, ratio "
          f"{per_paint['raster'] / per_paint['surface']:.2f}; cost per callback "
          f"{per_paint['raster'] - per_paint['surface']:.0f} ns")


def twin_module():
    """Builds bench/twin.c for this interpreter and imports it."""
    import importlib.util
    import sysconfig
    env = dict(os.environ)
    settings = ROOT / ".ostra-env"
    if "PKG_CONFIG_PATH" not in env and settings.exists():
        for line in settings.read_text().splitlines():
            if line.startswith("export PKG_CONFIG_PATH="):
                env["PKG_CONFIG_PATH"] = shlex.split(line.split("=", 1)[1])[0]
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "cairo"], env=env, check=True,
                           capture_output=True, text=True).stdout.split()
    libdir = subprocess.run(["pkg-config", "--variable=libdir", "cairo"], env=env, check=True,
                            capture_output=True, text=True).stdout.strip()
    out = ROOT / "build" / "bench" / f"_twin{sysconfig.get_config_var('EXT_SUFFIX')}"
    out.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["cc", "-O2", "-g", "-shared", "-fPIC", str(ROOT / "bench" / "twin.c"),
                    "-o", str(out), f"-I{sysconfig.get_paths()['include']}",
                    f"-I{Path(cairo.__file__).parent}", *flags, f"-Wl,-rpath,{libdir}"],
                   check=True)
    found = importlib.util.spec_from_file_location("_twin", out)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


# (module statement, twin statement[, calls per statement]): the twin's
# methods are named with "{}", which is "" for the lock-free twin and
# "_locked" for the one that holds. Calls that add to the path are made ten
# at a time, then the path is started again at (0, 0), so that the allocator
# of a path that only grows does not make the figures.
def _ten_then_cleared(call):
    target = call.split(".")[0]
    return "; ".join([call] * 10 + [f"{target}.new_path{{}}()",
                                    f"{target}.move_to{{}}(0.0, 0.0)"]), 10


def _path_twin(call, arguments):
    module, calls = _ten_then_cleared(f"ctx.{call}({arguments})")
    return module.replace("{}", ""), _ten_then_cleared(f"twin.{call}{{}}({arguments})")[0], calls


TWINS = [
    ("ctx.move_to(1.0, 2.0)", "twin.move_to{}(1.0, 2.0)"),
    _path_twin("line_to", "1.0, 2.0"),
    _path_twin("rel_line_to", "1.0, 0.0"),
    _path_twin("curve_to", "1.0, 2.0, 3.0, 4.0, 5.0, 6.0"),
    _path_twin("rectangle", "1.0, 2.0, 3.0, 4.0"),
    _path_twin("arc", "4.0, 4.0, 2.0, 0.0, 1.0"),
    ("ctx.set_source_rgb(0.1, 0.2, 0.3)", "twin.set_source_rgb{}(0.1, 0.2, 0.3)"),
    ("ctx.set_source_rgba(0.1, 0.2, 0.3, 0.4)", "twin.set_source_rgba{}(0.1, 0.2, 0.3, 0.4)"),
    ("ctx.translate(1.0, 2.0)", "twin.translate{}(1.0, 2.0)"),
    ("ctx.scale(1.0, 1.0)", "twin.scale{}(1.0, 1.0)"),
    ("ctx.get_operator()", "twin.get_operator{}()"),
    ("ctx.get_line_width()", "twin.get_line_width{}()"),
    ("ctx.save(); ctx.restore()", "twin.save{}(); twin.restore{}()"),
    ("ctx.rectangle(1.0, 1.0, 2.0, 2.0); ctx.fill()",
     "twin.rectangle{}(1.0, 1.0, 2.0, 2.0); twin.fill{}()"),
    ("ctx.move_to(1.0, 1.0); ctx.line_to(5.0, 3.0); ctx.stroke()",
     "twin.move_to{}(1.0, 1.0); twin.line_to{}(5.0, 3.0); twin.stroke{}()"),
]
# Module calls and the twin's form that checks the range as the module does.
CHECKED_TWINS = [("ctx.move_to(1.0, 2.0)", "twin.move_to_checked(1.0, 2.0)")]
TWIN_SETUP = ("ctx = Context(ImageSurface(FORMAT_ARGB32, 8, 8)); twin = _twin.Context(ctx); "
              "ctx.rectangle(0, 0, 1, 1)")
# A region of 32 by 32 separate squares, and its twin.
REGION_TWIN_SETUP = ("region = Region([RectangleInt(8 * i, 8 * j, 4, 4) for i in range(32) "
                     "for j in range(32)]); twin = _twin.Region(region)")


def twin_label(call, calls):
    return f"{call.split(';')[0]} (10, then restarted)" if calls else call


def twin_statements(statement):
    return (statement.replace("{}", ""), statement.replace("{}", "_locked"))


# Statements run under callgrind: each case's calls, then as many again, so
# that the difference of the two counts is the cost of the calls alone. They
# run in an empty directory (the imports list the first directory of the
# path) with the collector off, whose passes vary with the heap.
CALLGRIND_CALLS = 20_000
CALLGRIND_SCRIPT = """
import gc, sys, importlib.util, itertools
from cairo import *
found = importlib.util.spec_from_file_location("_twin", sys.argv[1])
_twin = importlib.util.module_from_spec(found); found.loader.exec_module(_twin)
exec(sys.argv[2])
gc.disable()
def run(n):
    for _ in itertools.repeat(None, n):
        {stmt}
run({calls})
"""


def callgrind_total(command):
    """Instructions callgrind counts for a whole process running command."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *command],
                       check=True, capture_output=True, env={**os.environ, "PYTHONHASHSEED": "0"},
                       cwd=tmp)
        for line in Path(out).read_text().splitlines():
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise RuntimeError("no totals in callgrind's output")


def callgrind_ir(twin, stmt, calls, setup=TWIN_SETUP):
    """Instructions callgrind counts for a whole process making calls of stmt."""
    script = CALLGRIND_SCRIPT.replace("{stmt}", stmt).replace("{calls}", str(calls))
    return callgrind_total([sys.executable, "-c", script, twin.__file__, setup])


def callgrind_per_call(twin, stmt, calls=CALLGRIND_CALLS, setup=TWIN_SETUP):
    return (callgrind_ir(twin, stmt, 2 * calls, setup) - callgrind_ir(twin, stmt, calls, setup)) / calls


def twins():
    twin = twin_module()
    namespace = {"_twin": twin}
    lock = "enabled" if getattr(sys, "_is_gil_enabled", lambda: True)() else "disabled"
    print(f"twins (global lock {lock}): ns per call timed in alternation, ratios to the "
          f"lock-free twin")
    print(f"{'case (per call)':<60}{'module':>8}{'twin':>8}{'locked':>8}{'module/twin':>13}"
          f"{'locked/twin':>13}")
    for call, twin_call, *calls in TWINS:
        statements = (call, *twin_statements(twin_call))
        ns = [t / (calls or [1])[0] for t in
              alternating_ns([(TWIN_SETUP, stmt) for stmt in statements], namespace=namespace)]
        print(f"{twin_label(call, calls):<60}{ns[0]:>8.1f}{ns[1]:>8.1f}{ns[2]:>8.1f}{ns[0] / ns[1]:>13.3f}"
              f"{ns[2] / ns[1]:>13.3f}")
    line_width, get_operator = alternating_ns(
        [(TWIN_SETUP, "ctx.get_line_width()"), (TWIN_SETUP, "ctx.get_operator()")],
        namespace=namespace)
    print(f"ctx.get_operator() / ctx.get_line_width(): {get_operator / line_width:.2f}")
    if not shutil.which("valgrind"):
        print("(valgrind not found: no instruction counts)")
        return
    print("instructions per call (callgrind, loop included), and the ratios to the twins")
    print(f"{'case (per call)':<60}{'module':>8}{'twin':>8}{'locked':>8}{'module/twin':>13}"
          f"{'module/locked':>15}")
    for call, twin_call, *calls in TWINS:
        ir = [callgrind_per_call(twin, stmt) / (calls or [1])[0]
              for stmt in (call, *twin_statements(twin_call))]
        print(f"{twin_label(call, calls):<60}{ir[0]:>8.0f}{ir[1]:>8.0f}{ir[2]:>8.0f}{ir[0] / ir[1]:>13.3f}"
              f"{ir[0] / ir[2]:>15.3f}")
    # Path building refuses points beyond cairo's fixed point, and holds the
    # target on the free-threaded build: the checked twin does the same.
    print("path building against the twin that checks the range and holds as the module does")
    for call, checked in CHECKED_TWINS:
        ir = [callgrind_per_call(twin, stmt) for stmt in (call, checked)]
        print(f"{call:<60}{ir[0]:>8.0f}{ir[1]:>8.0f}{ir[0] / ir[1]:>13.3f}")


def getters():
    """ctx.get_operator() against ctx.get_line_width(): an enumeration value against
    a float, from the same hold."""
    setup = "ctx = Context(ImageSurface(FORMAT_ARGB32, 8, 8))"
    calls = ("ctx.get_operator()", "ctx.get_line_width()")
    operator, line_width = alternating_ns([(setup, call) for call in calls])
    print(f"ns per call in alternation: {calls[0]} {operator:.1f}, {calls[1]} "
          f"{line_width:.1f}, ratio {operator / line_width:.2f}")
    if not shutil.which("valgrind"):
        print("(valgrind not found: no instruction counts)")
        return
    twin = twin_module()
    operator, line_width = (callgrind_per_call(twin, call) for call in calls)
    print(f"instructions per call (callgrind, loop included): {calls[0]} {operator:.0f}, "
          f"{calls[1]} {line_width:.0f}, ratio {operator / line_width:.2f}")


SECTIONS = {"micro": micro, "scene": scene, "colours": colours, "threads": threads, "png": png, "path": path,
            "labels": labels, "mime": mime, "documents": documents, "regions": regions,
            "recording": recording, "mesh": meshes, "raster": raster, "fonts": fonts,
            "twin": twins, "path-growth": path_growth, "getters": getters}


def main(names):
    if names[:1] == ["--against"]:
        against(names[1])
        return
    if names == ["micro-ratios"]:
        micro_ratios()
        return
    for name in names or SECTIONS:
        try:
            SECTIONS[name]()
        except AttributeError as e:
            print(f"{name}: not built yet ({e})")


if __name__ == "__main__":
    main(sys.argv[1:])
