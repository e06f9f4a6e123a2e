"""PNG output and input through filenames and Python file objects."""

import gc
import io
import os
import pathlib
import random
import struct
import subprocess
import sys
import threading
import zlib

import pytest

import cairo
from threads import run

SIGNATURE = b"\x89PNG\r\n\x1a\n"

WRITE_MESSAGE = (
    "Surface.write_to_png takes one argument which must be a filename, file object, or a "
    'file-like object which has a "write" method (like BytesIO) taking bytes'
)
READ_MESSAGE = (
    "ImageSurface.create_from_png argument must be a filename (str), file object, or an "
    'object that has a "read" method (like BytesIO) returning bytes.'
)


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def encode_png(width, height, rgba):
    """An 8-bit RGBA PNG of the given rows, unfiltered."""
    stride = width * 4
    rows = b"".join(b"\0" + rgba[y * stride:(y + 1) * stride] for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (SIGNATURE + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(rows))
            + png_chunk(b"IEND", b""))


def decode_png(data):
    """(width, height, RGBA bytes) of an 8-bit RGB or RGBA PNG."""
    assert data[:8] == SIGNATURE
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and color in (2, 6)
        elif kind == b"IDAT":
            idat += body
    bpp = 4 if color == 6 else 3
    stride = width * bpp
    raw = zlib.decompress(idat)
    prev = bytearray(stride)
    out = bytearray()
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                pred = a
            elif kind == 2:
                pred = b
            elif kind == 3:
                pred = (a + b) // 2
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
            else:
                pred = 0
            line[x] = (line[x] + pred) & 0xFF
        prev = line
        if bpp == 4:
            out += line
        else:
            for x in range(width):
                out += line[x * 3:x * 3 + 3] + b"\xff"
    return width, height, bytes(out)


def png_bytes(surface):
    buf = io.BytesIO()
    surface.write_to_png(buf)
    return buf.getvalue()


def drawn_surface(width=24, height=16):
    """Opaque black square (4, 4)-(12, 12) on transparent."""
    surface = cairo.ImageSurface(cairo.Format.ARGB32, width, height)
    ctx = cairo.Context(surface)
    ctx.rectangle(4, 4, 8, 8)
    ctx.fill()
    return surface


def expected_pixels(width=24, height=16):
    out = bytearray()
    for y in range(height):
        for x in range(width):
            out += b"\0\0\0\xff" if 4 <= x < 12 and 4 <= y < 12 else b"\0\0\0\0"
    return bytes(out)


@pytest.fixture
def noise_png():
    """An opaque 16x8 image of random colours: (PNG bytes, RGBA pixels)."""
    rng = random.Random(7)
    pixels = b"".join(bytes([rng.randrange(256) for _ in range(3)]) + b"\xff"
                      for _ in range(16 * 8))
    return encode_png(16, 8, pixels), pixels


class Recorder:
    """A writer that keeps every chunk and can start failing."""

    def __init__(self, fail_after=None, result=None):
        self.chunks = []
        self.fail_after = fail_after
        self.result = result

    def write(self, data):
        assert type(data) is bytes
        if self.fail_after is not None and len(self.chunks) > self.fail_after:
            raise RuntimeError("disk full")
        self.chunks.append(data)
        return self.result


class Reader:
    """A reader over data whose replies can be altered per requested size."""

    def __init__(self, data, reply=lambda chunk, n: chunk):
        self.data = data
        self.pos = 0
        self.reply = reply

    def read(self, n):
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return self.reply(chunk, n)


# -- writing ----------------------------------------------------------------

def test_written_png_holds_the_drawn_pixels():
    data = png_bytes(drawn_surface())
    assert decode_png(data) == (24, 16, expected_pixels())


@pytest.mark.parametrize("name", [str, os.fsencode, pathlib.Path], ids=["str", "bytes", "Path"])
def test_filename_round_trip(tmp_path, name, noise_png):
    source, pixels = noise_png
    src = tmp_path / "in.png"
    src.write_bytes(source)
    image = cairo.ImageSurface.create_from_png(name(str(src)))
    assert type(image) is cairo.ImageSurface
    dst = tmp_path / "out.png"
    assert image.write_to_png(name(str(dst))) is None
    written = dst.read_bytes()
    assert decode_png(written) == (16, 8, pixels)
    assert written == png_bytes(image)


def test_filename_in_the_file_system_encoding(tmp_path):
    # Not UTF-8: the str name carries the byte as a surrogate escape.
    raw = os.path.join(os.fsencode(tmp_path), b"caf\xe9.png")
    drawn_surface().write_to_png(os.fsdecode(raw))
    with open(raw, "rb") as f:
        assert f.read() == png_bytes(drawn_surface())
    cairo.ImageSurface.create_from_png(raw)


