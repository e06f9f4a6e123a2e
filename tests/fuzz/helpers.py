"""What fuzzed programs build their arguments and objects with.

A program gets the source of PRELUDE and of each definition below that it
names (with the definitions those name), so that a reproducer runs on its
own: every definition here uses only the standard library, cairo and other
definitions of this file, and no state of the fuzzer.
"""

import array
import gc
import io
import math
import os
import threading

import cairo

# Every program starts with this (check and fault are used here too).
PRELUDE = '''\
import array, gc, io, math, os, sys, threading
import cairo

# A fault ends the program at once with this status and the traceback.
FAULT_EXIT = 70
# Internal errors of the interpreter, or a module's broken return protocol.
FAULTS = (SystemError,)


def fault(exc):
    import traceback
    sys.stderr.write("FAULT\\n")
    traceback.print_exception(exc, file=sys.stderr)
    sys.stderr.flush()
    os._exit(FAULT_EXIT)


def check(exc):
    if isinstance(exc, FAULTS):
        fault(exc)


# Errors of callbacks are printed by the module: only faults count there.
def report(kind, value, tb):
    check(value)
    sys.__excepthook__(kind, value, tb)


sys.excepthook = report
sys.unraisablehook = lambda report: check(report.exc_value)
threading.excepthook = lambda report: check(report.exc_value)

# The files a program names are written in a temporary folder of its own
# (tempfile would do, but imports more than the rest of the program).
os.chdir(os.environ.get("TMPDIR") or "/tmp")
os.mkdir(FOLDER := f"fuzz-{os.getpid()}-{os.urandom(4).hex()}")
os.chdir(FOLDER)
'''


class Boom(Exception):
    """What the program's own objects raise."""


KEPT = []


def act(what, target):
    """Does what to target, from inside a callback, a file object or a
    number's conversion: target is the object in use, another object of the
    program or the name of a global whose reference goes."""
    if what == "raise":
        raise Boom(what)
    if what == "drop":
        globals().pop(target, None)
        gc.collect()
    elif what == "collect":
        gc.collect()
    elif what == "finish":
        target.finish()
    elif what == "flush":
        target.flush()
    elif what == "acquire":
        acquire(target if isinstance(target, cairo.Device) else target.get_device())
    elif what == "release":
        (target if isinstance(target, cairo.Device) else target.get_device()).release()
    elif what == "paint":
        (target if isinstance(target, cairo.Context) else cairo.Context(target)).paint()
    elif what == "png":
        target.write_to_png(io.BytesIO())
    elif what == "page":
        target.show_page()
    elif what == "break":
        target.set_matrix(cairo.Matrix(0, 0, 0, 0, 0, 0))
    elif what == "keep":
        KEPT.append(target)


ACQUIRED = threading.local()


def acquire(device):
    """Acquires device, for the thread to release when it ends."""
    device.acquire()
    if not hasattr(ACQUIRED, "devices"):
        ACQUIRED.devices = []
    ACQUIRED.devices.append(device)


class Act:
    """A callable that does what to target (or, with what "args", to the
    arguments it gets: keeps them, finishes them, draws with them), then
    returns ret."""

    def __init__(self, what="none", ret=None, target=None):
        self.what, self.ret, self.target = what, ret, target

    def __call__(self, *args):
        if self.what == "args":
            KEPT.extend(args)
            for arg in args:
                if isinstance(arg, cairo.Context):
                    arg.rectangle(0, 0, 1, 1)
                    arg.fill()
                elif isinstance(arg, (cairo.Surface, cairo.Device)):
                    arg.finish()
        else:
            act(self.what, self.target)
        return self.ret


class Num:
    """A number whose __float__ and __index__ first do what to target, then
    answer: 'raise' raises, 'wrong' gives a str, 'float' a float for an
    index, 'big' a value past every range."""

    def __init__(self, what="none", target=None):
        self.what, self.target = what, target

    def answer(self, normal):
        if self.what == "wrong":
            return "1"
        if self.what == "float":
            return 1.5
        if self.what == "big":
            return 2 ** 80 if isinstance(normal, int) else math.inf
        act(self.what, self.target)
        return normal

    def __float__(self):
        return self.answer(2.5)

    def __index__(self):
        return self.answer(3)

    def __int__(self):
        return self.answer(3)


