"""cairo.ScriptSurface: drawing written as cairo script."""

import io

import pytest

import cairo
from allocation import assert_clean_failures, needs_failing_allocator
from isolated import run_isolated
from pixels import pixel

TARGETLESS_MESSAGE = "^a script surface without a target cannot be used as a source or mask$"


@pytest.fixture
def script():
    """A device over a BytesIO and a 30x30 surface on it."""
    buffer = io.BytesIO()
    device = cairo.ScriptDevice(buffer)
    surface = cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 30, 30)

    def text():
        device.flush()
        return buffer.getvalue().decode()

    return surface, text


def stroke_line(ctx):
    ctx.set_line_width(4)
    ctx.move_to(1, 1)
    ctx.line_to(20, 20)
    ctx.stroke()


@pytest.mark.parametrize("draw, commands", [
    (lambda c: c.paint(), ["paint"]),
    (lambda c: (c.set_source_rgb(1, 0, 0), c.paint()), ["1 0 0 rgb set-source", "paint"]),
    (lambda c: (c.rectangle(2, 3, 4, 5), c.fill()), ["2 3 4 5 rectangle", "fill"]),
    (stroke_line, ["4 set-line-width", "1 1 m 20 20 l", "stroke"]),
    (lambda c: (c.set_operator(cairo.Operator.ADD), c.paint()), ["//ADD set-operator"]),
    (lambda c: (c.set_source_rgba(0, 0, 1, 0.5), c.paint_with_alpha(0.5)), ["rgba set-source"]),
    (lambda c: c.show_page(), ["show-page"]),
])
def test_script_output_holds_the_drawing(script, draw, commands):
    surface, text = script
    draw(cairo.Context(surface))
    output = text()
    assert output.startswith("%!CairoScript")
    for command in commands:
        assert command in output


def test_the_surface_size_is_written(script):
    surface, text = script
    cairo.Context(surface).paint()
    assert "/width 30 /height 30" in text()


def test_constructor_takes_only_a_script_device(surface):
    with pytest.raises(TypeError):
        cairo.ScriptSurface(surface, cairo.Content.COLOR_ALPHA, 10, 10)
    with pytest.raises(TypeError):
        cairo.ScriptSurface(cairo.ScriptDevice(io.BytesIO()), cairo.Content.COLOR_ALPHA, "10", 10)


def test_create_for_target_draws_on_the_target_and_writes_script():
    buffer = io.BytesIO()
    device = cairo.ScriptDevice(buffer)
    image = cairo.ImageSurface(cairo.Format.ARGB32, 10, 10)
    surface = cairo.ScriptSurface.create_for_target(device, image)
    assert type(surface) is cairo.ScriptSurface
    ctx = cairo.Context(surface)
    ctx.set_source_rgb(0, 1, 0)
    ctx.rectangle(0, 0, 5, 10)
    ctx.fill()
    surface.flush()
    device.flush()
    assert pixel(image, 2, 2) == 0xFF00FF00
    assert pixel(image, 7, 2) == 0
    assert b"fill" in buffer.getvalue()


# --- target-less script surfaces as sources ------------------------------------------


@pytest.mark.parametrize("use", [
    lambda ctx, s: cairo.SurfacePattern(s),
    lambda ctx, s: ctx.set_source_surface(s),
    lambda ctx, s: ctx.mask_surface(s),
    lambda ctx, s: cairo.SurfacePattern(cairo.TeeSurface(s)),
    lambda ctx, s: cairo.SurfacePattern(s.create_for_rectangle(0, 0, 5, 5)),
])
def test_a_script_surface_without_target_is_refused_as_source_or_mask(ctx, script, use):
    surface, _ = script
    with pytest.raises(TypeError, match=TARGETLESS_MESSAGE):
        use(ctx, surface)


def test_a_script_surface_with_target_is_a_source(ctx):
    image = cairo.ImageSurface(cairo.Format.ARGB32, 5, 5)
    surface = cairo.ScriptSurface.create_for_target(cairo.ScriptDevice(io.BytesIO()), image)
    paint = cairo.Context(surface)
    paint.set_source_rgb(1, 0, 0)
    paint.paint()
    ctx.set_source_surface(surface)
    ctx.paint()
    ctx.mask_surface(surface)
    assert pixel(ctx.get_target(), 1, 1) == 0xFFFF0000