def test_open_file_objects(tmp_path, noise_png):
    source, pixels = noise_png
    (tmp_path / "in.png").write_bytes(source)
    with open(tmp_path / "in.png", "rb") as f:
        image = cairo.ImageSurface.create_from_png(f)
    with open(tmp_path / "out.png", "wb") as f:
        image.write_to_png(f)
    assert decode_png((tmp_path / "out.png").read_bytes()) == (16, 8, pixels)


def test_bytesio_round_trip(noise_png):
    source, pixels = noise_png
    image = cairo.ImageSurface.create_from_png(io.BytesIO(source))
    data = png_bytes(image)
    assert decode_png(data) == (16, 8, pixels)
    assert png_bytes(cairo.ImageSurface.create_from_png(io.BytesIO(data))) == data


@pytest.mark.parametrize("result", [None, 0, 1, "ignored", object()])
def test_write_result_is_ignored(result):
    writer = Recorder(result=result)
    drawn_surface().write_to_png(writer)
    # The probe writes nothing visible: its empty chunk is the first one.
    assert writer.chunks[0] == b""
    assert b"".join(writer.chunks) == png_bytes(drawn_surface())


def test_failing_write_raises_io_error():
    writer = Recorder(fail_after=1)
    refs = sys.getrefcount(writer)
    with pytest.raises(cairo.Error) as info:
        drawn_surface().write_to_png(writer)
    error = info.value
    assert type(error).__name__ == "cairo.IOError"
    assert isinstance(error, OSError)
    assert error.status == cairo.Status.WRITE_ERROR
    assert error.__context__ is None
    del info, error
    assert sys.getrefcount(writer) == refs


def test_finished_surface_is_not_written():
    surface = drawn_surface()
    surface.finish()
    writer = Recorder()
    with pytest.raises(cairo.Error) as info:
        surface.write_to_png(writer)
    assert info.value.status == cairo.Status.SURFACE_FINISHED
    assert writer.chunks == [b""]


@pytest.mark.parametrize("finish", ["surface.finish()", "surface.__exit__(None, None, None)"])
def test_surface_cannot_be_finished_from_its_own_write(finish):
    # cairo is still reading the pixels: finishing there would free them
    # (cairo aborts the process), so it is refused.
    code = f"""
import io, cairo
surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, 300, 300)
ctx = cairo.Context(surface)
ctx.set_source_rgb(1, 0, 0)
ctx.paint()
refused = []

class FinishesMidway:
    def write(self, data):
        if data:
            try:
                {finish}
            except RuntimeError as e:
                refused.append(str(e))

surface.write_to_png(FinishesMidway())
surface.finish()
try:
    surface.write_to_png(io.BytesIO())
except cairo.Error as e:
    print(refused[0], e.status == cairo.Status.SURFACE_FINISHED, sep="|")
"""
    out = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "a surface cannot be finished while it is being written|True"


def test_a_write_callback_using_its_own_surface_is_refused():
    out = run("""
image = cairo.ImageSurface(cairo.Format.ARGB32, 64, 64)
other = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
messages = set()
class Meddler:
    def write(self, data):
        try:
            image.flush()
        except RuntimeError as e:
            messages.add(str(e))
        # Objects this thread does not hold are fine.
        cairo.Context(other).paint()
image.write_to_png(Meddler())
other.flush()
print(len(messages), bytes(other.get_data()[:4]).hex())
""")
    assert out == ["1", "000000ff"]


def test_unwritable_name_raises_io_error(tmp_path):
    with pytest.raises(OSError) as info:
        drawn_surface().write_to_png(str(tmp_path / "missing" / "out.png"))
    assert isinstance(info.value, cairo.Error)
    assert info.value.status == cairo.Status.WRITE_ERROR


class NoWrite:
    pass


class ProbeFails:
    def write(self, data):
        raise ValueError("closed")


class BrokenPath:
    def __fspath__(self):
        raise RuntimeError("no path")


class NumberPath:
    def __fspath__(self):
        return 3


class PathObject:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("target", [None, 42, NoWrite(), ProbeFails(), BrokenPath(),
                                    NumberPath(), io.StringIO(), bytearray(b"x.png")],
                         ids=["None", "int", "no-write", "probe-raises", "broken-fspath",
                              "int-fspath", "text-file", "bytearray"])
def test_write_to_png_refuses_non_targets(target):
    refs = sys.getrefcount(target)
    with pytest.raises(TypeError) as info:
        drawn_surface().write_to_png(target)
    assert str(info.value) == WRITE_MESSAGE
    assert info.value.__context__ is None
    del info
    assert sys.getrefcount(target) == refs


# -- reading ----------------------------------------------------------------