def act_at(agent):
    """Counts a call of a file object: it acts at call agent.at, and raises
    at every one from there."""
    agent.calls += 1
    if agent.calls == agent.at or (agent.what == "raise" and agent.calls > agent.at):
        act(agent.what, agent.target)


class Writer:
    """A file object whose write does what to target at its write number
    at, and always returns ret ('len', 'none', 'wrong', 'big', 'negative')."""

    def __init__(self, what="none", ret="len", target=None, at=1):
        self.what, self.ret, self.target, self.at = what, ret, target, at
        self.calls = 0

    def write(self, data):
        act_at(self)
        return {"len": len(data), "none": None, "wrong": "x", "big": 2 ** 70,
                "negative": -1}[self.ret]


def png_bytes():
    image = cairo.ImageSurface(cairo.Format.ARGB32, 3, 2)
    out = io.BytesIO()
    image.write_to_png(out)
    return out.getvalue()


class Reader:
    """A file object whose read does what to target at its read number at,
    and returns what 'give' says: 'png' the next bytes of a PNG, 'short'
    nothing, 'long' more than asked, 'str' text, 'none' None."""

    def __init__(self, what="none", give="png", target=None, at=1):
        self.what, self.give, self.target, self.at = what, give, target, at
        self.calls = 0
        self.data = png_bytes()

    def read(self, size=-1):
        act_at(self)
        if self.give == "png":
            chunk, self.data = self.data[:size], self.data[size:]
            return chunk
        return {"short": b"", "long": bytes(size + 100), "str": "x" * size, "none": None}[self.give]


class Fspath:
    """An os.PathLike whose __fspath__ does what to target, then gives
    ret: 'file' a writable file name, 'nul' one with a NUL, 'bytes' bytes,
    'int' an int."""

    def __init__(self, what="none", ret="file", target=None):
        self.what, self.ret, self.target = what, ret, target

    def __fspath__(self):
        act(self.what, self.target)
        return {"file": path("fspath"), "nul": "a\0b", "bytes": path("fspath").encode(),
                "int": 3}[self.ret]


def path(name):
    """A file name in the program's own folder (its working directory)."""
    return os.path.join(os.getcwd(), name)


def closed_file():
    out = io.BytesIO()
    out.close()
    return out


