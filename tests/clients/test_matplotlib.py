"""matplotlib's cairo backend, a client that imports this module as cairo:
its pictures against the Agg backend's by matplotlib's own image comparison,
and its PDF, PostScript and SVG opened by real readers. Each figure is a few
hundred pixels, drawn in well under a second."""

import base64
import io
import xml.etree.ElementTree as ET

import numpy as np
import pypdf
import pytest
from PIL import Image

from backends import needs

pytest.importorskip("matplotlib", minversion="3.9",
                    reason="matplotlib >= 3.9 is not installed (the dev group brings it)")

import matplotlib.patches as patches  # noqa: E402
import matplotlib.style  # noqa: E402
from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402
from matplotlib.backends.backend_cairo import FigureCanvasCairo  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from matplotlib.testing.compare import compare_images  # noqa: E402

# 3 x 2 inches at 100 dpi: 300 x 200 pixels, 30 and 20 pixels per data unit
# on axes that fill the figure from 0 to 10.
SIZE, DPI = (3, 2), 100
X = np.linspace(0, 10, 60)


def pixel(px, py):
    """The data point drawn at device pixel coordinates (px, py)."""
    return px / 30, 10 - py / 20


def draw_line(ax):
    ax.plot(X, 5 + 3 * np.sin(X), color="C0", linewidth=2)


def draw_dashes(ax):
    ax.plot(X, 5 + 3 * np.cos(X), color="C0", linewidth=2, linestyle=(0, (6, 3)))


def draw_markers(ax):
    # Agg moves each marker to the nearest pixel centre; just short of one,
    # that is 0.01 px, where the cairo backend draws it exactly.
    xs, ys = zip(*(pixel(px + 0.49, py + 0.49) for px, py in [(60, 60), (120, 140), (180, 80), (240, 120)]))
    ax.plot(xs, ys, "o", linestyle="none", color="C1", markersize=12, markeredgecolor="k")


def draw_fill(ax):
    ax.fill_between(X, 1, 5 + 2 * np.sin(X), color="C2", alpha=0.6, edgecolor="C3")


def draw_image(ax):
    ax.imshow(np.arange(20).reshape(4, 5), extent=(1, 9, 1, 9), interpolation="nearest",
              cmap="viridis", aspect="auto")


def draw_hatch(ax):
    ax.add_patch(patches.Rectangle((1, 1), 8, 8, facecolor="C4", edgecolor="k", hatch="//"))


def draw_clip(ax):
    line, = ax.plot([0, 10], [10, 0], color="C3", linewidth=30)
    line.set_clip_path(patches.Circle((5, 5), 2, transform=ax.transData))


def draw_all(ax):
    # One after another on the same context: a clip, a dash or a hatch
    # source that outlived its artist would show on the next.
    for draw in (draw_image, draw_hatch, draw_fill, draw_clip, draw_dashes, draw_line, draw_markers):
        draw(ax)


SCENES = {"line": draw_line, "dashes": draw_dashes, "markers": draw_markers, "fill": draw_fill,
          "image": draw_image, "hatch": draw_hatch, "clip": draw_clip, "all": draw_all}


def text_figure(fig):
    fig.text(0.04, 0.6, "Hello, cairo", fontsize=28)
    fig.text(0.04, 0.15, "Grüße", fontsize=24, weight="bold", style="italic")
    fig.text(0.7, 0.1, "turned", fontsize=16, rotation=90)


def scene_figure(draw):
    def build(fig):
        ax = fig.add_axes((0, 0, 1, 1))
        ax.set_axis_off()
        draw(ax)
        ax.set_xlim(0, 10)
        ax.set_ylim(0, 10)
    return build


def figure(canvas, build, size=SIZE):
    fig = Figure(figsize=size, dpi=DPI)
    canvas(fig)
    build(fig)
    return fig