def test_longer_reads_are_accepted(noise_png):
    source, pixels = noise_png
    image = cairo.ImageSurface.create_from_png(Reader(source, lambda chunk, n: chunk + b"junk"))
    assert decode_png(png_bytes(image)) == (16, 8, pixels)


def short(chunk, n):
    return chunk[:-1] if n > 1 else chunk


def text_after_probe(chunk, n):
    return chunk if n == 0 else chunk.decode("latin-1")


def raises_after_probe(chunk, n):
    if n:
        raise RuntimeError("gone")
    return chunk


def would_block(chunk, n):
    # A non-blocking raw file with no data ready.
    return None if n else chunk


@pytest.mark.parametrize("reply", [short, text_after_probe, raises_after_probe, would_block])
def test_failing_reads_raise_io_error(noise_png, reply):
    reader = Reader(noise_png[0], reply)
    refs = sys.getrefcount(reader)
    with pytest.raises(OSError) as info:
        cairo.ImageSurface.create_from_png(reader)
    assert isinstance(info.value, cairo.Error)
    assert info.value.status == cairo.Status.READ_ERROR
    assert info.value.__context__ is None
    del info
    assert sys.getrefcount(reader) == refs


def corrupt_pixels(data):
    # Same length, so cairo reads the whole stream and libpng finds the fault.
    start = data.index(b"IDAT") + 8
    return data[:start] + bytes(len(data) - start)


@pytest.mark.parametrize("damage, status", [
    (lambda data: data[:40], cairo.Status.READ_ERROR),
    (lambda data: data[:-12], cairo.Status.READ_ERROR),
    (corrupt_pixels, cairo.Status.PNG_ERROR),
], ids=["in-header", "before-end", "corrupt-pixels"])
def test_damaged_stream_raises(noise_png, damage, status):
    source = io.BytesIO(damage(noise_png[0]))
    refs = sys.getrefcount(source)
    with pytest.raises(cairo.Error) as info:
        cairo.ImageSurface.create_from_png(source)
    assert info.value.status == status
    assert isinstance(info.value, OSError) == (status == cairo.Status.READ_ERROR)
    del info
    assert sys.getrefcount(source) == refs


class ReadsText:
    def read(self, n):
        return "x" * n


class ReadRaises:
    def read(self, n):
        raise ValueError("closed")


@pytest.mark.parametrize("source", [None, 3.5, NoWrite(), ReadsText(), ReadRaises(),
                                    io.StringIO("text"), BrokenPath(), NumberPath()],
                         ids=["None", "float", "no-read", "str-read", "read-raises",
                              "text-file", "broken-fspath", "int-fspath"])
def test_create_from_png_refuses_non_sources(source):
    refs = sys.getrefcount(source)
    with pytest.raises(TypeError) as info:
        cairo.ImageSurface.create_from_png(source)
    assert str(info.value) == READ_MESSAGE
    assert info.value.__context__ is None
    del info
    assert sys.getrefcount(source) == refs


def test_successful_calls_keep_no_reference(noise_png):
    source = io.BytesIO(noise_png[0])
    refs = sys.getrefcount(source)
    image = cairo.ImageSurface.create_from_png(source)
    assert sys.getrefcount(source) == refs
    target = io.BytesIO()
    refs = sys.getrefcount(target)
    image.write_to_png(target)
    assert sys.getrefcount(target) == refs


def test_missing_file(tmp_path):
    with pytest.raises(cairo.Error) as info:
        cairo.ImageSurface.create_from_png(tmp_path / "missing.png")
    assert info.value.status == cairo.Status.FILE_NOT_FOUND


def test_file_that_is_not_png(tmp_path):
    (tmp_path / "text.png").write_text("not an image")
    with pytest.raises(cairo.Error) as info:
        cairo.ImageSurface.create_from_png(str(tmp_path / "text.png"))
    assert info.value.status == cairo.Status.PNG_ERROR


@pytest.mark.parametrize("mark", ["mark_dirty()", "mark_dirty_rectangle(0, 0, 2, 2)"])
def test_mark_dirty_on_an_image_read_from_png(tmp_path, mark):
    source = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
    cairo.Context(source).paint()
    source.write_to_png(str(tmp_path / "a.png"))
    image = cairo.ImageSurface.create_from_png(str(tmp_path / "a.png"))
    image.get_data()[:4] = b"\x00\x00\xff\xff"
    assert eval("image." + mark) is None
    target = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
    ctx = cairo.Context(target)
    ctx.set_source_surface(image)
    ctx.paint()
    target.flush()
    assert bytes(target.get_data()[:4]) == b"\x00\x00\xff\xff"


# -- arguments common to both ---------------------------------------------

def write(arg):
    drawn_surface().write_to_png(arg)


def read(arg):
    cairo.ImageSurface.create_from_png(arg)


