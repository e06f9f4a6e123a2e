"""A long run of threads sharing fonts, patterns and recordings.

    python soak.py [--minutes M] [--threads N] [--sample-seconds S] [--seed S]

Each thread draws scenes onto surfaces of its own and writes them as PNG,
PDF and SVG to file objects, replays recordings, copies paths and measures
text, picking operations and their variants at random. The scenes share
font faces (toy, FreeType and user fonts), scaled fonts, gradients, a mesh,
a surface pattern, a raster-source pattern whose callables draw a fresh
image on whichever thread asks, and a recording that every thread replays.

Every result is compared with the one the same operation and variant gave
on a single thread before the threads started (PNG pixels decoded back,
path element lists, extents, documents). The resident set size is sampled
every sample period; the last sample must be within 10% of the first.
A mismatch, an exception, a thread stalled for a while or growth past the
bound ends the run with a message and a non-zero exit status.
"""

import argparse
import faulthandler
import io
import math
import os
import random
import re
import subprocess
import sys
import threading
import time
import traceback

import cairo

WIDTH, HEIGHT = 96, 64
VARIANTS = 6
TEXTS = ["soak", "Threads", "fi fl ffi", "0123456789", "Σ∞ ok", "AVAWAY"]
# cairo writes today's date unless told otherwise, which would differ between runs.
PDF_DATE = "2026-01-01T00:00:00Z"
RSS_GROWTH_BOUND = 0.10
# A thread that completes no operation for this long is taken as deadlocked.
STALL_SECONDS = 120


class Shared:
    """The objects every thread uses at once; none is changed after set-up."""

    def __init__(self):
        self.acquired = 0
        self.released = 0
        self.counter_lock = threading.Lock()
        self.lock_retries = 0

        self.linear = cairo.LinearGradient(0, 0, WIDTH, HEIGHT)
        self.linear.add_color_stop_rgb(0, 0.9, 0.9, 1.0)
        self.linear.add_color_stop_rgba(0.6, 0.2, 0.5, 0.1, 0.8)
        self.linear.add_color_stop_rgb(1, 1.0, 0.8, 0.2)
        self.radial = cairo.RadialGradient(40, 30, 2, 44, 32, 30)
        self.radial.add_color_stop_rgba(0, 1, 0, 0, 1)
        self.radial.add_color_stop_rgba(1, 0, 0, 1, 0.3)
        self.radial.set_extend(cairo.Extend.REFLECT)

        self.mesh = cairo.MeshPattern()
        self.mesh.begin_patch()
        self.mesh.move_to(0, 0)
        self.mesh.curve_to(10, -5, 20, 5, 30, 0)
        self.mesh.line_to(30, 30)
        self.mesh.curve_to(20, 35, 10, 25, 0, 30)
        for corner, rgb in enumerate([(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 0)]):
            self.mesh.set_corner_color_rgb(corner, *rgb)
        self.mesh.end_patch()

        tile = cairo.ImageSurface(cairo.Format.ARGB32, 8, 8)
        c = cairo.Context(tile)
        c.set_source_rgba(0, 0.4, 0.8, 0.7)
        c.rectangle(0, 0, 4, 4)
        c.rectangle(4, 4, 4, 4)
        c.fill()
        del c
        self.tiles = cairo.SurfacePattern(tile)
        self.tiles.set_extend(cairo.Extend.REPEAT)
        self.tiles.set_filter(cairo.Filter.NEAREST)

        self.raster = cairo.RasterSourcePattern(cairo.Content.COLOR_ALPHA, 24, 24)
        self.raster.set_acquire(self.acquire, self.release)

        self.faces = [cairo.ToyFontFace("DejaVu Sans"),
                      cairo.ToyFontFace("DejaVu Serif", cairo.FontSlant.ITALIC, cairo.FontWeight.BOLD),
                      self.user_face()]
        font_file = dejavu_file()
        if cairo.HAS_FT_FONT and font_file:
            self.faces.append(cairo.FTFontFace(font_file))
        options = cairo.FontOptions()
        options.set_antialias(cairo.Antialias.GRAY)
        options.set_hint_style(cairo.HintStyle.NONE)
        options.set_hint_metrics(cairo.HintMetrics.OFF)
        self.scaled_fonts = [cairo.ScaledFont(face, cairo.Matrix(xx=11 + i, yy=11 + i), cairo.Matrix(), options)
                             for i, face in enumerate(self.faces)]

        # Replayed by every thread: shapes, text of a shared font, and the
        # raster source, whose copy in the recording calls back on replay.
        self.recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
        c = cairo.Context(self.recording)
        c.set_source(self.radial)
        c.arc(20, 20, 14, 0, 2 * math.pi)
        c.fill()
        c.translate(30, 4)
        c.set_source(self.raster)
        c.rectangle(0, 0, 30, 20)
        c.fill()
        c.identity_matrix()
        c.set_scaled_font(self.scaled_fonts[2])
        c.set_source_rgb(0.1, 0.1, 0.1)
        c.move_to(4, 50)
        c.show_text("replay")
        del c

    def acquire(self, target, extents):
        with self.counter_lock:
            self.acquired += 1
        # Locks are picked by address: a fresh image may share one with an
        # object another thread holds long, which a callback cannot wait
        # for. Another image, at another address while the first is kept,
        # is what a program does then.
        kept = []
        while True:
            image = cairo.ImageSurface(cairo.Format.ARGB32, 24, 24)
            try:
                c = cairo.Context(image)
                break
            except RuntimeError:
                kept.append(image)
                with self.counter_lock:
                    self.lock_retries += 1
        c.set_source_rgba(0.8, 0.1, 0.5, 0.9)
        c.move_to(0, 0)
        c.line_to(24, 12)
        c.line_to(0, 24)
        c.fill()
        return image

    def release(self, image):
        with self.counter_lock:
            self.released += 1

    @staticmethod
    def user_face():
        face = cairo.UserFontFace()
        face.set_init_func(lambda scaled_font, ctx: (0.8, 0.2, 1.0, 0.6, 0.0))
        face.set_unicode_to_glyph_func(lambda scaled_font, codepoint: codepoint % 7)

        def render(scaled_font, glyph, ctx):
            ctx.rectangle(0.05, -0.1 * glyph - 0.1, 0.3, 0.1 * glyph + 0.1)
            ctx.arc(0.25, -0.7, 0.05 + 0.02 * glyph, 0, 2 * math.pi)
            ctx.fill()
            return 0.45
        face.set_render_glyph_func(render)
        return face


