"""What each kind of target takes as a source or mask, and in which state:
pairings cairo's back-ends abort or crash on are refused with an exception."""

import pytest

from isolated import run_isolated

MAKE = """
import io, gc, cairo
def document(kind):
    return {"pdf": cairo.PDFSurface, "ps": cairo.PSSurface, "svg": cairo.SVGSurface}[kind](io.BytesIO(), 50, 50)
def script(target=None):
    device = cairo.ScriptDevice(io.BytesIO())
    if target is None:
        return cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 50, 50)
    return cairo.ScriptSurface.create_for_target(device, target)
def image():
    return cairo.ImageSurface(cairo.Format.ARGB32, 50, 50)
def recording():
    return cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, (0, 0, 50, 50))
def unbounded():
    return cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
def tee(primary, replica):
    made = cairo.TeeSurface(primary)
    made.add(replica)
    cairo.Context(made).paint()
    return made
"""

# (target, source or mask, exception): made by the code in MAKE.
REFUSED = [
    ("image()", "tee(document('pdf'), image())", TypeError),
    ("image()", "tee(recording(), image())", TypeError),
    ("recording()", "tee(document('svg'), image())", TypeError),
    ("document('pdf')", "tee(recording(), image())", TypeError),
    ("script()", "script(image())", TypeError),
    ("script()", "script(recording()).create_for_rectangle(0, 0, 9, 9)", TypeError),
    ("document('ps')", "recording().create_for_rectangle(0, 0, 20, 20)", TypeError),
    ("document('svg')", "recording().create_for_rectangle(0, 0, 20, 20)", TypeError),
    ("document('pdf')", "target", TypeError),
    ("document('svg')", "target.create_for_rectangle(0, 0, 20, 20)", TypeError),
    ("document('ps').create_for_rectangle(0, 0, 30, 30)", "target", TypeError),
    ("cairo.TeeSurface(document('svg'))", "target", TypeError),
    ("tee(image(), document('pdf'))", "target.create_for_rectangle(0, 0, 20, 20)", TypeError),
    ("tee(image(), script())", "script(image())", TypeError),
    ("document('pdf')", "script(target)", TypeError),
    ("document('ps')", "script(target.create_for_rectangle(0, 0, 20, 20))", TypeError),
    ("cairo.TeeSurface(document('svg'))", "script(target)", TypeError),
    ("tee(image(), document('pdf'))", "script(target)", TypeError),
    ("image()", "script(tee(document('pdf'), image()))", TypeError),
    ("image()", "tee(unbounded(), recording())", TypeError),
    ("image()", "tee(unbounded(), recording()).create_for_rectangle(0, 0, 9, 9)", TypeError),
    ("script()", "tee(unbounded(), recording())", TypeError),
    ("document('svg')", "tee(unbounded(), recording())", TypeError),
    ("document('svg')", "script(unbounded())", TypeError),
    ("document('pdf')", "tee(unbounded(), recording()).create_for_rectangle(0, 0, 9, 9)", TypeError),
    ("recording()", "script(tee(unbounded(), recording()))", TypeError),
]


@pytest.mark.parametrize("role", ["source", "mask"])
@pytest.mark.parametrize("target, used, error", REFUSED)
def test_pairings_cairo_cannot_draw_are_refused(target, used, error, role):
    out = run_isolated(MAKE + f"""
target = {target}
used = {used}
ctx = cairo.Context(target)
try:
    if {role!r} == "source":
        ctx.set_source_surface(used)
        ctx.paint()
    else:
        ctx.mask_surface(used)
except {error.__name__} as e:
    print("refused")
target.finish()
del ctx, used, target
gc.collect()
print("ok")
""")
    assert out.split() == ["refused", "ok"]


@pytest.mark.parametrize("target, used", [
    ("document('pdf')", "recording().create_for_rectangle(0, 0, 20, 20)"),
    ("image()", "tee(image(), recording())"),
    ("document('pdf')", "tee(image(), recording())"),
    ("document('ps')", "tee(image(), recording())"),
    ("document('svg')", "tee(image(), recording())"),
    ("image()", "image().create_for_rectangle(0, 0, 9, 9)"),
    ("image()", "target.create_for_rectangle(0, 0, 9, 9)"),
    ("script()", "tee(image(), script())"),
    ("image()", "tee(unbounded().create_for_rectangle(0, 0, 9, 9), recording())"),
    ("document('svg')", "script(unbounded().create_for_rectangle(0, 0, 9, 9))"),
    ("document('ps')", "script(document('pdf'))"),
])
def test_pairings_cairo_draws_are_drawn(target, used):
    out = run_isolated(MAKE + f"""
target = {target}
used = {used}
ctx = cairo.Context(target)
ctx.set_source_surface(used)
ctx.paint()
ctx.mask_surface(used)
target.finish()
del ctx, used, target
gc.collect()
print("ok")
""")
    assert out.split() == ["ok"]


