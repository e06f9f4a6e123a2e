"""Tests a sanitizer build cannot run: scripts that run the tests under a
sanitizer name it in OSTRA_SANITIZER."""

import os

import pytest

SANITIZER = os.environ.get("OSTRA_SANITIZER", "")

# The sanitizers keep their own memory beside the interpreter's (shadow
# memory reserved up front); with the address space capped, their
# allocations end the process instead of failing the call with MemoryError.
caps_address_space = pytest.mark.skipif(
    SANITIZER == "thread" or os.environ.get("OSTRA_SANITIZED") == "1",
    reason="a sanitizer's own memory does not fit a capped address space",
)
