"""Font faces, scaled fonts and font options shared between threads.

Each scenario runs in a fresh interpreter (see support/threads.py).
"""

import pytest

from threads import run


def test_threads_drawing_text_with_shared_fonts():
    out = run("""
face = cairo.ToyFontFace("DejaVu Sans")
options = cairo.FontOptions()
options.set_antialias(cairo.Antialias.GRAY)
font = cairo.ScaledFont(face, cairo.Matrix(14, 0, 0, 14), cairo.Matrix(), options)

def draw(i):
    surface = cairo.ImageSurface(cairo.Format.ARGB32, 160, 40)
    ctx = cairo.Context(surface)
    if i % 2:
        ctx.set_scaled_font(font)
    else:
        ctx.set_font_face(face)
        ctx.set_font_size(14)
        ctx.set_font_options(options)
    text = f"label {i % 3} naïve"
    ctx.move_to(4, 28)
    ctx.show_text(text)
    glyphs, clusters, flags = font.text_to_glyphs(4, 28, text, True)
    ctx.show_text_glyphs(text, glyphs, clusters, flags)
    surface.flush()
    return bytes(surface.get_data()), ctx.text_extents(text), font.text_extents(text)

alone = [draw(i) for i in range(8)]
together = [None] * 8
def work(i):
    for _ in range(20):
        together[i] = draw(i)
start_together(*[lambda i=i: work(i) for i in range(8)])
print(together == alone)
""")
    assert out == ["True"]


def test_one_face_scaled_font_and_options_measure_alike_from_eight_threads():
    out = run("""
face = cairo.ToyFontFace("sans", cairo.FontSlant.ITALIC)
options = cairo.FontOptions()
options.set_hint_metrics(cairo.HintMetrics.OFF)
font = cairo.ScaledFont(face, cairo.Matrix(14, 0, 0, 14, 0, 0), cairo.Matrix(), options)
texts = ["naïve café", "e\u0301t\u00e9", "WWW iii", "日本語", "x" * 300]

def measure():
    found = []
    for size in (9, 14, 31):
        other = cairo.ScaledFont(face, cairo.Matrix(size, 0, 0, size, 0, 0), cairo.Matrix(), options)
        found.append((other.extents(), other.get_font_options() == options))
    for text in texts:
        glyphs, clusters, flags = font.text_to_glyphs(1, 2, text)
        found.append((font.text_extents(text), glyphs, clusters, int(flags),
                      font.glyph_extents(glyphs), font.text_to_glyphs(0, 0, text, False)))
    found.append((font.extents(), font.get_font_face() == face, face.get_family(),
                  face.get_slant(), options.get_hint_metrics(), options.copy() == options,
                  options.hash(), font.get_scale_matrix()))
    return found

expected = measure()
results = []
def work():
    for _ in range(100):
        results.append(measure() == expected)
start_together(*[work] * 8)
print(len(results), all(results))
""")
    assert out == ["800", "True"]


def test_font_options_changed_while_others_read_merge_and_copy_them():
    out = run("""
shared = cairo.FontOptions()
face = cairo.ToyFontFace("sans")
done = []
def change(seed):
    r = random.Random(seed)
    for i in range(20000):
        op = r.randrange(6)
        if op == 0:
            shared.set_antialias(r.randrange(7))
        elif op == 1:
            shared.set_variations(r.choice([None, "wght=200", "w", "wdth=50, wght=1"]))
        elif op == 2:
            shared.set_custom_palette_color(r.randrange(4), 1, 0, 0, 1)
        elif op == 3:
            shared.set_color_palette(r.randrange(3))
        elif op == 4:
            shared.merge(shared.copy())
        else:
            shared.set_hint_style(r.randrange(5))
    done.append(1)
def read():
    mine = cairo.FontOptions()
    while len(done) < 2:
        mine.merge(shared)
        copy = shared.copy()
        copy == shared
        shared.equal(mine)
        shared.hash()
        shared.get_variations()
        shared.get_antialias()
        try:
            shared.get_custom_palette_color(1)
        except cairo.Error as e:
            assert e.status == cairo.Status.INVALID_INDEX
        font = cairo.ScaledFont(face, cairo.Matrix(10, 0, 0, 10, 0, 0), cairo.Matrix(), shared)
        font.text_extents("ab")
        font.get_font_options()
        mine.set_variations(None)
start_together(lambda: change(1), lambda: change(2), *[read] * 6)
print("ok", shared.copy() == shared)
""")
    assert out == ["ok", "True"]


@pytest.mark.parametrize("measure", [
    "recording.ink_extents()",
    "measuring.text_extents('fox')",
    "measuring.glyph_extents([cairo.Glyph(55, 0, 0), cairo.Glyph(56, 9, 0)])",
    "measuring.text_path('fox'); measuring.new_path()",
    "measuring.glyph_path([cairo.Glyph(55, 0, 0), cairo.Glyph(56, 9, 0)]); measuring.new_path()",
])
def test_text_measured_while_another_thread_writes_it_as_script(measure):
    # Writing glyphs as script keeps cairo's mutex of their scaled font while
    # the write callback waits for the interpreter: a call that waits for
    # that mutex must not keep the interpreter's lock meanwhile.
    out = run(f"""
def text_recording():
    recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
    ctx = cairo.Context(recording)
    ctx.set_font_size(20)
    ctx.move_to(0, 10)
    ctx.show_text("The quick brown fox")
    return recording, ctx
recording, measuring = text_recording()
in_glyphs = threading.Event()
class Writer:
    font = False
    def write(self, data):
        self.font = self.font or data.startswith(b"<< /type 42")
        # The first write once the glyphs are shown, under the font's mutex.
        if self.font and data == b"[" and not in_glyphs.is_set():
            in_glyphs.set()
            time.sleep(0.3)
def replay():
    device = cairo.ScriptDevice(Writer())
    device.from_recording_surface(text_recording()[0])
    device.finish()
def measure():
    in_glyphs.wait(30)
    {measure}
start_together(replay, measure)
print(in_glyphs.is_set())
""")
    assert out == ["True"]
