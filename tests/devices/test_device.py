"""cairo.Device and cairo.ScriptDevice."""

import gc
import io
import threading
import weakref

import pytest

import cairo
from allocation import assert_clean_failures, needs_failing_allocator
from isolated import run_isolated

SCRIPT_DEVICE_MESSAGE = (
    'ScriptDevice takes one argument which must be a filename, file object, or a file-like '
    'object which has a "write" method (like BytesIO) taking bytes.'
)


class Buffer(io.BytesIO):
    """A BytesIO that can be referenced weakly."""


class FailingFile:
    """Accepts the empty probe, then fails every write."""

    def write(self, data):
        if data:
            raise OSError("disk full")


def script_surface(device, width=20, height=20):
    return cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, width, height)


# --- types and creation ----------------------------------------------------------


def test_device_cannot_be_instantiated():
    with pytest.raises(TypeError, match="^The Device type cannot be instantiated$"):
        cairo.Device()


def test_device_accepts_subclasses_and_script_device_does_not():
    class Mine(cairo.Device):
        pass

    with pytest.raises(TypeError):
        class Other(cairo.ScriptDevice):
            pass
    assert issubclass(cairo.ScriptDevice, cairo.Device)


@pytest.mark.parametrize("target", [None, 42, object()])
def test_script_device_refuses_targets_without_write(target):
    with pytest.raises(TypeError) as info:
        cairo.ScriptDevice(target)
    assert str(info.value) == SCRIPT_DEVICE_MESSAGE


@pytest.mark.parametrize("as_path", [str, lambda p: p])
def test_script_device_writes_a_file(tmp_path, as_path):
    path = tmp_path / "out.cs"
    device = cairo.ScriptDevice(as_path(path))
    ctx = cairo.Context(script_surface(device))
    ctx.paint()
    device.finish()
    text = path.read_text()
    assert text.startswith("%!CairoScript")
    assert "paint" in text


def test_get_device_of_an_image_is_none(surface):
    assert surface.get_device() is None


def test_get_device_of_a_script_surface_is_an_equal_new_wrapper():
    device = cairo.ScriptDevice(io.BytesIO())
    got = script_surface(device).get_device()
    assert type(got) is cairo.ScriptDevice
    assert got == device and got is not device
    assert hash(got) == hash(device)
    assert got != cairo.ScriptDevice(io.BytesIO())


# --- the file object -------------------------------------------------------------


def test_the_file_object_lives_as_long_as_the_device_and_its_surfaces():
    buffer = Buffer()
    alive = weakref.ref(buffer)
    device = cairo.ScriptDevice(buffer)
    surface = script_surface(device)
    cairo.Context(surface).paint()
    del buffer, device
    gc.collect()
    assert alive() is not None
    del surface
    gc.collect()
    assert alive() is None


def test_script_text_is_written_into_the_file_object():
    buffer = io.BytesIO()
    device = cairo.ScriptDevice(buffer)
    device.write_comment("a comment ü")
    device.flush()
    text = buffer.getvalue().decode()
    assert text.startswith("%!CairoScript")
    assert "% a comment ü" in text


def assert_io_error(call):
    with pytest.raises(cairo.Error) as info:
        call()
    assert type(info.value).__name__ == "cairo.IOError"
    assert info.value.status == cairo.Status.WRITE_ERROR


@pytest.mark.parametrize("call", ["flush", "finish"])
def test_a_failing_file_shows_as_io_error(call):
    device = cairo.ScriptDevice(FailingFile())
    assert_io_error(getattr(device, call))


# cairo writes comments and modes into its stream without a status; the
# device carries the failure from the flush on.
@pytest.mark.parametrize("call", [
    lambda d: d.write_comment("lost"),
    lambda d: d.set_mode(cairo.ScriptMode.BINARY),
    lambda d: d.flush(),
])
def test_a_failed_device_keeps_raising_io_error(call):
    device = cairo.ScriptDevice(FailingFile())
    assert_io_error(device.flush)
    assert_io_error(lambda: call(device))


def test_a_file_failing_during_drawing_shows_at_flush():
    device = cairo.ScriptDevice(FailingFile())
    ctx = cairo.Context(script_surface(device))
    ctx.paint()
    assert_io_error(device.flush)


