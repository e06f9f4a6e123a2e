"""Script devices, script surfaces and tee surfaces shared between threads,
devices acquired on one thread while others draw or call back through them.

Each scenario runs in a fresh interpreter (see support/threads.py).
"""

from threads import run


def test_one_script_device_written_by_several_threads_script_surfaces():
    out = run("""
buffer = io.BytesIO()
device = cairo.ScriptDevice(buffer)
shared = cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 50, 50)
def writer(n):
    def work():
        own = cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 50, 50)
        for surface in (own, shared):
            ctx = cairo.Context(surface)
            for i in range(40):
                ctx.rectangle(i, n, 3, 3)
                ctx.fill()
        device.write_comment(f"thread {n}")
        device.flush()
        device.set_mode(cairo.ScriptMode.ASCII)
    return work
start_together(*[writer(n) for n in range(6)])
del shared
device.finish()
text = buffer.getvalue().decode()
# cairo may start a comment after an unfinished line.
comments = [int(n) for n in re.findall(r"% thread (\\d+)\\n", text)]
print(text.count(" rectangle"), sorted(comments) == list(range(6)))
""")
    assert out == ["480", "True"]


def test_one_tee_drawn_on_while_others_change_its_replicas_and_draw_on_one():
    out = run("""
size = 40
def image():
    return cairo.ImageSurface(cairo.Format.ARGB32, size, size)
primary, fixed = image(), image()
tee = cairo.TeeSurface(primary)
tee.add(fixed)
script = cairo.ScriptSurface(cairo.ScriptDevice(io.BytesIO()), cairo.Content.COLOR_ALPHA, size, size)
tee.add(script)
def draw_on_tee():
    ctx = cairo.Context(tee)
    for _ in range(60):
        long_path(ctx, 200)
        ctx.stroke()
def change_replicas():
    spares = [image(), cairo.TeeSurface(image()), image()]
    for _ in range(60):
        for spare in spares:
            tee.add(spare)
        tee.index(1).flush()
        for spare in spares:
            tee.remove(spare)
def draw_on_replica():
    ctx = cairo.Context(fixed)
    for _ in range(60):
        ctx.paint_with_alpha(0.1)
def use_tee_as_source():
    ctx = cairo.Context(image())
    for _ in range(60):
        ctx.set_source_surface(tee)
        ctx.paint()
start_together(draw_on_tee, draw_on_tee, change_replicas, draw_on_replica, use_tee_as_source)
ctx = cairo.Context(tee)
ctx.set_source_rgb(0, 1, 0)
ctx.paint()
print(bytes(primary.get_data()) == bytes(fixed.get_data()), tee.index(2) == script)
""")
    assert out == ["True", "True"]


def test_a_device_acquired_by_one_thread_while_another_draws_through_it():
    # The first thread acquires the device, then draws on a script surface
    # of it; meanwhile the second draws on that surface (cairo waits for the
    # device inside the drawing). Both end.
    out = run("""
device = cairo.ScriptDevice(io.BytesIO())
image = cairo.ImageSurface(cairo.Format.ARGB32, 30, 30)
surfaces = [cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 30, 30),
            cairo.ScriptSurface.create_for_target(device, image)]
tee = cairo.TeeSurface(cairo.ImageSurface(cairo.Format.ARGB32, 30, 30))
tee.add(surfaces[0])
done = []
def acquirer():
    for _ in range(30):
        device.acquire()
        time.sleep(0.001)
        for surface in surfaces + [tee]:
            cairo.Context(surface).paint()
        device.release()
    done.append("acquirer")
def drawer(surface):
    def work():
        ctx = cairo.Context(surface)
        for _ in range(100):
            ctx.paint()
        surface.flush()
        done.append("drawer")
    return work
def finisher():
    for _ in range(30):
        s = cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 5, 5)
        cairo.Context(s).paint()
        s.show_page()
        s.finish()
    done.append("finisher")
start_together(acquirer, drawer(surfaces[0]), drawer(surfaces[1]), drawer(tee), finisher)
device.finish()
print(sorted(done))
""")
    assert out == ["['acquirer',", "'drawer',", "'drawer',", "'drawer',", "'finisher']"]


def test_a_callback_meeting_a_device_acquired_elsewhere_is_refused():
    out = run("""
held = cairo.ScriptDevice(io.BytesIO())
held_surface = cairo.ScriptSurface(held, cairo.Content.COLOR_ALPHA, 10, 10)
acquired, finished = threading.Event(), threading.Event()
refused = []
class Meddler:
    # Meddles only with writes from inside drawings, which hold objects.
    active = False
    def write(self, data):
        if not self.active:
            return
        for call in (held.acquire, lambda: cairo.Context(held_surface).paint(), held.flush):
            try:
                call()
            except RuntimeError as e:
                refused.append("another thread" in str(e))
def holder():
    held.acquire()
    acquired.set()
    finished.wait(30)
    held.release()
def writer():
    acquired.wait(30)
    meddler = Meddler()
    device = cairo.ScriptDevice(meddler)
    meddler.active = True
    ctx = cairo.Context(cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 10, 10))
    ctx.paint()
    device.flush()
    # Unheld, as when the surface goes, the write could wait its turn and
    # acquire the device for good.
    meddler.active = False
    finished.set()
start_together(holder, writer)
cairo.Context(held_surface).paint()
held.finish()
print(len(refused) >= 3, all(refused))
""")
    assert out == ["True", "True"]


