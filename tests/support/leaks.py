"""Running an operation many times and measuring what it leaves behind.

An operation runs a warm-up (caches fill, free lists settle), then a number
of rounds, and what grew across those rounds is measured four ways:

- objects: gc-tracked objects, after a collection;
- traced: bytes the interpreter's allocators hold, by tracemalloc;
- native: bytes the C library's malloc has handed out and not had back
  (mallinfo2), where cairo's own objects live;
- resident: the process's resident memory, from /proc/self/statm.

The same is measured for a control: a loop of plain Python doing work of
the same shape (the same number of exceptions raised and caught, objects
made and dropped), run in the same process beside each operation. What the
interpreter does by itself shows there, and an operation is bounded by its
control plus a margin that a leak of one small block per round exceeds.

The reference counts of objects handed to the operation (buffer owners,
file objects, callables, fonts, patterns) must come back exactly to what
they were after the warm-up: cairo, for one, keeps the scaled fonts it
used last, with their faces and what those hold.
"""

import ctypes
import dataclasses
import gc
import os
import sys
import tracemalloc

import pytest

from sanitizers import SANITIZED

_PAGE = os.sysconf("SC_PAGE_SIZE")


def resident():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * _PAGE


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks",
        "uordblks", "fordblks", "keepcost")]


_libc = ctypes.CDLL(None)
_libc.mallinfo2.restype = _MallInfo2


def native():
    """Bytes in use from the C library's malloc, mapped blocks included,
    less tracemalloc's own tables."""
    info = _libc.mallinfo2()
    return info.uordblks + info.hblkhd - tracemalloc.get_tracemalloc_memory()


@dataclasses.dataclass
class Growth:
    rounds: int
    objects: int = 0
    traced: int = 0
    native: int = 0
    resident: int = 0

    def __str__(self):
        return (f"{self.rounds} rounds: {self.objects} objects, {self.traced} B traced, "
                f"{self.native} B native, {self.resident} B resident")


def _settle():
    gc.collect()
    gc.collect()


def _run(operation, rounds, collect_every):
    for done in range(1, rounds + 1):
        operation()
        if collect_every and done % collect_every == 0:
            gc.collect()


def measure(operation, rounds, warmup, collect_every=None, held=()):
    """What rounds more calls of operation leave, after warmup calls, with
    the reference counts of held taken after the warm-up. All of it is
    traced: blocks the interpreter keeps in turning pools (free lists, the
    free-threaded build's queue of blocks to free) are then traced as they
    turn over during the warm-up, not first seen during the rounds."""
    growth = Growth(rounds)
    tracemalloc.start()
    try:
        _run(operation, warmup, collect_every)
        _settle()
        counts = refcounts(held)
        objects, heap, pages = len(gc.get_objects()), native(), resident()
        traced = tracemalloc.get_traced_memory()[0]
        _run(operation, rounds, collect_every)
        _settle()
        growth.traced = tracemalloc.get_traced_memory()[0] - traced
        growth.objects = len(gc.get_objects()) - objects
        growth.native = native() - heap
        growth.resident = resident() - pages
    finally:
        tracemalloc.stop()
    return growth, counts


# Control loops: plain Python of the same shape as the operations.

class _ControlError(ValueError):
    pass


def _raise_and_catch():
    try:
        raise _ControlError("control: bad value", 5)
    except ValueError:
        pass


def _raise_new_class_and_catch():
    # As the module's read, write and memory errors: a class per raise.
    try:
        raise type("cairo.IOError", (_ControlError, OSError), {})("control: bad value", 5)
    except ValueError:
        pass


def _make_and_drop():
    [object(), (1.0, 2.0), {"key": 3}]


CONTROLS = {
    "raises": _raise_and_catch,
    "raises_new_class": _raise_new_class_and_catch,
    "returns": _make_and_drop,
}

# The margins over the control, per round and in all: a leaked object, or
# a leaked block of 48 bytes or more, per round over the default rounds
# exceeds them.
OBJECTS_PER_ROUND = 0.1
OBJECTS_SLACK = 64
TRACED_PER_ROUND = 8
TRACED_SLACK = 24 * 1024
# Each class made per raise enters its bases' tables of subclasses, which
# grow with the most such classes alive at once, whenever that comes; the
# standard build takes classes, and such tables, from malloc, so the same
# margin holds for native memory there.
TRACED_SLACK_NEW_CLASS = 96 * 1024
NATIVE_PER_ROUND = 8
NATIVE_SLACK = 24 * 1024
# Resident memory moves by pages and allocator segments; a leak of a
# kilobyte per round over the default rounds exceeds this.
RESIDENT_SLACK = 2 * 1024 * 1024