# cairo's script writer leaves a surface marked busy when text meets a failed
# stream, and asserts as that surface finishes: cairo never learns of the
# failure, and the device raises it from the call that met it on (a drawing
# shows it at the device's next call).
IO_ERROR = ["cairo.IOError", "True", "OSError"]
TEXT_REACHING_A_FAILING_DEVICE = {
    "from_recording_surface": ("device.from_recording_surface(recording)", IO_ERROR),
    "show_text": ("""
surface = cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 50, 50)
with_text(cairo.Context(surface))
surface.finish()""", ["drawn"]),
}


FAILING_TARGETS = {
    "file object failing at once": "Failing(0)",
    "file object failing later": "Failing(300)",
    "named file on a full disk": "'/dev/full'",
}


@pytest.mark.parametrize("target", FAILING_TARGETS.values(), ids=FAILING_TARGETS.keys())
@pytest.mark.parametrize("drawing, drawn", TEXT_REACHING_A_FAILING_DEVICE.values(),
                         ids=TEXT_REACHING_A_FAILING_DEVICE.keys())
def test_text_written_to_a_failing_file_raises_every_time(drawing, drawn, target):
    out = run_isolated(f"""
import cairo
class Failing:
    def __init__(self, limit):
        self.written, self.limit = 0, limit
    def write(self, data):
        self.written += len(data)
        if self.written > self.limit:
            raise OSError("disk full")
def with_text(ctx):
    ctx.rectangle(1, 1, 10, 10)
    ctx.fill()
    ctx.move_to(5, 20)
    ctx.show_text("Hi")
recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, (0, 0, 50, 50))
with_text(cairo.Context(recording))
device = cairo.ScriptDevice({target})
def failure(call):
    try:
        call()
    except cairo.Error as e:
        return type(e).__name__, e.status == cairo.Status.WRITE_ERROR, type(e.__cause__).__name__
    return ["drawn"]
for _ in range(2):
    print(*failure(lambda: exec({drawing!r})))
    print(*failure(device.flush))
print(*failure(device.finish))
""")
    assert out.split() == (drawn + IO_ERROR) * 2 + IO_ERROR


# --- finishing -------------------------------------------------------------------


def test_with_statement_finishes_without_raising_even_when_finishing_fails():
    with cairo.ScriptDevice(FailingFile()) as device:
        assert isinstance(device, cairo.ScriptDevice)
    with pytest.raises(cairo.Error):
        device.acquire()


def test_with_statement_finishes_the_device():
    buffer = io.BytesIO()
    with cairo.ScriptDevice(buffer) as device:
        surface = script_surface(device)
    with pytest.raises(cairo.Error) as info:
        cairo.Context(surface).paint()
    assert info.value.status == cairo.Status.DEVICE_FINISHED


@pytest.mark.parametrize("call", [
    lambda d: d.acquire(),
    lambda d: cairo.Context(script_surface(d)).paint(),
])
def test_a_finished_device_refuses(call):
    device = cairo.ScriptDevice(io.BytesIO())
    device.finish()
    with pytest.raises(cairo.Error) as info:
        call(device)
    assert info.value.status == cairo.Status.DEVICE_FINISHED


# --- modes and comments ----------------------------------------------------------


def test_set_mode_gives_a_script_mode_member():
    device = cairo.ScriptDevice(io.BytesIO())
    assert device.get_mode() == cairo.ScriptMode.ASCII
    device.set_mode(cairo.ScriptMode.BINARY)
    mode = device.get_mode()
    assert mode == cairo.ScriptMode.BINARY and type(mode) is cairo.ScriptMode


def test_an_unknown_mode_is_kept_and_drawn_with():
    buffer = io.BytesIO()
    device = cairo.ScriptDevice(buffer)
    device.set_mode(99)
    assert device.get_mode() == 99
    ctx = cairo.Context(script_surface(device))
    ctx.rectangle(1, 1, 5, 5)
    ctx.fill()
    device.finish()
    assert b"fill" in buffer.getvalue()


def test_write_comment_refuses_non_strings():
    device = cairo.ScriptDevice(io.BytesIO())
    with pytest.raises(TypeError):
        device.write_comment(b"bytes")


# --- recordings ------------------------------------------------------------------