def dejavu_file():
    try:
        found = subprocess.run(["fc-match", "--format=%{file}", "DejaVu Sans"],
                               capture_output=True, text=True, timeout=30)
    except OSError:
        return None
    return found.stdout if found.returncode == 0 and found.stdout else None


def draw_scene(ctx, shared, v):
    ctx.set_source(shared.linear)
    ctx.paint()
    ctx.save()
    ctx.translate(3 * v, 2)
    ctx.set_source(shared.mesh)
    ctx.rectangle(0, 0, 30, 30)
    ctx.fill()
    ctx.restore()
    ctx.set_source(shared.radial)
    ctx.arc(50 + v, 30, 12 + v, 0, 2 * math.pi)
    ctx.fill_preserve()
    ctx.set_source_rgb(0.2, 0.1, 0.0)
    ctx.set_line_width(1.5 + v / 4)
    ctx.set_dash([3, 1 + v], v)
    ctx.stroke()
    ctx.set_dash([])
    ctx.set_source(shared.tiles)
    ctx.rectangle(70, 4 + v, 20, 20)
    ctx.fill()
    ctx.save()
    ctx.translate(60, 36)
    ctx.set_source(shared.raster)
    ctx.rectangle(0, 0, 30 - v, 24)
    ctx.fill()
    ctx.restore()
    ctx.set_source_surface(shared.recording, 2 * v, v)
    ctx.paint_with_alpha(0.5)
    ctx.set_scaled_font(shared.scaled_fonts[v % len(shared.scaled_fonts)])
    ctx.set_source_rgb(0, 0, 0.3)
    ctx.move_to(4, 60)
    ctx.show_text(TEXTS[v])


def pixels(image):
    image.flush()
    return image.get_stride(), bytes(image.get_data())


def op_png(shared, v):
    image = cairo.ImageSurface(cairo.Format.ARGB32, WIDTH, HEIGHT)
    draw_scene(cairo.Context(image), shared, v)
    out = io.BytesIO()
    image.write_to_png(out)
    out.seek(0)
    return pixels(cairo.ImageSurface.create_from_png(out))


def op_pdf(shared, v):
    out = io.BytesIO()
    document = cairo.PDFSurface(out, WIDTH, HEIGHT)
    document.set_metadata(cairo.PDFMetadata.CREATE_DATE, PDF_DATE)
    document.set_metadata(cairo.PDFMetadata.MOD_DATE, PDF_DATE)
    document.set_metadata(cairo.PDFMetadata.TITLE, f"soak {v}")
    ctx = cairo.Context(document)
    draw_scene(ctx, shared, v)
    ctx.show_page()
    draw_scene(ctx, shared, (v + 1) % VARIANTS)
    del ctx
    document.finish()
    return out.getvalue()


