"""Tests a sanitizer build cannot run: scripts that run the tests under a
sanitizer name it in OSTRA_SANITIZER."""

import os

import pytest

SANITIZER = os.environ.get("OSTRA_SANITIZER", "")

# ThreadSanitizer keeps its own memory beside the interpreter's; with the
# address space capped, its allocations end the process instead of failing
# the call with MemoryError.
caps_address_space = pytest.mark.skipif(
    SANITIZER == "thread",
    reason="ThreadSanitizer aborts the process when a capped address space runs out",
)