def test_a_document_painted_onto_itself_can_still_be_mapped():
    out = run_isolated(MAKE + """
target = document("pdf")
ctx = cairo.Context(target)
ctx.set_source_surface(target)
try:
    ctx.paint()
except TypeError:
    print("refused")
image = target.map_to_image(None)
target.unmap_image(image)
print("ok")
""")
    assert out.split() == ["refused", "ok"]


# A call on a finished surface puts it in an error state, which cairo then
# reports instead of the finish.
ERROR_AFTER_FINISH = """
try:
    {0}.copy_page()
except cairo.Error:
    pass
"""


def assert_finished_when_used(setup, use):
    """Runs setup, then use, in a fresh interpreter: use must raise
    SURFACE_FINISHED, not crash."""
    out = run_isolated(MAKE + setup + f"""
try:
    {use}
except cairo.Error as e:
    print(e.status == cairo.Status.SURFACE_FINISHED)
print("ok")
""")
    assert out.split() == ["True", "ok"]


@pytest.mark.parametrize("use", ["cairo.Context(sub)", "sub.get_font_options()"])
@pytest.mark.parametrize("in_error", [False, True])
@pytest.mark.parametrize("kind", ["pdf", "ps", "svg"])
def test_a_sub_surface_of_a_finished_document_counts_as_finished(kind, in_error, use):
    assert_finished_when_used(f"""
parent = document({kind!r})
sub = parent.create_for_rectangle(0, 0, 10, 10)
parent.finish()
{ERROR_AFTER_FINISH.format("parent") if in_error else ""}
""", use)


@pytest.mark.parametrize("parent", ["image()", "recording()", "document('pdf')"])
def test_a_finished_sub_surface_whose_parent_went_counts_as_finished(parent):
    # cairo lets the parent go at the finish; the sub-surface still reads it.
    out = run_isolated(MAKE + f"""
sub = {parent}.create_for_rectangle(0, 0, 10, 10)
gc.collect()
sub.finish()
try:
    cairo.Context(sub)
except cairo.Error as e:
    print(e.status == cairo.Status.SURFACE_FINISHED)
del sub
gc.collect()
print("ok")
""")
    assert out.split() == ["True", "ok"]


@pytest.mark.parametrize("use", [
    "tee.write_to_png(io.BytesIO())",
    "cairo.Context(image()).set_source_surface(tee)",
    "ctx = cairo.Context(image()); ctx.set_source(cairo.SurfacePattern(tee)); ctx.paint()",
    "cairo.Context(image()).mask_surface(tee)",
])
@pytest.mark.parametrize("primary, in_error", [("image()", False), ("image()", True),
                                               ("document('pdf')", True)])
def test_a_tee_whose_primary_is_finished_counts_as_finished(use, primary, in_error):
    assert_finished_when_used(f"""
primary = {primary}
tee = cairo.TeeSurface(primary)
tee.add(image())
primary.finish()
{ERROR_AFTER_FINISH.format("primary") if in_error else ""}
""", use)


@pytest.mark.parametrize("primary", ["recording()", "document('svg')"])
def test_a_tee_whose_image_replica_is_finished_counts_as_finished(primary):
    # cairo reads a tee through an image replica when the primary is none.
    assert_finished_when_used(f"""
replica = image()
tee = cairo.TeeSurface({primary})
tee.add(replica)
replica.finish()
""", "tee.write_to_png(io.BytesIO())")


@pytest.mark.parametrize("use", [
    "tee.create_similar(cairo.Content.ALPHA, 4, 4)",
    "tee.create_for_rectangle(0, 0, 9, 9).create_similar(cairo.Content.COLOR, 4, 4)",
    "script(tee).create_similar(cairo.Content.COLOR, 4, 4)",
    "cairo.Context(tee).push_group()",
])
@pytest.mark.parametrize("replica", ["inner", "cairo.TeeSurface(inner)",
                                     "inner.create_for_rectangle(0, 0, 9, 9)"])
def test_a_tee_reaching_a_finished_tee_through_a_replica_counts_as_finished(replica, use):
    # cairo makes similar surfaces through every replica, walking the
    # replica list that a finished tee has freed.
    assert_finished_when_used(f"""
inner = tee(image(), document('ps'))
tee = cairo.TeeSurface(image())
tee.add({replica})
inner.finish()
""", use)