# The path's own error stands; no TypeError replaces it.
@pytest.mark.parametrize("call", [write, read])
@pytest.mark.parametrize("path, error, message", [
    ("a\0b.png", ValueError, "embedded null"),
    (b"a\0b.png", ValueError, "embedded null"),
    (PathObject("a\0b.png"), ValueError, "embedded null"),
    ("\ud800.png", UnicodeEncodeError, "surrogates not allowed"),
    (PathObject("\ud800.png"), UnicodeEncodeError, "surrogates not allowed"),
], ids=["nul-str", "nul-bytes", "nul-fspath", "unencodable", "unencodable-fspath"])
def test_bad_path_raises_its_own_error(call, path, error, message):
    with pytest.raises(error, match=message) as info:
        call(path)
    assert type(info.value) is error


@pytest.mark.parametrize("call, name", [
    (lambda *a: drawn_surface().write_to_png(*a), "Surface.write_to_png"),
    (lambda *a: cairo.ImageSurface.create_from_png(*a), "ImageSurface.create_from_png"),
])
@pytest.mark.parametrize("args", [(), ("a.png", "b.png")], ids=["none", "two"])
def test_argument_count(call, name, args):
    with pytest.raises(TypeError, match=rf"^{name}\(\) takes exactly 1 argument"):
        call(*args)


# -- threads ----------------------------------------------------------------

def test_write_to_file_object_from_worker_thread():
    expected = png_bytes(drawn_surface())
    writer = Recorder()
    threads = []
    original = writer.write

    def write(data):
        threads.append(threading.get_ident())
        return original(data)

    writer.write = write
    worker = threading.Thread(target=drawn_surface().write_to_png, args=(writer,))
    worker.start()
    worker.join()
    assert b"".join(writer.chunks) == expected
    assert set(threads) == {worker.ident}


# The worker's call cannot finish before the main thread has moved all the
# data through the pipe, so the main thread's Python code (gc.collect stops
# the world under free threading) runs while the call is in flight. A call
# that kept its thread state would hang; the timeout only catches that hang.
FIFO_SCRIPT = r"""
import gc, os, sys, threading
import cairo

src, fifo, direction = sys.argv[1:]
os.mkfifo(fifo)
step = 1 << 16
if direction == "write":
    image = cairo.ImageSurface.create_from_png(src)
    worker = threading.Thread(target=image.write_to_png, args=(fifo,))
    worker.start()
    chunks = []
    with open(fifo, "rb") as f:
        while chunk := f.read(step):
            gc.collect()
            chunks.append(chunk)
    worker.join()
    sys.stdout.buffer.write(b"".join(chunks))
else:
    images = []
    worker = threading.Thread(
        target=lambda: images.append(cairo.ImageSurface.create_from_png(fifo)))
    worker.start()
    data = open(src, "rb").read()
    with open(fifo, "wb") as f:
        for i in range(0, len(data), step):
            gc.collect()
            f.write(data[i:i + step])
    worker.join()
    images[0].write_to_png(sys.stdout.buffer)
"""


@pytest.mark.parametrize("direction", ["write", "read"])
def test_filename_io_lets_other_threads_run(tmp_path, direction):
    # Random colours do not compress, so the data is far larger than a pipe.
    width, height = 640, 640
    rng = random.Random(3)
    pixels = bytearray(rng.randbytes(width * height * 4))
    pixels[3::4] = b"\xff" * (width * height)
    src = tmp_path / "noise.png"
    src.write_bytes(encode_png(width, height, bytes(pixels)))
    expected = png_bytes(cairo.ImageSurface.create_from_png(src))
    assert len(expected) > 1 << 20
    proc = subprocess.run([sys.executable, "-P", "-c", FIFO_SCRIPT, str(src), str(tmp_path / "fifo"),
                           direction], capture_output=True, timeout=60)
    assert proc.returncode == 0, proc.stderr.decode()
    assert proc.stdout == expected


def test_concurrent_png_writes():
    expected = png_bytes(drawn_surface(96, 64))
    assert decode_png(expected) == (96, 64, expected_pixels(96, 64))
    count, rounds = 8, 10
    barrier = threading.Barrier(count)
    results = [[] for _ in range(count)]

    def work(out):
        barrier.wait()
        for _ in range(rounds):
            surface = cairo.ImageSurface(cairo.Format.ARGB32, 96, 64)
            ctx = cairo.Context(surface)
            ctx.rectangle(4, 4, 8, 8)
            ctx.fill()
            buf = io.BytesIO()
            surface.write_to_png(buf)
            out.append(buf.getvalue())
            gc.collect()

    threads = [threading.Thread(target=work, args=(out,)) for out in results]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(out == [expected] * rounds for out in results)
