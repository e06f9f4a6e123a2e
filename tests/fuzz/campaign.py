"""Many programs, a few at a time, with what they found."""

import os
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field

from . import api as api_module
from .generate import generate
from .run import run_source, shrink


def program_seed(seed, index, threads):
    return f"{seed}:{index}:{threads}"


@dataclass
class Found:
    outcome: object
    seed: str
    threads: int
    program: object  # as shrunk
    runs: int

    def report(self):
        where = f"seed {self.seed}, {self.threads} thread{'s' if self.threads > 1 else ''}"
        return (f"== fault: {self.outcome.kind}: {self.outcome.signature} ({where}; "
                f"shrunk in {self.runs} runs to {self.program.steps()} calls)\n"
                f"{self.program.source()}"
                f"-- its output ended with:\n{self.outcome.stderr[-2500:]}\n")


@dataclass
class Tally:
    programs: dict = field(default_factory=lambda: {})  # threads -> programs run
    calls: dict = field(default_factory=lambda: {})  # threads -> calls of programs that ended
    seconds: dict = field(default_factory=lambda: {})  # threads -> their time inside
    found: list = field(default_factory=list)
    lock: threading.Lock = field(default_factory=threading.Lock)

    def add(self, threads, calls, seconds):
        with self.lock:
            self.programs[threads] = self.programs.get(threads, 0) + 1
            if seconds:
                self.calls[threads] = self.calls.get(threads, 0) + calls
                self.seconds[threads] = self.seconds.get(threads, 0.0) + seconds

    def summary(self, wall):
        parts = []
        for threads in sorted(self.programs):
            rate = self.calls.get(threads, 0) / self.seconds[threads] if self.seconds.get(threads) else 0
            label = "single-threaded" if threads == 1 else f"{threads} threads"
            parts.append(f"{label}: {self.programs[threads]} programs, {self.calls.get(threads, 0)} calls, "
                         f"{rate:,.0f} calls/s")
        total = sum(self.calls.values())
        return (f"{'; '.join(parts)}; {total / wall:,.0f} calls/s overall (with interpreter starts) "
                f"in {wall:.0f} s; {len(self.found)} fault(s)")


def campaign(python, seed=0, thread_counts=(1, 8), jobs=2, programs=None, minutes=None,
             timeout=20.0, shrink_budget=240.0, out=None, log=print, steps=None):
    """Runs programs seed:0, seed:1, ... (a given number, or until minutes
    have passed) jobs at a time; shrinks the first program of each fault
    found. Returns the Tally."""
    import cairo
    api = api_module.discover(cairo)
    tally = Tally()
    seen = set()
    start = time.monotonic()
    deadline = start + minutes * 60 if minutes else None
    counter = iter(range(sys.maxsize))
    counter_lock = threading.Lock()

    def worker():
        while True:
            with counter_lock:
                index = next(counter)
            if (programs is not None and index >= programs) or (deadline and time.monotonic() > deadline):
                return
            threads = thread_counts[index % len(thread_counts)]
            name = program_seed(seed, index, threads)
            program = generate(api, name, threads, steps)
            outcome = run_source(python, program.source(), timeout)
            tally.add(threads, program.steps(), outcome.seconds)
            if not outcome.fault:
                continue
            key = (outcome.kind, outcome.signature)
            with tally.lock:
                new = key not in seen
                seen.add(key)
            log(f"fuzz: {outcome.kind}: {outcome.signature} (seed {name}){'' if new else ', seen before'}")
            if not new:
                continue
            shrunk, runs = shrink(program, outcome, python, shrink_budget, timeout=timeout)
            found = Found(outcome, name, threads, shrunk, runs)
            with tally.lock:
                tally.found.append(found)
            if out:
                os.makedirs(out, exist_ok=True)
                with open(os.path.join(out, f"fault-{name.replace(':', '-')}.py"), "w") as f:
                    f.write(f"# {outcome.kind}: {outcome.signature} (seed {name})\n{shrunk.source()}")
            log(found.report())

    def progress():
        while not stop.wait(60):
            log("fuzz: " + tally.summary(time.monotonic() - start))

    stop = threading.Event()
    reporter = threading.Thread(target=progress, daemon=True)
    reporter.start()
    with ThreadPoolExecutor(jobs) as pool:
        for future in [pool.submit(worker) for _ in range(jobs)]:
            future.result()
    stop.set()
    tally.wall = time.monotonic() - start
    return tally
