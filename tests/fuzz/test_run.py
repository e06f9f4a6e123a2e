"""How the runner judges a program: a hang by the processor time its
threads use, and files written only in a folder of the program's own."""

import os
import re
import sys
import tempfile

import pytest

from fuzz.generate import HELPER_SOURCES
from fuzz.helpers import PRELUDE
from fuzz.run import run_source
from sanitizers import SLOWDOWN

DEADLOCK = """\
import threading
first, second = threading.Lock(), threading.Lock()
both = threading.Barrier(2)
def take(a, b):
    with a:
        both.wait()
        with b:
            pass
threads = [threading.Thread(target=take, args=pair) for pair in ((first, second), (second, first))]
for t in threads:
    t.start()
for t in threads:
    t.join()
"""

# Longer than the bound in all, never idle for long: how a loaded machine runs a program.
SLOW = """\
import time
for _ in range(40):
    sum(range(20000))
    time.sleep(0.1)
"""


@pytest.mark.parametrize("source, kind", [
    (DEADLOCK, "hang"),
    ("while True:\n    pass\n", "hang"),
    (SLOW, "ok"),
])
def test_a_hang_is_a_program_idle_or_busy_too_long_not_a_slow_one(source, kind):
    outcome = run_source(sys.executable, source, timeout=1.5 * SLOWDOWN)
    assert outcome.kind == kind, outcome.stderr
    if kind == "hang":
        # faulthandler printed where every thread was.
        assert "most recent call first" in outcome.stderr


def test_programs_write_their_files_in_a_folder_removed_after_them():
    source = PRELUDE + HELPER_SOURCES["path"] + """
open('Title', 'w').write('x')
open(path('out.pdf'), 'w').write('x')
sys.stderr.write(f"AT {os.getcwd()}\\n")
sys.exit(3)
"""
    before = set(os.listdir("."))
    outcome = run_source(sys.executable, source)
    folder = re.search(r"AT (.*)", outcome.stderr).group(1)
    assert outcome.kind == "exit"
    assert os.path.realpath(folder).startswith(os.path.realpath(tempfile.gettempdir()) + os.sep)
    assert not os.path.exists(folder)
    assert set(os.listdir(".")) == before