def test_a_tee_drawn_with_itself_as_text_source_is_refused():
    out = run_isolated(MAKE + """
target = cairo.TeeSurface(document("svg"))
ctx = cairo.Context(target)
ctx.set_source_surface(target)
ctx.move_to(5, 20)
try:
    ctx.show_text("Hi")
except TypeError:
    print("refused")
target.finish()
print("ok")
""")
    assert out.split() == ["refused", "ok"]


@pytest.mark.parametrize("use", [
    "tee.write_to_png(io.BytesIO())",
    "tee.map_to_image(None)",
    "tee.create_for_rectangle(0, 0, 9, 9).map_to_image(None)",
])
@pytest.mark.parametrize("replica", ["image()", "mapped.map_to_image(None)"])
@pytest.mark.parametrize("primary", ["document('pdf').create_for_rectangle(0, 0, 20, 20)",
                                     "script()", "recording()"])
def test_a_tee_read_through_an_image_replica_only_is_refused(primary, replica, use):
    # cairo would read the image from the replica and give it back to the primary.
    out = run_isolated(MAKE + f"""
mapped = image()
replica = {replica}
tee = cairo.TeeSurface({primary})
tee.add(replica)
try:
    {use}
except TypeError:
    print("refused")
del tee, replica
gc.collect()
print("ok")
""")
    assert out.split() == ["refused", "ok"]


@pytest.mark.parametrize("use", [
    "made.write_to_png(io.BytesIO())",
    "cairo.Context(made).paint()",
    "cairo.Context(image()).set_source_surface(made)",
    "made.map_to_image(None)",
])
@pytest.mark.parametrize("target", ["image()", "recording()", "document('pdf')",
                                    "image().create_for_rectangle(0, 0, 9, 9)"])
def test_a_script_surface_whose_target_is_finished_counts_as_finished(use, target):
    assert_finished_when_used(f"""
target = {target}
made = script(target)
target.finish()
""", use)


@pytest.mark.parametrize("role", ["source", "mask"])
def test_a_surface_pattern_in_error_is_reported_when_drawn(role):
    out = run_isolated("""
import cairo
ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 10, 10))
pattern = cairo.SurfacePattern(cairo.ImageSurface(cairo.Format.ARGB32, 4, 4))
if %r == "source":
    ctx.set_source(pattern)
pattern.set_matrix(cairo.Matrix(0, 0, 0, 0, 0, 0))
try:
    ctx.paint() if %r == "source" else ctx.mask(pattern)
except cairo.Error as e:
    print(e.status == cairo.Status.INVALID_MATRIX)
print("ok")
""" % (role, role))
    assert out.split() == ["True", "ok"]


RASTER_DRAWINGS_REFUSED = [
    ("pdf", "ctx.rectangle(1, 1, 30, 30); ctx.stroke()", "stroked or drawn as text"),
    ("pdf", "ctx.move_to(2, 40); ctx.show_text('Hi')", "stroked or drawn as text"),
    ("pdf", "ctx.show_glyphs([(40, 0, 40), (41, 30, 40)])", "stroked or drawn as text"),
    ("ps", "ctx.rectangle(1, 1, 30, 30); ctx.stroke_preserve()", "stroked or drawn as text"),
    ("ps", "ctx.show_glyphs([(40, 0, 40), (41, 30, 40)])", "stroked or drawn as text"),
    ("ps", "ctx.mask_surface(cairo.ImageSurface(cairo.Format.A8, 20, 20))", "through a surface mask"),
    ("ps", "ctx.mask(cairo.SurfacePattern(cairo.ImageSurface(cairo.Format.A1, 20, 20)))", "through a surface mask"),
    # Replayed at pop_group_to_source and from a recording.
    ("pdf", "ctx.push_group(); ctx.set_source(raster()); ctx.rectangle(1, 1, 30, 30); ctx.stroke(); ctx.pop_group_to_source(); ctx.paint()", "stroked or drawn as text"),
    ("ps", "ctx.set_source_surface(recorded()); ctx.paint()", "stroked or drawn as text"),
]


