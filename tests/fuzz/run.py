"""Running programs in fresh interpreters, telling faults, shrinking them.

A program's outcome is a fault when its interpreter
- dies of a signal (a segfault, or an abort: cairo's assertions, the
  interpreter's fatal errors),
- runs past the time limit (a hang or a deadlock; faulthandler prints where),
- ends with FAULT_EXIT: a call raised one of helpers FAULTS (SystemError,
  which the interpreter raises for a result and error indicator that do not
  agree, and which modules raise for internal errors), directly or inside a
  callback,
- or ends with any other status than 0 (an exception no step could catch,
  or an error at exit).
Any exception a call raises otherwise is fine: bad input gets exceptions.
"""

import os
import re
import resource
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass

from sanitizers import SANITIZED, SANITIZER

from . import helpers
from .generate import Program, render

# Runs the program file, timing it; faulthandler prints the stacks of a
# crash, or of a hang before the interpreter gives up.
DRIVER = """\
import faulthandler, runpy, sys, time
faulthandler.dump_traceback_later(float(sys.argv[2]), exit=True)
start = time.perf_counter()
runpy.run_path(sys.argv[1], run_name="__main__")
sys.stderr.write(f"\\nFUZZ-SECONDS {time.perf_counter() - start}\\n")
"""

FAULT_EXIT = int(re.search(r"FAULT_EXIT = (\d+)", helpers.PRELUDE).group(1))

# Enough for a few large images; keeps a call that allocates gigabytes a
# MemoryError rather than the machine's trouble.
ADDRESS_SPACE = 8 << 30


@dataclass
class Outcome:
    kind: str  # "ok", "crash", "hang", "error", "exit"
    signature: str = ""
    stderr: str = ""
    seconds: float = 0.0  # inside the program, when it ended normally
    crash_line: int = 0  # the program's line of the failing step, when known

    @property
    def fault(self):
        return self.kind != "ok"


def _limit():
    # A sanitizer reserves its shadow memory beyond any such cap.
    if not (SANITIZED or SANITIZER):
        resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def _signature(kind, stderr, status):
    if kind == "crash":
        name = signal.Signals(-status).name if -status in signal.Signals._value2member_map_ else str(status)
        found = re.search(r"Assertion [`'](.*?)' failed|Fatal Python error: (.*)", stderr)
        if found:
            return f"{name}: {(found.group(1) or found.group(2)).strip()}"
        return name
    if kind == "error":
        lines = [line for line in stderr.splitlines() if re.match(r"\w*(Error|Exception)\b", line)]
        return lines[-1].strip() if lines else "FAULT"
    if kind == "hang":
        return "hang"
    lines = [line for line in stderr.splitlines() if line.strip()]
    return f"exit {status}: {lines[-1].strip() if lines else ''}"


def _crash_line(stderr, path):
    """The line of the program's top level where it failed, from the
    traceback of the failing thread (the first one faulthandler prints)."""
    found = re.search(rf'File "{re.escape(path)}", line (\d+),? in <module>', stderr)
    return int(found.group(1)) if found else 0


def run_source(python, source, timeout=20.0):
    # Programs write files under names drawn at random: in a folder of their own.
    with tempfile.TemporaryDirectory(prefix="fuzz-") as workdir:
        return _run_in(python, source, timeout, workdir)


