"""Tests a sanitizer build cannot run: scripts that run the tests under a
sanitizer name it in OSTRA_SANITIZER; scripts/test-sanitized, the build with
AddressSanitizer and UndefinedBehaviorSanitizer, sets OSTRA_SANITIZED. There
code runs several times slower, and freed memory is held back for a while to
catch late uses of it."""

import os

import pytest

SANITIZER = os.environ.get("OSTRA_SANITIZER", "")
SANITIZED = os.environ.get("OSTRA_SANITIZED") == "1"

# How many times longer a run bounded in time may take there.
SLOWDOWN = 5 if SANITIZED or SANITIZER else 1

# The sanitizers keep their own memory beside the interpreter's (shadow
# memory reserved up front); with the address space capped, their
# allocations end the process instead of failing the call with MemoryError.
caps_address_space = pytest.mark.skipif(
    SANITIZER == "thread" or SANITIZED,
    reason="a sanitizer's own memory does not fit a capped address space",
)