@pytest.mark.parametrize("kind, drawing, refusal", RASTER_DRAWINGS_REFUSED)
def test_raster_sources_pdf_and_ps_cannot_emit_are_refused(kind, drawing, refusal):
    # Both emit a raster source so drawn as a surface pattern: an abort or a
    # crash, now or when the page is written.
    out = run_isolated(MAKE + f"""
def raster():
    pattern = cairo.RasterSourcePattern(cairo.Content.COLOR_ALPHA, 20, 20)
    pattern.set_acquire(lambda *a: cairo.ImageSurface(cairo.Format.ARGB32, 20, 20), None)
    return pattern
def recorded():
    made = recording()
    ctx = cairo.Context(made)
    ctx.set_source(raster())
    ctx.set_font_size(20)
    ctx.move_to(2, 40)
    ctx.show_text("Hi")
    return made
target = document({kind!r})
ctx = cairo.Context(target)
ctx.set_font_size(30)
ctx.set_source(raster())
try:
    {drawing}
except ValueError as e:
    print(e)
ctx.set_source(raster())
ctx.rectangle(1, 1, 30, 30)
ctx.fill()
ctx.paint_with_alpha(0.5)
ctx.mask(cairo.SolidPattern(0, 0, 0, 0.5))
target.finish()
print("drawn")
""")
    refused, drawn = out.splitlines()
    assert refusal in refused and drawn == "drawn"


# How text in a font reaches a source read while text is drawn: cairo draws
# text with its font's glyph cache frozen, and replaying the source then
# draws the same font again.
TEXT_HOLDERS = [
    "with_text(recording())",
    "with_text(recording()).create_for_rectangle(0, 0, 50, 50)",
    "painted(with_text(recording()))",
    "with_text(document('pdf'))",
    "with_text(document('svg'))",
]


@pytest.mark.parametrize("target", ["image()", "recording()"])
@pytest.mark.parametrize("holder", TEXT_HOLDERS)
def test_text_over_a_source_replaying_text_of_its_font_is_refused(holder, target):
    out = run_isolated(MAKE + f"""
face = cairo.ToyFontFace("DejaVu Sans")
def font(size):
    return cairo.ScaledFont(face, cairo.Matrix(size, 0, 0, size), cairo.Matrix(), cairo.FontOptions())
def with_text(surface):
    ctx = cairo.Context(surface)
    ctx.set_scaled_font(font(12))
    ctx.move_to(46, 20)
    ctx.show_text("ab")
    return surface
def painted(surface):
    made = recording()
    ctx = cairo.Context(made)
    ctx.set_source_surface(surface)
    ctx.paint()
    return made
used = {holder}
target = {target}
for size in (12, 13):
    # Repeated and moved by whole pixels: the replay's transform is the
    # identity, so cairo picks the font the drawing uses.
    pattern = cairo.SurfacePattern(used)
    pattern.set_extend(cairo.Extend.REPEAT)
    pattern.set_matrix(cairo.Matrix(x0=3))
    ctx = cairo.Context(target)
    ctx.set_source(pattern)
    ctx.set_scaled_font(font(size))
    ctx.set_font_options(used.get_font_options())
    ctx.move_to(46, 20)
    try:
        ctx.show_text("ab")
        print("drawn")
    except ValueError as e:
        print("refused" if "replays text" in str(e) else e)
final = image()
ctx = cairo.Context(final)
ctx.set_source_surface(target)
ctx.paint()
print("ok")
""")
    assert out.split() == ["refused", "drawn", "ok"]


# A recording drawn with EXTEND_PAD inside another, then replayed on a PDF
# page with part of it off the page.
PADDED_INSIDE = [
    """
kept = recording()
ctx = cairo.Context(kept)
ctx.set_source(padded())
ctx.paint()
""",
    """
kept = recording()
ctx = cairo.Context(kept)
ctx.set_source_rgb(0, 0, 1)
ctx.mask(padded())
""",
    """
ctx = cairo.Context(target)
ctx.push_group()
ctx.set_source(padded())
ctx.paint()
kept = ctx.pop_group().get_surface()
""",
]


@pytest.mark.parametrize("inside", PADDED_INSIDE)
def test_a_recording_keeping_a_padded_recording_is_refused_on_pdf(inside):
    out = run_isolated(MAKE + """
def padded():
    drawn = recording()
    ctx = cairo.Context(drawn)
    ctx.set_source_rgb(1, 0, 0)
    ctx.paint()
    pattern = cairo.SurfacePattern(drawn)
    pattern.set_extend(cairo.Extend.PAD)
    pattern.set_matrix(cairo.Matrix(x0=2.6))
    return pattern
target = document("pdf")
""" + inside + """
# Drawn on a PDF surface directly, it is kept on the page as it is.
direct = document("pdf")
ctx = cairo.Context(direct)
ctx.set_source(padded())
ctx.paint()
direct.finish()
ctx = cairo.Context(target)
ctx.set_source_surface(kept, 3, 0)
try:
    ctx.paint()
except ValueError as e:
    print("refused" if "EXTEND_PAD" in str(e) else e)
final = image()
ctx = cairo.Context(final)
ctx.set_source_surface(kept, 3, 0)
ctx.paint()
target.show_page()
target.finish()
print("ok")
""")
    assert out.split() == ["refused", "ok"]
