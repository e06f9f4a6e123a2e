"""Objects shared between threads, and calls in orders that used to crash.

Each scenario runs in a fresh interpreter, so that a crash fails its test
only, and is bounded in time. Sharing an object may give results in any
order of the calls; the process must survive, and every result must be one
that some order could give.

The scenario's code starts after PRELUDE, which imports what scenarios use
and defines their helpers:

- start_together(*targets): runs each target on its own thread, all released
  at once, and waits for every one to end;
- long_path(ctx, segments=3000): a path of random segments, long enough that
  filling or stroking it takes a while;
- finished(surface): whether cairo refuses a context on the surface because
  it is finished;
- lock_index(obj): which of the module's locks a cairo object's wrapper
  picks (wrappers hash as the cairo object's address, which picks it);
- image_where(wanted): a new 8 x 8 image whose lock index satisfies wanted;
- raster_drawing(): an 8 x 8 raster-source pattern, an image and a context
  drawing on the image with the pattern.
- script_of(recording): the script a new script device writes of the
  recording.

An exception that ends any thread of a scenario fails it.
"""

from isolated import run_isolated
from sanitizers import SLOWDOWN

PRELUDE = f"SLOWDOWN = {SLOWDOWN}\n" + """
import atexit, gc, io, os, random, re, sys, threading, time, warnings
import cairo

# An exception that ends any thread fails the scenario, not just prints.
thread_failures = []
def record_thread_failure(args, report=threading.excepthook):
    thread_failures.append(args.exc_type)
    report(args)
threading.excepthook = record_thread_failure
def fail_on_thread_failures():
    if thread_failures:
        sys.stdout.flush()
        sys.stderr.write(f"{len(thread_failures)} thread(s) died of exceptions\\n")
        sys.stderr.flush()
        os._exit(1)
atexit.register(fail_on_thread_failures)

def start_together(*targets):
    barrier = threading.Barrier(len(targets))
    def run(target):
        barrier.wait()
        target()
    threads = [threading.Thread(target=run, args=(t,)) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60 * SLOWDOWN)
        assert not t.is_alive(), "a thread did not finish"

def long_path(ctx, segments=3000):
    r = random.Random(1)
    ctx.move_to(0, 0)
    for _ in range(segments):
        ctx.line_to(r.uniform(0, 300), r.uniform(0, 300))

def finished(surface):
    try:
        cairo.Context(surface)
    except cairo.Error as e:
        return e.status == cairo.Status.SURFACE_FINISHED
    return False

def lock_index(obj):
    address = hash(obj) & (2**64 - 1)
    return (((address >> 4) * 0x9E3779B97F4A7C15) & (2**64 - 1)) >> 50

def image_where(wanted):
    # The images passed over stay alive meanwhile, so each new one has a new address.
    passed = []
    while True:
        image = cairo.ImageSurface(cairo.Format.ARGB32, 8, 8)
        if wanted(lock_index(image)):
            return image
        passed.append(image)

def raster_drawing():
    pattern = cairo.RasterSourcePattern(cairo.Content.COLOR_ALPHA, 8, 8)
    target = cairo.ImageSurface(cairo.Format.ARGB32, 8, 8)
    ctx = cairo.Context(target)
    ctx.set_source(pattern)
    return pattern, target, ctx

def script_of(recording):
    buffer = io.BytesIO()
    device = cairo.ScriptDevice(buffer)
    device.from_recording_surface(recording)
    device.finish()
    return buffer.getvalue()
"""


def run(code):
    """Runs PRELUDE and then code in a fresh interpreter; returns the words it printed."""
    return run_isolated(PRELUDE + code, timeout=120).split()
