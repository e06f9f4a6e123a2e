"""Errors raised in a loop, measured in a fresh process with the collector
left to run when it will, as a program's own loop would have it.

Read, write and memory errors are instances of a class made for each raise.
A class is always part of a reference cycle (it is in its own method
resolution order), so only the collector frees it. On the free-threaded
build (3.13) a loop raising them grows in resident memory while the
standard build stays flat, and plain Python making a class per raise
grows just as much. Measured on 3.13.5 free-threaded, 300,000 rounds, no
explicit collection: Error._check_status(WRITE_ERROR) 142 kB and the
plain-Python control 144 kB per 1,000 rounds (42 MB in all); the standard
build 1 kB and 0 kB. Objects and traced memory do not grow, and errors of
the plain cairo.Error class (images, documents, enumerations, argument
parsing) stay flat on both builds.

The cause is the interpreter's collector scheduling. The free-threaded
collector resets its count of new objects when it starts, then counts down
every object it frees: after a collection that freed n objects the count
stands at -n, so the next one waits for n more allocations than the last.
Each collection finds about 1,700 more garbage objects than the one before
it (1,138, 2,985, 4,690, 6,400, ...): 22 collections in 100,000 rounds
against 194 on the standard build. Collecting every 1,000 rounds keeps
the same loop at 1.5 MB. mimalloc is not the cause: MIMALLOC_PURGE_DELAY=0
and PYTHON_GIL=1 change nothing (PYTHONMALLOC=malloc is refused there),
and the memory is used again once collected. Any loop leaving cyclic
garbage does the same, less for smaller cycles (a list holding itself: 3
MB after 300,000 rounds, 16 collections, against 0.35 MB and 145).

Once a second thread has started, the free-threaded 3.13 makes every class
made from then on immortal (it defers the reference counts of such objects
that way until 3.14): each class made per raise is then kept for good,
about 2 kB a raise, by plain Python as by the module. The module keeps no
class of its own beyond that."""

import pytest

from isolated import run_isolated

# Resident memory measured in fresh interpreters.
pytestmark = pytest.mark.unsanitized("freed memory stays resident there until it leaves the quarantine")

ROUNDS = 40_000

_LOOP = """
import gc, json
import cairo

def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096

class ControlError(ValueError):
    pass

def module_class_per_raise():
    cairo.Error._check_status(cairo.Status.WRITE_ERROR)

def python_class_per_raise():
    raise type("cairo.IOError", (ControlError, OSError), {{}})("control", 11)

def module_error():
    cairo.Error._check_status(cairo.Status.INVALID_MATRIX)

def python_error():
    raise ControlError("control", 5)

def loop(raising, rounds, collect_every):
    for done in range(1, rounds + 1):
        try:
            raising()
        except Exception:
            pass
        if collect_every and done % collect_every == 0:
            gc.collect()

loop({name}, 2000, 0)
gc.collect()
objects, start = len(gc.get_objects()), resident()
loop({name}, {rounds}, {collect_every})
grown = resident() - start
gc.collect()
print(json.dumps([grown, len(gc.get_objects()) - objects]))
"""


def grown(name, collect_every=0):
    """Resident bytes grown over ROUNDS raises of name, and objects left."""
    import json
    return json.loads(run_isolated(_LOOP.format(name=name, rounds=ROUNDS,
                                                collect_every=collect_every)))


@pytest.fixture(scope="module")
def class_per_raise():
    return {name: grown(name) for name in ("module_class_per_raise", "python_class_per_raise")}


def test_a_class_per_raise_grows_no_more_than_plain_python_doing_the_same(class_per_raise):
    module, module_objects = class_per_raise["module_class_per_raise"]
    control, control_objects = class_per_raise["python_class_per_raise"]
    assert module_objects < 100 and control_objects < 100
    # The same shape of garbage, freed on the same schedule.
    assert module <= 1.5 * control + 2 * 1024 * 1024, (module, control)


def test_a_class_per_raise_stays_flat_when_collected(class_per_raise):
    module, _ = grown("module_class_per_raise", collect_every=2000)
    # What the loop grew by was garbage waiting for the collector.
    assert module < 4 * 1024 * 1024, (module, class_per_raise)


@pytest.mark.parametrize("name", ["module_error", "python_error"])
def test_errors_of_one_class_stay_flat(name):
    resident, objects = grown(name)
    assert objects < 100
    assert resident < 1024 * 1024, resident


_KEPT = """
import gc, sys, threading
import cairo

class ControlError(ValueError):
    pass

def raise_both():
    try:
        cairo.Error._check_status(cairo.Status.WRITE_ERROR)
    except cairo.Error:
        pass
    try:
        raise type("cairo.IOError", (ControlError, OSError), {{}})("control", 11)
    except ControlError:
        pass

if {thread}:
    worker = threading.Thread(target=raise_both)
    worker.start()
    worker.join()
for _ in range(200):
    raise_both()
gc.collect()
print(len(cairo.Error.__subclasses__()), len(ControlError.__subclasses__()))
"""


@pytest.mark.parametrize("thread", [False, True], ids=["one thread", "after a second thread"])
def test_error_classes_are_kept_no_longer_than_plain_python_keeps_its_own(thread):
    module, control = map(int, run_isolated(_KEPT.format(thread=thread)).split())
    assert module <= control, (module, control)
    if not thread:
        assert module == 0
