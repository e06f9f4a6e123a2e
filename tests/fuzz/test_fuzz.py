"""A fixed slice of the fuzzer: random programs of calls into every type, on
one thread and on 8 sharing their objects, each in a fresh interpreter.
A crash, a hang or an internal error fails the test with the program that
shows it, shrunk (scripts/fuzz runs the fuzzer for as long as asked)."""

import sys

from fuzz.campaign import campaign
from sanitizers import SLOWDOWN

# About 20 seconds on two idle cores for either interpreter; the bounds of a
# hang are in processor time, which a loaded machine does not stretch.
PROGRAMS = 40
JOBS = 2


def test_random_programs_find_no_fault():
    tally = campaign(sys.executable, seed="slice", thread_counts=(1, 8), jobs=JOBS,
                     programs=PROGRAMS, shrink_budget=120.0, timeout=20.0 * SLOWDOWN,
                     log=lambda message: None)
    assert sum(tally.programs.values()) == PROGRAMS
    assert not tally.found, "\n".join(found.report() for found in tally.found)