def buf(kind, size):
    """A buffer of size bytes (or about), of kind: 'bytearray', 'bytes',
    'readonly', 'strided', 'misaligned', 'small', 'array', 'empty', or one
    with items wider than bytes: 'words' (unsigned 32-bit), 'words_readonly',
    'words_strided' (every other one of twice as many) or 'doubles'. Views
    rather than numpy arrays, whose import takes most of a program's time."""
    words = size - size % 4
    if kind == "words":
        return memoryview(bytearray(words)).cast("I")
    if kind == "words_readonly":
        return memoryview(bytes(words)).cast("I")
    if kind == "words_strided":
        return memoryview(bytearray(2 * words)).cast("I")[::2]
    if kind == "doubles":
        return memoryview(bytearray(size // 8 * 8 + 8)).cast("d")
    if kind == "bytes":
        return bytes(size)
    if kind == "readonly":
        return memoryview(bytes(size))
    if kind == "strided":
        return memoryview(bytearray(2 * size))[::2]
    if kind == "misaligned":
        return memoryview(bytearray(size + 1))[1:]
    if kind == "small":
        return bytearray(size // 3)
    if kind == "array":
        return array.array("I", bytes(size - size % 4))
    if kind == "empty":
        return bytearray()
    return bytearray(size)


JPEG = (b"\xff\xd8\xff\xc0\x00\x11\x08\x00\x10\x00\x10\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01"
        b"\xff\xd9")


def mime(kind):
    """Data for set_mime_data: a PNG, a JPEG header, a mutable JPEG, junk."""
    return {"png": png_bytes(), "jpeg": JPEG, "mutable": bytearray(JPEG), "junk": b"\xff\xd8\x00",
            "empty": b""}[kind]


def glyphs(count, step=3.0, index=1):
    return [(index + i % 50, i * step % 200, 20.0) for i in range(count)]


def font_file():
    """A font file of the machine, or None."""
    import glob
    for pattern in ("/usr/share/fonts/**/*.ttf", "/usr/share/fonts/**/*.otf"):
        found = sorted(glob.glob(pattern, recursive=True))
        if found:
            return found[0]
    return None


def font_bytes():
    name = font_file()
    if name is None:
        return b""
    with open(name, "rb") as f:
        return f.read()


def document(kind, file=None, width=50, height=50):
    """A PDF, PS or SVG surface writing to file (a new BytesIO by default)."""
    made = {"pdf": cairo.PDFSurface, "ps": cairo.PSSurface, "svg": cairo.SVGSurface}[kind]
    return made(io.BytesIO() if file is None else file, width, height)


def script(content=cairo.Content.COLOR_ALPHA, file=None, width=50, height=50):
    return cairo.ScriptSurface(cairo.ScriptDevice(io.BytesIO() if file is None else file),
                               content, width, height)


def script_for(target, file=None):
    return cairo.ScriptSurface.create_for_target(
        cairo.ScriptDevice(io.BytesIO() if file is None else file), target)


def tee(primary, *replicas):
    made = cairo.TeeSurface(primary)
    for replica in replicas:
        made.add(replica)
    return made


def finished(surface):
    surface.finish()
    return surface


def drawn(surface):
    """surface with a little of everything drawn on it."""
    ctx = cairo.Context(surface)
    ctx.set_source_rgba(0.2, 0.4, 0.6, 0.8)
    ctx.rectangle(2, 2, 20, 20)
    ctx.fill()
    ctx.move_to(5, 30)
    ctx.show_text("ab")
    ctx.arc(20, 20, 10, 0, 5)
    ctx.stroke()
    return surface


def broken_context(target):
    """A context in an error state, where the module lets cairo set one."""
    ctx = cairo.Context(target)
    for call in (ctx.restore, ctx.pop_group, lambda: ctx.set_matrix(cairo.Matrix(0, 0, 0, 0, 0, 0)),
                 lambda: ctx.tag_end("a")):
        try:
            call()
        except Exception:
            pass
    return ctx


def broken_pattern(pattern):
    try:
        pattern.set_matrix(cairo.Matrix(0, 0, 0, 0, 0, 0))
    except Exception:
        pass
    return pattern


def raster(acquire=None, release=None, content=cairo.Content.COLOR_ALPHA, width=20, height=20):
    pattern = cairo.RasterSourcePattern(content, width, height)
    pattern.set_acquire(acquire, release)
    return pattern


def user_font(init=None, render=None, unicode=None, text=None, color=None):
    face = cairo.UserFontFace()
    face.set_init_func(init)
    face.set_render_glyph_func(render or Act(ret=0.5))
    face.set_unicode_to_glyph_func(unicode)
    face.set_text_to_glyphs_func(text)
    face.set_render_color_glyph_func(color)
    return face


def mesh(patches=1):
    pattern = cairo.MeshPattern()
    for i in range(patches):
        pattern.begin_patch()
        pattern.move_to(i, 0)
        pattern.line_to(40, 0)
        pattern.curve_to(40, 10, 40, 30, 40, 40)
        pattern.line_to(0, 40)
        pattern.set_corner_color_rgba(0, 1, 0, 0, 1)
        pattern.set_corner_color_rgb(2, 0, 0, 1)
        pattern.end_patch()
    return pattern


def touch(obj):
    """Calls every method of obj that takes no arguments."""
    for name in dir(obj):
        if name.startswith("_") or name in ("finish", "acquire"):
            continue
        try:
            method = getattr(obj, name)
            if callable(method):
                method()
        except Exception as exc:
            check(exc)


def touch_kept():
    for obj in list(KEPT):
        touch(obj)


def release_devices():
    """Releases every device this thread acquired: others wait for that."""
    while getattr(ACQUIRED, "devices", None):
        try:
            ACQUIRED.devices.pop().release()
        except Exception:
            pass


def start_together(*targets):
    """Runs each target on a thread of its own, released at once."""
    release_devices()
    barrier = threading.Barrier(len(targets))

    def run(target):
        barrier.wait()
        target()
        release_devices()

    threads = [threading.Thread(target=run, args=(t,)) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