def test_script_surfaces_with_a_target_are_sources_on_every_kind():
    out = run_isolated("""
import io, cairo
image = cairo.ImageSurface(cairo.Format.ARGB32, 10, 10)
script = cairo.ScriptSurface.create_for_target(cairo.ScriptDevice(io.BytesIO()), image)
part = script.create_for_rectangle(0, 0, 5, 5)
for target in (cairo.PDFSurface(io.BytesIO(), 10, 10), cairo.SVGSurface(io.BytesIO(), 10, 10),
               cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)):
    ctx = cairo.Context(target)
    for source in (script, part):
        ctx.set_source_surface(source)
        ctx.paint()
        cairo.Context(source).paint()
        source.flush()
        source.mark_dirty()
    del ctx
    target.finish()
del part
script.finish()
print("ok")
""")
    assert out.split() == ["ok"]


def test_a_script_group_painted_into_a_recording_is_refused():
    # cairo aborts when such a source is later drawn, flushed or destroyed.
    out = run_isolated("""
import io, cairo
script = cairo.ScriptSurface(cairo.ScriptDevice(io.BytesIO()), cairo.Content.COLOR_ALPHA, 10, 10)
group = cairo.Context(script)
group.push_group()
group.paint()
pattern = group.pop_group()
recording = cairo.Context(cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None))
recording.set_source(pattern)
try:
    recording.paint()
except TypeError as e:
    print("refused")
group.set_source(pattern)
group.paint()
del pattern, recording, group
script.finish()
print("ok")
""")
    assert out.split() == ["refused", "ok"]


# --- enumerated values cairo's script writer cannot name ------------------------------


def pattern_with(setter, value):
    pattern = cairo.SolidPattern(1, 0, 0)
    getattr(pattern, setter)(value)
    return pattern


def options_with(setter, value):
    options = cairo.FontOptions()
    getattr(options, setter)(value)
    return options


@pytest.mark.parametrize("setting, make", [
    ("filter", lambda v: pattern_with("set_filter", v)),
    ("dither", lambda v: pattern_with("set_dither", v)),
])
@pytest.mark.parametrize("value", [-1, 99, 2**31 - 1])
def test_out_of_range_pattern_settings_are_refused_on_script_surfaces(script, setting, make, value):
    surface, text = script
    ctx = cairo.Context(surface)
    ctx.set_source(make(value))
    with pytest.raises(ValueError, match=f"^invalid {setting} {value} in a drawing"):
        ctx.paint()
    with pytest.raises(ValueError):
        ctx.mask(make(value))
    assert "set-filter" not in text()


@pytest.mark.parametrize("setter, setting", [
    ("set_antialias", "antialias"),
    ("set_subpixel_order", "subpixel order"),
    ("set_hint_style", "hint style"),
    ("set_hint_metrics", "hint metrics"),
])
@pytest.mark.parametrize("value", [-1, 99])
def test_out_of_range_font_options_are_refused_on_script_surfaces(script, setter, setting, value):
    surface, _ = script
    ctx = cairo.Context(surface)
    ctx.set_font_options(options_with(setter, value))
    with pytest.raises(ValueError, match=f"^invalid {setting} {value} in a drawing"):
        ctx.show_text("text")


@pytest.mark.parametrize("target", [
    lambda: cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None),
    lambda: cairo.TeeSurface(cairo.ImageSurface(cairo.Format.ARGB32, 5, 5)),
])
def test_surfaces_whose_drawing_may_become_script_refuse_them_too(target):
    ctx = cairo.Context(target())
    ctx.set_source(pattern_with("set_filter", 6))
    with pytest.raises(ValueError):
        ctx.paint()


@pytest.mark.parametrize("target", [
    lambda: cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None),
    lambda: cairo.TeeSurface(cairo.ImageSurface(cairo.Format.ARGB32, 5, 5)),
])
def test_kept_text_refuses_font_options_that_paths_never_write(target):
    ctx = cairo.Context(target())
    ctx.set_font_options(options_with("set_hint_style", 99))
    ctx.rectangle(0, 0, 2, 2)
    ctx.stroke_preserve()
    ctx.fill()
    with pytest.raises(ValueError, match="^invalid hint style 99 in a drawing"):
        ctx.show_text("text")


def test_out_of_range_values_still_draw_on_images(ctx):
    ctx.set_source(pattern_with("set_filter", 99))
    ctx.set_font_options(options_with("set_hint_style", 99))
    ctx.paint()
    ctx.show_text("x")