def op_svg(shared, v):
    out = io.BytesIO()
    document = cairo.SVGSurface(out, WIDTH, HEIGHT)
    ctx = cairo.Context(document)
    draw_scene(ctx, shared, v)
    del ctx
    document.finish()
    return normalised_ids(out.getvalue())


def normalised_ids(svg):
    # Some ids number surfaces process-wide: rename them by first use.
    names = {}

    def rename(match):
        return names.setdefault(match.group(0), b"id%d" % len(names))
    return re.sub(rb"(?<=[\"#])[a-z]+(?:-[a-z]+)*-?\d+(?:-\d+)*", rename, svg)


def op_replay(shared, v):
    image = cairo.ImageSurface(cairo.Format.ARGB32, WIDTH, HEIGHT)
    ctx = cairo.Context(image)
    ctx.scale(1 + v / 8, 1)
    ctx.set_source_surface(shared.recording, v, 2 * v)
    ctx.paint()
    recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
    draw_scene(cairo.Context(recording), shared, v)
    ctx.set_source_surface(recording, -v, 0)
    ctx.paint_with_alpha(0.7)
    return shared.recording.ink_extents(), recording.ink_extents(), pixels(image)


def op_paths(shared, v):
    ctx = cairo.Context(cairo.ImageSurface(cairo.Format.A8, 8, 8))
    ctx.move_to(5 + v, 5)
    ctx.line_to(60, 10 + 3 * v)
    ctx.curve_to(80, 20, 40, 70, 100 - v, 60)
    ctx.close_path()
    ctx.arc(60, 40, 10 + v, 0, 5)
    ctx.arc_negative(20, 40, 5, 0, 3 + v)
    ctx.rectangle(10, 50, 20 + v, 15)
    ctx.set_font_face(shared.faces[v % len(shared.faces)])
    ctx.set_font_size(14 + v)
    ctx.move_to(10, 75)
    ctx.text_path(TEXTS[v])
    ctx.set_scaled_font(shared.scaled_fonts[(v + 1) % len(shared.scaled_fonts)])
    ctx.glyph_path([(g, 5 + 7 * g, 90) for g in range(1, 6)])
    path, flat = ctx.copy_path(), ctx.copy_path_flat()
    extents = ctx.fill_extents(), ctx.stroke_extents(), ctx.path_extents()
    ctx.new_path()
    ctx.append_path(path)
    return list(path), list(flat), extents, list(ctx.copy_path()) == list(path)


def op_text(shared, v):
    results = []
    for font in shared.scaled_fonts:
        glyphs, clusters, flags = font.text_to_glyphs(v, 10, TEXTS[v])
        results.append((font.extents(), font.text_extents(TEXTS[v]), glyphs, clusters, flags,
                        font.glyph_extents(glyphs)))
    return results


OPERATIONS = {"png": op_png, "replay": op_replay, "paths": op_paths, "text": op_text}
if cairo.HAS_PDF_SURFACE:
    OPERATIONS["pdf"] = op_pdf
if cairo.HAS_SVG_SURFACE:
    OPERATIONS["svg"] = op_svg


def difference(expected, got):
    """Says how got differs from expected, briefly."""
    if isinstance(expected, bytes) and isinstance(got, bytes):
        if len(expected) != len(got):
            return f"{len(got)} bytes instead of {len(expected)}"
        first = next(i for i, (a, b) in enumerate(zip(expected, got)) if a != b)
        count = sum(a != b for a, b in zip(expected, got))
        return f"{count} bytes differ, the first at offset {first}"
    if isinstance(expected, (tuple, list)) and isinstance(got, (tuple, list)) and len(expected) == len(got):
        for i, (a, b) in enumerate(zip(expected, got)):
            if a != b:
                return f"item {i}: " + difference(a, b)
    return f"{got!r:.300} instead of {expected!r:.300}"


def references(shared):
    """Each operation and variant on this thread alone, twice: the results
    the threads must give, and a check that they are reproducible at all."""
    expected = {}
    for name, operation in OPERATIONS.items():
        for v in range(VARIANTS):
            first, second = operation(shared, v), operation(shared, v)
            if first != second:
                raise AssertionError(f"{name} variant {v} differs between two runs on one thread: "
                                     + difference(first, second))
            expected[name, v] = first
    return expected