def control_measured(control, rounds, warmup, collect_every):
    """The control's growth, measured afresh beside each operation: what the
    interpreter keeps changes over a process (on the free-threaded 3.13,
    once any thread has raised, classes made per raise are no longer
    freed, by plain Python as by the module)."""
    return measure(CONTROLS[control], rounds, warmup, collect_every)[0]


def classes_made_immortal():
    """Whether a class made now is never freed: the free-threaded 3.13
    makes every class immortal once a second thread has started, so each
    error made with a class of its own (cairo.IOError, cairo.MemoryError)
    keeps its class for good, by the interpreter's doing."""
    probe = type("probe", (), {})
    return sys.getrefcount(probe) >= 2**31


def _error_classes():
    import cairo
    return len(cairo.Error.__subclasses__())


def skip_if_error_classes_kept(operation):
    """Skips the check of an operation raising errors with classes of their
    own where the interpreter keeps every such class (classes_made_immortal):
    what grows then is the interpreter's, as test_leaks_error_classes shows."""
    if not classes_made_immortal():
        return
    before = _error_classes()
    for _ in range(3):  # some raise such errors only once warmed up
        operation()
    if _error_classes() > before:
        pytest.skip("this interpreter keeps every class made once a thread has run, "
                    "and the operation raises errors with classes of their own")


def refcounts(objects):
    return [sys.getrefcount(obj) for obj in objects]


def check(operation, *, held=(), control="returns", rounds=600, warmup=200,
          resident_per_round=0):
    """Runs operation many times; fails when it leaks objects, Python or
    native memory, resident memory beyond its control's, or references to
    the objects in held. control names the plain-Python loop it is held
    against: "raises" for operations ending in an exception, and
    "raises_new_class" for those ending in one of the errors made with a
    class of their own (read, write and memory errors)."""
    if SANITIZED:
        pytest.skip("under the sanitizers freed memory stays resident in the quarantine, "
                    "and malloc's own counts are the sanitizer's")
    # Classes made per raise are freed by the collector only, which the
    # free-threaded build runs later and later in such a loop (see
    # test_leaks_error_classes): collecting here keeps what the loop leaves
    # from depending on when the collector last ran.
    # The warm-up goes as far, so that the interpreter's tables of
    # subclasses have grown to what that many classes alive at once take.
    skip_if_error_classes_kept(operation)
    collect_every, traced_slack = None, TRACED_SLACK
    if control == "raises_new_class":
        collect_every, traced_slack = 200, TRACED_SLACK_NEW_CLASS
        warmup = max(warmup, collect_every)
    control_growth = control_measured(control, rounds, warmup, collect_every)
    growth, counts = measure(operation, rounds, warmup, collect_every, held)
    if not _within(growth, control_growth, counts, held, rounds, resident_per_round,
                   traced_slack):
        # A leak grows with the rounds; a cache of the interpreter's or
        # cairo's that grew once during the window, or a loaded machine's
        # noise, does not: what twice the rounds leave beyond what the rounds
        # left is held to the same bounds.
        longer, counts = measure(operation, 2 * rounds, warmup, collect_every, held)
        growth = Growth(rounds, *(getattr(longer, name) - getattr(growth, name)
                                  for name in ("objects", "traced", "native", "resident")))
    report = f"operation {growth}; control {control_growth}"
    assert refcounts(held) == counts, f"references not given back: {report}"
    assert _within(growth, control_growth, counts, held, rounds, resident_per_round,
                   traced_slack), report
    return growth, control_growth


def _within(growth, control, counts, held, rounds, resident_per_round, traced_slack):
    return (refcounts(held) == counts and
            growth.objects <= control.objects + OBJECTS_PER_ROUND * rounds + OBJECTS_SLACK and
            growth.traced <= control.traced + TRACED_PER_ROUND * rounds + traced_slack and
            growth.native <= (control.native + NATIVE_PER_ROUND * rounds
                              + max(NATIVE_SLACK, traced_slack)) and
            growth.resident <= (max(control.resident, 0) + resident_per_round * rounds
                                + RESIDENT_SLACK))


# What the operations are handed.

def roomy_file():
    """A file object already as large as what is written to it, so that
    writing again from the start does not grow it."""
    import io
    return io.BytesIO(bytes(1 << 20))


class FailingWriter:
    """A file object whose writes raise, after the probe with no data."""

    def write(self, data):
        if data:
            raise OSError("disk full")


class Discarded:
    """A stream dropping what is written to it: callbacks' reports."""

    def write(self, text):
        return len(text)

    def flush(self):
        pass


def raising(call, *errors):
    """An operation running call, which must raise one of errors."""
    errors = errors or (Exception,)

    def operation():
        try:
            call()
        except errors:
            return
        raise AssertionError(f"{call} did not raise")

    return operation