def _run_in(python, source, timeout, workdir):
    with tempfile.NamedTemporaryFile("w", suffix=".py", dir=workdir, delete=False) as f:
        f.write(source)
        path = f.name
    try:
        env = dict(os.environ, PYTHONFAULTHANDLER="1", PYTHONHASHSEED="0")
        try:
            result = subprocess.run([python, "-P", "-c", DRIVER, path, str(timeout)],
                                    capture_output=True, text=True, timeout=timeout + 15,
                                    env=env, preexec_fn=_limit, cwd=workdir, errors="replace")
            status, stderr = result.returncode, result.stderr
        except subprocess.TimeoutExpired as e:
            status, stderr = None, (e.stderr or b"").decode(errors="replace") if isinstance(e.stderr, bytes) \
                else (e.stderr or "")
    finally:
        os.unlink(path)
    timed = re.search(r"FUZZ-SECONDS ([\d.e-]+)", stderr)
    if status == 0:
        return Outcome("ok", seconds=float(timed.group(1)) if timed else 0.0)
    if status is None or "Timeout (" in stderr:
        kind = "hang"
    elif status < 0:
        kind = "crash"
    elif status == FAULT_EXIT:
        kind = "error"
    else:
        kind = "exit"
    return Outcome(kind, _signature(kind, stderr, status), stderr[-6000:], crash_line=_crash_line(stderr, path))


def same_fault(first, second):
    """Whether second is the fault first is, as shrinking keeps it."""
    if first.kind != second.kind:
        return False
    if first.kind in ("crash", "error"):
        return first.signature == second.signature
    return True


def truncate(program, outcome):
    """The program up to the setup step the fault happened in, when that is
    known (a single-threaded program)."""
    if program.threads or not outcome.crash_line:
        return program
    _, lines = render(program)
    last = max((i for i, line in enumerate(lines) if line <= outcome.crash_line), default=None)
    if last is None:
        return program
    return Program(program.setup[:last + 1])


def _flatten(program):
    return [("setup", step) for step in program.setup] + \
        [(i, step) for i, steps in enumerate(program.threads) for step in steps]


def _unflatten(items, like):
    threads = [[s for where, s in items if where == i] for i in range(len(like.threads))]
    return Program([s for where, s in items if where == "setup"], [t for t in threads if t], like.repeat)


def shrink(program, outcome, python, budget=240.0, tries=None, timeout=20.0, log=None):
    """A smaller program with the same fault: steps removed by delta
    debugging, then threads merged and repeats cut. Thread programs fail
    only sometimes, so each candidate gets a few tries."""
    deadline = time.monotonic() + budget
    runs = 0
    last = outcome
    # A hang shows soon enough: most candidates end quickly.
    timeout = min(timeout, 8.0) if outcome.kind == "hang" else timeout

    def fails(candidate):
        nonlocal runs, last
        for _ in range(tries or (4 if candidate.threads else 1)):
            if time.monotonic() > deadline:
                return False
            runs += 1
            got = run_source(python, candidate.source(), timeout)
            if same_fault(outcome, got):
                last = got
                return True
            # A hang reproduces or not at the first try: others take too long.
            if outcome.kind == "hang":
                return False
        return False

    def remove_steps(program):
        """Delta debugging over the steps."""
        items = _flatten(program)
        chunks = 2
        while len(items) >= 2 and time.monotonic() < deadline:
            size = max(1, len(items) // chunks)
            for start in range(0, len(items), size):
                candidate = items[:start] + items[start + size:]
                if candidate and fails(_unflatten(candidate, program)):
                    items = candidate
                    chunks = max(chunks - 1, 2)
                    if log:
                        log(f"shrinking: {len(items)} steps left")
                    break
            else:
                if size == 1:
                    break
                chunks = min(chunks * 2, len(items))
        return _unflatten(items, program)

    def merged(program):
        """The threads' steps one after the other on one thread."""
        return Program(program.setup + [s for t in program.threads for s in t * program.repeat])

    program = truncate(program, outcome)
    # Most faults of thread programs need no threads: a single thread
    # fails every time, which shrinks much faster.
    if program.threads and fails(merged(program)):
        program = truncate(merged(program), last)
    program = remove_steps(program)
    if program.threads:
        for repeat in (1, 3):
            if repeat < program.repeat and fails(Program(program.setup, program.threads, repeat)):
                program = Program(program.setup, program.threads, repeat)
                break
        if fails(merged(program)):
            program = remove_steps(truncate(merged(program), last))
    return program, runs
