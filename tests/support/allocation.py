"""Running calls while the interpreter's allocations fail, one at a time."""

import subprocess
import sys
import sysconfig
import textwrap

import pytest

try:
    import _testcapi
except ImportError:
    _testcapi = None

# The free-threaded allocator does not survive the test hooks itself.
needs_failing_allocator = pytest.mark.skipif(
    _testcapi is None or bool(sysconfig.get_config_var("Py_GIL_DISABLED")),
    reason="needs _testcapi on the interpreter with the global lock",
)

# A leak on a failure path loses a block in every round; warming up leaves
# at most a stray block or two.
ROUNDS = 3

_HARNESS = """
import gc, sys, _testcapi
import cairo
{setup}
calls = [{calls}]

def fail_each_allocation():
    for call in calls:
        for start in range(60):
            _testcapi.set_nomemory(start, start + 1)
            try:
                call()
            except MemoryError:
                pass
            finally:
                _testcapi.remove_mem_hooks()

for _ in range(3):
    fail_each_allocation()
gc.collect()
before = sys.getallocatedblocks()
for _ in range({rounds}):
    fail_each_allocation()
gc.collect()
print(sys.getallocatedblocks() - before)
"""


def assert_clean_failures(setup, *calls):
    """Each call either succeeds or raises MemoryError, and nothing leaks."""
    code = _HARNESS.format(
        setup=textwrap.dedent(setup),
        calls=", ".join(f"lambda: {c}" for c in calls),
        rounds=ROUNDS,
    )
    result = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert int(result.stdout) < ROUNDS, f"{result.stdout.strip()} blocks leaked"