def test_from_recording_surface_writes_the_recording():
    recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, (0, 0, 30, 30))
    ctx = cairo.Context(recording)
    ctx.set_source_rgb(0, 0, 1)
    ctx.rectangle(2, 2, 10, 10)
    ctx.fill()
    ctx.set_line_width(3)
    ctx.move_to(0, 0)
    ctx.line_to(20, 20)
    ctx.stroke()
    buffer = io.BytesIO()
    device = cairo.ScriptDevice(buffer)
    device.from_recording_surface(recording)
    device.flush()
    text = buffer.getvalue().decode()
    for command in ("0 0 1 rgb set-source", "rectangle", "fill", "3 set-line-width", "stroke"):
        assert command in text


def test_from_recording_surface_takes_only_recordings(surface):
    device = cairo.ScriptDevice(io.BytesIO())
    with pytest.raises(TypeError):
        device.from_recording_surface(surface)


@pytest.mark.parametrize("change", ["recording.finish()", "draw(recording)"])
def test_a_write_that_changes_the_recording_during_replay(change):
    out = run_isolated(f"""
import cairo

def draw(surface):
    ctx = cairo.Context(surface)
    for i in range(50):
        ctx.rectangle(i, i, 5, 5)
        ctx.fill()

recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
draw(recording)

class Writer:
    # Changes the recording once, while the replay writes (after the header).
    def __init__(self):
        self.data = []
    def write(self, data):
        self.data.append(bytes(data))
        if len(self.data) == 3:
            {change}

writer = Writer()
device = cairo.ScriptDevice(writer)
device.set_mode(cairo.ScriptMode.ASCII)
device.from_recording_surface(recording)
device.finish()
print("ok", b"fill" in b"".join(writer.data))
""")
    assert out.split() == ["ok", "True"]


# --- acquire and release ---------------------------------------------------------


def test_release_without_acquire_is_refused():
    device = cairo.ScriptDevice(io.BytesIO())
    with pytest.raises(RuntimeError, match="without a matching Device.acquire"):
        device.release()
    device.acquire()
    device.acquire()
    device.release()
    device.release()
    with pytest.raises(RuntimeError):
        device.release()


def test_release_on_another_thread_is_refused():
    device = cairo.ScriptDevice(io.BytesIO())
    device.acquire()
    errors = []

    def release():
        try:
            device.release()
        except RuntimeError as e:
            errors.append(e)

    thread = threading.Thread(target=release)
    thread.start()
    thread.join()
    assert len(errors) == 1
    device.release()
    cairo.Context(script_surface(device)).paint()


def test_an_acquired_device_is_released_with_its_last_wrapper():
    out = run_isolated("""
import io, cairo
buffer = io.BytesIO()
device = cairo.ScriptDevice(buffer)
device.acquire()
device.acquire()
del device
device = cairo.ScriptDevice(io.BytesIO())
surface = cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 5, 5)
device.acquire()
del device
cairo.Context(surface).paint()
surface.get_device().release()
surface.get_device().finish()
print("ok")
""")
    assert out.split() == ["ok"]


@pytest.mark.parametrize("drawn", [False, True])
@pytest.mark.parametrize("make", [
    lambda device: script_surface(device),
    lambda device: cairo.ScriptSurface.create_for_target(
        device, cairo.ImageSurface(cairo.Format.ARGB32, 5, 5)),
], ids=["plain", "for-target"])
def test_a_device_acquired_when_its_wrapper_goes_is_freed_with_its_last_surface(make, drawn):
    # Nothing can release the device once both are gone.
    buffer = Buffer()
    device = cairo.ScriptDevice(buffer)
    surface = make(device)
    if drawn:
        cairo.Context(surface).paint()
    device.acquire()
    device.acquire()
    del device, surface
    gone = weakref.ref(buffer)
    del buffer
    gc.collect()
    assert gone() is None


@pytest.mark.parametrize("path, error", [
    ("/nonexistent/directory/out.cs", cairo.Error),
    ("embedded\0null", ValueError),
])
def test_a_bad_filename_raises(path, error):
    with pytest.raises(error):
        cairo.ScriptDevice(path)


@needs_failing_allocator
def test_calls_fail_cleanly_when_memory_runs_out():
    assert_clean_failures(
        """
import io, os
device = cairo.ScriptDevice(io.BytesIO())
surface = cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 5, 5)
recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
def acquire_release():
    device.acquire()
    device.release()
""",
        # A failing probe of a file object is reported as the wrong target.
        "cairo.ScriptDevice(os.devnull)",
        "surface.get_device()",
        "device.get_mode()",
        "device.write_comment('comment')",
        "device.from_recording_surface(recording)",
        "acquire_release()",
    )
