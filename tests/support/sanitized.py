"""Whether the suite runs against the build with AddressSanitizer and
UndefinedBehaviorSanitizer (scripts/test-sanitized sets OSTRA_SANITIZED).
There code runs several times slower, and freed memory is held back for a
while to catch late uses of it."""

import os

SANITIZED = os.environ.get("OSTRA_SANITIZED") == "1"

# How many times longer a run bounded in time may take there.
SLOWDOWN = 5 if SANITIZED else 1