def test_a_callback_dropping_a_script_surface_of_a_device_acquired_elsewhere():
    # The drop cannot wait for the device inside the callback, where this
    # thread holds what the acquiring thread waits for: it is made later.
    out = run("""
first_buffer = io.BytesIO()
first = cairo.ScriptDevice(first_buffer)
doomed = []
ready, acquired, dropped = threading.Event(), threading.Event(), threading.Event()
class Dropper:
    active = False
    def write(self, data):
        if self.active and doomed:
            doomed.clear()
            dropped.set()
dropper = Dropper()
second = cairo.ScriptDevice(dropper)
shared = cairo.ScriptSurface(second, cairo.Content.COLOR_ALPHA, 10, 10)
def acquirer():
    ready.wait(30)
    first.acquire()
    acquired.set()
    dropped.wait(30)
    cairo.Context(shared).paint()
    first.release()
def drawer():
    # Made on this thread, so that the last reference goes here.
    doomed.append(cairo.ScriptSurface(first, cairo.Content.COLOR_ALPHA, 10, 10))
    cairo.Context(doomed[0]).paint()
    ready.set()
    acquired.wait(30)
    dropper.active = True
    cairo.Context(shared).paint()
    dropper.active = False
start_together(acquirer, drawer)
cairo.Context(cairo.ScriptSurface(first, cairo.Content.COLOR_ALPHA, 5, 5)).paint()
first.finish()
second.finish()
print("ok", dropped.is_set(), first_buffer.getvalue().count(b"paint"))
""")
    assert out == ["ok", "True", "2"]


def test_a_script_device_and_surface_finished_while_others_draw_through_them():
    out = run("""
allowed = {"drawn", cairo.Status.SURFACE_FINISHED, cairo.Status.DEVICE_FINISHED}
seen = set()
for _ in range(10):
    device = cairo.ScriptDevice(io.BytesIO())
    image = cairo.ImageSurface(cairo.Format.ARGB32, 20, 20)
    surfaces = [cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 20, 20),
                cairo.ScriptSurface.create_for_target(device, image)]
    tee = cairo.TeeSurface(image)
    tee.add(surfaces[0])
    outcomes = set()
    def attempt(call):
        try:
            call()
            outcomes.add("drawn")
        except cairo.Error as e:
            outcomes.add(e.status)
    def drawer(surface):
        def work():
            for i in range(50):
                attempt(lambda: cairo.Context(surface).rectangle(i % 20, 0, 3, 3) or None)
                attempt(lambda: cairo.Context(surface).paint())
        return work
    def finisher():
        surfaces[0].finish()
        device.finish()
    def replayer():
        recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
        cairo.Context(recording).paint()
        for _ in range(10):
            attempt(lambda: device.from_recording_surface(recording))
    def reader():
        def paint_from(source):
            ctx = cairo.Context(cairo.ImageSurface(cairo.Format.ARGB32, 20, 20))
            ctx.set_source_surface(source)
            ctx.paint()
        for _ in range(50):
            for source in (surfaces[1], tee):
                # A finished device refuses the source as well as the paint.
                attempt(lambda: paint_from(source))
    start_together(drawer(surfaces[0]), drawer(surfaces[1]), drawer(tee), finisher, replayer,
                   reader)
    seen |= outcomes
print(seen <= allowed, "drawn" in seen)
""")
    assert out == ["True", "True"]


def test_a_write_from_a_document_going_meets_a_device_acquired_elsewhere():
    # The document's last reference going runs its writes holding nothing of
    # ours, but inside cairo: a call there on a device another thread has
    # acquired is refused, as from any callback, instead of waiting.
    out = run("""
device = cairo.ScriptDevice(io.BytesIO())
acquired, done = threading.Event(), threading.Event()
def holder():
    device.acquire()
    acquired.set()
    done.wait(10)
    device.release()
outcomes = []
class Meddler:
    def write(self, data):
        if data and not outcomes:
            start = time.monotonic()
            for call in (lambda: device.write_comment("from a PDF"), device.acquire):
                try:
                    call()
                    outcomes.append("done")
                except RuntimeError as e:
                    outcomes.append("another thread" in str(e))
            outcomes.append(time.monotonic() - start < 5)
def drop_document():
    acquired.wait(30)
    pdf = cairo.PDFSurface(Meddler(), 10, 10)
    cairo.Context(pdf).paint()
    del pdf
    done.set()
start_together(holder, drop_document)
device.write_comment("after")
print(*outcomes)
""")
    assert out == ["True", "True", "True"]


def test_recording_drawn_on_a_script_surface_changed_while_another_thread_writes_script():
    # cairo notes in the script the recordings a script surface drew, and
    # writes into it again when such a recording changes.
    out = run("""
buffer = io.BytesIO()
device = cairo.ScriptDevice(buffer)
script = cairo.ScriptSurface(device, cairo.Content.COLOR_ALPHA, 16, 16)
recording = cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None)
def draw_recording():
    ctx = cairo.Context(script)
    for _ in range(300):
        ctx.set_source_surface(recording)
        ctx.paint()
def change_recording():
    for i in range(300):
        ctx = cairo.Context(recording)
        ctx.rectangle(i % 8, 0, 2, 2)
        ctx.fill()
        recording.flush()
def comment():
    for _ in range(300):
        device.write_comment("between")
start_together(draw_recording, change_recording, comment)
device.finish()
lines = buffer.getvalue().split(b"\\n")
print("ok", lines.count(b"% between"))
""")
    assert out == ["ok", "300"]
