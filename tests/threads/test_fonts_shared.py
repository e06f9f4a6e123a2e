"""One FTFontFace and one UserFontFace shared by eight threads drawing on their own surfaces.

The scenario runs in a fresh interpreter (see support/threads.py), so that a
deadlock fails it instead of hanging the run.
"""

import subprocess

from threads import run


def test_eight_threads_equal_one():
    dejavu = subprocess.run(["fc-match", "--format=%{file}", "DejaVu Sans"], check=True,
                            capture_output=True, text=True).stdout
    out = run(f"""
import numpy

THREADS = 8
TEXT = "Shared ∞ faces 0123456789"
dejavu = {dejavu!r}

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

ft_face = cairo.FTFontFace(dejavu)
shared_user = user_face()
# Sizes nobody drew before, so that scaled fonts and glyphs are made while
# threads race.
sizes = [17 + i * 0.25 for i in range(20)]
results = [[] for _ in range(THREADS)]

def work(slot):
    for size in sizes:
        results[slot].append(draw(ft_face, shared_user, size))

start_together(*[lambda i=i: work(i) for i in range(THREADS)])
expected = [draw(cairo.FTFontFace(dejavu), user_face(), size) for size in sizes]
print(all(len(result) == len(sizes) and
          all((got == want).all() for got, want in zip(result, expected))
          for result in results))
""")
    assert out == ["True"]
