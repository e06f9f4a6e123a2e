"""Recording, script and tee surfaces and script devices, run many times on
their success and failure paths."""

import io

import pytest

import cairo
from leaks import check, FailingWriter, raising, roomy_file


def draw(surface):
    ctx = cairo.Context(surface)
    ctx.rectangle(1, 1, 5, 5)
    ctx.set_source_rgb(0, 0, 1)
    ctx.fill()
    return ctx


def recording():
    surface = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, cairo.Rectangle(0, 0, 10, 10))
    draw(surface)
    return surface


def test_recordings_made_measured_and_replayed():
    target = cairo.ImageSurface(cairo.Format.ARGB32, 10, 10)

    def replay():
        source = recording()
        source.ink_extents()
        source.get_extents()
        ctx = cairo.Context(target)
        ctx.set_source_surface(source)
        ctx.paint()
    check(replay, held=[target])


@pytest.mark.parametrize("args, error", [
    ((cairo.Content.COLOR, (0, 0, 1)), TypeError),
    ((cairo.Content.COLOR, "extents"), TypeError),
    ((99, None), cairo.Error),
    ((cairo.Content.COLOR, (0, 0, float("nan"), 1), 3), TypeError),
])
def test_recordings_refusing_arguments_raise(args, error):
    check(raising(lambda: cairo.RecordingSurface(*args), error, ValueError), control="raises")


def test_finished_recordings_refuse_drawing():
    finished = recording()
    finished.finish()
    check(raising(lambda: draw(finished), cairo.Error), held=[finished], control="raises")


def test_script_surfaces_and_devices_give_the_file_back():
    out = roomy_file()

    def write():
        out.seek(0)
        with cairo.ScriptDevice(out) as device:
            device.set_mode(cairo.ScriptMode.ASCII)
            device.write_comment("comment")
            surface = cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 10, 10)
            draw(surface)
            device.from_recording_surface(recording())
            target = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
            draw(cairo.ScriptSurface.create_for_target(device, target))
    check(write, held=[out], rounds=300, warmup=30)


def test_script_devices_whose_writes_fail_give_the_writer_back():
    out = FailingWriter()

    def write():
        device = cairo.ScriptDevice(out)
        try:
            draw(cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 10, 10))
            device.write_comment("comment")
            device.flush()
        finally:
            device.finish()
    check(raising(write, cairo.Error), held=[out], control="raises_new_class", rounds=300, warmup=30)


@pytest.mark.parametrize("call", [
    lambda d: cairo.ScriptSurface(d, cairo.Content.COLOR, "a", 10),
    lambda d: cairo.ScriptSurface(d, 99, 10, 10),
    lambda d: cairo.ScriptSurface.create_for_target(d, "target"),
    lambda d: d.from_recording_surface(cairo.ImageSurface(cairo.Format.ARGB32, 2, 2)),
    lambda d: d.write_comment(12),
    lambda d: d.set_mode("ascii"),
    lambda d: d.release(),
])
def test_refused_script_calls_raise(call):
    device = cairo.ScriptDevice(io.BytesIO())
    check(raising(lambda: call(device), cairo.Error, TypeError, ValueError, RuntimeError),
          held=[device], control="raises")


def test_script_devices_on_no_file_raise():
    check(raising(lambda: cairo.ScriptDevice(object()), TypeError), control="raises")


def test_surfaces_of_finished_devices_refuse_drawing():
    device = cairo.ScriptDevice(io.BytesIO())
    device.finish()
    check(raising(lambda: draw(cairo.ScriptSurface(device, cairo.Content.COLOR, 4, 4)), cairo.Error),
          held=[device], control="raises")


def test_devices_acquired_and_released():
    device = cairo.ScriptDevice(io.BytesIO())

    def acquire():
        device.acquire()
        device.release()
    check(acquire, held=[device])


def test_tees_give_their_replicas_back():
    master = cairo.ImageSurface(cairo.Format.ARGB32, 10, 10)
    replicas = [cairo.ImageSurface(cairo.Format.ARGB32, 10, 10) for _ in range(2)]

    def tee():
        surface = cairo.TeeSurface(master)
        for replica in replicas:
            surface.add(replica)
        surface.index(1)
        draw(surface)
        surface.remove(replicas[0])
    check(tee, held=[master, *replicas])


@pytest.mark.parametrize("call", [
    lambda t: t.add("replica"),
    lambda t: t.index(5),
    lambda t: t.remove(cairo.ImageSurface(cairo.Format.ARGB32, 2, 2)),
    lambda t: t.add(t),
])
def test_refused_tee_calls_raise(call):
    surface = cairo.TeeSurface(cairo.ImageSurface(cairo.Format.ARGB32, 10, 10))
    check(raising(lambda: call(surface), cairo.Error, TypeError, ValueError, IndexError),
          held=[surface], control="raises")
