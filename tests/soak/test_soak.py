"""The soak's own code, run briefly, so that it keeps working between long runs."""

import pathlib
import subprocess
import sys
import textwrap

import pytest

from sanitizers import SANITIZED

SOAK = pathlib.Path(__file__).with_name("soak.py")
SHORT = ["--minutes", "0.1", "--threads", "4", "--sample-seconds", "2"]


def soak(*code):
    """Runs a short soak in a fresh interpreter after code has changed the module soak."""
    program = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(SOAK.parent)!r})
        import soak
        """) + "\n".join(code) + f"\nsys.exit(soak.main({SHORT!r}))\n"
    return subprocess.run([sys.executable, "-P", "-c", program], capture_output=True, text=True, timeout=300)


def test_a_short_soak_passes():
    # AddressSanitizer's quarantine keeps freed memory resident for a while.
    result = soak("soak.RSS_GROWTH_BOUND = float('inf')" if SANITIZED else "")
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.splitlines()[-1] == "OK"


# An operation that goes wrong only once the threads run, as a fault of the
# module would.
FAULTS = {
    "mismatch": "return result[:-1] + (result[-1] + b'x',)",
    "exception": "raise RuntimeError('injected')",
}


@pytest.mark.parametrize("fault", FAULTS)
def test_a_fault_in_the_threads_fails_the_soak(fault):
    result = soak(f"""
import threading
operation = soak.OPERATIONS["png"]
def faulty(shared, v):
    result = operation(shared, v)
    if threading.current_thread() is threading.main_thread():
        return result
    {FAULTS[fault]}
soak.OPERATIONS["png"] = faulty
""")
    assert result.returncode == 1, result.stdout + result.stderr
    assert "FAIL: thread" in result.stdout and "png variant" in result.stdout
