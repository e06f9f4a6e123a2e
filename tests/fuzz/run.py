"""Running programs in fresh interpreters, telling faults, shrinking them.

A program's outcome is a fault when its interpreter
- dies of a signal (a segfault, or an abort: cairo's assertions, the
  interpreter's fatal errors),
- hangs: a deadlock or a runaway, judged by its processor time (see
  run_source; faulthandler prints where),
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

# Runs the program file, timing it; faulthandler (PYTHONFAULTHANDLER)
# prints the stacks of a crash, or of a hang, which the runner aborts.
DRIVER = """\
import runpy, sys, time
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


def run_source(python, source, timeout=20.0, idle=None):
    """Runs source in a fresh interpreter, in a temporary folder of its own
    (its working directory and its TMPDIR: every file name a program draws
    lands there), removed afterwards.

    A hang is judged by what the program does, not by how long it takes,
    which on a loaded machine has no bound (the free-threaded interpreter
    spins with sched_yield in its locks, a time slice each there): the
    program hangs when its threads use no processor time for idle seconds
    (timeout by default: all wait, a deadlock) or use more than timeout
    seconds of it (a runaway). Where the processor time of a process cannot
    be read, it hangs after timeout seconds."""
    with tempfile.TemporaryDirectory(prefix="fuzz-") as workdir:
        return _run_in(python, source, timeout, timeout if idle is None else idle, workdir)


POLL = 0.2
# Processor time under which a stretch counts as idle: waiting threads use none.
IDLE_CPU = 0.005


def _thread_times(pid):
    """{thread id: processor seconds} of the live threads of pid; None
    where the system does not tell."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    times = {}
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                times[tid] = int(f.read().split()[0]) / 1e9
        except (OSError, ValueError, IndexError):
            pass
    return times


def _process_time(pid):
    """Processor seconds of pid, its ended threads included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def _watch(process, timeout, idle_limit):
    """Waits for process; True when it hangs (and is aborted)."""
    before = _thread_times(process.pid)
    idle = pending = 0.0
    last = time.monotonic()
    deadline = last + timeout
    while True:
        try:
            process.wait(POLL)
            return False
        except subprocess.TimeoutExpired:
            pass
        now = time.monotonic()
        # A runner starved of the processor itself counts only what it saw.
        idle += min(now - last, 2 * POLL)
        last = now
        times = _thread_times(process.pid)
        try:
            if before is None or times is None:
                hung = now > deadline
            else:
                # Threads that ended take their time along: only what the live ones added.
                pending += sum(max(t - before.get(tid, 0.0), 0.0) for tid, t in times.items())
                before = times
                if pending >= IDLE_CPU:
                    idle = pending = 0.0
                hung = idle >= idle_limit or _process_time(process.pid) > timeout
        except OSError:
            continue  # it ended meanwhile
        if hung and process.poll() is None:
            # faulthandler prints every thread's stack on SIGABRT.
            process.send_signal(signal.SIGABRT)
            try:
                process.wait(60)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            return True


def _run_in(python, source, timeout, idle, workdir):
    path = os.path.join(workdir, "program.py")
    with open(path, "w") as f:
        f.write(source)
    env = dict(os.environ, PYTHONFAULTHANDLER="1", PYTHONHASHSEED="0", TMPDIR=workdir)
    with open(os.path.join(workdir, "stderr"), "w+", errors="replace") as err:
        process = subprocess.Popen([python, "-P", "-c", DRIVER, path], stdout=subprocess.DEVNULL,
                                   stderr=err, env=env, preexec_fn=_limit, cwd=workdir)
        hung = _watch(process, timeout, idle)
        status = None if hung else process.returncode
        err.seek(0)
        stderr = err.read()
    timed = re.search(r"FUZZ-SECONDS ([\d.e-]+)", stderr)
    if status == 0:
        return Outcome("ok", seconds=float(timed.group(1)) if timed else 0.0)
    if status is None:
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
    # A deadlock shows soon enough: no program is idle for long.
    idle = min(timeout, 8.0) if outcome.kind == "hang" else timeout

    def fails(candidate):
        nonlocal runs, last
        for _ in range(tries or (4 if candidate.threads else 1)):
            if time.monotonic() > deadline:
                return False
            runs += 1
            got = run_source(python, candidate.source(), timeout, idle)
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
