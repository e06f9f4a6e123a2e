"""Image surfaces, their pixels, PNG and mime data, run many times on their
success and failure paths: nothing may be left behind."""

import io

import pytest

import cairo
from leaks import check, FailingWriter, raising, roomy_file

W = H = 16


def png_bytes():
    out = io.BytesIO()
    cairo.ImageSurface(cairo.Format.ARGB32, W, H).write_to_png(out)
    return out.getvalue()


PNG = png_bytes()
SINK = roomy_file()


class FailingReader:
    def read(self, size=-1):
        if size:
            raise OSError("unreadable")
        return b""


class ShortReader:
    """Returns text, not bytes, after the probe."""

    def read(self, size=-1):
        return b"" if not size else "text"


@pytest.fixture
def image():
    return cairo.ImageSurface(cairo.Format.ARGB32, W, H)


def test_images_made_and_dropped():
    check(lambda: cairo.ImageSurface(cairo.Format.ARGB32, W, H))


@pytest.mark.parametrize("args", [(cairo.Format.ARGB32, -1, 4), (cairo.Format.ARGB32, 1 << 20, 1 << 20),
                                  (cairo.Format(99), 4, 4), ("ARGB32", 4, 4), (cairo.Format.ARGB32, 4.5, 4)])
def test_bad_images_raise_and_leave_nothing(args):
    check(raising(lambda: cairo.ImageSurface(*args), cairo.Error, TypeError, ValueError),
          control="raises")


def test_pixel_views_give_their_surface_back(image):
    def view():
        with memoryview(image.get_data()) as pixels:
            pixels[0] = 255
    check(view, held=[image])


def test_images_on_a_buffer_give_the_buffer_back():
    buffer = bytearray(W * H * 4)

    def made():
        surface = cairo.ImageSurface.create_for_data(buffer, cairo.Format.ARGB32, W, H)
        cairo.Context(surface).paint()
        surface.finish()
    check(made, held=[buffer])


@pytest.mark.parametrize("buffer, stride", [(bytearray(8), None), (b"\0" * (W * H * 4), None),
                                            (bytearray(W * H * 4), 3), ("text", None)])
def test_refused_buffers_are_given_back(buffer, stride):
    args = (buffer, cairo.Format.ARGB32, W, H) + ((stride,) if stride else ())
    check(raising(lambda: cairo.ImageSurface.create_for_data(*args), cairo.Error, TypeError, ValueError, BufferError),
          held=[buffer], control="raises")


def test_png_written_to_file_objects(image):
    out = roomy_file()

    def write():
        out.seek(0)
        image.write_to_png(out)
    check(write, held=[image, out])


def test_png_writes_failing_in_write_give_the_file_back(image):
    writer = FailingWriter()
    check(raising(lambda: image.write_to_png(writer), cairo.Error), held=[image, writer],
          control="raises_new_class", rounds=500)


@pytest.mark.parametrize("target", [object(), 12, None])
def test_png_writes_to_no_file_raise(image, target):
    check(raising(lambda: image.write_to_png(target), TypeError), held=[image, target],
          control="raises")


def test_png_writes_to_missing_folders_raise(image, tmp_path):
    target = str(tmp_path / "missing" / "out.png")
    check(raising(lambda: image.write_to_png(target), OSError), held=[image],
          control="raises_new_class", rounds=500)


def test_png_read_from_file_objects():
    source = io.BytesIO(PNG)

    def read():
        source.seek(0)
        cairo.ImageSurface.create_from_png(source)
    check(read, held=[source])


@pytest.mark.parametrize("reader, control", [
    (FailingReader(), "raises_new_class"),
    (ShortReader(), "raises_new_class"),
    (io.BytesIO(b"not a png at all"), "raises"),
    (io.BytesIO(PNG[:40]), "raises_new_class"),
])
def test_png_reads_that_fail_give_the_file_back(reader, control):
    def read():
        if isinstance(reader, io.BytesIO):
            reader.seek(0)
        cairo.ImageSurface.create_from_png(reader)
    check(raising(read, cairo.Error, TypeError), held=[reader], control=control, rounds=500)


def test_png_read_from_missing_files_raise(tmp_path):
    missing = str(tmp_path / "missing.png")
    check(raising(lambda: cairo.ImageSurface.create_from_png(missing), FileNotFoundError),
          control="raises_new_class", rounds=500)


def test_similar_and_sub_surfaces_give_their_parent_back(image):
    def made():
        image.create_similar(cairo.Content.COLOR_ALPHA, 4, 4)
        image.create_similar_image(cairo.Format.A8, 4, 4)
        sub = image.create_for_rectangle(1, 1, 4, 4)
        cairo.Context(sub).paint()
    check(made, held=[image])


def test_mapped_images_give_their_surface_back(image):
    def mapped():
        with image.map_to_image(cairo.RectangleInt(0, 0, 4, 4)) as part:
            cairo.Context(part).paint()
    check(mapped, held=[image])


def test_mime_data_gives_its_bytes_back(image):
    data = bytearray(b"unique id")

    def attach():
        image.set_mime_data(cairo.MIME_TYPE_UNIQUE_ID, data)
        image.get_mime_data(cairo.MIME_TYPE_UNIQUE_ID)
        image.set_mime_data(cairo.MIME_TYPE_UNIQUE_ID, None)
    check(attach, held=[image, data])


@pytest.mark.parametrize("call, error", [
    (lambda s: s.write_to_png(SINK), cairo.Error),
    (lambda s: cairo.Context(s), cairo.Error),
    (lambda s: s.set_mime_data(cairo.MIME_TYPE_PNG, b"x"), cairo.Error),
    (lambda s: s.create_for_rectangle(0, 0, -1, 2), (cairo.Error, ValueError)),
])
def test_calls_on_finished_surfaces_raise(call, error):
    finished = cairo.ImageSurface(cairo.Format.ARGB32, W, H)
    finished.finish()
    check(raising(lambda: call(finished), *(error if isinstance(error, tuple) else (error,))),
          held=[finished], control="raises")
