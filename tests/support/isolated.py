"""Running code in a fresh interpreter, where a crash fails one test only."""

import gc
import subprocess
import sys
import textwrap
import threading
import time

from sanitizers import SLOWDOWN


def run_isolated(code, timeout=120):
    """Runs code in a fresh interpreter; returns its stdout. The timeout is
    for an uninstrumented build."""
    result = subprocess.run([sys.executable, "-P", "-c", textwrap.dedent(code)],
                            capture_output=True, text=True, timeout=timeout * SLOWDOWN)
    assert result.returncode == 0, result.stderr
    return result.stdout


def collections_during(call):
    """How many garbage collections this thread completes while call runs on
    another, and how long call takes. A collection needs every other thread
    detached (or, with the global lock, the lock itself), so one completes
    during call only if call has let go of its thread state."""
    window = {}
    started = threading.Event()

    def draw():
        started.set()
        window["start"] = time.perf_counter()
        call()
        window["end"] = time.perf_counter()

    worker = threading.Thread(target=draw)
    worker.start()
    started.wait(30)
    finished = []
    while worker.is_alive():
        gc.collect()
        finished.append(time.perf_counter())
    worker.join(60)
    assert not worker.is_alive()
    during = [t for t in finished if window["start"] < t < window["end"]]
    return len(during), window["end"] - window["start"]
