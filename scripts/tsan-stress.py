"""Eight threads calling at random into one set of shared objects.

Contexts, surfaces (image, recording, PDF, SVG, script, tee, sub-surface,
mapped image), patterns, matrices, regions, fonts, script devices and
recordings are shared by every thread; each thread picks calls from one
table. Results depend on the order of the calls; what matters is that no
call crashes, hangs or raises anything but the refusals cairo and the module
give for a state another thread left (cairo.Error, RuntimeError for a held
object, BufferError for pixels in use) or for a drawing a back-end cannot
take (ValueError). Run under ThreadSanitizer by
scripts/tsan: what it checks is the calls' memory accesses.

Usage: python tsan-stress.py [ROUNDS] [SEED]
"""

import io
import math
import os
import random
import sys
import threading
import warnings

import cairo

THREADS = int(os.environ.get("STRESS_THREADS", 8))
REFUSALS = (cairo.Error, RuntimeError, BufferError, ValueError)
R = cairo.RectangleInt


def members(enum):
    return [v for k, v in vars(enum).items() if k.isupper()]


class Shared:
    def __init__(self):
        self.image = cairo.ImageSurface(cairo.Format.ARGB32, 64, 64)
        self.other_image = cairo.ImageSurface(cairo.Format.RGB24, 32, 32)
        self.recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, cairo.Rectangle(0, 0, 64, 64))
        self.pdf = cairo.PDFSurface(io.BytesIO(), 64, 64)
        self.svg = cairo.SVGSurface(io.BytesIO(), 64, 64)
        self.device = cairo.ScriptDevice(io.BytesIO())
        self.script = cairo.ScriptSurface(self.device, cairo.Content.COLOR_ALPHA, 64, 64)
        self.tee = cairo.TeeSurface(cairo.ImageSurface(cairo.Format.ARGB32, 64, 64))
        self.tee.add(self.other_image)
        self.sub = self.image.create_for_rectangle(8, 8, 32, 32)
        self.targets = [self.image, self.other_image, self.recording, self.pdf, self.svg,
                        self.script, self.tee, self.sub]
        self.contexts = [cairo.Context(t) for t in self.targets]
        self.linear = cairo.LinearGradient(0, 0, 64, 0)
        self.linear.add_color_stop_rgb(0, 1, 0, 0)
        self.radial = cairo.RadialGradient(32, 32, 1, 32, 32, 30)
        self.radial.add_color_stop_rgba(1, 0, 0, 1, 0.5)
        self.mesh = cairo.MeshPattern()
        self.of_image = cairo.SurfacePattern(self.image)
        self.of_recording = cairo.SurfacePattern(self.recording)
        self.patterns = [self.linear, self.radial, self.mesh, self.of_image, self.of_recording,
                         cairo.SolidPattern(0, 1, 0, 0.5)]
        self.matrix = cairo.Matrix()
        self.region = cairo.Region(R(0, 0, 40, 40))
        self.face = cairo.ToyFontFace("DejaVu Sans")
        self.options = cairo.FontOptions()
        self.font = cairo.ScaledFont(self.face, cairo.Matrix(12, 0, 0, 12), cairo.Matrix(), self.options)
        self.mapped = []
        self.lock = threading.Lock()


def draw(s, r):
    ctx = r.choice(s.contexts)
    ctx.set_source(r.choice(s.patterns))
    ctx.rectangle(r.uniform(-5, 60), r.uniform(-5, 60), r.uniform(1, 30), r.uniform(1, 30))
    r.choice((ctx.fill, ctx.stroke, ctx.clip, ctx.fill_preserve, ctx.paint))()
    ctx.new_path()
    ctx.reset_clip()


def state(s, r):
    ctx = r.choice(s.contexts)
    ctx.save()
    ctx.set_matrix(s.matrix) if r.random() < 0.5 else ctx.rotate(r.uniform(-1, 1))
    ctx.set_line_width(r.uniform(0.5, 4))
    ctx.set_dash([r.uniform(1, 4), r.uniform(1, 4)])
    ctx.arc(32, 32, 10, 0, math.pi)
    ctx.stroke_extents(), ctx.fill_extents(), ctx.in_fill(32, 32), ctx.copy_path()
    ctx.restore()


def group(s, r):
    ctx = r.choice(s.contexts)
    ctx.push_group()
    ctx.set_source(r.choice(s.patterns))
    ctx.paint_with_alpha(0.5)
    pattern = ctx.pop_group()
    ctx.mask(pattern) if r.random() < 0.5 else ctx.mask_surface(s.image, 1, 1)


def text(s, r):
    ctx = r.choice(s.contexts)
    if r.random() < 0.5:
        ctx.set_scaled_font(s.font)
    else:
        ctx.set_font_face(s.face)
        ctx.set_font_size(r.uniform(6, 20))
        ctx.set_font_options(s.options)
    ctx.move_to(2, 40)
    ctx.show_text("shared naïve")
    ctx.text_path("ab")
    ctx.new_path()
    glyphs, clusters, flags = s.font.text_to_glyphs(1, 30, "glyphs", True)
    ctx.show_glyphs(glyphs)
    s.font.text_extents("measure"), s.font.glyph_extents(glyphs), ctx.font_extents()


def fonts(s, r):
    s.options.set_antialias(r.choice(members(cairo.Antialias)))
    s.options.set_hint_style(r.choice(members(cairo.HintStyle)))
    copy = s.options.copy()
    copy.merge(s.options)
    copy == s.options, s.options.hash()
    size = r.choice((8, 12, 16))
    cairo.ScaledFont(s.face, cairo.Matrix(size, 0, 0, size), s.matrix, s.options).extents()
    s.font.get_font_options(), s.font.get_scale_matrix(), s.face.get_family()


