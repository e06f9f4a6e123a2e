"""One FTFontFace and one UserFontFace shared by eight threads drawing on their own surfaces."""

import subprocess
import threading

import numpy

import cairo

THREADS = 8
TEXT = "Shared ∞ faces 0123456789"


def draw(ft_face, user_face, size):
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 320, 60)
    ctx = cairo.Context(surface)
    ctx.set_font_size(size)
    for face, y in ((ft_face, 25), (user_face, 50)):
        ctx.set_font_face(face)
        ctx.move_to(4, y)
        ctx.show_text(TEXT)
    surface.flush()
    return numpy.frombuffer(surface.get_data(), numpy.uint8).copy()


def user_face():
    face = cairo.UserFontFace()
    face.set_init_func(lambda sf, ctx: (0.8, 0.2, 1.0, 0.55, 0.0))

    def render(sf, glyph, ctx):
        # A box whose height tells the glyph, with a path per call.
        ctx.rectangle(0.05, -0.1 - (glyph % 7) * 0.1, 0.4, 0.1 + (glyph % 7) * 0.1)
        ctx.fill()

    face.set_render_glyph_func(render)
    return face


def test_eight_threads_equal_one():
    dejavu = subprocess.run(["fc-match", "--format=%{file}", "DejaVu Sans"], check=True,
                            capture_output=True, text=True).stdout
    ft_face = cairo.FTFontFace(dejavu)
    shared_user = user_face()
    # Sizes nobody drew before, so that glyphs are made while threads race.
    sizes = [17 + i * 0.25 for i in range(20)]
    barrier = threading.Barrier(THREADS)
    results = [[] for _ in range(THREADS)]
    errors = []

    def work(slot):
        try:
            barrier.wait()
            for size in sizes:
                results[slot].append(draw(ft_face, shared_user, size))
        except BaseException as error:  # noqa: BLE001
            errors.append(error)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    expected = [draw(cairo.FTFontFace(dejavu), user_face(), size) for size in sizes]
    for result in results:
        assert all((got == want).all() for got, want in zip(result, expected))