def test_every_value_cairo_names_is_written():
    out = run_isolated("""
import io, cairo
buffer = io.BytesIO()
device = cairo.ScriptDevice(buffer)
ctx = cairo.Context(cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 20, 20))
image = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
for op in range(cairo.Operator.HSL_LUMINOSITY + 1):
    ctx.set_operator(op)
    ctx.paint()
ctx.set_operator(cairo.Operator.OVER)
for i in range(cairo.Antialias.BEST + 1):
    ctx.set_line_cap(i % 3); ctx.set_line_join(i % 3); ctx.set_fill_rule(i % 2); ctx.set_antialias(i)
    ctx.rectangle(1, 1, 5, 5)
    ctx.stroke_preserve()
    ctx.fill()
for f in range(cairo.Filter.GAUSSIAN + 1):
    for d in range(cairo.Dither.BEST + 1):
        for e in range(cairo.Extend.PAD + 1):
            pattern = cairo.SurfacePattern(image)
            pattern.set_filter(f); pattern.set_dither(d); pattern.set_extend(e)
            ctx.set_source(pattern)
            ctx.paint()
for aa in range(cairo.Antialias.BEST + 1):
    for hs in range(cairo.HintStyle.FULL + 1):
        options = cairo.FontOptions()
        options.set_antialias(aa); options.set_hint_style(hs)
        options.set_subpixel_order(hs); options.set_hint_metrics(hs % 3)
        ctx.set_font_options(options)
        ctx.show_text("a")
device.finish()
text = buffer.getvalue()
print("ok", b"HSL_LUMINOSITY" in text, b"FILTER_GAUSSIAN" in text)
""")
    assert out.split() == ["ok", "True", "True"]


@needs_failing_allocator
def test_calls_fail_cleanly_when_memory_runs_out():
    assert_clean_failures(
        """
import io
device = cairo.ScriptDevice(io.BytesIO())
image = cairo.ImageSurface(cairo.Format.ARGB32, 5, 5)
""",
        "cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 5, 5)",
        "cairo.ScriptSurface.create_for_target(device, image)",
        "cairo.ScriptSurface.create_for_target(device, image).create_for_rectangle(0, 0, 2, 2)",
    )