def patterns(s, r):
    s.linear.add_color_stop_rgba(r.random(), r.random(), 0, 1, 1)
    s.linear.get_color_stops_rgba()
    pattern = r.choice(s.patterns)
    pattern.set_matrix(cairo.Matrix(1, 0, 0, 1, r.uniform(-4, 4), 0))
    pattern.get_matrix()
    pattern.set_extend(r.choice(members(cairo.Extend)))
    pattern.set_filter(r.choice((cairo.Filter.FAST, cairo.Filter.GOOD)))
    if r.random() < 0.2:
        s.mesh.begin_patch()
        s.mesh.move_to(0, 0)
        s.mesh.line_to(30, 0)
        s.mesh.line_to(30, 30)
        s.mesh.set_corner_color_rgb(0, 1, 0, 0)
        s.mesh.end_patch()
    s.mesh.get_patch_count()
    s.of_image.get_surface()


def matrices(s, r):
    m = s.matrix
    op = r.randrange(5)
    if op == 0:
        m.translate(1, 1)
        m.translate(-1, -1)
    elif op == 1:
        m.rotate(0.1)
        m.rotate(-0.1)
    elif op == 2:
        m.scale(2, 2)
        m.scale(0.5, 0.5)
    elif op == 3:
        m.invert()
    else:
        m * m, m.multiply(cairo.Matrix()), m.transform_point(1, 2), m.transform_distance(1, 1)
        m[0], list(m), m == cairo.Matrix()


def regions(s, r):
    x, y = r.randrange(50), r.randrange(50)
    box = R(x, y, r.randint(1, 20), r.randint(1, 20))
    r.choice((s.region.union, s.region.subtract, s.region.xor, s.region.intersect))(box)
    if s.region.is_empty():
        s.region.union(R(0, 0, 10, 10))
    n = s.region.num_rectangles()
    try:
        s.region.get_rectangle(r.randrange(n + 1))
    except ValueError:
        pass
    s.region.contains_point(5, 5), s.region.get_extents(), s.region.copy() == s.region
    s.region.translate(1, 0)
    s.region.translate(-1, 0)


def surfaces(s, r):
    surface = r.choice(s.targets)
    surface.flush()
    surface.mark_dirty()
    surface.set_device_offset(0, 0)
    surface.get_device_offset(), surface.get_content()
    surface.set_fallback_resolution(72, 72)
    if surface is s.image:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            view = s.image.get_data()
            view[:4] = b"\x01\x02\x03\x04"
            del view
    s.image.write_to_png(io.BytesIO())
    s.image.create_similar_image(cairo.Format.A8, 8, 8)


def mapped(s, r):
    if r.random() < 0.5:
        image = s.image.map_to_image(R(r.randrange(32), r.randrange(32), 16, 16))
        with s.lock:
            s.mapped.append(image)
        cairo.Context(image).paint()
    else:
        with s.lock:
            image = s.mapped.pop() if s.mapped else None
        if image is not None:
            image.get_width(), image.get_stride()
            s.image.unmap_image(image)


def documents(s, r):
    document = r.choice((s.pdf, s.svg))
    ctx = cairo.Context(document)
    ctx.set_source(r.choice(s.patterns))
    ctx.paint_with_alpha(0.3)
    if document is s.pdf and r.random() < 0.1:
        s.pdf.show_page()


def recordings(s, r):
    s.recording.ink_extents(), s.recording.get_extents()
    ctx = cairo.Context(r.choice((s.image, s.pdf)))
    ctx.set_source_surface(s.recording, r.uniform(-4, 4), 0)
    ctx.paint()
    if r.random() < 0.1:
        s.device.from_recording_surface(s.recording)


def devices(s, r):
    s.device.write_comment("stress")
    s.device.flush()
    s.device.set_mode(r.choice(members(cairo.ScriptMode)))
    s.device.get_mode()
    if r.random() < 0.2:
        s.device.acquire()
        s.device.release()


def tees(s, r):
    spare = cairo.ImageSurface(cairo.Format.ARGB32, 16, 16)
    s.tee.add(spare)
    s.tee.index(r.randrange(3))
    s.tee.remove(spare)


CALLS = [draw, state, group, text, fonts, patterns, matrices, regions, surfaces, mapped,
         documents, recordings, devices, tees]


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    shared = Shared()
    barrier = threading.Barrier(THREADS)
    failures = []
    counts = {}

    def work(n):
        r = random.Random(seed * 100 + n)
        barrier.wait()
        for _ in range(rounds):
            call = r.choice(CALLS)
            try:
                call(shared, r)
            except REFUSALS:
                counts[call.__name__] = counts.get(call.__name__, 0) + 1
            except BaseException as e:  # anything else is a fault
                failures.append(f"{call.__name__}: {e!r}")

    threads = [threading.Thread(target=work, args=(n,)) for n in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(600)
        if t.is_alive():
            sys.exit("a thread did not finish")
    for s in list(shared.mapped):
        shared.image.unmap_image(s)
    shared.device.finish()
    if failures:
        print(*failures[:20], sep="\n", file=sys.stderr)
        sys.exit(f"{len(failures)} unexpected exceptions")
    print(f"{THREADS} threads x {rounds} calls; refusals by call: {counts}")


if __name__ == "__main__":
    main()
