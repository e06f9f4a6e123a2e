"""Running code in a fresh interpreter, where a crash fails one test only."""

import subprocess
import sys
import textwrap


def run_isolated(code, timeout=120):
    """Runs code in a fresh interpreter; returns its stdout."""
    result = subprocess.run([sys.executable, "-P", "-c", textwrap.dedent(code)],
                            capture_output=True, text=True, timeout=timeout)
    assert result.returncode == 0, result.stderr
    return result.stdout