LEFT_OF_SCRIPT_RANGE = {
    "fill": "ctx = cairo.Context(script()); ctx.rectangle(-10000, 0, 5, 5); ctx.fill()",
    "stroke": "ctx = cairo.Context(script()); ctx.rectangle(-10000, 0, 5, 5); ctx.stroke()",
    "clip": "ctx = cairo.Context(script()); ctx.rectangle(-10000, 0, 10005, 5); ctx.clip(); ctx.paint()",
    "offset": "s = script(); s.set_device_offset(-10000, 0); ctx = cairo.Context(s); ctx.rectangle(0, 0, 5, 5); ctx.fill()",
    "group": "ctx = cairo.Context(script()); ctx.push_group(); ctx.rectangle(-10000, 0, 5, 5); ctx.fill()",
    "tee": "t = cairo.TeeSurface(cairo.ImageSurface(cairo.Format.ARGB32, 9, 9)); t.add(script()); ctx = cairo.Context(t); ctx.rectangle(-10000, 0, 5, 5); ctx.fill()",
    "replay": "cairo.ScriptDevice(io.BytesIO()).from_recording_surface(far_recording())",
    "recording source": "ctx = cairo.Context(script()); ctx.set_source_surface(far_recording()); ctx.paint()",
    "recording of a recording": "r = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None); ctx = cairo.Context(r); ctx.set_source_surface(far_recording()); ctx.paint(); cairo.ScriptDevice(io.BytesIO()).from_recording_surface(r)",
    # A sub-surface clips every drawing on it to its rectangle.
    "sub-surface": "cairo.Context(script().create_for_rectangle(-10000, 0, 10005, 5)).paint()",
    "nested sub-surface": "cairo.Context(script().create_for_rectangle(-5000, 0, 10, 5).create_for_rectangle(-5000, 0, 5, 5)).paint()",
    "wide sub-surface": "cairo.Context(script().create_for_rectangle(0, 0, 8.4e6, 5)).paint()",
    "sub-surface written through": "t = cairo.TeeSurface(cairo.ScriptSurface.create_for_target(cairo.ScriptDevice(io.BytesIO()), script().create_for_rectangle(0, 0, 8.4e6, 5))); ctx = cairo.Context(t); ctx.rectangle(0, 0, 5, 5); ctx.fill()",
    "sub-surface of a recording": "r = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None); cairo.Context(r.create_for_rectangle(-20000, 0, 20000, 5)).paint(); cairo.ScriptDevice(io.BytesIO()).from_recording_surface(r)",
    # A tee moves what it hands each replica by the replica's device
    # transform: the clip always, the path when the replica had one as it
    # was added.
    "replica offset": "s = script(); s.set_device_offset(-10000, 0); t = cairo.TeeSurface(cairo.ImageSurface(cairo.Format.ARGB32, 9, 9)); t.add(s); ctx = cairo.Context(t); ctx.rectangle(0, 0, 5, 5); ctx.fill()",
    "replica offset set after adding": "s = script(); t = cairo.TeeSurface(cairo.ImageSurface(cairo.Format.ARGB32, 9, 9)); t.add(s); s.set_device_offset(-10000, 0); ctx = cairo.Context(t); ctx.rectangle(0, 0, 5, 5); ctx.clip(); ctx.paint()",
    "primary offset": "s = script(); t = cairo.TeeSurface(s); s.set_device_offset(-10000, 0); ctx = cairo.Context(t); ctx.rectangle(0, 0, 5, 5); ctx.clip(); ctx.paint()",
    "replica scale": "s = script(); s.set_device_scale(-3, 1); t = cairo.TeeSurface(cairo.ImageSurface(cairo.Format.ARGB32, 9, 9)); t.add(s); ctx = cairo.Context(t); ctx.rectangle(0, 0, 4000, 5); ctx.fill()",
    "tee as a script surface's target": "s = script(); t = cairo.TeeSurface(cairo.ImageSurface(cairo.Format.ARGB32, 9, 9)); t.add(s); s.set_device_offset(-10000, 0); ctx = cairo.Context(cairo.ScriptSurface.create_for_target(cairo.ScriptDevice(io.BytesIO()), t)); ctx.rectangle(0, 0, 5, 5); ctx.clip(); ctx.paint()",
    "nested tees": "s = script(); s.set_device_offset(-5000, 0); inner = cairo.TeeSurface(cairo.ImageSurface(cairo.Format.ARGB32, 9, 9)); inner.add(s); inner.set_device_offset(-5000, 0); t = cairo.TeeSurface(cairo.ImageSurface(cairo.Format.ARGB32, 9, 9)); t.add(inner); ctx = cairo.Context(t); ctx.rectangle(0, 0, 5, 5); ctx.fill()",
    "sub-surface of a tee, replica moved": "s = script(); t = cairo.TeeSurface(cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)); t.add(s); ctx = cairo.Context(t.create_for_rectangle(1, 10, 30, 1e9)); s.set_device_offset(1e9, 20); ctx.paint()",
    "sub-surface of a tee, replica moved left": "s = script(); t = cairo.TeeSurface(cairo.ImageSurface(cairo.Format.ARGB32, 50, 50)); t.add(s); ctx = cairo.Context(t.create_for_rectangle(1, 1, 30, 30)); s.set_device_offset(-10000, 0); ctx.paint()",
}


@pytest.mark.parametrize("drawing", LEFT_OF_SCRIPT_RANGE.values(), ids=LEFT_OF_SCRIPT_RANGE.keys())
def test_drawings_left_of_what_the_script_writer_takes_are_refused(drawing):
    # cairo's script writer asserts on a rectangle starting at device x -9999.
    out = run_isolated(f"""
import io, cairo
def script():
    return cairo.ScriptSurface(cairo.ScriptDevice(io.BytesIO()), cairo.Content.COLOR_ALPHA, 50, 50)
def far_recording():
    r = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, (0, 0, 50, 50))
    ctx = cairo.Context(r)
    ctx.rectangle(-10000, 0, 10005, 5)
    ctx.fill()
    return r
try:
    {drawing}
except ValueError as e:
    print(e)
ctx = cairo.Context(script())
ctx.rectangle(-9998, 0, 5, 5)
ctx.fill()
print("drawn")
""")
    refusal, drawn = out.splitlines()
    assert refusal.endswith("reaches device x -9999 or less") and drawn == "drawn"