def rss():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class Soak:
    def __init__(self, threads, seconds, seed):
        self.shared = Shared()
        self.expected = references(self.shared)
        self.threads = threads
        self.seconds = seconds
        self.seed = seed
        self.stop = threading.Event()
        self.failures = []
        self.counts = [dict.fromkeys(OPERATIONS, 0) for _ in range(threads)]
        self.progress = [time.monotonic()] * threads

    def work(self, index):
        rng = random.Random(self.seed * 1000 + index)
        names = list(OPERATIONS)
        counts = self.counts[index]
        name = v = None
        try:
            while not self.stop.is_set():
                name, v = rng.choice(names), rng.randrange(VARIANTS)
                got = OPERATIONS[name](self.shared, v)
                expected = self.expected[name, v]
                if got != expected:
                    self.fail(f"thread {index}: {name} variant {v} gave another result than on one thread: "
                              + difference(expected, got))
                    return
                counts[name] += 1
                self.progress[index] = time.monotonic()
        except BaseException:
            self.fail(f"thread {index}: {name} variant {v} raised:\n{traceback.format_exc()}")

    def fail(self, message):
        self.failures.append(message)
        self.stop.set()

    def run(self, sample_seconds, out=sys.stdout):
        workers = [threading.Thread(target=self.work, args=(i,), daemon=True) for i in range(self.threads)]
        start = time.monotonic()
        for worker in workers:
            worker.start()
        samples = []
        next_sample = start + sample_seconds
        end = start + self.seconds
        while not self.stop.is_set():
            now = time.monotonic()
            if now >= next_sample:
                samples.append(rss())
                print(f"{now - start:7.0f} s  {sum(map(sum_counts, self.counts)):9d} operations  "
                      f"RSS {samples[-1] / 2**20:.1f} MiB", file=out, flush=True)
                next_sample += sample_seconds
            if now >= end and len(samples) >= 2:
                break
            stalled = [i for i, t in enumerate(self.progress) if now - t > STALL_SECONDS]
            if stalled:
                print(f"FAIL: threads {stalled} completed nothing for {STALL_SECONDS} s; their stacks:",
                      file=out, flush=True)
                faulthandler.dump_traceback(file=sys.stderr, all_threads=True)
                sys.stderr.flush()
                os._exit(3)
            self.stop.wait(min(1.0, max(0.0, min(next_sample, end) - now)))
        self.stop.set()
        for worker in workers:
            worker.join(STALL_SECONDS)
            if worker.is_alive():
                print("FAIL: a thread did not stop; the stacks:", file=out, flush=True)
                faulthandler.dump_traceback(file=sys.stderr, all_threads=True)
                sys.stderr.flush()
                os._exit(3)
        elapsed = time.monotonic() - start
        total = sum(map(sum_counts, self.counts))
        by_name = {name: sum(c[name] for c in self.counts) for name in OPERATIONS}
        print(f"{self.threads} threads, {elapsed:.0f} s: {total} operations, {total / elapsed:.1f} a second "
              f"({', '.join(f'{n} {c}' for n, c in by_name.items())}); "
              f"raster source acquired {self.shared.acquired} times, released {self.shared.released}, "
              f"{self.shared.lock_retries} images made again",
              file=out, flush=True)
        if self.failures:
            for message in self.failures:
                print("FAIL: " + message, file=out)
            return False
        first, last = samples[0], samples[-1]
        growth = last / first - 1
        print(f"RSS after the first period {first / 2**20:.1f} MiB, at the end {last / 2**20:.1f} MiB "
              f"({growth:+.1%}; the bound is {RSS_GROWTH_BOUND:+.0%})", file=out, flush=True)
        if growth > RSS_GROWTH_BOUND:
            print(f"FAIL: RSS grew by {growth:.1%} after the first period", file=out)
            return False
        print("OK", file=out)
        return True


def sum_counts(counts):
    return sum(counts.values())


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--threads", type=int, default=16)
    parser.add_argument("--sample-seconds", type=float, default=60.0,
                        help="how often RSS is sampled (the first sample is the reference)")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    gil = sys._is_gil_enabled() if hasattr(sys, "_is_gil_enabled") else True
    print(f"cairo {cairo.cairo_version_string()}, module {cairo.version}, "
          f"{'standard' if gil else 'free-threaded'} Python {sys.version.split()[0]}; "
          f"{args.threads} threads for {args.minutes:g} min, seed {args.seed}", flush=True)
    soak = Soak(args.threads, args.minutes * 60, args.seed)
    return 0 if soak.run(args.sample_seconds) else 1


if __name__ == "__main__":
    sys.exit(main())