@pytest.fixture(autouse=True)
def exact_agg():
    """matplotlib's defaults, less two things only Agg does: snapping
    rectilinear paths to pixel centres, and forcing FreeType's autohinter on
    text. The cairo backend does neither, so without them the reference
    would be further from the exact drawing, not nearer."""
    with matplotlib.style.context(["default", {"path.snap": False, "text.hinting": "none"}]):
        yield


def assert_like_agg(tmp_path, build, tol, size=SIZE):
    expected, actual = tmp_path / "agg.png", tmp_path / "cairo.png"
    figure(FigureCanvasAgg, build, size).savefig(expected, facecolor="white")
    figure(FigureCanvasCairo, build, size).savefig(actual, facecolor="white")
    result = compare_images(str(expected), str(actual), tol, in_decorator=True)
    assert result is None, f"RMS {result['rms']:.2f} over {tol}, see {result['diff']}"


# The two rasterisers differ only in how they antialias edges, by a few
# levels along each: the RMS measured is at most 0.84 (all together). A line
# half a point wider already gives 6.6, a marker missing 12, a clip circle a
# tenth larger 18, a flipped image 80.
SHAPES_TOL = 2


@pytest.mark.parametrize("name", SCENES)
def test_shapes_match_agg(tmp_path, name):
    assert_like_agg(tmp_path, scene_figure(SCENES[name]), SHAPES_TOL)


# The cairo backend draws text by the toy font API: cairo's own FreeType
# rendering as fontconfig hints it, with advances rounded to whole pixels on
# an image surface, where Agg lays glyphs out at fractional advances. Every
# glyph edge differs a little and a line drifts by up to a pixel: RMS 16.4
# measured. Losing the weight gives 32, the rotation 25, the umlauts 27;
# the exact strings are checked in the PDF below.
TEXT_TOL = 20


def test_text_matches_agg(tmp_path):
    assert_like_agg(tmp_path, text_figure, TEXT_TOL, size=(4, 2))


def everything(fig):
    scene_figure(draw_all)(fig)
    text_figure(fig)


def read_pdf(data):
    reader = pypdf.PdfReader(io.BytesIO(data))
    assert reader.metadata.producer.startswith("cairo ")
    assert len(reader.pages) == 1
    page = reader.pages[0]
    assert (page.mediabox.width, page.mediabox.height) == (216, 144)
    text = page.extract_text()
    for words in ("Hello, cairo", "Grüße", "turned"):
        assert words in text
    [image] = page.images
    assert image.image.size[0] > 0


def read_ps(data):
    lines = data.decode("latin-1").splitlines()
    assert lines[0] == "%!PS-Adobe-3.0"
    assert lines[1].startswith("%%Creator: cairo ")
    assert "%%Pages: 1" in lines
    assert "%%BoundingBox: 0 0 216 144" in lines
    assert lines.count("%%Page: 1 1") == 1
    assert lines[-1] == "%%EOF"


def read_svg(data):
    svg = "{http://www.w3.org/2000/svg}"
    root = ET.fromstring(data)
    assert root.tag == f"{svg}svg"
    assert (root.get("width"), root.get("height")) == ("216", "144")
    tags = {element.tag.removeprefix(svg) for element in root.iter()}
    # paths for the shapes, glyph symbols placed by <use>, a clip, the image
    assert {"path", "use", "clipPath", "image"} <= tags
    [image] = root.iter(f"{svg}image")
    href = image.get("href") or image.get("{http://www.w3.org/1999/xlink}href")
    header, _, payload = href.partition(",")
    assert header == "data:image/png;base64"
    assert Image.open(io.BytesIO(base64.b64decode(payload))).size[0] > 0


@pytest.mark.parametrize("fmt, read", [
    pytest.param("pdf", read_pdf, marks=needs("pdf")),
    pytest.param("ps", read_ps, marks=needs("ps")),
    pytest.param("svg", read_svg, marks=needs("svg")),
])
def test_documents_open_in_readers(fmt, read):
    # Into a file object, as a notebook or a web server would ask for it.
    stream = io.BytesIO()
    figure(FigureCanvasCairo, everything).savefig(stream, format=fmt, facecolor="white")
    read(stream.getvalue())
